// ENQs as open-file-description record locks on one lock file per name in <data>/.enq:
// like flock they belong to the open file and die with the process, and unlike flock a
// shared lock turns exclusive atomically (or not at all).
//
// Each lock file has two one-byte ranges. Byte 0 is the ENQ itself: shared or exclusive,
// never waited for. Byte 1 is presence: every job step that holds the name, or is about to
// take it, holds byte 1 shared. A job step that lets go of its last hold removes the file
// only when it can take byte 1 exclusively (no one else is present), and unlinks while it
// holds it; one that opens the file waits for byte 1 (held exclusively only for the
// unlink), then checks that the path still names its file. So a lock on byte 0 fails only
// against a real holder, and a file whose holders all died is removed by the next job step
// that sweeps the directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unordered_map>

#include "internal.h"
#include "store.h"
#include "svc99/host.h"

namespace svc99::refhost::detail {
namespace {

namespace fs = std::filesystem;

// Every file of the lock directory is reached through the directory's descriptor and never
// through a symbolic link: a link planted under a name makes its ENQ fail with the cause,
// and nothing is made, locked or removed where it points.
int open_at(int dir, const std::string &leaf, int flags) {
  if (dir < 0) {
    errno = ENOENT;  // no lock directory could be made
    return -1;
  }
  const int fd = ::openat(dir, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, lock_file_mode());
  if (fd >= 0 && (flags & O_CREAT)) made_file(fd);  // a group's job steps lock it too
  return fd;
}

bool same_file(int fd, int dir, const std::string &leaf) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && fstatat(dir, leaf.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_ino == b.st_ino &&
         a.st_dev == b.st_dev;
}

constexpr off_t enq_byte = 0, presence_byte = 1;

bool set_lock(int fd, short type, off_t byte = enq_byte, bool wait = false) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether some job step holds byte 0 of the lock file leaf (a missing file: none does).
bool enq_byte_locked(int dir, const std::string &leaf) {
  int fd = open_at(dir, leaf, O_RDONLY);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = enq_byte;
  fl.l_len = 1;
  bool locked = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return locked;
}

// A job step's identity file holds what holders() shows of it: lines "machine M",
// "pid P", "program G", then one line per name it holds, "X" (exclusive) or "S", the time
// taken and the name, and "end". It is rewritten in place when the holds change; a reader
// that finds no "end" read it while it was being written, and reads it again.
bool read_identity(int dir, const std::string &leaf, const std::string &step, const std::string &prefix,
                   std::vector<NameHolder> *out) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int fd = open_at(dir, leaf, O_RDONLY);
    if (fd < 0) return false;
    std::string text;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    NameHolder who;
    who.step = step;
    std::vector<NameHolder> found;
    bool ended = false;
    for (std::size_t at = 0; at < text.size() && !ended;) {
      std::size_t nl = text.find('\n', at);
      if (nl == std::string::npos) break;
      std::string line = text.substr(at, nl - at);
      at = nl + 1;
      if (line == "end")
        ended = true;
      else if (line.rfind("machine ", 0) == 0)
        who.machine = line.substr(8);
      else if (line.rfind("pid ", 0) == 0)
        who.pid = std::strtol(line.c_str() + 4, nullptr, 10);
      else if (line.rfind("program ", 0) == 0)
        who.program = line.substr(8);
      else if (line.size() > 26 && (line[0] == 'X' || line[0] == 'S') && line[1] == ' ') {
        NameHolder h = who;
        h.exclusive = line[0] == 'X';
        h.since = line.substr(2, 23);
        h.name = line.substr(26);
        if (under_prefix(h.name, prefix)) found.push_back(std::move(h));
      }
    }
    if (!ended) continue;
    for (NameHolder &h : found) {
      h.machine = who.machine;
      h.pid = who.pid;
      h.program = who.program;
      out->push_back(std::move(h));
    }
    return true;
  }
  return false;
}

