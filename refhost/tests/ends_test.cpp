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
#include <sstream>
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

constexpr uint8_t OLD = 0x01, MOD = 0x02, NEW = 0x04, SHR = 0x08;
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

// Without a conditional disposition the normal one applies at an abnormal end too; without
// either, a data set the job step made (NEW, or MOD of one that was not there) goes and any
// other stays.
TEST_P(EndOfJobStep, NormalAndAbnormalEndsApplyTheirDispositions) {
  struct Case {
    const char *name;
    bool existed;  // catalogued with its file before the job step
    uint8_t status, disp, cond;
    Left normal, abnormal;
  } cases[] = {
      {"END.NEW.CATLG", false, NEW, CATLG, 0, {true, true}, {true, true}},
      {"END.NEW.CATLG.DELETE", false, NEW, CATLG, DELETE, {true, true}, {false, false}},
      {"END.NEW.KEEP", false, NEW, KEEP, 0, {true, false}, {true, false}},
      {"END.NEW.CATLG.KEEP", false, NEW, CATLG, KEEP, {true, true}, {true, true}},
      {"END.NEW.KEEP.CATLG", false, NEW, KEEP, CATLG, {true, false}, {true, true}},
      {"END.NEW.DELETE", false, NEW, DELETE, 0, {false, false}, {false, false}},
      {"END.NEW.NONE", false, NEW, 0, 0, {false, false}, {false, false}},
      {"END.OLD", true, OLD, 0, 0, {true, true}, {true, true}},
      {"END.OLD.KEEP.DELETE", true, OLD, KEEP, DELETE, {true, true}, {false, false}},
      {"END.SHR.KEEP.UNCATLG", true, SHR, KEEP, UNCATLG, {true, true}, {true, false}},
      {"END.OLD.DELETE.KEEP", true, OLD, DELETE, KEEP, {false, false}, {true, true}},
      {"END.OLD.DELETE", true, OLD, DELETE, 0, {false, false}, {false, false}},
      {"END.OLD.UNCATLG", true, OLD, UNCATLG, 0, {true, false}, {true, false}},
      {"END.MOD.OLD", true, MOD, 0, 0, {true, true}, {true, true}},
      {"END.MOD.OLD.DELETE", true, MOD, DELETE, 0, {false, false}, {false, false}},
      {"END.MOD.NEW", false, MOD, 0, 0, {false, false}, {false, false}},
      {"END.MOD.NEW.CATLG", false, MOD, CATLG, 0, {true, true}, {true, true}},
      {"END.MOD.NEW.DELETE", false, MOD, DELETE, 0, {false, false}, {false, false}},
      {"END.MOD.NEW.CATLG.DELETE", false, MOD, CATLG, DELETE, {true, true}, {false, false}},
  };
  for (bool abnormal : {false, true}) {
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
  make_catalogued(s.config, "LIVE.DS");
  uninstall();
  Worker w(s.config, {"alloc:A:DEAD.NEW:NEW:CATLG:DELETE", "alloc:B:DEAD.KEPT:NEW:CATLG", "alloc:C:DEAD.FILE:NEW:-",
                      "alloc:D:&&TEMP:NEW:-", "alloc:E:LIVE.DS:SHR:-", "hold"});
  for (int i = 0; i < 5; ++i) ASSERT_EQ(w.line(), "0") << i;
  ASSERT_EQ(w.line(), "held");
  EXPECT_EQ(w.kill_and_wait(SIGKILL), SIGKILL);
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/DEAD.FILE"));
  // Lock files outlive the dead job step until the next one sweeps them; advisory locks go
  // with its session.
  if (GetParam() == Backend::sqlite) {
    EXPECT_FALSE(lock_files(s.config).empty());
  }

  // Each action is written to the message log, with the echo off as the svc99 command has
  // it, and shown on standard error once.
  Config c = s.config;
  c.message_log = s.root + "/messages.log";
  c.echo_messages = false;
  const std::string err_file = s.root + "/stderr";
  std::fflush(stderr);
  const int saved = dup(2), to = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(to, 2);
  const bool ok = install(c, &error);
  std::fflush(stderr);
  dup2(saved, 2);
  ::close(saved);
  ::close(to);
  ASSERT_TRUE(ok) << error;
  auto recovery_lines = [](const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("host recovery: ", 0) == 0) out.push_back(line);
    return out;
  };
  EXPECT_EQ(recovery_lines(c.message_log).size(), 3u);
  EXPECT_EQ(recovery_lines(err_file), recovery_lines(c.message_log));
  std::vector<std::string> report = recovery_report();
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

// The server lets a dead session's advisory locks go once its process has seen the socket
// close, a moment after the job step's own end.
void wait_for_enqueues_gone(const Scratch &s) {
  if (s.catalog && s.catalog->schema())
    for (int tries = 0; tries < 200 && !enqueues_left(s).empty(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

std::string contents(const Config &c, const std::string &name) {
  std::ifstream in(c.data_dir + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A job step dies right after NEW with CATLG; one that was running already takes the name
// next. The dead job step's row is settled before that use, as its abnormal end would have
// settled it: with a conditional DELETE its data set goes (OLD finds nothing, NEW makes a
// fresh one), with CATLG, or none (the normal CATLG then applies), it stays (OLD gets it). Whatever the living job step
// writes then is never deleted by a later recovery.
TEST_P(EndOfJobStep, ANameIsSettledBeforeALivingJobStepUsesIt) {
  struct Case {
    const char *name;
    const char *cond;
    int32_t old_result;
  } cases[] = {
      {"SETTLE.DELETED", "DELETE", SVC99_RM_NOT_CATALOGED},
      {"SETTLE.KEPT", "CATLG", 0},
      {"SETTLE.NORMAL", "-", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s{GetParam()};
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    Worker dead(s.config, {std::string("alloc:A:") + c.name + ":NEW:CATLG:" + c.cond, "hold"});
    ASSERT_EQ(dead.line(), "0");
    ASSERT_EQ(dead.line(), "held");
    std::string error;
    ASSERT_TRUE(install(s.config, &error)) << error;  // started while the other lived
    EXPECT_TRUE(recovery_report().empty());
    dead.kill_and_wait(SIGKILL);
    wait_for_enqueues_gone(s);
    LowRecords low;
    ASSERT_EQ(allocate(low, {.dd = "IN", .dsn = c.name, .status = OLD}), c.old_result) << last_cause();
    if (c.old_result != 0) {
      EXPECT_EQ(left(s.config, c.name), (Left{false, false}));
      ASSERT_EQ(allocate(low, {.dd = "IN", .dsn = c.name, .status = NEW, .disp = CATLG}), 0) << last_cause();
    }
    std::ofstream(s.config.data_dir + "/" + c.name) << "payroll\n";
    ASSERT_EQ(unallocate(low, "IN", KEEP), 0) << last_cause();
    uninstall();
    ASSERT_TRUE(install(s.config, &error)) << error;
    EXPECT_TRUE(recovery_report().empty()) << recovery_report().front();
    EXPECT_EQ(left(s.config, c.name), (Left{true, true}));
    EXPECT_EQ(contents(s.config, c.name), "payroll\n");
    uninstall();
  }
}

// A job step dies in the middle of a DELETE, its file moved aside and its entry not yet
// erased: the next job step finishes the deletion, file and entry, whatever the data set's
// dispositions at its allocation (a DELETE given only at the unallocation, of a data set
// the step made with CATLG, included).
TEST_P(EndOfJobStep, ADeletionCutShortByADeathIsFinishedByTheNextJobStep) {
  struct Case {
    const char *name;
    std::vector<std::string> alloc;  // the dying job step's allocation
  } cases[] = {
      {"CUT.MADE", {"alloc:A:CUT.MADE:NEW:CATLG"}},
      {"CUT.MADECOND", {"alloc:A:CUT.MADECOND:NEW:CATLG:DELETE"}},
      {"CUT.OLD", {"alloc:A:CUT.OLD:OLD:KEEP"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s{GetParam()};
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    if (c.alloc[0].find(":OLD:") != std::string::npos) {
      ASSERT_EQ(run_worker(s.config, {std::string("alloc:A:") + c.name + ":NEW:CATLG", "free:A"}),
                (std::vector<std::string>{"0", "0"}));
    }
    std::vector<std::string> steps = c.alloc;
    steps.push_back(std::string("stop-after-move:") + c.name);
    steps.push_back("free:A:DELETE");
    Worker dead(s.config, steps);
    ASSERT_EQ(dead.line(), "0");
    ASSERT_EQ(dead.line(), "armed");
    ASSERT_EQ(dead.line(), "moved");
    EXPECT_FALSE(fs::exists(s.config.data_dir + "/" + c.name));
    dead.kill_and_wait(SIGKILL);
    wait_for_enqueues_gone(s);
    std::string error;
    ASSERT_TRUE(install(s.config, &error)) << error;
    EXPECT_EQ(left(s.config, c.name), (Left{false, false}));
    std::vector<VerifyFinding> findings;
    ASSERT_TRUE(verify_catalog(false, &findings, &error)) << error;
    for (const VerifyFinding &f : findings) ADD_FAILURE() << "verify: " << f.name << (f.entry ? " entry" : " file");
    LowRecords low;
    EXPECT_EQ(allocate(low, {.dd = "IN", .dsn = c.name, .status = NEW, .disp = CATLG}), 0) << last_cause();
    EXPECT_EQ(left(s.config, c.name), (Left{true, true}));
    uninstall();
    EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
  }
}

// A relative generation never names one that a dead job step made and left unsettled.
TEST_P(EndOfJobStep, RelativeGenerationsSkipWhatADeadJobStepLeft) {
  Scratch s{GetParam()};
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  std::string error;
  ASSERT_TRUE(install(s.config, &error)) << error;
  ASSERT_TRUE(gdg_define({"SETTLE.DAILY", 5, false, false}, &error)) << error;
  uninstall();
  EXPECT_EQ(run_worker(s.config, {"generation:OUT:SETTLE.DAILY:+1:NEW:CATLG"}),
            std::vector<std::string>{"0000 SETTLE.DAILY.G0001V00"});
  Worker dead(s.config, {"generation:OUT:SETTLE.DAILY:+1:NEW:CATLG:DELETE", "hold"});
  ASSERT_EQ(dead.line(), "0000 SETTLE.DAILY.G0002V00");
  ASSERT_EQ(dead.line(), "held");
  ASSERT_TRUE(install(s.config, &error)) << error;
  dead.kill_and_wait(SIGKILL);
  wait_for_enqueues_gone(s);
  test::LowArena arena(1 << 20);
  ModuleOutcome o =
      submit(arena, {.dd = "IN", .dsn = "SETTLE.DAILY", .member = "0", .status = SHR, .returns = {0x0056}});
  ASSERT_EQ(o.s99error, 0) << last_cause();
  ASSERT_EQ(o.returned.size(), 1u);
  EXPECT_EQ(o.returned[0], "SETTLE.DAILY.G0001V00");
  EXPECT_EQ(left(s.config, "SETTLE.DAILY.G0002V00"), (Left{false, false}));
  uninstall();
}

INSTANTIATE_TEST_SUITE_P(Each, EndOfJobStep, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

}  // namespace
}  // namespace svc99::refhost::testing
