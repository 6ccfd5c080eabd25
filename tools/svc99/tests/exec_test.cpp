// `exec` in a job step: the program's environment, its own requests performed in the step,
// spool files, exit statuses, a program that cannot be started. The program is a C program
// linked with libsvc99-text alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pg_schema.h"

namespace {

namespace fs = std::filesystem;
using svc99::refhost::testing::Backend;
using svc99::refhost::testing::backend_name;
using svc99::refhost::testing::backends;
using svc99::refhost::testing::TestCatalog;

std::string slurp(const fs::path &p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Ran {
  int status = -1;
  std::string out, err;
};

// `svc99 run` of job steps in a scratch directory of their own.
class StepRunner {
 protected:
  void make_dir() {
    char tmpl[] = "/tmp/svc99-exec-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    catalog_ = (dir_ / "catalog.db").string();
  }

  // `svc99 run` of a job step whose lines may name the program as CALLER.
  Ran run(std::string step) {
    for (std::size_t at; (at = step.find("CALLER")) != std::string::npos;) step.replace(at, 6, SVC99_TEXT_CALLER);
    std::ofstream(dir_ / "step.job") << step;
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(err.c_str(), "w", stderr);
      execl(SVC99_COMMAND, SVC99_COMMAND, "--catalog", catalog_.c_str(), "--data-dir", (dir_ / "data").c_str(), "run",
            (dir_ / "step.job").c_str(), static_cast<char *>(nullptr));
      _exit(126);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return Ran{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(out), slurp(err)};
  }

  fs::path dir_;
  std::string catalog_;  // what --catalog is given
};

// Programs whose step needs no catalog: null files, spool files, exit statuses.
class Exec : public ::testing::Test, public StepRunner {
 protected:
  void SetUp() override { make_dir(); }
  void TearDown() override { fs::remove_all(dir_); }
};

// Programs whose requests reach the catalog and the ENQs, on each catalog engine.
class ExecStep : public ::testing::TestWithParam<Backend>, public StepRunner {
 protected:
  void SetUp() override {
    make_dir();
    on_ = std::make_unique<TestCatalog>(GetParam(), catalog_);
    if (!on_->skip().empty()) GTEST_SKIP() << on_->skip();
    catalog_ = on_->setting();
  }
  void TearDown() override {
    on_.reset();
    fs::remove_all(dir_);
  }

  std::unique_ptr<TestCatalog> on_;
};

TEST_F(Exec, TheProgramSeesEveryDdOfTheStepAndItsSpoolFile) {
  const Ran r =
      run("alloc fi(in1) dummy\n"
          "alloc fi(report) sysout(a)\n"
          "exec CALLER env=DD_IN1 env=DD_REPORT env=SVC99_JOBSTEP env=DD_NONE\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("DD_IN1=/dev/null\n"), std::string::npos) << r.out;
  const std::string spool = (dir_ / "data" / ".spool").string() + "/";
  EXPECT_NE(r.out.find("DD_REPORT=" + spool), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SVC99_JOBSTEP=/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DD_NONE=(unset)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3: exec " SVC99_TEXT_CALLER), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  exit status 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sysout: " + spool), std::string::npos) << r.out;
}

TEST_P(ExecStep, TheProgramsRequestsArePerformedInTheStep) {
  const Ran r =
      run("alloc fi(held) da('step.held') new catalog tracks space(1,1)\n"
          // The step's exclusive hold is no conflict for its program; what the program
          // allocates stays in the step after it ends.
          "exec CALLER \"alloc fi(shared) da('step.held') shr rtddn\" "
          "\"alloc fi(prog1) da('prog.out') new catalog tracks space(1,1) rtdsn\" env=DD_PROG1 path=PROG1 "
          "\"free fi(shared)\" env=DD_SHARED \"alloc fi(held) dummy\" \"alloc fi(x) bogus\"\n"
          "info fi(prog1) rtdsn\n"
          "free fi(prog1)\n"
          "free fi(held)\n");
  // What the program's own requests come to is the program's to judge: the step ends with 0.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("rc 0 r15 0 DALRTDDN=SHARED\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rc 0 r15 0 DALRTDSN=PROG.OUT\n"), std::string::npos) << r.out;
  const std::string file = (dir_ / "data" / "PROG.OUT").string();
  EXPECT_NE(r.out.find("DD_PROG1=" + file + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("path PROG1 " + file + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("DD_SHARED=(unset)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rc 68157440 r15 4\n"), std::string::npos) << r.out;  // X'0410': HELD is the step's
  EXPECT_NE(r.out.find("rc -22 r15 0 ("), std::string::npos) << r.out;
  // After the program: the step finds PROG1 allocated and frees it.
  EXPECT_NE(r.out.find("3: info fi(prog1) rtdsn\n  R15 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4: free fi(prog1)\n  R15 0"), std::string::npos) << r.out;
}

// A program's text that stands for several requests is performed whole in the step: the
// frees of fi(a,b), reuse and free all reach the step's own DDs, and each DD_ variable of the
// program follows.
TEST_P(ExecStep, TheProgramsTextsOfSeveralRequestsArePerformedInTheStep) {
  const Ran r =
      run("alloc fi(a) dummy\n"
          "alloc fi(b) dummy\n"
          "alloc fi(c) dummy\n"
          "exec CALLER env=DD_A \"free fi(a,b)\" env=DD_A env=DD_B "
          "\"alloc fi(c) da('exec.two') new catalog tracks space(1,1) reuse rtdsn\" env=DD_C "
          "\"free fi(c,nosuch)\" \"alloc fi(d) dummy\" \"free all\" env=DD_D \"free all\"\n"
          // The step finds every DD freed: each name can be allocated again.
          "alloc fi(a) dummy\n"
          "alloc fi(c) da('exec.two') old\n"
          "alloc fi(d) dummy\n"
          "free all\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string expected[] = {
      "DD_A=/dev/null\nrc 0 r15 0\nDD_A=(unset)\nDD_B=(unset)\n",
      "rc 0 r15 0 DALRTDSN=EXEC.TWO",
      "DD_C=" + (dir_ / "data" / "EXEC.TWO").string() + "\n",
      "rc 70778880 r15 4\nrc 0 r15 0\nrc 0 r15 0\nDD_D=(unset)\nrc 0 r15 0\n",
      "5: alloc fi(a) dummy\n  R15 0",
      "6: alloc fi(c) da('exec.two') old\n  R15 0",
      "7: alloc fi(d) dummy\n  R15 0",
  };
  for (const std::string &e : expected) EXPECT_NE(r.out.find(e), std::string::npos) << e << "\n" << r.out;
}

// A program killed while a request of its own is on its way to the step: a request that
// reached the step whole is performed whole, as if its answer had come (its DD stays in the
// step, as those of the program's answered requests do); a part of one is dropped. The step
// goes on, and the kill is the program's status.
TEST_P(ExecStep, AProgramKilledWithARequestOnItsWay) {
  for (const char *how : {"whole", "part"}) {
    SCOPED_TRACE(how);
    const bool performed = std::string_view(how) == "whole";
    const Ran r = run(std::string("exec " SVC99_TEXT_IN_FLIGHT
                                  " \"alloc fi(first) da('flight.first') new catalog tracks space(1,1)\""
                                  " \"alloc fi(second) da('flight.second') new catalog tracks space(1,1)\" ") +
                      how +
                      "\n"
                      "info fi(first) rtdsn\n"
                      "info fi(second) rtdsn\n"
                      "free fi(first) delete\n"
                      "free fi(second) delete\n");
    EXPECT_EQ(r.status, 137) << r.out << r.err;
    EXPECT_NE(r.out.find("rc 0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string(how) + "\n  ended by SIGKILL (signal 9), status 137\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("2: info fi(first) rtdsn\n  R15 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("3: info fi(second) rtdsn\n  R15 ") + (performed ? "0" : "4")), std::string::npos)
        << r.out;
    EXPECT_EQ(fs::exists(dir_ / "data" / "FLIGHT.SECOND"), false);  // freed with DELETE, or never made
  }
}

INSTANTIATE_TEST_SUITE_P(Each, ExecStep, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

TEST_F(Exec, TheStepEndsWithTheHighestStatus) {
  struct Case {
    const char *step;
    int status;
  } cases[] = {
      {"exec CALLER exit=3\nalloc fi(a) dummy\n", 3},
      {"alloc fi(a) dummy\nalloc fi(a) dummy\nexec CALLER exit=2\n", 4},
      {"exec CALLER exit=0\nexec CALLER exit=0\n", 0},
      {"exec /nonexistent/program arg\nalloc fi(a) dummy\n", 127},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.step);
    const Ran r = run(c.step);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
  }
  const Ran r = run("exec /nonexistent/program\n");
  EXPECT_NE(r.err.find("cannot start /nonexistent/program: No such file or directory"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("not started, status 127"), std::string::npos) << r.out;
  EXPECT_EQ(run("exec\n").status, 2);
}

}  // namespace