// Removes the lock file fd stands for when no other job step is present, then closes fd.
// Its presence is let go first: a copy of the description that another process still
// holds a moment longer (the keeper of a program's holds) then holds nothing.
void leave(int fd, int dir, const std::string &leaf) {
  if (set_lock(fd, F_WRLCK, presence_byte) && same_file(fd, dir, leaf)) ::unlinkat(dir, leaf.c_str(), 0);
  set_lock(fd, F_UNLCK, presence_byte);
  ::close(fd);
}

class LockFiles final : public Enqueues {
 public:
  LockFiles(std::string dir, int dir_fd) : dir_(std::move(dir)), dir_fd_(dir_fd) {}
  ~LockFiles() override {
    release_all();
    if (serialize_fd_ >= 0) ::close(serialize_fd_);
    if (step_fd_ >= 0) {
      ::unlinkat(dir_fd_, step_leaf(step_).c_str(), 0);
      ::close(step_fd_);
    }
    if (dir_fd_ >= 0) ::close(dir_fd_);
  }

  // The job step's identity: the lock file <data>/.enq/.step.ID, locked for the life of
  // the engine. ID is the process id and a number of its own, so that two engines of one
  // process, or a later process with the same id, are told apart. Where no such file can
  // be made (a read-only data directory) the job step has no identity: it serves what
  // needs no journal, and cause() says why.
  void start() {
    static unsigned opened = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      struct timespec t {};
      ::clock_gettime(CLOCK_REALTIME, &t);
      std::string id =
          std::to_string(::getpid()) + "." + std::to_string(++opened) + "." + std::to_string(t.tv_nsec % 1000000);
      // Made and locked under another name, then renamed: an identity file that exists is
      // locked for as long as its job step lives.
      std::string making = ".making." + id;
      int fd = open_at(dir_fd_, making, O_RDWR | O_CREAT | O_EXCL);
      if (fd < 0 && errno == EEXIST) continue;
      const bool locked = fd >= 0 && set_lock(fd, F_WRLCK);
      // A job step sweeping the directory may hold the new file's lock for a moment, taking
      // it for one whose maker died, and remove it: then it is made again under another name.
      if (fd >= 0 && !locked && (errno == EAGAIN || errno == EACCES)) {
        ::close(fd);
        continue;
      }
      if (!locked) {
        cause_ = "cannot make the job step's lock file " + dir_ + "/" + making + ": " + std::strerror(errno);
        if (fd >= 0) {
          ::unlinkat(dir_fd_, making.c_str(), 0);
          ::close(fd);
        }
        return;
      }
      if (::renameat(dir_fd_, making.c_str(), dir_fd_, step_leaf(id).c_str()) != 0) {
        ::close(fd);
        continue;
      }
      step_ = id;
      step_fd_ = fd;
      who_ = "machine " + machine_name() + "\npid " + std::to_string(::getpid()) + "\nprogram " + program_name() + "\n";
      publish();
      return;
    }
    cause_ = "cannot make the job step's lock file in " + dir_;
  }

  std::string step_id() const override { return step_; }

  bool step_alive(const std::string &step) override {
    if (!step_.empty() && step == step_) return true;
    return enq_byte_locked(dir_fd_, step_leaf(step));
  }

  void step_gone(const std::string &step) override {
    if (step != step_) remove_unlocked(step_leaf(step));
  }

  bool holders(const std::string &prefix, std::vector<NameHolder> *out) override {
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string leaf = it->path().filename().string();
      if (leaf.rfind(".step.", 0) != 0) continue;
      const std::string id = leaf.substr(6);
      const bool mine = id == step_;
      if (!mine && !enq_byte_locked(dir_fd_, leaf)) continue;  // a dead job step's identity
      const std::size_t first = out->size();
      read_identity(dir_fd_, leaf, id, prefix, out);
      for (std::size_t i = first; i < out->size(); ++i) (*out)[i].this_step = mine;
    }
    if (ec) {
      cause_ = "cannot read the lock directory " + dir_ + ": " + ec.message();
      return false;
    }
    return true;
  }

  int32_t acquire(const std::string &name, bool exclusive) override {
    auto it = holds_.find(name);
    if (it != holds_.end()) {
      Hold &h = it->second;
      if (exclusive && !h.locked_exclusive) {
        if (!set_lock(h.fd, F_WRLCK)) return lock_failure(name);
        h.locked_exclusive = true;
        publish();
      }
      ++(exclusive ? h.exclusive : h.shared);
      return 0;
    }
    std::string path = dir_ + "/" + name;
    // A job step leaving the name may remove the file between our open and our presence
    // lock: then the path names another file or none, and we start again.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      int fd = open_at(dir_fd_, name, O_RDWR | O_CREAT);
      if (fd < 0 && errno == ELOOP) {
        cause_ = "cannot open the lock file " + path + ": it is a symbolic link, which the host never follows";
        return rc_file_failure;
      }
      if (fd < 0) return file_failure("cannot open the lock file " + path);
      if (!set_lock(fd, F_RDLCK, presence_byte, true)) {
        int32_t rc = file_failure("cannot lock " + path);
        ::close(fd);
        return rc;
      }
      if (!same_file(fd, dir_fd_, name)) {
        ::close(fd);
        continue;
      }
      if (!set_lock(fd, exclusive ? F_WRLCK : F_RDLCK)) {
        int32_t rc = lock_failure(name);
        leave(fd, dir_fd_, name);
        return rc;
      }
      Hold h;
      h.fd = fd;
      h.locked_exclusive = exclusive;
      h.since = utc_text(std::time(nullptr));
      ++(exclusive ? h.exclusive : h.shared);
      holds_.emplace(name, h);
      publish();
      keep_hold(fd, true);
      return 0;
    }
    cause_ = "cannot keep the lock file " + path;
    return rc_file_failure;
  }

  void release(const std::string &name, bool exclusive) override {
    auto it = holds_.find(name);
    if (it == holds_.end()) return;
    Hold &h = it->second;
    int &count = exclusive ? h.exclusive : h.shared;
    if (count > 0) --count;
    if (h.exclusive + h.shared > 0) {
      if (h.exclusive == 0 && h.locked_exclusive && set_lock(h.fd, F_RDLCK)) {
        h.locked_exclusive = false;
        publish();
      }
      return;
    }
    set_lock(h.fd, F_UNLCK);
    keep_hold(h.fd, false);
    leave(h.fd, dir_fd_, name);
    holds_.erase(it);
    publish();
  }

  void release_all() override {
    for (auto &[name, h] : holds_) {
      set_lock(h.fd, F_UNLCK);
      keep_hold(h.fd, false);
      leave(h.fd, dir_fd_, name);
    }
    holds_.clear();
    publish();
  }

  bool held_here(const std::string &name) const override { return holds_.count(name) != 0; }

  bool held_anywhere(const std::string &name) override {
    if (holds_.count(name)) return true;
    return enq_byte_locked(dir_fd_, name);
  }

  // The serialization's lock file <data>/.enq/.serialize, which no data set name can
  // have, is made once and kept, so that taking and releasing it are one lock call each.
  int32_t serialize_acquire() override {
    if (serialize_depth_ > 0) {
      ++serialize_depth_;
      return 0;
    }
    if (serialize_fd_ < 0) {
      std::string path = dir_ + "/.serialize";
      serialize_fd_ = open_at(dir_fd_, ".serialize", O_RDWR | O_CREAT);
      if (serialize_fd_ < 0) return file_failure("cannot open the lock file " + path);
    }
    if (!set_lock(serialize_fd_, F_WRLCK)) return lock_failure(".serialize");
    serialize_depth_ = 1;
    return 0;
  }

  bool serialize_release() override {
    if (serialize_depth_ == 0) return false;
    if (--serialize_depth_ == 0) set_lock(serialize_fd_, F_UNLCK);
    return true;
  }

  std::string cause() const override { return cause_; }

  // Removes the lock files that no living job step is present in (their holders died), and
  // the identities of dead job steps.
  void sweep() {
    std::error_code ec;
    for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
      std::string leaf = it->path().filename().string();
      if (leaf.rfind(".step.", 0) == 0 && leaf != ".step." + step_) {
        step_gone(leaf.substr(6));  // a dead job step's identity: the journal does without it
        continue;
      }
      if (leaf.rfind(".making.", 0) == 0) {
        remove_unlocked(leaf);  // one that died while making its identity
        continue;
      }
      if (leaf.empty() || leaf[0] == '.' || holds_.count(leaf)) continue;
      int fd = open_at(dir_fd_, leaf, O_RDWR);
      if (fd >= 0) leave(fd, dir_fd_, leaf);
    }
  }

 private:
  static std::string step_leaf(const std::string &id) { return ".step." + id; }

  void remove_unlocked(const std::string &leaf) const {
    int fd = open_at(dir_fd_, leaf, O_RDWR);
    if (fd < 0) return;
    if (set_lock(fd, F_WRLCK) && same_file(fd, dir_fd_, leaf)) ::unlinkat(dir_fd_, leaf.c_str(), 0);
    ::close(fd);
  }

  struct Hold {
    int fd = -1;
    int shared = 0;
    int exclusive = 0;
    bool locked_exclusive = false;
    std::string since;  // when the name was taken, as the identity file shows it
  };

  // Rewrites the identity file with the holds as they stand (see read_identity).
  void publish() {
    if (step_fd_ < 0) return;
    std::string text = who_;
    for (const auto &[name, h] : holds_) {
      text += h.locked_exclusive ? "X " : "S ";
      text += h.since;
      text += ' ';
      text += name;
      text += '\n';
    }
    text += "end\n";
    if (::pwrite(step_fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
      published_size_ = static_cast<std::size_t>(-1);  // a short write: its length unknown
      return;
    }
    // Cut only when it shrank: a longer text left nothing of the last one behind it.
    if (text.size() < published_size_) (void)::ftruncate(step_fd_, static_cast<off_t>(text.size()));
    published_size_ = text.size();
  }

  int32_t file_failure(const std::string &what) {
    cause_ = what + ": " + std::strerror(errno);
    return rc_file_failure;
  }
  // After a failed lock call: another job step's lock, or the lock service failing.
  int32_t lock_failure(const std::string &name) {
    if (errno == EAGAIN || errno == EACCES) return SVC99_RM_DSN_CONFLICT;
    return file_failure("cannot lock " + dir_ + "/" + name);
  }

  std::string dir_;
  int dir_fd_;
  std::string cause_;
  std::unordered_map<std::string, Hold> holds_;
  int serialize_fd_ = -1;
  int serialize_depth_ = 0;
  std::string step_;
  int step_fd_ = -1;
  std::string who_;  // the identity file's first lines
  // The identity file's length as last written; the most there is until the first write.
  std::size_t published_size_ = static_cast<std::size_t>(-1);
};

}  // namespace

std::unique_ptr<Enqueues> open_lock_files(const std::string &data_dir, std::string *error) {
  std::string dir = data_dir + "/.enq";
  make_directory(dir);
  std::string leaf;
  const int parent = open_parent(dir, &leaf);
  const int fd = parent < 0 ? -1 : ::openat(parent, leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (parent >= 0) ::close(parent);
  // A lock directory that is a link, or no directory, is refused; one that cannot be made (a
  // read-only data directory) leaves a job step that serves what needs no ENQ, each ENQ
  // refused with its cause.
  if (const FileKind kind = file_kind(dir); fd < 0 && kind != FileKind::none) {
    *error = "cannot use the lock directory " + dir + ": " +
             (kind == FileKind::directory ? std::string(std::strerror(errno))
              : kind == FileKind::file    ? std::string("it is not a directory")
                                          : file_fault(dir));
    return nullptr;
  }
  auto enqueues = std::make_unique<LockFiles>(dir, fd);
  enqueues->start();
  enqueues->sweep();
  return enqueues;
}

}  // namespace svc99::refhost::detail
