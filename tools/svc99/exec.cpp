#include "exec.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "ends.h"
#include "program.h"
#include "reasons.h"
#include "svc99/refhost.h"

extern char **environ;

namespace svc99::cli {
namespace {

namespace fs = std::filesystem;

// Serves a program's next message; a request is performed as one of the job step's (see
// request_lock()). `served` hears of each request.
bool serve(int fd, const text::ServedRequest &served) { return text::serve_message(fd, &request_lock(), &served); }

// What the report keeps of a request: one that failed, or that drew messages or a cause.
bool shown(const text::Answer &a) { return a.code != 0 || !a.messages.empty() || !a.cause.empty(); }

ProgramRequest program_request(std::string_view text, const text::Answer &a) {
  ProgramRequest r;
  r.text.assign(text);
  while (!r.text.empty() && (r.text.back() == ' ' || r.text.back() == '\n')) r.text.pop_back();
  r.code = a.code;
  r.r15 = a.r15;
  r.s99error = a.s99error;
  r.s99info = a.s99info;
  for (const text::AnswerMessage &m : a.messages) r.messages.push_back(Message{m.id, m.inserts, m.text});
  r.cause = a.cause;
  if (a.code < 0 && a.r15 == 0) r.error = a.reason;
  return r;
}

constexpr const char *socket_root = "/tmp";
constexpr const char *socket_prefix = "svc99-step-";

// The step's socket in a directory of its own, made when its first program starts and
// removed when the job step ends. The directory carries the process id
// (svc99-step-PID.XXXXXX), so that the next job step on the machine can tell one a killed
// job step left. One socket serves every program of the step: its programs run one after
// the other, and each one's connections are served and closed when it ends.
class StepSocket {
 public:
  StepSocket() {
    std::string pattern = std::string(socket_root) + "/" + socket_prefix + std::to_string(::getpid()) + ".XXXXXX";
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    path_ = dir_ + "/socket";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)) {
      ::close(fd_);
      fd_ = -1;
    }
    owner_ = ::getpid();
  }
  ~StepSocket() {
    // A process forked from the step (a program's supervisor) leaves the step's socket be.
    if (owner_ != ::getpid()) return;
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  StepSocket(const StepSocket &) = delete;
  StepSocket &operator=(const StepSocket &) = delete;
  int fd() const { return fd_; }
  const std::string &path() const { return path_; }

 private:
  std::string dir_, path_;
  int fd_ = -1;
  pid_t owner_ = 0;
};

// The step's socket, once made; one that could not be made is tried again by the next
// program.
StepSocket *step_socket() {
  static std::unique_ptr<StepSocket> sock;
  if (!sock || sock->fd() < 0) sock = std::make_unique<StepSocket>();
  return sock.get();
}

// The step's environment: this process's own without DD_ variables, then one per DD.
std::vector<std::string> step_environment(const std::string &socket, const std::vector<std::string> &over) {
  std::vector<std::string> env;
  const std::string own = std::string(text::jobstep_variable) + "=";
  for (char **e = environ; *e; ++e)
    if (std::strncmp(*e, "DD_", 3) != 0 && std::strncmp(*e, own.c_str(), own.size()) != 0) env.emplace_back(*e);
  for (const refhost::DdInfo &d : refhost::dd_table()) {
    const std::string path = text::dd_file(d.ddname);
    if (!path.empty()) env.push_back("DD_" + d.ddname + "=" + path);
  }
  env.push_back(own + socket);
  for (const std::string &o : over) {
    const std::string name = o.substr(0, o.find('=') + 1);
    std::erase_if(env, [&](const std::string &e) { return e.compare(0, name.size(), name) == 0; });
    env.push_back(o);
  }
  return env;
}

// After the program's end: each request it had sent whole is performed as any other, so
// that what a killed program asked for does not depend on when the step noticed its end; a
// part of one is dropped. Nothing waits: what has not arrived by now never will.
void serve_what_was_sent(int listener, std::vector<int> &clients, const text::ServedRequest &served) {
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) clients.push_back(c);
  for (int c : clients) {
    ::fcntl(c, F_SETFL, ::fcntl(c, F_GETFL) | O_NONBLOCK);
    while (serve(c, served)) {
    }
  }
}

