#include "spool.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "records/records.h"

namespace svc99::jobs {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The start time of a process (field 22 of /proc/PID/stat), 0 when it is not there.
uint64_t process_started(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

std::string text_of(const json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
int64_t number_of(const json &j, const char *key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<int64_t>() : 0;
}

}  // namespace

bool JobRecord::alive() const {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  return pid_started == 0 || process_started(pid) == pid_started;
}

std::string jobs_directory(const std::string &data_dir) {
  std::error_code ec;
  fs::path d = fs::absolute(data_dir.empty() ? fs::path("svc99-data") : fs::path(data_dir), ec);
  return (d / ".spool" / "jobs").string();
}

bool JobSpool::make(const std::string &dir, std::string *error) {
  // The spool lies beneath the data directory and is never reached through a symbolic link:
  // from the data directory (as configured, which may itself be a link) each directory is
  // made and opened beneath the one before it, a link refused, never followed.
  std::string base, rest;
  if (const std::size_t at = dir.rfind("/.spool/"); at != std::string::npos) {
    base = at ? dir.substr(0, at) : "/";
    rest = dir.substr(at + 1);
  } else {
    const std::size_t slash = dir.rfind('/');
    base = slash == std::string::npos ? "." : slash ? dir.substr(0, slash) : "/";
    rest = slash == std::string::npos ? dir : dir.substr(slash + 1);
  }
  rest += "/.scratch";
  auto fail = [&](const std::string &why) {
    if (error) *error = "cannot make the job's spool directory " + dir + ": " + why;
    return false;
  };
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(base + ": " + std::strerror(errno));
  std::string reached = base;
  for (std::size_t start = 0; start < rest.size();) {
    std::size_t slash = rest.find('/', start);
    if (slash == std::string::npos) slash = rest.size();
    const std::string name = rest.substr(start, slash - start);
    start = slash + 1;
    if (name.empty() || name == ".") continue;
    reached += "/" + name;
    if (name == ".." || (::mkdirat(fd, name.c_str(), 0777) != 0 && errno != EEXIST)) {
      const int e = name == ".." ? EINVAL : errno;
      ::close(fd);
      return fail(reached + ": " + std::strerror(e));
    }
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      const int e = errno;
      struct stat st {};
      const bool known = ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      ::close(fd);
      if (known && S_ISLNK(st.st_mode)) return fail(reached + " is a symbolic link, which svc99 never follows");
      if (known && !S_ISDIR(st.st_mode)) return fail(reached + " is not a directory");
      return fail(reached + ": " + std::strerror(e));
    }
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  return true;
}

JobSpool::~JobSpool() {
  for (const auto &[name, fd] : open_) ::close(fd);
}

void JobSpool::append(const std::string &name, const std::string &text) {
  int fd = -1;
  for (const auto &[n, f] : open_)
    if (n == name) fd = f;
  if (fd < 0) {
    fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (write_error_.empty()) write_error_ = path(name) + ": " + std::strerror(errno);
      return;
    }
    open_.emplace_back(name, fd);
  }
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (write_error_.empty()) write_error_ = path(name) + ": " + std::strerror(n < 0 ? errno : ENOSPC);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
}

std::string JobSpool::take_sysout(const std::string &file, std::size_t n, const std::string &name) const {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "sysout-%03zu-", n);
  const std::string to = path(prefix + name);
  std::error_code ec;
  fs::rename(file, to, ec);
  if (ec) {  // another file system: copied
    fs::copy_file(file, to, fs::copy_options::overwrite_existing, ec);
    fs::remove(file, ec);
  }
  return to;
}

std::string JobSpool::scratch_file(const std::string &name) const { return dir_ + "/.scratch/" + name; }

void JobSpool::remove_scratch() const {
  std::error_code ec;
  fs::remove_all(dir_ + "/.scratch", ec);
}

std::string JobSpool::jobs_directory() const { return fs::path(dir_).parent_path().string(); }

