// A second job step for the tests. Each argument is one step; each step prints one line.
//   alloc:DD:DSN:STATUS:DISP[:COND]
//                              allocation through the resource manager; prints its result
//   wait:PATH                  waits until PATH exists; prints "go"
//   hold                       prints "held" and waits to be killed
//   stop-after-move:DSN        prints "armed"; from then on the rename that moves DSN's file
//                              aside for a deletion prints "moved" and waits to be killed,
//                              so that the job step dies between the move and the catalog
//   free:DD[:DISP]             unallocation; prints its result
//   locate:DSN                 prints the catalog status
//   serialize, release         EM_SERIALIZE, EM_RELEASE; print their result
//   submit:DD:DSN:STATUS:DISP  allocation through the module; prints S99ERROR in hex
//   generation:DD:BASE:REL:STATUS:DISP
//                              allocation of a relative generation through the module; prints
//                              S99ERROR in hex, then the data set name returned when it is 0
//   stress:COUNT:SEED:SECONDS:NAME,NAME,...
//                              allocates and frees the names at random through the module, at most COUNT times
//                              and SECONDS long; prints "stress N" with the cycles done
//   restart:COUNT:DSN          COUNT times a new job step (installed again) that makes DSN with NEW and
//                              CATLG and frees it with DELETE; prints "restarted N", or the first answer
//                              that is not 0000 with the host's cause
//   model:COUNT:SEED:SECONDS:SHARED:NAME,NAME,...
//                              mixed requests through the module on the names, held up to three at once,
//                              each answer checked against the model of who holds what in the file SHARED
//                              (one ModelCell per name, shared by every worker); prints
//                              "model N performed P conflicts C", or what went wrong with the host's
//                              cause; a job step that fails withdraws from the model before it ends
//   pid                        prints the worker's process id
//   cause                      prints the host's cause of the last failure
//   chaos:ID:SEED:SECONDS:LOG:NAME,NAME,...:BASE
//                              prints its process id, then random NEW, OLD, SHR, DELETE and new
//                              generations of BASE through the module for SECONDS, each data set
//                              holding a token it wrote, every event appended to LOG with the
//                              monotonic time; an answer other than a contended name's ends it
//                              (exit 3 for a lost session)
// The settings come from the environment.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

using namespace svc99::refhost;
using namespace svc99::refhost::testing;

// The data set whose file, once moved aside for a deletion, stops the job step there.
std::string stop_after_move;