// ---- The program's supervisor ----------------------------------------------------------
//
// Each program runs under a supervisor: a process forked from the job step that does not
// exec, so that it keeps every descriptor the job step had (the lock files' open file
// descriptions that hold its ENQs and its identity, the catalog's session), and starts the
// program in a process group of its own: spawned, so that the job step's image is not
// copied a second time, or forked when the program takes the terminal and must wait until
// the terminal is its group's. It is made the subreaper of everything the program
// starts. It ends the program's group (SIGTERM, then SIGKILL after program_grace) when the
// program has ended (what it left running goes with it), when the job step asks (SIGUSR2),
// and when the job step dies (the parent-death signal), and exits only once every process
// below it is gone. So a job step killed outright keeps its ENQs and its identity until its
// programs are gone. An ENQ that the job step takes while the program runs (a request of
// the program's own) reaches the supervisor too: the job step sends a copy of its
// descriptor over the keeper socket before the request is answered, and word when it lets
// go of it, upon which the supervisor closes its copy. Between fork and exec only calls
// that are safe after a fork are made.

struct Report {
  int exec_errno;  // 0: the program started
  int wstatus;     // its status, as waitpid gave it
};

volatile sig_atomic_t supervisor_ending = 0, supervisor_grace_over = 0;

void on_supervisor_signal(int sig) {
  if (sig == SIGALRM)
    supervisor_grace_over = 1;
  else if (sig != SIGCHLD)
    supervisor_ending = 1;
}

// What the job step sends the supervisor over the keeper socket: a descriptor it now holds
// an ENQ through (held 1, the descriptor attached), or one it lets go of (held 0). `key` is
// the descriptor's number in the job step, which names it until then.
struct KeepMessage {
  int32_t key;
  int32_t held;
};

// The supervisor's copies of the job step's ENQ descriptors, in storage of its own (no
// allocation after the fork). One that finds no room stays open to the end.
struct Kept {
  int key, fd;
};
constexpr std::size_t kept_room = 4096;
Kept kept[kept_room];
std::size_t kept_count = 0;

// Takes what waits on the keeper socket; false once the job step's end is closed.
bool take_kept(int keeper) {
  for (;;) {
    KeepMessage m{};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    iovec io{&m, sizeof m};
    msghdr h{};
    h.msg_iov = &io;
    h.msg_iovlen = 1;
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(keeper, &h, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    int fd = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    std::size_t i = 0;
    while (i < kept_count && kept[i].key != m.key) ++i;
    if (i < kept_count) {  // the copy kept under this number goes
      ::close(kept[i].fd);
      kept[i] = kept[--kept_count];
    }
    if (m.held && fd >= 0 && kept_count < kept_room)
      kept[kept_count++] = {m.key, fd};
    else if (!m.held && fd >= 0)
      ::close(fd);
  }
}

// Sends sig to every child of this process (those the program's group does not reach).
void signal_children(int sig) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(::getpid()),
                static_cast<int>(::getpid()));
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  long pid = 0;
  for (ssize_t i = 0; i < (n > 0 ? n : 0); ++i) {
    if (buf[i] >= '0' && buf[i] <= '9') {
      pid = pid * 10 + (buf[i] - '0');
    } else if (pid > 0) {
      ::kill(static_cast<pid_t>(pid), sig);
      pid = 0;
    }
  }
  if (pid > 0) ::kill(static_cast<pid_t>(pid), sig);
}

constexpr int supervisor_signals[] = {SIGUSR2, SIGTERM, SIGHUP, SIGINT, SIGALRM, SIGCHLD};
constexpr int ignored_signals[] = {SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE};