bool JobSpool::save(JobRecord r, std::string *error) {
  if (r.pid && !r.pid_started) {
    if (r.pid != ::getpid()) {
      r.pid_started = process_started(r.pid);
    } else {
      if (!started_) started_ = process_started(r.pid);
      r.pid_started = started_;
    }
  }
  json j = {{"id", r.id},
            {"name", r.name},
            {"owner", r.owner},
            {"status", r.status},
            {"highest", r.highest},
            {"abend", r.abend.empty() ? json(nullptr) : json(r.abend)},
            {"start", r.start ? json(static_cast<int64_t>(r.start)) : json(nullptr)},
            {"end", r.end ? json(static_cast<int64_t>(r.end)) : json(nullptr)},
            {"pid", r.pid},
            {"pid_started", r.pid_started},
            {"error", r.error.empty() ? json(nullptr) : json(r.error)},
            {"steps", r.steps},
            {"sysout", r.sysout},
            {"enqueues", r.enqueues}};
  const std::string tmp = path(".job.json.tmp"), to = path("job.json");
  const std::string text = j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
  // Written whole into a file of its own and only then put in place, so that a record that
  // cannot be written leaves the one before rather than an empty file.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int e = fd < 0 ? errno : 0;
  for (std::size_t done = 0; fd >= 0 && !e && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      e = n < 0 ? errno : ENOSPC;
    else
      done += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && ::close(fd) != 0 && !e) e = errno;
  if (!e && std::rename(tmp.c_str(), to.c_str()) != 0) e = errno;
  if (!e) return true;
  ::unlink(tmp.c_str());
  if (error) *error = to + ": " + std::strerror(e);
  return false;
}

std::string JobSpool::holder_of(const std::string &jobs_dir, const std::string &dsname, const std::string &except) {
  for (const JobRecord &r : list_jobs(jobs_dir)) {
    if (r.id == except || !r.active()) continue;
    for (const json &e : r.enqueues)
      if (text_of(e, "name") == dsname) return r.id + " " + r.name;
  }
  return {};
}

