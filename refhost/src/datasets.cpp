// Data sets as files under the data directory. A path is built only from a name that
// passes the data set name rules, so no name can reach outside the directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "internal.h"
#include "svc99/host.h"

namespace svc99::refhost {
namespace {

namespace fs = std::filesystem;

struct Directories {
  std::string data;           // absolute
  int data_fd = -1;           // the data directory, opened once: every file beneath it is reached from here
  bool group = false;         // files and directories are made for the user's group too
  std::string scratch;        // <data>/.temp/<host>.<pid>.XXXXXX, the job step's temporary data sets
  std::string scratch_cause;  // why there is none
};

Directories dirs;

bool national_or_alpha(char c) { return (c >= 'A' && c <= 'Z') || c == '@' || c == '#' || c == '$'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
// One character of a refused name, for a cause line.
std::string quoted(char c) { return c >= ' ' && c <= '~' ? std::string{'\'', c, '\''} : detail::shown({&c, 1}); }

// The name as this machine reports it; "" when it cannot be read. SVC99_TEST_HOST_NAME
// stands in for it in the tests that simulate several machines on one (set but empty: a
// name that cannot be read).
std::string raw_host_name() {
  if (const char *test = std::getenv("SVC99_TEST_HOST_NAME")) return test;
  char name[HOST_NAME_MAX + 2] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

bool host_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// A host name becomes part of a file name as it is when it is 1 to 64 of A-Z a-z 0-9 - _ .
// starting with a letter or digit. Any other name (too long, unsafe characters, none to be
// read) becomes "h" and 16 hexadecimal digits of a hash of its bytes, or of the machine's
// identity when there is no name: the same on every start, so the sweep still knows it.
std::string scratch_host(std::string raw) {
  bool usable = !raw.empty() && raw.size() <= 64 && raw[0] != '-' && raw[0] != '_' && raw[0] != '.';
  for (char c : raw) usable = usable && host_name_character(c);
  if (usable) return raw;
  if (raw.empty()) {
    std::ifstream id("/etc/machine-id");
    std::getline(id, raw);
  }
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : raw) h = (h ^ c) * 1099511628211ull;
  char text[20];
  std::snprintf(text, sizeof text, "h%016llx", static_cast<unsigned long long>(h));
  return text;
}

// The process id of a scratch directory of the machine `host`: <host>.<pid>.XXXXXX, or
// <pid>.XXXXXX as earlier releases named them (always this machine's). 0 for a directory
// of another machine or one that is not a scratch directory.
long scratch_owner(const std::string &leaf, const std::string &host) {
  std::size_t last = leaf.rfind('.');
  if (last == std::string::npos || last == 0) return 0;
  std::size_t before = leaf.rfind('.', last - 1);
  std::size_t pid_at = before == std::string::npos ? 0 : before + 1;
  if (before != std::string::npos && leaf.compare(0, before, host) != 0) return 0;
  std::string pid = leaf.substr(pid_at, last - pid_at);
  if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::strtol(pid.c_str(), nullptr, 10);
}

// Removes this machine's scratch directories whose job step's process has gone. Those of
// other machines sharing the data directory are theirs to sweep.
void sweep_scratch(const std::string &temp_root, const std::string &host) {
  std::error_code ec;
  for (fs::directory_iterator it(temp_root, ec), end; !ec && it != end; it.increment(ec)) {
    long pid = scratch_owner(it->path().filename().string(), host);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    detail::delete_dataset(it->path().string());
  }
}

}  // namespace

bool valid_dsname(std::string_view name) { return detail::dsname_fault(name).empty(); }

std::string dataset_path(std::string_view name) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  if (dirs.data.empty()) return "";
  std::string temp = detail::temporary_name(name);
  if (!temp.empty()) return dirs.scratch.empty() ? "" : dirs.scratch + "/" + temp.substr(2);
  if (!valid_dsname(name)) return "";
  return dirs.data + "/" + std::string(name);
}

bool dataset_enqueued(std::string_view name) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  detail::Engine *e = detail::engine();
  return valid_dsname(name) && e && e->enqueues().held_anywhere(std::string(name));
}

