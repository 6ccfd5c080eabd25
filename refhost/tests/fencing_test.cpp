// A job step whose sessions to the PostgreSQL catalog are ended by the server while its
// program writes: the names it holds stay its own until its lease runs out (short here), so
// that no other job step writes or deletes under the program; then they are granted, and
// what it was making is recovered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pg.h"
#include "support.h"

namespace svc99::refhost::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uint8_t OLD = 0x01, NEW = 0x04, CATLG = 0x02;
constexpr int lease = 5;  // seconds: long enough for the requests made before it runs out

std::string contents(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Fencing : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    s.config.pg_lease = lease;
    std::string error;
    ASSERT_TRUE(install(s.config, &error)) << error;
    ASSERT_TRUE(catalog_define({.name = "P.OLD"}, nullptr));
    uninstall();
    std::ofstream(s.config.data_dir + "/P.OLD") << "before\n";
    ASSERT_TRUE(admin.connect(s.config.catalog, "svc99 test", &error)) << error;
    ASSERT_TRUE(admin.prepare("end",
                              "SELECT count(pg_terminate_backend(pid, 5000)) FROM pg_stat_activity"
                              " WHERE application_name LIKE 'svc99 job step ' || $1 || ' on %'"
                              " AND ($2::boolean OR application_name NOT LIKE '% liveness')",
                              &error))
        << error;
  }
  // Ends the catalog session of the job step in process pid, or both its sessions.
  void end_sessions(long pid, bool both, int expected) {
    auto r = admin.run("end", {std::to_string(pid), both ? "t" : "f"});
    ASSERT_TRUE(r.ok()) << admin.last_error();
    ASSERT_EQ(r.number(0, 0), expected);
  }
  // Another job step's answer to OLD of a name, and its cause.
  std::pair<std::string, std::string> other_old(const std::string &name) {
    std::vector<std::string> out = run_worker(s.config, {"alloc:X:" + name + ":OLD:-", "cause"});
    out.resize(2);
    return {out[0], out[1]};
  }
  bool lease_run_out(const std::string &step) {
    auto r = admin.exec(("SELECT count(*) FROM svc99_leases WHERE step = " + step +
                         " AND greatest(expires, pg_postmaster_start_time() + grace * interval '1 second') >= now()")
                            .c_str());
    return r.ok() && r.number(0, 0) == 0;
  }
  // Asks until the other job step is granted OLD of name (the lease runs out meanwhile).
  std::string old_once_free(const std::string &name) {
    std::string answer;
    for (int tries = 0; tries < 400 && (answer = other_old(name).first) == "10040"; ++tries)
      std::this_thread::sleep_for(25ms);
    return answer;
  }

  Scratch s{Backend::postgresql};
  detail::pg::Session admin;
};

