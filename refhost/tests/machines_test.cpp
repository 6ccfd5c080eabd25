// Job steps on several machines: processes that each run in a working directory of their
// own and share only the data directory and the catalog. What one catalogues another finds,
// their ENQs meet, and a killed job step's ENQs go with it. Then the faults of a shared
// catalog: a server that cannot be reached, and a connection lost during a job step.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "pg.h"
#include "support.h"

namespace svc99::refhost::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint8_t NEW = 0x04, SHR = 0x08;
constexpr uint8_t CATLG = 0x02;

// A job step on a machine of its own that takes what its steps allocate and keeps it until
// release() (or until it is killed).
class Holder {
 public:
  Holder(const Config &config, const std::string &machine, const std::vector<std::string> &steps)
      : gate_(machine + "/go") {
    fs::create_directories(machine);
    std::vector<std::string> all = {"pid"};
    all.insert(all.end(), steps.begin(), steps.end());
    all.push_back("wait:" + gate_);
    std::string cmd = worker_command(config, all, machine);
    out_ = popen(cmd.c_str(), "r");
    if (!out_) return;
    pid_ = std::atoi(line().c_str());
    for (std::size_t i = 0; i < steps.size(); ++i) answers_.push_back(line());
    held_ = pid_ > 1 && !answers_.empty() && !answers_.back().empty();
  }
  ~Holder() { finish(); }
  const std::vector<std::string> &answers() const { return answers_; }
  bool held() const { return held_; }
  // Lets the job step end normally; its exit status.
  int release() {
    std::ofstream(gate_).put('x');
    while (out_ && !line().empty()) {
    }  // what it says at its end, read so that it never writes into a closed pipe
    return finish();
  }
  void kill() {
    if (pid_ > 1) ::kill(pid_, SIGKILL);
    finish();
  }

 private:
  std::string line() {
    char buf[256] = {};
    if (!out_ || !std::fgets(buf, sizeof buf, out_)) return "";
    std::string s(buf);
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  int finish() {
    int status = out_ ? pclose(out_) : -1;
    out_ = nullptr;
    return status;
  }
  std::string gate_;
  FILE *out_ = nullptr;
  pid_t pid_ = 0;
  std::vector<std::string> answers_;
  bool held_ = false;
};

// The host name that the job steps started meanwhile, in this process or as workers, take
// for their machine's.
class HostName {
 public:
  explicit HostName(const char *name) {
    if (const char *was = std::getenv(variable)) was_ = was;
    set(name);
  }
  ~HostName() { set(was_ ? was_->c_str() : nullptr); }
  void set(const char *name) {
    if (name)
      ::setenv(variable, name, 1);
    else
      ::unsetenv(variable);
  }

 private:
  static constexpr const char *variable = "SVC99_TEST_HOST_NAME";
  std::optional<std::string> was_;
};

// A process id that no process has now.
pid_t dead_pid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

class Machines : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    fs::create_directories(s.config.data_dir);
  }
  std::string machine(const std::string &name) { return s.root + "/machine-" + name; }
  // A request of a job step on machine m; S99ERROR in hex.
  std::vector<std::string> on(const std::string &m, const std::vector<std::string> &steps) {
    fs::create_directories(machine(m));
    return run_worker(s.config, steps, machine(m));
  }
  void catalogued(const std::string &name) {
    ASSERT_TRUE(install(s.config, nullptr));
    ASSERT_TRUE(catalog_define({.name = name}, nullptr));
    uninstall();
    std::ofstream(s.config.data_dir + "/" + name).put('x');
  }

  Scratch s{GetParam()};
};