namespace detail {

std::string machine_name() { return scratch_host(raw_host_name()); }

std::string program_name() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name.empty() ? "unknown" : name;
}

std::string utc_text(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c >= ' ' && c <= '~') {
      out.push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "X'%02X'", static_cast<unsigned char>(c));
      out.append(hex);
    }
  }
  return out;
}

}  // namespace detail

std::string printable(std::string_view text) { return detail::shown(text); }

unsigned created_file_mode() { return detail::dataset_file_mode(); }
unsigned created_directory_mode() { return detail::dataset_directory_mode(); }

namespace detail {

std::string dsname_fault(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name.size() > 44) return "it has " + std::to_string(name.size()) + " characters, at most 44";
  for (std::size_t from = 0; from <= name.size();) {
    std::size_t to = std::min(name.find('.', from), name.size());
    std::string_view q = name.substr(from, to - from);
    if (q.empty()) return "it has an empty qualifier";
    // The words are made only for a name that fails: a good one costs no allocation.
    auto its = [&] { return "its qualifier " + shown(q); };
    if (!national_or_alpha(q[0]))
      return its() + " begins with " + quoted(q[0]) + "; a qualifier begins with a letter, $, # or @";
    for (char c : q)
      if (!national_or_alpha(c) && !digit(c) && c != '-')
        return its() + " holds " + quoted(c) + "; a qualifier holds only letters, digits, $, #, @ and -";
    if (q.size() > 8) return its() + " has " + std::to_string(q.size()) + " characters, at most 8";
    from = to + 1;
  }
  return "";
}

std::string member_fault(std::string_view member) {
  if (member.empty()) return "it is empty";
  if (member.size() > 8) return "it has " + std::to_string(member.size()) + " characters, at most 8";
  if (!national_or_alpha(member[0]))
    return "it begins with " + quoted(member[0]) + "; a member name begins with a letter, $, # or @";
  for (char c : member)
    if (!national_or_alpha(c) && !digit(c))
      return "it holds " + quoted(c) + "; a member name holds only letters, digits, $, # and @";
  return "";
}

bool valid_member(std::string_view member) { return member_fault(member).empty(); }

namespace {

// The first byte of a name that is not printable ASCII, or a blank, or one of `banned`.
std::string unsafe_byte(std::string_view name, std::string_view banned) {
  for (char c : name) {
    if (c == ' ') return "it holds a blank";
    if (c < '!' || c > '~') return "it holds " + shown({&c, 1}) + ", which is not a printable character";
    if (banned.find(c) != std::string_view::npos) return std::string("it holds '") + c + "'";
  }
  return "";
}

}  // namespace

std::string ddname_fault(std::string_view ddname) {
  std::string why = unsafe_byte(ddname, "/=");
  if (why.empty() || why.back() != '\'') return why;
  return why + ", and a DD name becomes a variable name (DD_<name>) and a file name";
}

std::string volser_fault(std::string_view volser) { return unsafe_byte(volser, ""); }

std::string temporary_name(std::string_view name) {
  if (name.empty() || name[0] != '&') return "";
  std::string_view rest = name.substr(name.size() > 1 && name[1] == '&' ? 2 : 1);
  if (!valid_dsname(rest)) return "";
  return "&&" + std::string(rest);
}