// The program's standard streams where they are not the job step's (-1), and its limit of
// processor time in seconds (0: none).
struct Streams {
  int in = -1, out = -1, err = -1;
  unsigned cpu_limit = 0;
};

// Starts the program in a process group of its own for a supervisor whose program takes
// the terminal: forked, it waits until the terminal is its group's before it execs. Its pid,
// or -1 with report.exec_errno set.
pid_t start_forked(char *const argv[], char *const envp[], bool null_stdin, const Streams &streams, Report &report) {
  int go[2], failed[2];
  if (::pipe2(go, O_CLOEXEC) != 0 || ::pipe2(failed, O_CLOEXEC) != 0) {
    report.exec_errno = errno;
    return -1;
  }
  const pid_t program = ::fork();
  if (program == 0) {
    ::setpgid(0, 0);
    ::close(go[1]);
    ::close(failed[0]);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : supervisor_signals) ::sigaction(sig, &dfl, nullptr);
    for (int sig : ignored_signals) ::sigaction(sig, &dfl, nullptr);
    char b;
    while (::read(go[0], &b, 1) < 0 && errno == EINTR) {
    }  // the terminal is the group's before the program can read it
    if (streams.in >= 0) {
      ::dup2(streams.in, STDIN_FILENO);
    } else if (null_stdin) {
      const int fd = ::open("/dev/null", O_RDONLY);
      if (fd >= 0 && fd != STDIN_FILENO) {
        ::dup2(fd, STDIN_FILENO);
        ::close(fd);
      }
    }
    if (streams.out >= 0) ::dup2(streams.out, STDOUT_FILENO);
    if (streams.err >= 0) ::dup2(streams.err, STDERR_FILENO);
    if (streams.cpu_limit) {
      // Processor time as the platform's TIME= counts it: SIGXCPU at the limit, SIGKILL a
      // second later for a program that ignores it.
      const rlimit limit{streams.cpu_limit, streams.cpu_limit + 1};
      ::setrlimit(RLIMIT_CPU, &limit);
    }
    ::execvpe(argv[0], argv, envp);
    const int e = errno;
    [[maybe_unused]] ssize_t n = ::write(failed[1], &e, sizeof e);
    ::_exit(127);
  }
  if (program < 0) {
    report.exec_errno = errno;
  } else {
    ::setpgid(program, program);
    ::tcsetpgrp(STDIN_FILENO, program);
  }
  ::close(go[0]);
  ::close(go[1]);
  ::close(failed[1]);
  if (program > 0) {
    int e = 0;
    ssize_t n;
    while ((n = ::read(failed[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof e)) report.exec_errno = e;
  }
  ::close(failed[0]);
  return program;
}

// How the supervisor spawns the program, made in the job step before the supervisor is
// forked (so that the supervisor allocates nothing): in a process group of its own, with the
// signals the supervisor handles or ignores at their defaults and its streams in place.
struct SpawnPlan {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnPlan(bool null_stdin, const Streams &streams) {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    for (int sig : supervisor_signals) sigaddset(&defaults, sig);
    for (int sig : ignored_signals) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (streams.in >= 0)
      posix_spawn_file_actions_adddup2(&actions, streams.in, STDIN_FILENO);
    else if (null_stdin)
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (streams.out >= 0) posix_spawn_file_actions_adddup2(&actions, streams.out, STDOUT_FILENO);
    if (streams.err >= 0) posix_spawn_file_actions_adddup2(&actions, streams.err, STDERR_FILENO);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnPlan(const SpawnPlan &) = delete;
  SpawnPlan &operator=(const SpawnPlan &) = delete;
};

// Starts the program as the plan says without copying the supervisor (the job step's image);
// its limit of processor time is set once it runs (the limit counts the time it has used
// from its start). Its pid, or -1 with report.exec_errno set.
pid_t start_spawned(char *const argv[], char *const envp[], const SpawnPlan &plan, const Streams &streams,
                    Report &report) {
  pid_t program = -1;
  const int rc = ::posix_spawnp(&program, argv[0], &plan.actions, &plan.attr, argv, envp);
  if (rc != 0) {
    report.exec_errno = rc;
    return -1;
  }
  if (streams.cpu_limit) {
    // Processor time as the platform's TIME= counts it: SIGXCPU at the limit, SIGKILL a
    // second later for a program that ignores it.
    const rlimit limit{streams.cpu_limit, streams.cpu_limit + 1};
    ::prlimit(program, RLIMIT_CPU, &limit, nullptr);
  }
  return program;
}

[[noreturn]] void supervise(char *const argv[], char *const envp[], bool foreground, bool null_stdin,
                            const Streams &streams, const SpawnPlan &plan, int report_fd, int keeper, pid_t parent) {
  struct sigaction sa {};
  sa.sa_handler = on_supervisor_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : supervisor_signals) ::sigaction(sig, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : ignored_signals) ::sigaction(sig, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGUSR2);
  if (::getppid() != parent) supervisor_ending = 1;  // the job step died already
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t program = -1;
  Report report{0, 0};
  if (foreground)
    program = start_forked(argv, envp, null_stdin, streams, report);
  else
    program = start_spawned(argv, envp, plan, streams, report);
  bool program_done = program < 0, terminating = false;
  // From here the signals wait while the supervisor is busy and come only while it waits, so
  // none is missed between a look at its flags and the wait.
  sigset_t busy;
  sigemptyset(&busy);
  for (int sig : supervisor_signals) sigaddset(&busy, sig);
  ::sigprocmask(SIG_BLOCK, &busy, nullptr);
  for (;;) {
    if (!terminating && (supervisor_ending || program_done)) {
      terminating = true;
      if (program > 0) ::kill(-program, SIGTERM);
      signal_children(SIGTERM);
      ::alarm(static_cast<unsigned>(program_grace.count()));
    }
    if (supervisor_grace_over) {
      supervisor_grace_over = 0;
      if (program > 0) ::kill(-program, SIGKILL);
      signal_children(SIGKILL);
      ::alarm(1);
    }
    int st = 0;
    const pid_t w = ::waitpid(-1, &st, WNOHANG);
    if (w > 0) {
      if (w == program) {
        report.wstatus = st;
        program_done = true;
      }
      continue;
    }
    if (w < 0 && errno == ECHILD) break;  // nothing below the supervisor is left
    pollfd p{keeper, POLLIN, 0};
    const int ready = ::ppoll(&p, keeper >= 0 ? 1 : 0, nullptr, &none);
    // A job step that has gone sends nothing more; its ENQ descriptors stay kept.
    if (ready > 0 && !take_kept(keeper)) keeper = -1;
  }
  [[maybe_unused]] ssize_t n = ::write(report_fd, &report, sizeof report);
  ::_exit(0);
}

struct Supervised {
  pid_t supervisor = -1;
  int error = 0;    // why it could not be started
  int report = -1;  // where its Report comes
  int keeper = -1;  // where the job step's ENQ descriptors go to it
  bool foreground = false;
};

// The running program's supervisor, 0 when none, and a process descriptor of it.
std::atomic<pid_t> running{0};
std::atomic<int> running_pidfd{-1};
// The job step's end of the running supervisor's keeper socket, -1 when none; the lock
// keeps it from being closed while a descriptor is sent.
std::mutex keeper_lock;
int keeper_fd = -1;

// Whether the program takes the terminal: it reads the command's standard input, which is
// a terminal whose foreground is this job step.
bool takes_terminal(bool share_stdin) {
  return share_stdin && ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

void take_terminal_back() {
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Supervised start_supervised(char *const argv[], char *const envp[], bool share_stdin, const Streams &streams) {
  Supervised s;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    s.error = errno;
    return s;
  }
  int keep[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, keep) != 0) {
    s.error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return s;
  }
  s.foreground = takes_terminal(share_stdin);
  const SpawnPlan plan(!share_stdin, streams);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    ::close(keep[0]);
    supervise(argv, envp, s.foreground, !share_stdin, streams, plan, report[1], keep[1], parent);
  }
  ::close(report[1]);
  ::close(keep[1]);
  if (pid < 0) {
    s.error = errno;
    ::close(report[0]);
    ::close(keep[0]);
    return s;
  }
  s.supervisor = pid;
  s.report = report[0];
  s.keeper = keep[0];
  return s;
}

