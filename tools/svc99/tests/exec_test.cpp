// `exec` in a job step: the program's environment, its own requests performed in the step,
// spool files, exit statuses, a program that cannot be started. The program is a C program
// linked with libsvc99-text alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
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

  // `svc99 [OPTIONS] run` of a job step whose lines may name the program as CALLER, with
  // the environment variables given ("NAME=VALUE").
  Ran run(std::string step, const std::vector<std::string> &options = {}, const std::vector<std::string> &env = {}) {
    for (std::size_t at; (at = step.find("CALLER")) != std::string::npos;) step.replace(at, 6, SVC99_TEXT_CALLER);
    std::ofstream(dir_ / "step.job") << step;
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    std::vector<std::string> args{SVC99_COMMAND, "--catalog", catalog_, "--data-dir", (dir_ / "data").string()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"run", (dir_ / "step.job").string()});
    const pid_t pid = fork();
    if (pid == 0) {
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(err.c_str(), "w", stderr);
      for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(SVC99_COMMAND, argv.data());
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
    // The program's output follows its exec line, its status after that.
    EXPECT_NE(r.out.find(std::string(how) + "\nrc 0\n  ended by SIGKILL (signal 9), status 137\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("2: info fi(first) rtdsn\n  R15 0"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("3: info fi(second) rtdsn\n  R15 ") + (performed ? "0" : "4")), std::string::npos)
        << r.out;
    EXPECT_EQ(fs::exists(dir_ / "data" / "FLIGHT.SECOND"), false);  // freed with DELETE, or never made
  }
}

// One socket serves every program of the step: after a program killed with part of a
// request on its way, each later program's requests reach the step as the first's did, and
// the socket's directory is gone when the step ends.
TEST_P(ExecStep, EveryProgramOfTheStepReachesIt) {
  const Ran r = run("exec " SVC99_TEXT_IN_FLIGHT
                    " \"alloc fi(first) da('many.first') new catalog tracks space(1,1)\" \"alloc fi(x) dummy\" part\n"
                    "exec CALLER \"alloc fi(second) da('many.first') shr rtddn\" env=SVC99_JOBSTEP\n"
                    "exec CALLER \"free fi(second)\" \"alloc fi(third) dummy\" env=SVC99_JOBSTEP\n"
                    "info fi(third)\n"
                    "free fi(first) delete\n");
  EXPECT_EQ(r.status, 137) << r.out << r.err;
  EXPECT_NE(r.out.find("rc 0 r15 0 DALRTDDN=SECOND\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rc 0 r15 0\nrc 0 r15 0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4: info fi(third)\n  R15 0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("5: free fi(first) delete\n  R15 0"), std::string::npos) << r.out;
  std::vector<std::string> sockets;
  for (std::size_t at = 0; (at = r.out.find("SVC99_JOBSTEP=", at)) != std::string::npos; at += 14)
    sockets.push_back(r.out.substr(at + 14, r.out.find('\n', at) - at - 14));
  ASSERT_EQ(sockets.size(), 2u) << r.out;
  EXPECT_EQ(sockets[0], sockets[1]);
  EXPECT_FALSE(fs::exists(fs::path(sockets[0]).parent_path())) << sockets[0];
}

// The program's words are quoted as the POSIX shell quotes them.
TEST_F(Exec, TheProgramLineIsQuotedAsTheShellQuotes) {
  const Ran r =
      run("exec printf %s| a 'b c' \"d\\\"e\" 'f\\g' \"h\\i\" \"j\\\\k\" \"\\$l\" it''s m\\ n\n"
          "exec sh -c \"printf 'a\\nb'\"\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("a|b c|d\"e|f\\g|h\\i|j\\k|$l|its|m n|"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\na\nb  exit status 0"), std::string::npos) << r.out;  // \n inside quotes is printf's
}

// The module's messages for a program's requests reach the step's report under the program's
// exec line, with the request they answer; the program's standard error, as when it runs
// alone; and the message log, named by the option or by SVC99_MSGLOG, which then keeps them
// off the program's standard error.
TEST_F(Exec, TheProgramsMessagesReachTheReportItsStandardErrorAndTheLog) {
  const std::string step =
      "exec CALLER \"alloc fi(toolongddname) dummy\" \"alloc fi(fine) dummy\" \"free fi(nosuch)\"\n"
      "alloc fi(after) dummy\n";
  const std::string log = (dir_ / "messages.log").string();
  struct Case {
    std::vector<std::string> options, env;
    bool on_stderr, in_log;
  } cases[] = {
      {{}, {}, true, false},
      {{}, {"SVC99_MSGECHO=0"}, false, false},
      {{"--message-log", log}, {}, true, true},
      {{}, {"SVC99_MSGLOG=" + log}, false, true},
  };
  const std::string line = "VRN0102E Text unit 000000001, key X'0001': the parameter length 00013";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.options.empty() ? (c.env.empty() ? "plain" : c.env[0]) : c.options[0]);
    fs::remove(log);
    const Ran r = run(step, c.options, c.env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The exec line first, then each request that drew a message or failed, then the status;
    // the request that went well is not listed.
    const std::size_t head = r.out.find("1: exec " SVC99_TEXT_CALLER);
    const std::size_t first = r.out.find("  request: alloc fi(toolongddname) dummy\n    " + line);
    const std::size_t second = r.out.find(
        "  request: free fi(nosuch)\n    result 70778880: R15 4 (refused or failed)  S99ERROR X'0438'  S99INFO "
        "X'0000'\n");
    const std::size_t status = r.out.find("  exit status 0\n2: alloc fi(after) dummy");
    EXPECT_LT(head, first) << r.out;
    EXPECT_LT(first, second) << r.out;
    EXPECT_LT(second, status) << r.out;
    EXPECT_NE(status, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("request: alloc fi(fine)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    VRN0127E The request is rejected: 00000001 text unit errors\n"), std::string::npos);
    EXPECT_EQ(r.err.find(line) != std::string::npos, c.on_stderr) << r.err;
    EXPECT_EQ(slurp(log).find(line) != std::string::npos, c.in_log) << slurp(log);
  }
}

// With --json standard output is the JSON document alone: a program that writes to its
// standard output has it in a spool file named in its record, and its requests are there too.
TEST_F(Exec, WithJsonStandardOutputHoldsTheDocumentAlone) {
  const Ran r =
      run("alloc fi(a) dummy\n"
          "exec CALLER env=DD_A \"alloc fi(toolongddname) dummy\" \"free fi(a,nosuch)\"\n"
          "exec CALLER env=DD_NONE\n",
          {"--json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(doc.is_array()) << r.out;
  ASSERT_EQ(doc.size(), 4u) << r.out;  // the allocation, two programs, the spool files
  const nlohmann::json &p = doc[1];
  ASSERT_TRUE(p["stdout"].is_string()) << p;
  EXPECT_NE(slurp(p["stdout"].get<std::string>()).find("DD_A=/dev/null\nrc 57409536 r15 12\nrc 70778880 r15 4\n"),
            std::string::npos);
  ASSERT_EQ(p["requests"].size(), 2u) << p;
  EXPECT_EQ(p["requests"][0]["request"], "alloc fi(toolongddname) dummy");
  EXPECT_EQ(p["requests"][0]["result"], 57409536);
  EXPECT_EQ(p["requests"][0]["messages"][0]["id"], "VRN0102");
  EXPECT_EQ(p["requests"][1]["s99error"], "0438");
  EXPECT_NE(p["stdout"], doc[2]["stdout"]);  // each program its own file
  EXPECT_NE(slurp(doc[2]["stdout"].get<std::string>()).find("DD_NONE=(unset)"), std::string::npos);
  EXPECT_EQ(doc[3]["sysout"].size(), 2u) << doc[3];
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