TEST_P(Machines, NewCataloguedOnOneIsFoundShrByAnother) {
  Holder a(s.config, machine("a"), {"submit:OUT:SHARE.NEW:NEW:CATLG"});
  ASSERT_TRUE(a.held());
  EXPECT_EQ(a.answers(), std::vector<std::string>{"0000"});
  // Catalogued at once for every machine; held exclusively while it is being made.
  EXPECT_EQ(on("b", {"locate:SHARE.NEW", "submit:IN:SHARE.NEW:SHR:-"}), (std::vector<std::string>{"0", "0210"}));
  EXPECT_EQ(a.release(), 0);
  EXPECT_EQ(on("b", {"submit:IN:SHARE.NEW:SHR:-"}), std::vector<std::string>{"0000"});
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/SHARE.NEW"));
}

TEST_P(Machines, OldAgainstShrIsRefusedEitherWay) {
  catalogued("SHARE.OLD");
  {
    Holder a(s.config, machine("a"), {"submit:IN:SHARE.OLD:SHR:-"});
    ASSERT_TRUE(a.held());
    EXPECT_EQ(on("b", {"submit:UP:SHARE.OLD:OLD:-", "submit:IN:SHARE.OLD:SHR:-"}),
              (std::vector<std::string>{"0210", "0000"}));
    EXPECT_EQ(a.release(), 0);
  }
  Holder a(s.config, machine("c"), {"submit:UP:SHARE.OLD:OLD:-"});
  ASSERT_TRUE(a.held());
  EXPECT_EQ(on("b", {"submit:IN:SHARE.OLD:SHR:-", "submit:UP:SHARE.OLD:OLD:-"}),
            (std::vector<std::string>{"0210", "0210"}));
  EXPECT_EQ(a.release(), 0);
  EXPECT_EQ(on("b", {"submit:UP:SHARE.OLD:OLD:-"}), std::vector<std::string>{"0000"});
}

