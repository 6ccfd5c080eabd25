// Every end of a job step: the normal end, the abnormal end with its conditional
// dispositions, and a job step killed outright, whose leftovers the next one recovers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support.h"

#ifndef SVC99_REFHOST_WORKER
// execv does not search PATH, so this bare name is looked up in the current directory; a build
// that keeps the worker elsewhere has to define the full path.
#define SVC99_REFHOST_WORKER "svc99_refhost_worker"
#endif

namespace svc99::refhost::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t OLD = 0x01, NEW = 0x04, SHR = 0x08;
constexpr uint8_t UNCATLG = 0x01, CATLG = 0x02, DELETE = 0x04, KEEP = 0x08;

// What is left of a data set. The two flags are independent: a file that was kept but not
// catalogued is {true, false}.
struct Left {
  bool file = false, entry = false;
  bool operator==(const Left &) const = default;
};

// Lets a failed comparison print both flags by name.
std::ostream &operator<<(std::ostream &os, const Left &l) {
  return os << "{file " << l.file << ", entry " << l.entry << "}";
}

// Asks the catalog through the host, so the callers install it again before they look at what an
// ended job step left.
Left left(const Config &c, const std::string &name) {
  return {fs::exists(c.data_dir + "/" + name), catalog_find(name).has_value()};
}

// A failed ASSERT here returns from this function only; the calling test runs on with the failure
// recorded.
void make_catalogued(const Config &c, const std::string &name) {
  CatalogEntry e;
  e.name = name;
  std::string error;
  ASSERT_TRUE(catalog_define(e, &error)) << error;
  std::ofstream(c.data_dir + "/" + name) << "data\n";
}

class EndOfJobStep : public ::testing::TestWithParam<Backend> {};

TEST_P(EndOfJobStep, NormalAndAbnormalEndsApplyTheirDispositions) {
  struct Case {
    const char *name;
    bool existed;  // catalogued with its file before the job step
    uint8_t status, disp, cond;
    Left normal, abnormal;
  } cases[] = {
      {"END.NEW.CATLG", false, NEW, CATLG, 0, {true, true}, {false, false}},
      {"END.NEW.CATLG.KEEP", false, NEW, CATLG, KEEP, {true, true}, {true, true}},
      {"END.NEW.KEEP.CATLG", false, NEW, KEEP, CATLG, {true, false}, {true, true}},
      {"END.NEW.DELETE", false, NEW, DELETE, 0, {false, false}, {false, false}},
      {"END.NEW.NONE", false, NEW, 0, 0, {false, false}, {false, false}},
      {"END.OLD", true, OLD, 0, 0, {true, true}, {true, true}},
      {"END.OLD.KEEP.DELETE", true, OLD, KEEP, DELETE, {true, true}, {false, false}},
      {"END.SHR.KEEP.UNCATLG", true, SHR, KEEP, UNCATLG, {true, true}, {true, false}},
      {"END.OLD.DELETE.KEEP", true, OLD, DELETE, KEEP, {false, false}, {true, true}},
  };
  for (bool abnormal : {false, true}) {
    // Each pass gets its own site, so nothing the normal end left can pass for a result of the
    // abnormal one.
    Scratch s{GetParam()};
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    std::string error;
    ASSERT_TRUE(install(s.config, &error)) << error;
    LowRecords low;
    for (const Case &c : cases) {
      if (c.existed) make_catalogued(s.config, c.name);
      ASSERT_EQ(allocate(low, {.dsn = c.name, .status = c.status, .disp = c.disp, .cond = c.cond}), 0) << c.name;
    }
    if (abnormal)
      abend();
    else
      uninstall();
    EXPECT_FALSE(installed());
    // A second job step is needed to read the catalog, since either end has taken the host down.
    ASSERT_TRUE(install(s.config, &error)) << error;
    for (const Case &c : cases)
      EXPECT_EQ(left(s.config, c.name), abnormal ? c.abnormal : c.normal) << c.name << (abnormal ? " abnormal" : "");
    EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
  }
}

// A worker process as a second job step, read line by line and ended by a signal.
struct Worker {
  pid_t pid = -1;
  FILE *out = nullptr;
  Worker(const Config &c, const std::vector<std::string> &steps) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      // The worker's standard output becomes the pipe, from which line() reads the answers to its
      // steps.
      dup2(fds[1], 1);
      close(fds[0]);
      // execv passes the environment on, so these settings reach the worker and put it on the same
      // site as the test.
      setenv("SVC99_CATALOG", c.catalog.c_str(), 1);
      setenv("SVC99_DATA", c.data_dir.c_str(), 1);
      setenv("SVC99_MSGECHO", "0", 1);
      std::vector<std::string> args{SVC99_REFHOST_WORKER};
      args.insert(args.end(), steps.begin(), steps.end());
      std::vector<char *> argv;
      // argv points into the strings of args, so args must not change between here and execv.
      for (std::string &a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit leaves the test program's exit handlers and copied
      // output buffers alone, which exit would run and flush a second time.
      _exit(127);
    }
    // With this end still open in the parent, reading would never reach the end of the pipe after
    // the worker died.
    close(fds[1]);
    out = fdopen(fds[0], "r");
  }
  // Waits for the worker's next line, so it also keeps test and worker in step. A worker that
  // ended early gives "<end>", which fails the comparison instead of hanging the test.
  std::string line() {
    char buf[256];
    if (!out || !fgets(buf, sizeof buf, out)) return "<end>";
    std::string l(buf);
    while (!l.empty() && l.back() == '\n') l.pop_back();
    return l;
  }
  // Returns the signal that ended the worker, or -1 if it exited by itself. The wait makes sure
  // the process is gone before the test goes on, and clearing out tells the destructor that
  // nothing is left to end.
  int kill_and_wait(int sig) {
    ::kill(pid, sig);
    int st = 0;
    waitpid(pid, &st, 0);
    if (out) fclose(out);
    out = nullptr;
    return WIFSIGNALED(st) ? WTERMSIG(st) : -1;
  }
  ~Worker() {
    if (out) kill_and_wait(SIGKILL);
  }
};