int exit_status(int wstatus) {
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) return 128 + WTERMSIG(wstatus);
  return 255;
}

}  // namespace

void sweep_step_sockets() {
  std::error_code ec;
  const std::string prefix = socket_prefix;
  for (fs::directory_iterator it(socket_root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string leaf = it->path().filename().string();
    if (leaf.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const std::string rest = leaf.substr(prefix.size());
    const std::size_t dot = rest.find('.');
    bool gone = false;
    if (dot != std::string::npos && dot > 0 && dot <= 9 && rest.size() == dot + 7 &&
        rest.find_first_not_of("0123456789") == dot) {
      const long pid = std::strtol(rest.substr(0, dot).c_str(), nullptr, 10);
      gone = pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    } else if (rest.size() == 6) {
      // As earlier releases named it, without the process id: left when no one listens.
      const std::string path = it->path().string() + "/socket";
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      if (path.size() >= sizeof addr.sun_path) continue;
      std::strcpy(addr.sun_path, path.c_str());
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) continue;
      gone = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 &&
             (errno == ECONNREFUSED || errno == ENOENT);
      ::close(fd);
    }
    if (gone) fs::remove_all(it->path(), ec);
    ec.clear();
  }
}

std::vector<std::string> program_words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string w;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      const char c = line[i++];
      if (c == '\\') {
        // Outside quotes a backslash takes the next character as it is.
        if (i < line.size()) w += line[i++];
      } else if (c == '\'') {
        // Inside apostrophes every character is itself, up to the next apostrophe.
        const std::size_t end = line.find('\'', i);
        w.append(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
        i = end == std::string_view::npos ? line.size() : end + 1;
      } else if (c == '"') {
        // Inside quotes a backslash is an escape only before a quote, a backslash or a dollar.
        for (; i < line.size() && line[i] != '"'; ++i) {
          if (line[i] == '\\' && i + 1 < line.size() &&
              (line[i + 1] == '"' || line[i + 1] == '\\' || line[i + 1] == '$'))
            ++i;
          w += line[i];
        }
        if (i < line.size()) ++i;
      } else {
        w += c;
      }
    }
    out.push_back(std::move(w));
  }
  return out;
}