TEST_P(Machines, AKilledHoldersEnqsGoWithIt) {
  catalogued("KILL.DS");
  Holder a(s.config, machine("a"), {"submit:UP:KILL.DS:OLD:-", "serialize"});
  ASSERT_TRUE(a.held());
  EXPECT_EQ(a.answers(), (std::vector<std::string>{"0000", "0"}));
  EXPECT_EQ(on("b", {"submit:IN:KILL.DS:SHR:-", "serialize"}), (std::vector<std::string>{"0210", "4"}));
  a.kill();
  // The server lets a dead session's locks go once its process has seen the socket close.
  std::vector<std::string> later;
  for (int tries = 0; tries < 100; ++tries) {
    later = on("b", {"submit:IN:KILL.DS:OLD:-", "serialize"});
    if (later == std::vector<std::string>{"0000", "0"}) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(later, (std::vector<std::string>{"0000", "0"}));
}

TEST_P(Machines, WhatAKilledJobStepWasMakingIsRecoveredOnAnother) {
  Holder a(s.config, machine("a"), {"submit:OUT:HALF.MADE:NEW:-"});
  ASSERT_TRUE(a.held());
  ASSERT_EQ(a.answers(), std::vector<std::string>{"0000"});
  ASSERT_TRUE(fs::exists(s.config.data_dir + "/HALF.MADE"));
  a.kill();
  // Once the dead job step's session is gone, the next job step anywhere deletes what it
  // was making (it had no disposition) and the name is free again.
  std::vector<std::string> later;
  for (int tries = 0; tries < 100; ++tries) {
    later = on("b", {"submit:OUT:HALF.MADE:NEW:CATLG"});
    if (later == std::vector<std::string>{"0000"}) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(later, std::vector<std::string>{"0000"});
}

TEST_P(Machines, EachMachineSweepsOnlyItsOwnScratchDirectories) {
  const std::string temp = s.config.data_dir + "/.temp/";
  HostName host("b");
  Holder b(s.config, machine("b"), {"submit:T:&&WORK:NEW:-"});
  // Expectations only until b is let go: a failed assertion would leave it waiting.
  EXPECT_EQ(b.answers(), std::vector<std::string>{"0000"});
  std::vector<std::string> b_dirs;
  for (const auto &e : fs::directory_iterator(temp))
    if (e.path().filename().string().rfind("b.", 0) == 0 && fs::exists(e.path() / "WORK"))
      b_dirs.push_back(e.path().filename().string());
  EXPECT_EQ(b_dirs.size(), 1u);
  // Scratch directories as job steps leave them: one of machine c, whose process id means
  // nothing here; one of a dead job step of machine a; one named as earlier releases named
  // them, which is this machine's.
  const std::string pid = std::to_string(dead_pid());
  const std::vector<std::string> left = {"c." + pid + ".Cc0123", "a." + pid + ".Aa0123", pid + ".Oo0123"};
  for (const std::string &dir : left) {
    fs::create_directories(temp + dir);
    std::ofstream(temp + dir + "/WORK").put('x');
  }

  host.set("a");
  EXPECT_EQ(on("a", {"submit:T:&&WORK:NEW:-"}), std::vector<std::string>{"0000"});
  for (const std::string &dir : b_dirs) EXPECT_TRUE(fs::exists(temp + dir + "/WORK")) << dir;
  EXPECT_TRUE(fs::exists(temp + left[0] + "/WORK"));
  EXPECT_FALSE(fs::exists(temp + left[1]));
  EXPECT_FALSE(fs::exists(temp + left[2]));

  // Machine b's job step goes on with its temporary data set and removes its own directory.
  EXPECT_EQ(b.release(), 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(temp), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(temp + left[0] + "/WORK"));
}

INSTANTIATE_TEST_SUITE_P(Each, Machines, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

// The machine's part of a scratch directory's name: the host name where it is a safe file
// name, else a short form that is the same on every start and differs between names.
TEST(ScratchDirectory, CarriesTheHostNameInASafeStableForm) {
  const std::string pid = std::to_string(getpid());
  const std::string long_name(65, 'n'), other_long = std::string(64, 'n') + "m";
  struct Case {
    std::string host;
    std::string form;  // "" = the short form
  } cases[] = {
      {"batch01", "batch01"},
      {"batch01.example.com", "batch01.example.com"},
      {"Node_7-x", "Node_7-x"},
      {std::string(64, 'n'), std::string(64, 'n')},
      {long_name, ""},
      {other_long, ""},
      {"../up", ""},
      {"a/b", ""},
      {"-rf", ""},
      {"two words", ""},
      {"", ""},  // a name that cannot be read
  };
  // "h" and 16 lower-case hexadecimal digits (std::regex fails g++ 12's warnings under the
  // sanitizers).
  auto short_form = [](const std::string &f) {
    return f.size() == 17 && f[0] == 'h' && f.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
  };
  std::map<std::string, std::string> forms;
  for (const Case &c : cases) {
    SCOPED_TRACE("host '" + c.host + "'");
    HostName host(c.host.c_str());
    std::string form;
    for (int start = 0; start < 2; ++start) {
      Scratch s;
      ASSERT_TRUE(install(s.config, nullptr));
      std::string leaf = fs::path(dataset_path("&&WORK")).parent_path().filename().string();
      uninstall();
      ASSERT_GT(leaf.size(), pid.size() + 8) << leaf;
      EXPECT_EQ(leaf.substr(leaf.size() - 7 - pid.size() - 1, pid.size() + 2), "." + pid + ".") << leaf;
      std::string now = leaf.substr(0, leaf.size() - 7 - pid.size() - 1);
      if (start == 1) {
        EXPECT_EQ(now, form) << "the same name on every start";
      }
      form = now;
    }
    if (c.form.empty()) {
      EXPECT_TRUE(short_form(form)) << form;
    } else {
      EXPECT_EQ(form, c.form);
    }
    forms[c.host] = form;
  }
  EXPECT_NE(forms[long_name], forms[other_long]);
  EXPECT_NE(forms["../up"], forms["a/b"]);
}

// Requests to the catalog's server per allocation and per free, once the job step knows the
// name (its first use also fetches the name's lock number).
TEST(SharedCatalog, RoundTripsPerRequest) {
  Scratch s{Backend::postgresql};
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  ASSERT_TRUE(install(s.config, nullptr));
  ASSERT_TRUE(catalog_define({.name = "TRIP.SHR"}, nullptr));
  std::ofstream(s.config.data_dir + "/TRIP.SHR").put('x');
  constexpr uint8_t DELETE = 0x04;
  struct Case {
    const char *what;
    Request allocation, free;
    uint64_t allocation_trips, free_trips;
  } cases[] = {
      // The ENQ and the entry; the serialization taken, the ENQ and the serialization let go.
      {"SHR", {.dd = "IN", .dsn = "TRIP.SHR", .status = SHR}, {.verb = 2, .dd = "IN"}, 2, 3},
      // The ENQ, the look-up that notes the journal row, the entry; the serialization taken,
      // the row turned into a deletion (the allocation's CATLG would keep the data set should
      // the step die now), the entry erased with its row, the ENQ and the serialization let go.
      {"NEW with CATLG, freed with DELETE",
       {.dd = "OUT", .dsn = "TRIP.NEW", .status = NEW, .disp = CATLG},
       {.verb = 2, .dd = "OUT", .disp = DELETE},
       3,
       5},
  };
  test::LowArena arena(1 << 20);
  auto trips = [&](const Request &q) {
    const uint64_t before = catalog_round_trips();
    arena.reset();
    EXPECT_EQ(submit(arena, q).s99error, 0) << last_cause();
    return catalog_round_trips() - before;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    trips(c.allocation);
    trips(c.free);
    EXPECT_EQ(trips(c.allocation), c.allocation_trips);
    EXPECT_EQ(trips(c.free), c.free_trips);
  }
  EXPECT_FALSE(catalog_find("TRIP.NEW"));
  EXPECT_TRUE(catalog_find("TRIP.SHR"));
  uninstall();
}

TEST(SharedCatalog, UnreachableServerIsNamedWithoutThePassword) {
  Scratch s;
  s.config.catalog = "host=/nonexistent/pgdir port=6543 dbname=payroll user=batch password=Hunter2Secret";
  std::string error;
  EXPECT_FALSE(install(s.config, &error));
  EXPECT_FALSE(installed());
  EXPECT_NE(error.find("\"payroll\" on server /nonexistent/pgdir port 6543"), std::string::npos) << error;
  EXPECT_EQ(error.find("Hunter2Secret"), std::string::npos) << error;
}

// The job step's own session, dropped by the server (as a restart or a network fault would).
class LostSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    // The private server trusts its socket, so a password in the string is only there to
    // show that it never comes out again.
    s.config.catalog += " password=Hunter2Secret";
    s.config.message_log = s.root + "/messages.log";
    s.config.echo_messages = true;
    std::string error;
    ASSERT_TRUE(install(s.config, &error)) << error;
    ASSERT_TRUE(admin.connect(s.config.catalog, "svc99 test", &error)) << error;
  }
  void drop_session() {
    std::string error;
    ASSERT_TRUE(admin.prepare("drop",
                              "SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity"
                              " WHERE application_name LIKE $1 || ' on %' AND application_name NOT LIKE '% liveness'",
                              &error))
        << error;
    auto r = admin.run("drop", {"svc99 job step " + std::to_string(getpid())});
    ASSERT_TRUE(r.ok()) << admin.last_error();
    ASSERT_EQ(r.number(0, 0), 1);
  }
  ModuleOutcome run(const Request &q) {
    arena.reset();
    return submit(arena, q);
  }

  Scratch s{Backend::postgresql};
  detail::pg::Session admin;
  test::LowArena arena{1 << 20};
};

// The job step learns of the loss at once, without a request of its own, and ends its
// programs then; the other job steps go on taking it for living (its identity is held by a
// second session), so that none settles what it made under it, until it ends.
TEST_F(LostSession, TheLostJobStepEndsItsProgramsAtOnceAndStillCountsAsLiving) {
  static std::atomic<int> ended{0};
  ended = 0;
  set_programs_ender([] { ++ended; });
  ASSERT_EQ(run({.dd = "MADE", .dsn = "LOST.MADE", .status = NEW, .disp = CATLG}).s99error, 0);
  drop_session();
  for (int i = 0; i < 2000 && ended.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(ended.load(), 0);
  EXPECT_EQ(run_worker(s.config, {"alloc:N:LOST.MADE:OLD:-"}), std::vector<std::string>{"10040"});
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/LOST.MADE"));
  uninstall();
  set_programs_ender(nullptr);
  // Ended (normally: its CATLG stands, the row it could not forget waits for the next job
  // step), the name is free.
  EXPECT_EQ(run_worker(s.config, {"alloc:N:LOST.MADE:OLD:-"}), std::vector<std::string>{"0"});
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/LOST.MADE"));
}

TEST_F(LostSession, EveryLaterRequestIsRefusedAndNothingHalfDoneStays) {
  ASSERT_EQ(run({.dd = "MADE", .dsn = "LOST.MADE", .status = NEW, .disp = CATLG}).s99error, 0);
  drop_session();
  ModuleOutcome o = run({.dd = "OUT", .dsn = "LOST.NEW", .status = NEW, .disp = CATLG});
  EXPECT_EQ(o.s99error, 0x0101);
  EXPECT_EQ(o.s99info, rc_session_lost & 0xFFFF);
  std::string cause = last_cause();
  EXPECT_NE(cause.find("lost"), std::string::npos) << cause;
  EXPECT_NE(cause.find("\"svc99\" on server"), std::string::npos) << cause;
  // No request of the step is served again, not even one that needs no catalog.
  for (const Request &q :
       {Request{.dd = "AGAIN", .dsn = "LOST.MADE", .status = SHR}, Request{.dd = "NULL", .flags = {0x0024}}}) {
    o = run(q);
    EXPECT_EQ(o.s99error, 0x0101) << q.dd;
    EXPECT_EQ(o.s99info, rc_session_lost & 0xFFFF) << q.dd;
  }
  EXPECT_EQ(locate("LOST.MADE"), static_cast<uint32_t>(rc_session_lost));
  uninstall();
  EXPECT_FALSE(fs::exists(s.config.data_dir + "/LOST.NEW"));
  auto rows = admin.exec("SELECT name FROM svc99_datasets ORDER BY name");
  ASSERT_TRUE(rows.ok()) << admin.last_error();
  ASSERT_EQ(rows.rows(), 1);
  EXPECT_EQ(rows.text(0, 0), "LOST.MADE");  // catalogued before the loss
  std::ifstream log(s.config.message_log);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("lost"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("Hunter2Secret"), std::string::npos) << text.str();
  // The end of the lost job step could not settle LOST.MADE in the journal: its normal
  // disposition (CATLG) is left undone, noted beside the catalog.
  std::vector<UndoneDisposition> undone = undone_dispositions();
  ASSERT_EQ(undone.size(), 1u);
  EXPECT_EQ(undone[0].dsname, "LOST.MADE");
  EXPECT_EQ(undone[0].disposition, "CATLG");
  EXPECT_TRUE(undone[0].journaled);
  // A new job step connects again and settles it by that intent, not as an abnormal end:
  // LOST.MADE stays catalogued with its file.
  ASSERT_TRUE(install(s.config, nullptr));
  EXPECT_TRUE(catalog_find("LOST.MADE"));
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/LOST.MADE"));
  EXPECT_EQ(run({.dd = "AGAIN", .dsn = "LOST.MADE", .status = SHR}).s99error, 0);
}

}  // namespace
}  // namespace svc99::refhost::testing