std::optional<JobRecord> load_job(const std::string &dir) {
  std::ifstream f(dir + "/job.json");
  if (!f) return std::nullopt;
  json j = json::parse(f, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  JobRecord r;
  r.id = text_of(j, "id");
  r.name = text_of(j, "name");
  r.owner = text_of(j, "owner");
  r.status = text_of(j, "status");
  r.highest = static_cast<uint32_t>(number_of(j, "highest"));
  r.abend = text_of(j, "abend");
  r.start = static_cast<std::time_t>(number_of(j, "start"));
  r.end = static_cast<std::time_t>(number_of(j, "end"));
  r.pid = static_cast<pid_t>(number_of(j, "pid"));
  r.pid_started = static_cast<uint64_t>(number_of(j, "pid_started"));
  r.error = text_of(j, "error");
  if (j.contains("steps") && j["steps"].is_array()) r.steps = j["steps"];
  if (j.contains("sysout") && j["sysout"].is_array()) r.sysout = j["sysout"];
  if (j.contains("enqueues") && j["enqueues"].is_array()) r.enqueues = j["enqueues"];
  return r;
}

std::vector<JobRecord> list_jobs(const std::string &jobs_dir) {
  std::vector<JobRecord> out;
  std::error_code ec;
  for (fs::directory_iterator it(jobs_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) continue;
    if (std::optional<JobRecord> r = load_job(it->path().string())) out.push_back(std::move(*r));
  }
  std::sort(out.begin(), out.end(), [](const JobRecord &a, const JobRecord &b) { return a.id < b.id; });
  return out;
}

std::string printable_output(const std::string &data, const std::string &recfm, uint32_t lrecl) {
  const bool asa = !recfm.empty() && recfm.back() == 'A';
  std::vector<std::string> records;
  records::Format format;
  // Fixed or variable records in the data sets' layout (docs/host.md); what a program wrote as
  // lines (no format, or a file with line feeds where F records would have none) as lines.
  const bool as_records = !recfm.empty() && (recfm[0] == 'F' || recfm[0] == 'V') &&
                          records::parse_format(recfm, lrecl ? lrecl : 80, 0, &format).empty() &&
                          !(recfm[0] == 'F' && data.find('\n') != std::string::npos);
  bool read = false;
  if (as_records && !data.empty()) {
    if (std::FILE *in = ::fmemopen(const_cast<char *>(data.data()), data.size(), "rb")) {
      records::Reader reader;
      reader.attach(in, "the SYSOUT file", format);
      std::string record;
      records::Reader::Next n;
      while ((n = reader.next(record)) == records::Reader::Next::record) records.push_back(record);
      std::fclose(in);
      read = n == records::Reader::Next::end;
    }
  }
  if (!read) {
    records.clear();
    std::istringstream in(data);
    for (std::string line; std::getline(in, line);) records.push_back(line);
  }
  std::string out;
  bool first = true;
  for (std::string rec : records) {
    if (asa && !rec.empty()) {
      // Before the line: ' ' one line feed, '0' two, '-' three, '1' a new page, '+' none (the
      // line is printed over the one before).
      const char control = rec[0];
      rec.erase(0, 1);
      if (!first) out += control == '+' ? "\r" : "\n";
      if (control == '0') out += "\n";
      if (control == '-') out += "\n\n";
      if (control == '1' && !first) out += "\f";
    } else if (!first) {
      out += "\n";
    }
    while (!rec.empty() && rec.back() == ' ') rec.pop_back();
    out += rec;
    first = false;
  }
  if (!first) out += "\n";
  return out;
}

RecordCount::RecordCount(const std::string &recfm, uint32_t lrecl, uint64_t limit) : limit_(limit) {
  records::Format format;
  if (!recfm.empty() && (recfm[0] == 'F' || recfm[0] == 'V') &&
      records::parse_format(recfm, lrecl ? lrecl : 80, 0, &format).empty()) {
    lrecl_ = format.lrecl;
    form_ = recfm[0] == 'V' ? Form::variable : lrecl_ ? Form::fixed : Form::lines;
  }
}

void RecordCount::add(std::string_view bytes) {
  for (std::size_t at = 0; (at = bytes.find('\n', at)) != std::string_view::npos; ++at) {
    last_line_end_ = size_ + at + 1;
    if (++newlines_ == limit_) limit_line_end_ = last_line_end_;
  }
  if (form_ == Form::variable && variable_ok_) {
    for (std::size_t at = 0; at < bytes.size() && variable_ok_;) {
      if (data_left_) {
        const uint64_t n = std::min<uint64_t>(data_left_, bytes.size() - at);
        data_left_ -= n;
        at += n;
      } else {
        rdw_[rdw_got_++] = static_cast<unsigned char>(bytes[at++]);
        if (rdw_got_ < 4) continue;
        rdw_got_ = 0;
        variable_ok_ = rdw_[2] == 0 && rdw_[3] == 0;
        data_left_ = static_cast<uint64_t>(rdw_[0]) << 8 | rdw_[1];
      }
      if (!data_left_ && !rdw_got_ && variable_ok_ && ++variable_records_ == limit_) limit_record_end_ = size_ + at;
    }
  }
  size_ += bytes.size();
}

uint64_t RecordCount::records(bool complete) const {
  if (form_ == Form::fixed && !newlines_) return size_ / lrecl_ + (!complete && size_ % lrecl_ ? 1 : 0);
  if (form_ == Form::variable && variable_ok_)
    return variable_records_ + (!complete && (data_left_ || rdw_got_) ? 1 : 0);
  return newlines_ + (!complete && size_ > last_line_end_ ? 1 : 0);
}

uint64_t RecordCount::limit_length() const {
  if (records(false) <= limit_) return size_;
  if (form_ == Form::fixed && !newlines_) return limit_ * lrecl_;
  if (form_ == Form::variable && variable_ok_) return limit_record_end_;
  return limit_line_end_;
}

}  // namespace svc99::jobs