std::string program_request_text(const ProgramRequest &r) {
  std::string out = "  request: " + r.text + "\n";
  for (const Message &m : r.messages) out += "    " + (m.text.empty() ? m.id : m.text) + "\n";
  if (!r.error.empty()) {
    out += "    result " + std::to_string(r.code) + ": " + r.error + "\n";
    return out;
  }
  char line[160];
  std::snprintf(line, sizeof line, "    result %d: R15 %u (%s)  S99ERROR X'%04X'  S99INFO X'%04X'\n", r.code, r.r15,
                std::string(register15_meaning(r.r15)).c_str(), r.s99error, r.s99info);
  out += line;
  if (!r.cause.empty()) out += "    cause: " + r.cause + "\n";
  if (const Reason *reason = r.s99error ? find_reason(r.s99error) : nullptr)
    out += "    this module:    " + std::string(reason->module_meaning) + "\n";
  return out;
}

nlohmann::ordered_json program_request_json(const ProgramRequest &r) {
  using json = nlohmann::ordered_json;
  json messages = json::array();
  for (const Message &m : r.messages) {
    json inserts = json::array();
    for (const std::string &i : m.inserts) inserts.push_back(trimmed_insert(i));
    messages.push_back({{"id", m.id}, {"inserts", inserts}, {"text", m.text}});
  }
  const bool failed = !r.error.empty();
  return {{"request", r.text},
          {"result", r.code},
          {"r15", failed ? json(nullptr) : json(r.r15)},
          {"s99error", failed ? json(nullptr) : json(hex4(r.s99error))},
          {"s99info", failed ? json(nullptr) : json(hex4(r.s99info))},
          {"messages", messages},
          {"cause", r.cause.empty() ? json(nullptr) : json(r.cause)},
          {"error", failed ? json(r.error) : json(nullptr)}};
}