// The reference host moves a file aside with renameat, which this stands in for: the real
// call first, then the stop when it moved the named data set's file.
extern "C" int renameat(int from, const char *old_path, int to, const char *new_path) noexcept {
  using Rename = int (*)(int, const char *, int, const char *);
  static const Rename next = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat"));
  const int rc = next(from, old_path, to, new_path);
  if (rc == 0 && !stop_after_move.empty() && stop_after_move == old_path && std::strstr(new_path, ".deleting.")) {
    std::printf("moved\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  return rc;
}

namespace {

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

// Random requests through the module on a few shared names: NEW with CATLG freed with
// DELETE, or SHR and OLD of what is catalogued freed as they are (OLD now and then with
// DELETE). Refusals (held elsewhere X'0210', not catalogued X'1708', already catalogued
// X'03F6') are expected; anything else ends the run with a message.
int stress(long count, unsigned seed, long seconds, const std::vector<std::string> &names) {
  static svc99::test::LowArena arena(1 << 20);
  std::mt19937 rng(seed);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long done = 0, performed = 0;
  for (; done < count && std::chrono::steady_clock::now() < deadline; ++done) {
    const std::string &name = names[rng() % names.size()];
    int op = static_cast<int>(rng() % 3);
    Request q;
    q.dd = "STRESS";
    q.dsn = name;
    q.status = op == 0 ? 0x04 : op == 1 ? 0x08 : 0x01;
    q.disp = op == 0 ? 0x02 : 0;
    arena.reset();
    ModuleOutcome o = submit(arena, q);
    if (o.s99error == 0x0210 || o.s99error == 0x1708 || o.s99error == 0x03F6) continue;
    if (o.s99error != 0) {
      std::printf("stress allocate %s status %d: %04X %04X\n", name.c_str(), q.status, o.s99error, o.s99info);
      return 1;
    }
    Request f;
    f.verb = 2;
    f.dd = "STRESS";
    f.disp = (op == 0 || (op == 2 && rng() % 4 == 0)) ? 0x04 : 0;
    arena.reset();
    o = submit(arena, f);
    if (o.s99error != 0) {
      std::printf("stress free %s: %04X %04X\n", name.c_str(), o.s99error, o.s99info);
      return 1;
    }
    ++performed;
  }
  std::printf("stress %ld performed %ld\n", done, performed);
  return 0;
}

// One job step of the chaos test: random requests through the module on a few names, each
// data set holding a 32-byte token that says who wrote it. Every event goes to the step's
// own log (one write per line, appended) with the machine's monotonic time, so that the
// test can replay each name's history after job steps were killed mid-way.
int chaos(const std::string &id, unsigned seed, long seconds, const std::string &log_path,
          const std::vector<std::string> &names, const std::string &base) {
  const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return std::printf("chaos: cannot open %s\n", log_path.c_str()), 1;
  std::printf("%d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  auto note = [&](const char *kind, const std::string &name, const std::string &token = "-") {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    char line[160];
    const int n =
        std::snprintf(line, sizeof line, "%lld %s %s %s\n", static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec,
                      kind, name.c_str(), token.c_str());
    [[maybe_unused]] ssize_t w = ::write(log, line, static_cast<std::size_t>(n));
  };
  static svc99::test::LowArena arena(1 << 20);
  std::mt19937 rng(seed);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long seq = 0;
  bool made_generation = false;
  // The answers a contended name may give; anything else ends the step (20007: its session
  // is lost, as the test means it to be now and then).
  auto expected = [](const ModuleOutcome &o) {
    return o.s99error == 0 || o.s99error == 0x0210 || o.s99error == 0x1708 || o.s99error == 0x03F6;
  };
  auto stop = [&](const char *what, const std::string &name, const ModuleOutcome &o) {
    char code[16];
    std::snprintf(code, sizeof code, "%04X.%04X", o.s99error, o.s99info);
    note(o.s99info == (rc_session_lost & 0xFFFF) ? "lost" : "failed", name, code);
    std::printf("chaos %s %s: %s: %s\n", what, name.c_str(), code, last_cause().c_str());
    std::fflush(stdout);
    ::_exit(o.s99info == (rc_session_lost & 0xFFFF) ? 3 : 1);
  };
  auto submit_one = [&](const Request &q) {
    arena.reset();
    return submit(arena, q);
  };
  auto read_token = [&](const std::string &name) {
    char buf[64] = {};
    const int fd = ::open(dataset_path(name).c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::pread(fd, buf, sizeof buf, 0);
    if (fd >= 0) ::close(fd);
    return n < 0 ? std::string("unreadable") : n == 0 ? std::string("empty") : std::string(buf, strnlen(buf, 32));
  };
  auto write_token = [&](const std::string &name) {
    char token[33];
    std::snprintf(token, sizeof token, "%-31s", (id + "." + std::to_string(++seq)).c_str());
    for (char &c : token)
      if (c == ' ') c = '_';
    const std::string t(token, 31);
    note("intend", name, t);
    const int fd = ::open(dataset_path(name).c_str(), O_WRONLY | O_CLOEXEC);
    char block[32] = {};
    std::memcpy(block, t.data(), t.size());
    const bool ok = fd >= 0 && ::pwrite(fd, block, sizeof block, 0) == static_cast<ssize_t>(sizeof block);
    if (fd >= 0) ::close(fd);
    note(ok ? "wrote" : "unwritten", name, t);
  };
  auto free_dd = [&](const std::string &name, uint8_t disp) {
    note("freeing", name, disp == 0x04 ? "delete" : "keep");  // the hold may end from here on
    Request f;
    f.verb = 2;
    f.dd = "CHAOS";
    f.disp = disp;
    ModuleOutcome o = submit_one(f);
    if (o.s99error != 0) stop("free", name, o);
    note(disp == 0x04 ? "deleted" : "freed", name);
  };
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string &name = names[rng() % names.size()];
    const unsigned op = rng() % 10;
    Request q;
    q.dd = "CHAOS";
    q.dsn = name;
    if (op < 2) {  // NEW, CATLG, DELETE (gone if the step is killed): written at once
      q.status = 0x04;
      q.disp = 0x02;
      q.cond = 0x04;
      ModuleOutcome o = submit_one(q);
      if (!expected(o)) stop("new", name, o);
      if (o.s99error) continue;
      note("new", name);
      write_token(name);
      free_dd(name, 0);
    } else if (op < 5) {  // OLD: read, then rewritten or deleted
      q.status = 0x01;
      ModuleOutcome o = submit_one(q);
      if (!expected(o)) stop("old", name, o);
      if (o.s99error) continue;
      note("old", name);
      note("saw", name, read_token(name));
      if (rng() % 4 == 0) {
        free_dd(name, 0x04);
      } else {
        write_token(name);
        free_dd(name, 0);
      }
    } else if (op < 8) {  // SHR: read
      q.status = 0x08;
      ModuleOutcome o = submit_one(q);
      if (!expected(o)) stop("shr", name, o);
      if (o.s99error) continue;
      note("shr", name);
      note("saw", name, read_token(name));
      free_dd(name, 0);
    } else if (!made_generation) {  // a new generation of the base, once in the step
      made_generation = true;
      q.dsn = base;
      q.member = "+1";
      q.status = 0x04;
      q.disp = 0x02;
      q.cond = 0x04;
      q.returns = {0x0056};
      ModuleOutcome o = submit_one(q);
      if (!expected(o)) stop("generation", base, o);
      if (o.s99error || o.returned.empty()) continue;
      std::string absolute = o.returned[0];
      while (!absolute.empty() && absolute.back() == ' ') absolute.pop_back();
      note("generation", absolute);
      free_dd(absolute, 0);
    }
  }
  note("end", "-");
  std::printf("chaos done %ld\n", seq);
  return 0;
}

// Job steps one after another in this process, each of which needs its identity to make a
// data set.
int restart(long count, const std::string &dsn) {
  static svc99::test::LowArena arena(1 << 20);
  const Config config = Config::from_environment();
  for (long k = 0; k < count; ++k) {
    std::string error;
    if (!install(config, &error)) return std::printf("restart %ld: install failed: %s\n", k, error.c_str()), 1;
    Request q;
    q.dd = "OUT";
    q.dsn = dsn;
    q.status = 0x04;
    q.disp = 0x02;
    Request f;
    f.verb = 2;
    f.dd = "OUT";
    f.disp = 0x04;
    for (const Request *r : {&q, &f}) {
      arena.reset();
      ModuleOutcome o = submit(arena, *r);
      if (o.s99error != 0)
        return std::printf("restart %ld: %04X %04X: %s\n", k, o.s99error, o.s99info, last_cause().c_str()), 1;
    }
  }
  std::printf("restarted %ld\n", count);
  return 0;
}

// Who holds what, in memory every worker maps. A worker counts its intent to hold a name
// before it asks and keeps it while it holds the name; `held` counts only while it really
// holds it. A conflict is right only when another worker's intent (of the conflicting
// kind) stood at some moment of the attempt: counted then, or gone since (its epoch moved).
struct ModelCell {
  std::atomic<int> intents_shared{0}, intents_exclusive{0}, held_shared{0}, held_exclusive{0};
  std::atomic<unsigned> epoch_any{0}, epoch_exclusive{0};
};

struct Hold {
  int name = -1;
  bool exclusive = false;
};

int model(long count, unsigned seed, long seconds, const std::string &shared, const std::vector<std::string> &names) {
  int fd = ::open(shared.c_str(), O_RDWR);
  if (fd < 0) return std::printf("model: cannot open %s\n", shared.c_str()), 1;
  auto *cells = static_cast<ModelCell *>(
      ::mmap(nullptr, sizeof(ModelCell) * names.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (cells == MAP_FAILED) return std::printf("model: cannot map %s\n", shared.c_str()), 1;
  static svc99::test::LowArena arena(1 << 20);
  std::mt19937 rng(seed);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<Hold> dds(3);
  std::vector<int> mine_shared(names.size()), mine_exclusive(names.size());  // intents
  std::vector<int> mine_held_shared(names.size()), mine_held_exclusive(names.size());
  long done = 0, performed = 0, conflicts = 0;
  const char *dd_names[] = {"M1", "M2", "M3"};
  auto drop_intent = [&](int n, bool exclusive) {
    ModelCell &c = cells[n];
    if (exclusive) {
      --c.intents_exclusive;
      --mine_exclusive[n];
      ++c.epoch_exclusive;
    } else {
      --c.intents_shared;
      --mine_shared[n];
    }
    ++c.epoch_any;
  };
  auto fail = [&](const std::string &what, const ModuleOutcome &o) {
    const std::string cause = last_cause();
    std::printf("model %s: %04X %04X%s%s\n", what.c_str(), o.s99error, o.s99info, cause.empty() ? "" : ": ",
                cause.c_str());
    // The job step leaves the model as its frees would: its holds first, then its ENQs (the
    // end of the job step), then its intents, so that the other job steps go on checking
    // against what really stands and the first failure is the only one.
    for (std::size_t n = 0; n < names.size(); ++n) {
      cells[n].held_shared -= mine_held_shared[n];
      cells[n].held_exclusive -= mine_held_exclusive[n];
      mine_held_shared[n] = mine_held_exclusive[n] = 0;
    }
    uninstall();
    for (std::size_t n = 0; n < names.size(); ++n) {
      while (mine_exclusive[n] > 0) drop_intent(static_cast<int>(n), true);
      while (mine_shared[n] > 0) drop_intent(static_cast<int>(n), false);
    }
    return 1;
  };
  for (; done < count && std::chrono::steady_clock::now() < deadline; ++done) {
    std::size_t slot = rng() % dds.size();
    Hold &h = dds[slot];
    arena.reset();
    if (h.name < 0) {
      // Allocate: SHR, OLD, MOD, or NEW with CATLG.
      int n = static_cast<int>(rng() % names.size());
      int kind = static_cast<int>(rng() % 4);
      bool exclusive = kind != 0;
      Request q;
      q.dd = dd_names[slot];
      q.dsn = names[n];
      q.status = kind == 0 ? 0x08 : kind == 1 ? 0x01 : kind == 2 ? 0x02 : 0x04;
      q.disp = kind == 3 ? 0x02 : 0;
      ModelCell &c = cells[n];
      // This job step's own holds never conflict with it (its DDs share the ENQ).
      if (exclusive) {
        ++c.intents_exclusive;
        ++mine_exclusive[n];
      } else {
        ++c.intents_shared;
        ++mine_shared[n];
      }
      unsigned epoch_any = c.epoch_any, epoch_exclusive = c.epoch_exclusive;
      auto others = [&](bool any) {
        int e = c.intents_exclusive - mine_exclusive[n];
        return any ? e + c.intents_shared - mine_shared[n] : e;
      };
      const bool others_before = others(exclusive) > 0;
      ModuleOutcome o = submit(arena, q);
      if (o.s99error == 0) {
        if (c.held_exclusive - mine_held_exclusive[n] > 0 || (exclusive && c.held_shared - mine_held_shared[n] > 0))
          return fail("granted " + names[n] + " while another job step held it", o);
        ++(exclusive ? c.held_exclusive : c.held_shared);
        ++(exclusive ? mine_held_exclusive[n] : mine_held_shared[n]);
        h.name = n;
        h.exclusive = exclusive;
        ++performed;
        continue;
      }
      drop_intent(n, exclusive);
      if (o.s99error == 0x0210) {
        ++conflicts;
        bool moved = exclusive ? c.epoch_any != epoch_any : c.epoch_exclusive != epoch_exclusive;
        if (!others_before && others(exclusive) <= 0 && !moved)
          return fail("conflict on " + names[n] + " that no other job step held", o);
        continue;
      }
      // The catalog changes under other job steps: not catalogued, or catalogued already.
      // MOD of a name that is not catalogued makes it, unless this job step made it already.
      if ((o.s99error == 0x1708 && kind != 3) || (o.s99error == 0x03F6 && kind >= 2)) continue;
      return fail("allocation of " + names[n] + " status " + std::to_string(q.status), o);
    }
    int op = static_cast<int>(rng() % 3);
    if (op == 0) {
      Request q;
      q.verb = 7;
      q.dd = dd_names[slot];
      q.returns = {0x0005};
      ModuleOutcome o = submit(arena, q);
      if (o.s99error != 0 || o.returned.empty() || o.returned[0].rfind(names[h.name], 0) != 0)
        return fail("information on " + std::string(dd_names[slot]), o);
      continue;
    }
    // Free, deleting now and then what this job step holds alone and exclusively.
    bool alone = true;
    for (std::size_t k = 0; k < dds.size(); ++k)
      if (k != slot && dds[k].name == h.name) alone = false;
    Request f;
    f.verb = 2;
    f.dd = dd_names[slot];
    f.disp = h.exclusive && alone && rng() % 3 == 0 ? 0x04 : 0;
    ModelCell &c = cells[h.name];
    --(h.exclusive ? c.held_exclusive : c.held_shared);
    --(h.exclusive ? mine_held_exclusive[h.name] : mine_held_shared[h.name]);
    ModuleOutcome o = submit(arena, f);
    if (o.s99error != 0) return fail("free of " + names[h.name], o);
    drop_intent(h.name, h.exclusive);
    h = Hold{};
  }
  for (std::size_t slot = 0; slot < dds.size(); ++slot) {
    Hold &h = dds[slot];
    if (h.name < 0) continue;
    ModelCell &c = cells[h.name];
    --(h.exclusive ? c.held_exclusive : c.held_shared);
    --(h.exclusive ? mine_held_exclusive[h.name] : mine_held_shared[h.name]);
    Request f;
    f.verb = 2;
    f.dd = dd_names[slot];
    arena.reset();
    ModuleOutcome o = submit(arena, f);
    if (o.s99error != 0) return fail("free at the end", o);
    drop_intent(h.name, h.exclusive);
  }
  std::printf("model %ld performed %ld conflicts %ld\n", done, performed, conflicts);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each step's line at once, for a reader waiting on it
  std::string error;
  if (!install(Config::from_environment(), &error)) {
    std::printf("install failed: %s\n", error.c_str());
    return 2;
  }
  LowRecords low;
  int rc = 0;
  for (int i = 1; i < argc && rc == 0; ++i) {
    std::vector<std::string> f = split(argv[i], ':');
    if (f.empty()) continue;
    if (f[0] == "alloc" && (f.size() == 5 || f.size() == 6)) {
      Alloc a;
      a.dd = f[1];
      a.dsn = f[2];
      a.status = status_code(f[3]);
      a.disp = disp_code(f[4]);
      if (f.size() == 6) a.cond = disp_code(f[5]);
      std::printf("%d\n", allocate(low, a));
    } else if (f[0] == "free" && f.size() >= 2) {
      std::printf("%d\n", unallocate(low, f[1], f.size() > 2 ? disp_code(f[2]) : 0));
    } else if (f[0] == "submit" && f.size() == 5) {
      static svc99::test::LowArena arena(1 << 20);
      arena.reset();
      Request q;
      q.dd = f[1];
      q.dsn = f[2];
      q.status = status_code(f[3]);
      q.disp = disp_code(f[4]);
      std::printf("%04X\n", submit(arena, q).s99error);
    } else if (f[0] == "generation" && (f.size() == 6 || f.size() == 7)) {
      static svc99::test::LowArena arena(1 << 20);
      arena.reset();
      Request q;
      q.dd = f[1];
      q.dsn = f[2];
      q.member = f[3];
      q.status = status_code(f[4]);
      q.disp = disp_code(f[5]);
      if (f.size() == 7) q.cond = disp_code(f[6]);
      q.returns = {0x0056};
      ModuleOutcome o = submit(arena, q);
      const std::string name = o.s99error || o.returned.empty() ? "" : o.returned[0];
      std::printf("%04X%s%s\n", o.s99error, name.empty() ? "" : " ", name.c_str());
    } else if (f[0] == "wait" && f.size() == 2) {
      while (!std::filesystem::exists(f[1])) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::printf("go\n");
    } else if (f[0] == "hold") {
      std::printf("held\n");
      std::fflush(stdout);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (f[0] == "stop-after-move" && f.size() == 2) {
      stop_after_move = f[1];
      std::printf("armed\n");
    } else if (f[0] == "serialize" || f[0] == "release") {
      std::printf("%d\n", em(f[0] == "serialize" ? SVC99_EM_SERIALIZE : SVC99_EM_RELEASE, low.rr));
    } else if (f[0] == "cause") {
      std::printf("%s\n", last_cause().c_str());
    } else if (f[0] == "pid") {
      std::printf("%d\n", static_cast<int>(getpid()));
    } else if (f[0] == "locate" && f.size() == 2) {
      std::printf("%u\n", locate(f[1]));
    } else if (f[0] == "model" && f.size() == 6) {
      rc = model(std::atol(f[1].c_str()), static_cast<unsigned>(std::atol(f[2].c_str())), std::atol(f[3].c_str()), f[4],
                 split(f[5], ','));
    } else if (f[0] == "chaos" && f.size() == 7) {
      rc = chaos(f[1], static_cast<unsigned>(std::atol(f[2].c_str())), std::atol(f[3].c_str()), f[4], split(f[5], ','),
                 f[6]);
    } else if (f[0] == "restart" && f.size() == 3) {
      rc = restart(std::atol(f[1].c_str()), f[2]);
    } else if (f[0] == "stress" && f.size() == 5) {
      rc = stress(std::atol(f[1].c_str()), static_cast<unsigned>(std::atol(f[2].c_str())), std::atol(f[3].c_str()),
                  split(f[4], ','));
    } else {
      std::printf("unknown step %s\n", argv[i]);
      rc = 2;
    }
  }
  uninstall();
  return rc;
}