// The job step in this process loses its catalog session (its second session lives on):
// its program is still writing P.OLD when another job step asks for it.
TEST_F(Fencing, ALostJobStepKeepsItsNamesUntilItsLeaseRunsOut) {
  static std::atomic<int> ended{0};
  ended = 0;
  set_programs_ender([] { ++ended; });
  ASSERT_TRUE(install(s.config, nullptr));
  auto mine = admin.exec(("SELECT step FROM svc99_leases WHERE pid = " + std::to_string(getpid())).c_str());
  ASSERT_TRUE(mine.ok() && mine.rows() == 1) << admin.last_error();
  const std::string step = mine.text(0, 0);
  test::LowArena arena(1 << 20);
  auto run = [&](const Request &q) {
    arena.reset();
    return submit(arena, q).s99error;
  };
  ASSERT_EQ(run({.dd = "UP", .dsn = "P.OLD", .status = OLD}), 0);
  ASSERT_EQ(run({.dd = "MADE", .dsn = "P.NEW", .status = NEW, .disp = CATLG}), 0);
  end_sessions(getpid(), false, 1);
  for (int i = 0; i < 2000 && ended.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_GT(ended.load(), 0);
  std::ofstream(s.config.data_dir + "/P.OLD", std::ios::app) << "A-1\n";  // the program writes on

  auto [answer, cause] = other_old("P.OLD");
  EXPECT_EQ(answer, "10040");
  EXPECT_NE(cause.find("by job step " + step + " (process " + std::to_string(getpid())), std::string::npos) << cause;
  EXPECT_NE(cause.find("session to the catalog was lost"), std::string::npos) << cause;
  EXPECT_NE(cause.find("lease runs out at 20"), std::string::npos) << cause;
  // What it was making is not recovered under it either.
  EXPECT_EQ(other_old("P.NEW").first, "10040");
  std::ofstream(s.config.data_dir + "/P.OLD", std::ios::app) << "A-2\n";
  EXPECT_EQ(contents(s.config.data_dir + "/P.OLD"), "before\nA-1\nA-2\n");
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/P.NEW"));

  // The lease is no longer renewed: once it has run out the name is granted, and the hold
  // the lost job step left is gone. The job step still lives, so what it made stays its own.
  EXPECT_EQ(old_once_free("P.OLD"), "0");
  EXPECT_TRUE(lease_run_out(step));
  EXPECT_EQ(other_old("P.NEW").first, "10040");
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/P.NEW"));
  uninstall();
  set_programs_ender(nullptr);
  // Ended, it says so through its second session: its CATLG stands.
  EXPECT_EQ(other_old("P.NEW").first, "0");
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/P.NEW"));
  auto left = admin.exec("SELECT (SELECT count(*) FROM svc99_holds) + (SELECT count(*) FROM svc99_leases)");
  ASSERT_TRUE(left.ok()) << admin.last_error();
  EXPECT_EQ(left.number(0, 0), 0);
}

// Both sessions of a job step on another machine are ended (as a network split looks to the
// server): it still runs there, so nothing of its own is taken before its lease runs out.
// Then its names are granted and what it was making (without a disposition) is deleted.
TEST_F(Fencing, AJobStepCutOffOnAnotherMachineIsTakenForDeadOnlyAfterItsLease) {
  const std::string gate = s.root + "/go";
  const std::string cmd =
      "SVC99_TEST_HOST_NAME=elsewhere " +
      worker_command(s.config, {"pid", "alloc:UP:P.OLD:OLD:-", "alloc:OUT:P.NEW:NEW:-", "wait:" + gate});
  FILE *a = ::popen(cmd.c_str(), "r");
  ASSERT_NE(a, nullptr);
  char line[256] = {};
  std::vector<std::string> said;
  for (int i = 0; i < 3 && std::fgets(line, sizeof line, a); ++i) said.emplace_back(line);
  ASSERT_EQ(said.size(), 3u);
  const long pid = std::atol(said[0].c_str());
  EXPECT_EQ(said[1], "0\n");
  EXPECT_EQ(said[2], "0\n");
  end_sessions(pid, true, 2);

  EXPECT_EQ(other_old("P.OLD").first, "10040");
  auto [answer, cause] = other_old("P.NEW");
  EXPECT_EQ(answer, "10040");
  EXPECT_NE(cause.find("by job step "), std::string::npos) << cause;
  EXPECT_NE(cause.find("on machine elsewhere"), std::string::npos) << cause;
  EXPECT_EQ(contents(s.config.data_dir + "/P.OLD"), "before\n");
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/P.NEW"));
  // What an operator's `svc99 holders` shows of it.
  ASSERT_TRUE(install(s.config, nullptr));
  std::vector<NameHolder> held;
  ASSERT_TRUE(holders("P", &held, nullptr));
  uninstall();
  ASSERT_EQ(held.size(), 2u);
  for (const NameHolder &h : held) {
    EXPECT_EQ(h.machine, "elsewhere");
    EXPECT_EQ(h.pid, pid);
    EXPECT_TRUE(h.exclusive);
    EXPECT_EQ(h.kept_until.size(), 23u) << h.kept_until;
  }

  EXPECT_EQ(old_once_free("P.OLD"), "0");
  EXPECT_EQ(run_worker(s.config, {"alloc:X:P.NEW:NEW:CATLG"}), std::vector<std::string>{"0"});
  EXPECT_EQ(contents(s.config.data_dir + "/P.OLD"), "before\n");
  std::ofstream(gate).put('x');
  while (std::fgets(line, sizeof line, a)) {
  }
  ::pclose(a);
}

// The lease is renewed while the job step runs; one whose lease is gone (as when it cannot be
// renewed) takes itself for lost: it ends its programs and refuses every request. A lease
// that ran out is removed, with its holds, when the next job step starts.
TEST_F(Fencing, AJobStepWithoutItsLeaseEndsItsProgramsAndRunOutLeasesAreRemoved) {
  static std::atomic<int> ended{0};
  ended = 0;
  set_programs_ender([] { ++ended; });
  ASSERT_TRUE(install(s.config, nullptr));
  const std::string mine = "(SELECT step FROM svc99_leases WHERE pid = " + std::to_string(getpid()) + ")";
  auto expires = [&] {
    auto r = admin.exec(("SELECT extract(epoch FROM expires) FROM svc99_leases WHERE step = " + mine).c_str());
    return r.ok() && r.rows() == 1 ? std::stod(r.text(0, 0)) : 0.0;
  };
  const double first = expires();
  ASSERT_GT(first, 0);
  double later = first;
  for (int i = 0; i < 400 && later <= first; ++i) {
    std::this_thread::sleep_for(10ms);
    later = expires();
  }
  EXPECT_GT(later, first);
  EXPECT_EQ(ended.load(), 0);

  ASSERT_TRUE(admin.exec(("DELETE FROM svc99_leases WHERE step = " + mine).c_str()).ok()) << admin.last_error();
  for (int i = 0; i < 1000 && ended.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GT(ended.load(), 0);
  test::LowArena arena(1 << 20);
  ModuleOutcome o = submit(arena, {.dd = "UP", .dsn = "P.OLD", .status = OLD});
  EXPECT_EQ(o.s99error, 0x0101);
  EXPECT_EQ(o.s99info, rc_session_lost & 0xFFFF);
  EXPECT_NE(last_cause().find("lease"), std::string::npos) << last_cause();
  uninstall();
  set_programs_ender(nullptr);

  ASSERT_TRUE(admin
                  .exec("INSERT INTO svc99_leases (step, machine, pid, program, process, backend, grace, expires)"
                        " VALUES (999, 'gone', 1, 'x', 'x', 1, 1, now() - interval '1 hour');"
                        " INSERT INTO svc99_holds VALUES (1, 999, true)")
                  .ok())
      << admin.last_error();
  EXPECT_EQ(run_worker(s.config, {"locate:P.OLD"}).size(), 1u);
  auto left = admin.exec("SELECT (SELECT count(*) FROM svc99_holds) + (SELECT count(*) FROM svc99_leases)");
  ASSERT_TRUE(left.ok()) << admin.last_error();
  EXPECT_EQ(left.number(0, 0), 0);
}

}  // namespace
}  // namespace svc99::refhost::testing