TEST_P(EndOfJobStep, AJobStepKilledOutrightIsRecoveredByTheNext) {
  Scratch s{GetParam()};
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  std::string error;
  ASSERT_TRUE(install(s.config, &error)) << error;
  // Made by a job step that ends before the worker starts, so the worker finds LIVE.DS as an
  // existing data set.
  make_catalogued(s.config, "LIVE.DS");
  uninstall();
  Worker w(s.config, {"alloc:A:DEAD.NEW:NEW:CATLG", "alloc:B:DEAD.KEPT:NEW:CATLG:CATLG", "alloc:C:DEAD.FILE:NEW:KEEP",
                      "alloc:D:&&TEMP:NEW:-", "alloc:E:LIVE.DS:SHR:-", "hold"});
  // Each of the five allocations answers with its return code. "held" comes after them, so the
  // kill cannot arrive before all are made.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(w.line(), "0") << i;
  ASSERT_EQ(w.line(), "held");
  // SIGKILL cannot be caught, so the worker has no chance to apply its dispositions itself.
  EXPECT_EQ(w.kill_and_wait(SIGKILL), SIGKILL);
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/DEAD.FILE"));
  // Lock files outlive the dead job step until the next one sweeps them; advisory locks go
  // with its session.
  if (GetParam() == Backend::sqlite) {
    EXPECT_FALSE(lock_files(s.config).empty());
  }

  ASSERT_TRUE(install(s.config, &error)) << error;
  std::vector<std::string> report = recovery_report();
  // Only the three named NEW data sets are reported, in order of name and not of allocation;
  // neither LIVE.DS nor the temporary one appears. The lines are compared by their beginning,
  // since what follows differs from run to run.
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[0].rfind("deleted DEAD.FILE, made by the dead job step ", 0), 0u) << report[0];
  EXPECT_EQ(report[1].rfind("kept DEAD.KEPT, made by the dead job step ", 0), 0u) << report[1];
  EXPECT_EQ(report[2].rfind("deleted DEAD.NEW, made by the dead job step ", 0), 0u) << report[2];
  EXPECT_EQ(left(s.config, "DEAD.NEW"), (Left{false, false}));
  EXPECT_EQ(left(s.config, "DEAD.KEPT"), (Left{true, true}));
  EXPECT_EQ(left(s.config, "DEAD.FILE"), (Left{false, false}));
  EXPECT_EQ(left(s.config, "LIVE.DS"), (Left{true, true}));
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(s.config.data_dir + "/.temp/") ||
              std::distance(fs::directory_iterator(s.config.data_dir + "/.temp"), fs::directory_iterator()) == 1);
  uninstall();
  ASSERT_TRUE(install(s.config, &error)) << error;  // nothing more to recover
  EXPECT_EQ(catalog_names("DEAD."), std::vector<std::string>{"DEAD.KEPT"});
}

TEST_P(EndOfJobStep, RecoveryLeavesWhatALivingJobStepHoldsUntilItLetsGo) {
  Scratch s{GetParam()};
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  fs::create_directories(s.config.data_dir);
  const std::string go = s.root + "/go";
  Worker dead(s.config, {"alloc:A:DEAD.SHARED:NEW:CATLG", "hold"});
  ASSERT_EQ(dead.line(), "0");
  ASSERT_EQ(dead.line(), "held");
  // The answer to locate shows that this job step has started. It then waits for the go file, so
  // its allocation comes after the other's death.
  Worker living(s.config, {"locate:DEAD.SHARED", "wait:" + go, "alloc:B:DEAD.SHARED:SHR:-", "hold"});
  ASSERT_EQ(living.line(), "0");  // started (and recovered nothing) while the other lived
  dead.kill_and_wait(SIGKILL);
  // The server lets a dead session's advisory locks go once its process has seen the socket
  // close, a moment after the job step's own end.
  if (GetParam() == Backend::postgresql)
    for (int tries = 0; tries < 200 && !enqueues_left(s).empty(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // Lets the living worker go on, once the dead one's hold is gone; the wait above lasts at most
  // 200 times 25 ms, or 5 seconds.
  std::ofstream(go) << "";
  ASSERT_EQ(living.line(), "go");
  ASSERT_EQ(living.line(), "0");
  ASSERT_EQ(living.line(), "held");
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{"DEAD.SHARED"});

  std::string error;
  // This job step finds the dead one's data set shared by the living worker, so file and entry
  // both stay although no conditional disposition keeps them.
  ASSERT_TRUE(install(s.config, &error)) << error;
  EXPECT_EQ(left(s.config, "DEAD.SHARED"), (Left{true, true}));
  uninstall();
  living.kill_and_wait(SIGTERM);
  // With the last holder gone, the postponed recovery now takes place and deletes both.
  ASSERT_TRUE(install(s.config, &error)) << error;
  EXPECT_EQ(left(s.config, "DEAD.SHARED"), (Left{false, false}));
}

INSTANTIATE_TEST_SUITE_P(Each, EndOfJobStep, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

}  // namespace
}  // namespace svc99::refhost::testing
