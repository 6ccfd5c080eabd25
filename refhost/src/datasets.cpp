// Data sets as files under the data directory, and the ENQs that job steps on the machine
// take on them. A path is built only from a name that passes the data set name rules, so
// no name can reach outside the directory. ENQs are open-file-description record locks on
// one lock file per name in <data>/.enq: like flock they belong to the open file and die
// with the process, and unlike flock a shared lock turns exclusive atomically (or not at
// all), which the release needs to remove the lock file safely.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "internal.h"
#include "svc99/host.h"

namespace svc99::refhost {
namespace {

namespace fs = std::filesystem;

struct Hold {
  int fd = -1;
  int shared = 0;
  int exclusive = 0;
  bool locked_exclusive = false;
};

struct Directories {
  std::string data;     // absolute
  std::string enq;      // <data>/.enq
  std::string scratch;  // <data>/.temp/<pid>.XXXXXX, the job step's temporary data sets
  std::unordered_map<std::string, Hold> holds;
  int serialize_fd = -1;
  int serialize_depth = 0;
};

Directories dirs;

bool national_or_alpha(char c) { return (c >= 'A' && c <= 'Z') || c == '@' || c == '#' || c == '$'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool set_lock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool same_file(int fd, const std::string &path) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Removes the job steps' scratch directories whose process has gone.
void sweep_scratch(const std::string &temp_root) {
  std::error_code ec;
  for (fs::directory_iterator it(temp_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string leaf = it->path().filename().string();
    long pid = std::strtol(leaf.c_str(), nullptr, 10);
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
}

}  // namespace

bool valid_dsname(std::string_view name) {
  if (name.empty() || name.size() > 44) return false;
  std::size_t q = 0;  // characters in the current qualifier
  for (char c : name) {
    if (c == '.') {
      if (q == 0) return false;
      q = 0;
      continue;
    }
    if (q == 0 ? !national_or_alpha(c) : !(national_or_alpha(c) || digit(c) || c == '-')) return false;
    if (++q > 8) return false;
  }
  return q > 0;
}

std::string dataset_path(std::string_view name) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  if (dirs.data.empty()) return "";
  std::string temp = detail::temporary_name(name);
  if (!temp.empty()) return dirs.scratch + "/" + temp.substr(2);
  if (!valid_dsname(name)) return "";
  return dirs.data + "/" + std::string(name);
}

bool dataset_enqueued(std::string_view name) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  if (!valid_dsname(name) || dirs.enq.empty()) return false;
  std::string key(name);
  if (dirs.holds.count(key)) return true;
  int fd = ::open((dirs.enq + "/" + key).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

namespace detail {

bool valid_member(std::string_view member) {
  if (member.empty() || member.size() > 8 || !national_or_alpha(member[0])) return false;
  for (char c : member)
    if (!national_or_alpha(c) && !digit(c)) return false;
  return true;
}

std::string temporary_name(std::string_view name) {
  if (name.empty() || name[0] != '&') return "";
  std::string_view rest = name.substr(name.size() > 1 && name[1] == '&' ? 2 : 1);
  if (!valid_dsname(rest)) return "";
  return "&&" + std::string(rest);
}

bool datasets_start(const Config &config, std::string *error) {
  std::error_code ec;
  fs::create_directories(config.data_dir, ec);
  fs::path data = fs::absolute(config.data_dir, ec);
  if (ec || !fs::is_directory(data, ec)) {
    *error = "cannot use the data directory " + config.data_dir;
    return false;
  }
  dirs.data = data.lexically_normal().string();
  while (dirs.data.size() > 1 && dirs.data.back() == '/') dirs.data.pop_back();
  dirs.enq = dirs.data + "/.enq";
  std::string temp_root = dirs.data + "/.temp";
  fs::create_directories(dirs.enq, ec);
  fs::create_directories(temp_root, ec);
  sweep_scratch(temp_root);
  std::string pattern = temp_root + "/" + std::to_string(::getpid()) + ".XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    *error = "cannot make the scratch directory under " + temp_root + ": " + std::strerror(errno);
    dirs = Directories{};
    return false;
  }
  dirs.scratch = pattern;
  return true;
}

void datasets_stop() {
  enq_release_all();
  if (dirs.serialize_fd >= 0) ::close(dirs.serialize_fd);
  if (!dirs.scratch.empty()) {
    std::error_code ec;
    fs::remove_all(dirs.scratch, ec);
  }
  dirs = Directories{};
}

FileResult create_dataset(const std::string &path, bool partitioned) {
  int rc;
  if (partitioned) {
    rc = ::mkdir(path.c_str(), 0755);
  } else {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    rc = fd < 0 ? -1 : 0;
    if (fd >= 0) ::close(fd);
  }
  if (rc == 0) return FileResult::ok;
  if (errno == EEXIST) return FileResult::exists;
  if (errno == ENOSPC || errno == EDQUOT || errno == EMLINK) return FileResult::no_room;
  return FileResult::failed;
}

FileResult delete_dataset(const std::string &path) {
  std::error_code ec;
  auto removed = fs::remove_all(path, ec);
  if (ec) return FileResult::failed;
  return removed ? FileResult::ok : FileResult::missing;
}

bool dataset_file_exists(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int32_t enq_acquire(const std::string &name, bool exclusive) {
  if (dirs.enq.empty()) return rc_file_failure;
  auto it = dirs.holds.find(name);
  if (it != dirs.holds.end()) {
    Hold &h = it->second;
    if (exclusive && !h.locked_exclusive) {
      if (!set_lock(h.fd, F_WRLCK)) return errno == EAGAIN || errno == EACCES ? SVC99_RM_DSN_CONFLICT : rc_file_failure;
      h.locked_exclusive = true;
    }
    ++(exclusive ? h.exclusive : h.shared);
    return 0;
  }
  std::string path = dirs.enq + "/" + name;
  // A releaser may remove the lock file between our open and our lock: then the lock is on
  // a file nobody else can find, and we start again.
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return rc_file_failure;
    if (!set_lock(fd, exclusive ? F_WRLCK : F_RDLCK)) {
      int e = errno;
      ::close(fd);
      return e == EAGAIN || e == EACCES ? SVC99_RM_DSN_CONFLICT : rc_file_failure;
    }
    if (same_file(fd, path)) {
      Hold h;
      h.fd = fd;
      h.locked_exclusive = exclusive;
      ++(exclusive ? h.exclusive : h.shared);
      dirs.holds.emplace(name, h);
      return 0;
    }
    ::close(fd);
  }
  return SVC99_RM_DSN_CONFLICT;
}

void enq_release(const std::string &name, bool exclusive) {
  auto it = dirs.holds.find(name);
  if (it == dirs.holds.end()) return;
  Hold &h = it->second;
  int &count = exclusive ? h.exclusive : h.shared;
  if (count > 0) --count;
  if (h.exclusive + h.shared > 0) {
    if (h.exclusive == 0 && h.locked_exclusive && set_lock(h.fd, F_RDLCK)) h.locked_exclusive = false;
    return;
  }
  // The last hold: when no other job step holds the name, remove the lock file while it is
  // still locked exclusively, so that a job step that opened it before sees it gone.
  if (h.locked_exclusive || set_lock(h.fd, F_WRLCK)) ::unlink((dirs.enq + "/" + name).c_str());
  ::close(h.fd);
  dirs.holds.erase(it);
}

int32_t serialize_acquire() {
  if (dirs.serialize_depth > 0) {
    ++dirs.serialize_depth;
    return 0;
  }
  if (dirs.serialize_fd < 0) {
    if (dirs.enq.empty()) return rc_file_failure;
    dirs.serialize_fd = ::open((dirs.enq + "/.serialize").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (dirs.serialize_fd < 0) return rc_file_failure;
  }
  if (!set_lock(dirs.serialize_fd, F_WRLCK))
    return errno == EAGAIN || errno == EACCES ? SVC99_RM_DSN_CONFLICT : rc_file_failure;
  dirs.serialize_depth = 1;
  return 0;
}

bool serialize_release() {
  if (dirs.serialize_depth == 0) return false;
  if (--dirs.serialize_depth == 0) set_lock(dirs.serialize_fd, F_UNLCK);
  return true;
}

bool enq_held(const std::string &name) { return dirs.holds.count(name) != 0; }

void enq_release_all() {
  for (auto &[name, h] : dirs.holds) {
    if (h.locked_exclusive || set_lock(h.fd, F_WRLCK)) ::unlink((dirs.enq + "/" + name).c_str());
    ::close(h.fd);
  }
  dirs.holds.clear();
}

}  // namespace detail
}  // namespace svc99::refhost