bool datasets_start(const Config &config, std::string *error, bool *made) {
  std::error_code ec;
  dirs.group = config.share == "group";
  *made = false;
  if (!fs::exists(fs::symlink_status(config.data_dir, ec))) {
    // Made only by a job step, and only where its parent directory exists: a mistyped path
    // is no place for a data directory.
    fs::path parent = fs::absolute(config.data_dir, ec).lexically_normal().parent_path();
    if (config.read_only) {
      *error = "there is no data directory " + config.data_dir + " (a command that only reads makes none)";
      return false;
    }
    if (!fs::is_directory(parent, ec)) {
      *error = "cannot make the data directory " + config.data_dir + ": its parent directory " + parent.string() +
               " does not exist";
      return false;
    }
    *made = ::mkdir(config.data_dir.c_str(), lock_directory_mode()) == 0;
    if (*made) made_directory(config.data_dir);
  }
  fs::path data = fs::absolute(config.data_dir, ec);
  if (ec || !fs::is_directory(data, ec)) {
    *error = "cannot use the data directory " + config.data_dir;
    return false;
  }
  dirs.data = data.lexically_normal().string();
  while (dirs.data.size() > 1 && dirs.data.back() == '/') dirs.data.pop_back();
  dirs.data_fd = ::open(dirs.data.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirs.data_fd < 0) {
    *error = "cannot open the data directory " + dirs.data + ": " + std::strerror(errno);
    return false;
  }
  std::string temp_root = dirs.data + "/.temp";
  if (config.read_only) {
    dirs.scratch_cause = "a command that only reads makes no temporary data sets";
    return true;
  }
  make_directory(temp_root);
  if (detail::file_kind(temp_root) != detail::FileKind::directory) {
    dirs.scratch_cause =
        "cannot make the scratch directory under " + temp_root + ": " +
        (detail::file_fault(temp_root).empty() ? "it is not a directory" : detail::file_fault(temp_root));
    return true;
  }
  std::string host = scratch_host(raw_host_name());
  sweep_scratch(temp_root, host);
  std::string pattern = temp_root + "/" + host + "." + std::to_string(::getpid()) + ".XXXXXX";
  // A data directory that cannot be written still serves what needs no file of this job
  // step's own: temporary data sets are then refused, each with this cause.
  if (!::mkdtemp(pattern.data())) {
    dirs.scratch_cause = "cannot make the scratch directory under " + temp_root + ": " + std::strerror(errno);
    return true;
  }
  made_directory(pattern);
  dirs.scratch = pattern;
  return true;
}

std::string data_directory() { return dirs.data; }