ProgramRun run_program(const std::vector<std::string> &argv, const ProgramOptions &options) {
  ProgramRun run;
  const text::ServedRequest served = [&](std::string_view request, const text::Answer &a) {
    if (!shown(a)) return;
    // Told as it ends, a request is not kept: a long-running program's failures take no
    // more and more memory in the step.
    if (options.request)
      options.request(program_request(request, a));
    else
      run.requests.push_back(program_request(request, a));
  };
  StepSocket &sock = *step_socket();
  if (sock.fd() < 0) {
    run.error = std::string("no socket for the job step: ") + std::strerror(errno);
    return run;
  }
  // A connection made between programs belongs to none of them: refused.
  for (int c; (c = ::accept4(sock.fd(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) ::close(c);
  std::vector<std::string> env = step_environment(sock.path(), options.environment);
  std::vector<char *> args, envp;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The program's standard streams, opened here so that the supervisor only moves them.
  Streams streams;
  streams.cpu_limit = options.cpu_limit;
  auto close_streams = [&] {
    for (int fd : {streams.in, streams.out, streams.err})
      if (fd > STDERR_FILENO) ::close(fd);
  };
  auto open_stream = [&](const std::string &file, int flags, int &fd) {
    fd = ::open(file.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) run.error = "cannot open " + file + ": " + std::strerror(errno);
    return fd >= 0;
  };
  if (!options.stdin_file.empty() && !open_stream(options.stdin_file, O_RDONLY, streams.in)) return run;
  if (!options.stdout_file.empty()) {
    if (!open_stream(options.stdout_file, O_WRONLY | O_CREAT | (options.stdout_append ? O_APPEND : O_TRUNC),
                     streams.out)) {
      close_streams();
      return run;
    }
  } else if (options.stdout_to_stderr) {
    streams.out = STDERR_FILENO;
  }
  if (!options.stderr_file.empty() && !open_stream(options.stderr_file, O_WRONLY | O_CREAT | O_APPEND, streams.err)) {
    close_streams();
    return run;
  }
  Supervised started =
      start_supervised(args.data(), envp.data(), options.share_stdin && options.stdin_file.empty(), streams);
  close_streams();
  if (started.supervisor < 0) {
    run.error = "cannot start " + argv[0] + ": " + std::strerror(started.error);
    return run;
  }
  pid_t pid = started.supervisor;
  {
    std::lock_guard<std::mutex> l(keeper_lock);
    keeper_fd = started.keeper;
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  running.store(pid);
  running_pidfd.store(pidfd >= 0 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0) : -1);

  // While the program runs, its connections are served one message at a time; the end of
  // its supervisor is seen through its process descriptor (or, without one, a short wait).
  std::vector<int> clients;
  int supervisor_status = 0;
  for (;;) {
    std::vector<pollfd> fds{{sock.fd(), POLLIN, 0}};
    if (pidfd >= 0) fds.push_back({pidfd, POLLIN, 0});
    for (int c : clients) fds.push_back({c, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), pidfd >= 0 && !options.cancel ? -1 : options.cancel ? 100 : 20);
    if (ready < 0 && errno != EINTR) break;
    if (options.cancel && options.cancel->load() && !run.cancelled) {
      run.cancelled = true;
      ::kill(pid, SIGUSR2);  // the supervisor ends the program's group
    }
    if (::waitpid(pid, &supervisor_status, WNOHANG) == pid) {
      pid = 0;
      break;
    }
    if (ready <= 0) continue;
    const std::size_t first_client = pidfd >= 0 ? 2 : 1;
    std::vector<int> open;
    for (std::size_t i = first_client; i < fds.size(); ++i) {
      if (fds[i].revents == 0 || serve(fds[i].fd, served))
        open.push_back(fds[i].fd);
      else
        ::close(fds[i].fd);
    }
    if (fds[0].revents & POLLIN) {
      const int c = ::accept4(sock.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) open.push_back(c);
    }
    clients = std::move(open);
  }
  if (pid > 0) ::waitpid(pid, &supervisor_status, 0);
  {
    std::lock_guard<std::mutex> l(keeper_lock);
    ::close(keeper_fd);
    keeper_fd = -1;
  }
  running.store(0);
  if (const int fd = running_pidfd.exchange(-1); fd >= 0) ::close(fd);
  if (started.foreground) take_terminal_back();
  // What the supervisor reported: the program's start, then its end.
  Report report{};
  const bool reported = ::read(started.report, &report, sizeof report) == static_cast<ssize_t>(sizeof report);
  ::close(started.report);
  if (reported && report.exec_errno != 0) {
    run.error = "cannot start " + argv[0] + ": " + std::strerror(report.exec_errno);
  } else {
    const int wstatus = reported ? report.wstatus : supervisor_status;
    run.started = true;
    run.status = exit_status(wstatus);
    run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  }
  serve_what_was_sent(sock.fd(), clients, served);
  for (int c : clients) ::close(c);
  if (pidfd >= 0) ::close(pidfd);
  return run;
}

void keep_hold(int fd, bool held) {
  std::lock_guard<std::mutex> l(keeper_lock);
  if (keeper_fd < 0) return;
  KeepMessage m{fd, held ? 1 : 0};
  iovec io{&m, sizeof m};
  msghdr h{};
  h.msg_iov = &io;
  h.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (held) {
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    cmsghdr *c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  // A supervisor that has gone keeps nothing: the send fails and changes nothing.
  while (::sendmsg(keeper_fd, &h, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void end_programs() {
  const pid_t supervisor = running.load();
  if (supervisor <= 0) return;
  ::kill(supervisor, SIGUSR2);
  // The supervisor exits once everything below it is gone: at most the grace and a moment.
  const int fd = running_pidfd.load();
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  const int bound = static_cast<int>(std::chrono::milliseconds(program_grace).count()) + 2000;
  while (::poll(&p, 1, bound) < 0 && errno == EINTR) {
  }
}

ProgramRun run_program_in_joined_step(const std::vector<std::string> &argv, bool share_stdin) {
  // It stays in this process's group: the step that this command joined ends that group with
  // its own program, so nothing started here outlives the step either.
  ProgramRun run;
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) {
    run.error = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
    return run;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    if (!share_stdin) {
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, STDIN_FILENO);
    }
    ::execvp(args[0], args.data());
    const int e = errno;
    (void)!::write(ready[1], &e, sizeof e);
    ::_exit(not_started_status);
  }
  ::close(ready[1]);
  if (pid < 0) {
    run.error = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
    ::close(ready[0]);
    return run;
  }
  int e = 0;
  const bool failed = ::read(ready[0], &e, sizeof e) == static_cast<ssize_t>(sizeof e);
  ::close(ready[0]);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (failed) {
    run.error = "cannot start " + argv[0] + ": " + std::strerror(e);
    return run;
  }
  run.started = true;
  run.status = exit_status(wstatus);
  run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  return run;
}

}  // namespace svc99::cli