std::string spool_unavailable() {
  if (dirs.data_fd < 0) return "the data directory is not open";
  const std::string dir = dirs.data + "/.spool";
  if (::mkdirat(dirs.data_fd, ".spool", 0777) != 0 && errno != EEXIST)
    return "SYSOUT is not served: cannot make the spool directory " + dir + ": " + std::strerror(errno);
  struct stat st {};
  if (::fstatat(dirs.data_fd, ".spool", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
    return "SYSOUT is not served: the spool " + dir + " is not a directory";
  if (::faccessat(dirs.data_fd, ".spool", W_OK, AT_EACCESS) != 0)
    return "SYSOUT is not served: the spool directory " + dir + " cannot be written: " + std::strerror(errno);
  return "";
}

std::string scratch_unavailable() { return dirs.scratch.empty() ? dirs.scratch_cause : std::string(); }

void datasets_stop() {
  if (!dirs.scratch.empty()) delete_dataset(dirs.scratch);
  if (dirs.data_fd >= 0) ::close(dirs.data_fd);
  dirs = Directories{};
}

int open_parent(const std::string &path, std::string *leaf) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) {
    errno = EINVAL;
    return -1;
  }
  *leaf = path.substr(slash + 1);
  const std::string base = dirs.data + "/";
  if (dirs.data_fd < 0 || path.compare(0, base.size(), base) != 0) {
    // Not beneath the data directory: a path of the operator's own, followed as given.
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    return ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  int fd = ::fcntl(dirs.data_fd, F_DUPFD_CLOEXEC, 0);
  for (std::size_t from = base.size(); fd >= 0 && from < slash;) {
    std::size_t to = path.find('/', from);
    const std::string part = path.substr(from, to - from);
    from = to + 1;
    if (part.empty()) continue;
    const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int e = errno;
    ::close(fd);
    fd = next;
    errno = e;
  }
  // A link opened with O_PATH | O_NOFOLLOW fails O_DIRECTORY with ENOTDIR: say ELOOP then.
  if (fd < 0 && errno == ENOTDIR) errno = ELOOP;
  return fd;
}

int open_beneath(const std::string &path, int flags, mode_t mode) {
  std::string leaf;
  const int dir = open_parent(path, &leaf);
  if (dir < 0) return -1;
  const int fd = ::openat(dir, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  const int e = errno;
  ::close(dir);
  errno = e;
  return fd;
}

FileKind file_kind(const std::string &path) {
  std::string leaf;
  const int dir = open_parent(path, &leaf);
  if (dir < 0) return errno == ENOENT ? FileKind::none : errno == ELOOP ? FileKind::link : FileKind::other;
  struct stat st {};
  const int rc = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  const int e = errno;
  ::close(dir);
  if (rc != 0) return e == ENOENT || e == ENOTDIR ? FileKind::none : FileKind::other;
  if (S_ISLNK(st.st_mode)) return FileKind::link;
  if (S_ISREG(st.st_mode)) return FileKind::file;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  return FileKind::other;
}

std::string file_fault(const std::string &path) {
  switch (file_kind(path)) {
    case FileKind::none: return "";
    case FileKind::file: return "";
    case FileKind::directory: return "";
    case FileKind::link: return shown(path) + " is a symbolic link (or lies under one), which the host never follows";
    case FileKind::other: break;
  }
  return shown(path) + " is neither a file nor a directory";
}

FileResult create_dataset(const std::string &path, bool partitioned) {
  // For the tests only: the full disk of SVC99_TEST_FULL_DISK (see engine.cpp).
  if (const char *flag = std::getenv("SVC99_TEST_FULL_DISK"); flag && *flag && ::access(flag, F_OK) == 0) {
    note_cause("cannot create " + path + ": No space left on device (a test's full disk)");
    return FileResult::no_room;
  }
  std::string leaf;
  int rc = -1;
  const int dir = open_parent(path, &leaf);
  if (dir >= 0 && partitioned) {
    rc = ::mkdirat(dir, leaf.c_str(), dataset_directory_mode());
    if (rc == 0 && dirs.group) ::fchmodat(dir, leaf.c_str(), dataset_directory_mode(), 0);
  } else if (dir >= 0) {
    // O_EXCL never follows a link: one planted under the name is found existing.
    int fd = ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, dataset_file_mode());
    rc = fd < 0 ? -1 : 0;
    if (fd >= 0) {
      made_file(fd);
      ::close(fd);
    }
  }
  int e = errno;
  if (dir >= 0) ::close(dir);
  if (rc == 0) return FileResult::ok;
  if (e == EEXIST) {
    if (file_kind(path) == FileKind::link) note_cause(file_fault(path));
    return FileResult::exists;
  }
  note_cause("cannot create " + path + ": " + (e == ELOOP ? file_fault(path) : std::strerror(e)));
  if (e == ENOSPC || e == EDQUOT || e == EMLINK) return FileResult::no_room;
  return FileResult::failed;
}

namespace {

// Removes name in the directory dir: a file or a link is unlinked (never followed), a
// directory emptied the same way, each of its entries opened beneath it, then removed.
// false with errno set.
bool remove_at(int dir, const std::string &name) {
  if (::unlinkat(dir, name.c_str(), 0) == 0) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR *d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (dirent *ent = ::readdir(d)) {
    const std::string n = ent->d_name;
    if (n == "." || n == "..") continue;
    if (!remove_at(fd, n) && errno != ENOENT) ok = false;
  }
  const int e = errno;
  ::closedir(d);
  if (!ok) {
    errno = e;
    return false;
  }
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

FileResult delete_dataset(const std::string &path) {
  std::string leaf;
  const int dir = open_parent(path, &leaf);
  if (dir < 0) {
    if (errno == ENOENT) return FileResult::missing;
    note_cause("cannot remove " + path + ": " + (errno == ELOOP ? file_fault(path) : std::strerror(errno)));
    return FileResult::failed;
  }
  const bool removed = remove_at(dir, leaf);
  const int e = errno;
  ::close(dir);
  if (removed) return FileResult::ok;
  if (e == ENOENT) return FileResult::missing;
  note_cause("cannot remove " + path + ": " + std::strerror(e));
  return FileResult::failed;
}

bool note_undone(const std::string &step, const std::string &disposition, const std::string &name) {
  if (dirs.data.empty() || !valid_dsname(name)) return false;
  const std::string dir = dirs.data + "/.undone";
  if (::mkdir(dir.c_str(), lock_directory_mode()) != 0 && errno != EEXIST) return false;
  const std::string path = dir + "/" + step + "+" + disposition + "+" + name;
  int fd = open_beneath(path, O_WRONLY | O_CREAT, lock_file_mode());
  if (fd < 0) {
    note_cause("cannot make " + path + ": " + std::strerror(errno));
    return false;
  }
  ::fsync(fd);
  ::close(fd);
  return true;
}

std::vector<UndoneNote> undone_notes(const std::string &name) {
  std::vector<UndoneNote> out;
  std::error_code ec;
  for (fs::directory_iterator it(dirs.data + "/.undone", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string leaf = it->path().filename().string();
    const std::size_t a = leaf.find('+'), b = a == std::string::npos ? a : leaf.find('+', a + 1);
    if (b == std::string::npos) continue;
    UndoneNote n{leaf.substr(0, a), leaf.substr(a + 1, b - a - 1), leaf.substr(b + 1), it->path().string()};
    if (!n.step.empty() && valid_dsname(n.name) && (name.empty() || n.name == name)) out.push_back(std::move(n));
  }
  std::sort(out.begin(), out.end(), [](const UndoneNote &x, const UndoneNote &y) { return x.path < y.path; });
  return out;
}

FileResult move_aside(const std::string &path, std::string *aside) {
  aside->clear();
  if (dirs.scratch.empty()) {
    note_cause(dirs.scratch_cause);
    return FileResult::failed;
  }
  static unsigned moved = 0;
  std::string leaf, aside_leaf;
  const std::string target =
      dirs.scratch + "/.deleting." + std::to_string(++moved) + "." + path.substr(path.rfind('/') + 1);
  const int from = open_parent(path, &leaf);
  const int to = from < 0 ? -1 : open_parent(target, &aside_leaf);
  const int rc = to < 0 ? -1 : ::renameat(from, leaf.c_str(), to, aside_leaf.c_str());
  const int e = errno;
  if (from >= 0) ::close(from);
  if (to >= 0) ::close(to);
  if (rc == 0) {
    *aside = target;
    return FileResult::ok;
  }
  if (e == ENOENT) return FileResult::missing;
  note_cause("cannot remove " + path + ": " + (e == ELOOP ? file_fault(path) : std::strerror(e)));
  return FileResult::failed;
}

bool put_back(const std::string &aside, const std::string &path) {
  std::string leaf, aside_leaf;
  const int from = open_parent(aside, &aside_leaf);
  const int to = from < 0 ? -1 : open_parent(path, &leaf);
  // Never over a file that has come meanwhile (none can: the name is held exclusively).
  const int rc = to < 0 ? -1 : ::renameat2(from, aside_leaf.c_str(), to, leaf.c_str(), RENAME_NOREPLACE);
  const int e = errno;
  if (from >= 0) ::close(from);
  if (to >= 0) ::close(to);
  if (rc != 0) note_cause("cannot put " + aside + " back as " + path + ": " + std::strerror(e));
  return rc == 0;
}

bool dataset_file_exists(const std::string &path) { return file_kind(path) != FileKind::none; }

mode_t dataset_file_mode() { return dirs.group ? 0660 : 0600; }
mode_t dataset_directory_mode() { return dirs.group ? 02770 : 0700; }
mode_t lock_file_mode() { return dataset_file_mode(); }
mode_t lock_directory_mode() { return dataset_directory_mode(); }

void made_file(int fd) {
  if (dirs.group) ::fchmod(fd, dataset_file_mode());
}

void made_directory(const std::string &path) {
  if (dirs.group) ::chmod(path.c_str(), dataset_directory_mode());
}

bool make_directory(const std::string &path) {
  if (::mkdir(path.c_str(), dataset_directory_mode()) == 0) {
    made_directory(path);
    return true;
  }
  if (errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || !make_directory(path.substr(0, slash))) return false;
  return make_directory(path);
}

}  // namespace detail
}  // namespace svc99::refhost
