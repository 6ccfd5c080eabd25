// Jobs run by `svc99 submit` as a user runs them, on each catalog engine: which steps run
// (COND and IF, abends), what becomes of each data set (conditional dispositions, PASS,
// temporaries, generations fixed for the job), two jobs wanting one data set, concatenations,
// in-stream data, limits and cancelling, and the spool.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "pg_schema.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using svc99::refhost::testing::Backend;
using svc99::refhost::testing::backend_name;
using svc99::refhost::testing::backends;
using svc99::refhost::testing::TestCatalog;

struct Ran {
  int status = -1;
  std::string out, err;
  json doc() const {
    const json d = json::parse(out, nullptr, false);
    return d.is_array() && !d.empty() ? d[0] : json();
  }
};

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The programs the jobs call, as shell scripts on SVC99_PROGRAMS.
const std::map<std::string, std::string> programs = {
    // Ends with the return code its PARM gives.
    {"RC", "#!/bin/sh\nexit \"${1:-0}\"\n"},
    // Prints each DD named in its PARM (comma-separated): its file's contents.
    {"SHOW", "#!/bin/sh\nIFS=,\nfor d in $1; do eval \"f=\\$DD_$d\"; printf '%s=' \"$d\"; cat \"$f\"; echo; done\n"},
    // Writes its PARM into the OUT DD's file.
    {"WRITE", "#!/bin/sh\nprintf '%s' \"$1\" > \"$DD_OUT\"\n"},
    // Copies standard input to standard output.
    {"COPYIN", "#!/bin/sh\ncat\n"},
    // Ends by SIGSEGV.
    {"SEGV", "#!/bin/sh\nkill -SEGV $$\n"},
    // Waits for the file its PARM names (at most 30 seconds).
    {"WAITFOR", "#!/bin/sh\ni=0\nwhile [ ! -f \"$1\" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"},
    // Spends processor time until it is stopped.
    {"SPIN", "#!/bin/sh\nwhile :; do :; done\n"},
    // Writes a program that ends with 6 into its SYSLMOD DD's file (a member), as a binder would.
    {"BIND", R"(#!/bin/sh
printf '#!/bin/sh\nexit 6\n' > "$DD_SYSLMOD" && chmod +x "$DD_SYSLMOD"
)"},
    // Prints as many lines as its PARM says.
    {"LINES", "#!/bin/sh\ni=0\nwhile [ $i -lt \"$1\" ]; do i=$((i+1)); echo \"line $i\"; done\n"},
    // Writes ten lines into its PRINT DD's file, then waits half a minute and makes the file
    // its PARM names: only when nothing ends it first.
    {"FLOOD",
     "#!/bin/sh\nfor i in 1 2 3 4 5 6 7 8 9 10; do echo \"line $i\" >> \"$DD_PRINT\"; done\nsleep 30\n: > \"$1\"\n"},
};

class Jobs : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/svc99-jobs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    on_ = std::make_unique<TestCatalog>(GetParam(), (dir_ / "catalog.db").string());
    if (!on_->skip().empty()) GTEST_SKIP() << on_->skip();
    catalog_ = on_->setting();
    fs::create_directories(dir_ / "programs");
    for (const auto &[name, text] : programs) {
      std::ofstream(dir_ / "programs" / name) << text;
      fs::permissions(dir_ / "programs" / name, fs::perms::owner_all);
    }
  }
  void TearDown() override {
    for (pid_t p : background_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    on_.reset();
    fs::remove_all(dir_);
  }

  std::vector<std::string> command(const std::vector<std::string> &args) const {
    std::vector<std::string> all = {SVC99_COMMAND, "--catalog", catalog_, "--data-dir", (dir_ / "data").string()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  pid_t start(const std::vector<std::string> &args, const std::string &tag) {
    std::vector<std::string> all = command(args);
    const pid_t pid = fork();
    if (pid == 0) {
      ::setenv("SVC99_PROGRAMS", (dir_ / "programs").c_str(), 1);
      std::freopen("/dev/null", "r", stdin);
      std::freopen((dir_ / (tag + ".out")).c_str(), "w", stdout);
      std::freopen((dir_ / (tag + ".err")).c_str(), "w", stderr);
      std::vector<char *> argv;
      for (std::string &a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  }
  Ran finish(pid_t pid, const std::string &tag) {
    int st = 0;
    ::waitpid(pid, &st, 0);
    return Ran{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir_ / (tag + ".out")), slurp(dir_ / (tag + ".err"))};
  }
  Ran svc99(const std::vector<std::string> &args) { return finish(start(args, "run"), "run"); }
  // The command run with a terminal for its standard input, output and error: what the
  // terminal was sent.
  Ran on_terminal(const std::vector<std::string> &args) {
    std::vector<std::string> all = command(args);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      ::setenv("SVC99_PROGRAMS", (dir_ / "programs").c_str(), 1);
      std::vector<char *> argv;
      for (std::string &a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    Ran r;
    if (pid < 0) return r;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) r.out.append(buffer, static_cast<std::size_t>(n));
    int st = 0;
    ::waitpid(pid, &st, 0);
    ::close(master);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  fs::path jcl(const std::string &text, const std::string &name = "job.jcl") {
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }
  Ran submit(const std::string &text, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--json", "submit", "--owner", "user1"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(jcl(text).string());
    return svc99(args);
  }
  // Each step's status (ended, bypassed, abend, not run) by name.
  static std::map<std::string, std::string> statuses(const json &doc) {
    std::map<std::string, std::string> out;
    for (const json &s : doc["steps"]) out[s["name"]] = s["status"];
    return out;
  }
  std::string output(const json &doc, const std::string &part) { return svc99({"output", doc["id"], part}).out; }
  std::vector<std::string> catalogued() {
    const Ran r = svc99({"--json", "listcat"});
    std::vector<std::string> names;
    const json d = json::parse(r.out, nullptr, false);
    if (d.is_object() && d.contains("listcat"))
      for (const json &e : d["listcat"]["datasets"]) names.push_back(e["name"]);
    if (d.is_object() && d.contains("listcat"))
      for (const json &g : d["listcat"]["gdgs"])
        for (const json &e : g["generations"])
          names.push_back(e.is_string() ? e.get<std::string>() : e.value("name", ""));
    return names;
  }
  bool has(const std::string &name) {
    const std::vector<std::string> c = catalogued();
    return std::find(c.begin(), c.end(), name) != c.end();
  }

  fs::path dir_;
  std::string catalog_;
  std::unique_ptr<TestCatalog> on_;
  std::vector<pid_t> background_;
};

TEST_P(Jobs, EachCondAndIfFormChoosesItsSteps) {
  // STEP1 ends with 4 and STEP2 with 0; each later step tests them and runs IEFBR14.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"//C1 EXEC PGM=IEFBR14,COND=(4,EQ)", false},        // 4 = RC of STEP1
      {"//C2 EXEC PGM=IEFBR14,COND=(4,LT)", true},         // no code above 4
      {"//C3 EXEC PGM=IEFBR14,COND=(0,NE,STEP2)", true},   // STEP2 ended with 0
      {"//C4 EXEC PGM=IEFBR14,COND=(0,NE,STEP1)", false},  // STEP1 did not
      {"//C5 EXEC PGM=IEFBR14,COND=((8,LE),(4,GT,STEP1))", true},
      {"//C6 EXEC PGM=IEFBR14,COND=((8,LE),(4,GE,STEP1))", false},
      {"//C8 EXEC PGM=IEFBR14,COND=EVEN", true},
      {"//C9 EXEC PGM=IEFBR14,COND=ONLY", false},  // no abend
      {"// IF RC = 4 THEN\n//I1 EXEC PGM=IEFBR14\n// ELSE\n//I2 EXEC PGM=IEFBR14\n// ENDIF", true},
      {"// IF STEP2.RC > 0 THEN\n//I3 EXEC PGM=IEFBR14\n// ELSE\n//I4 EXEC PGM=IEFBR14\n// ENDIF", false},
      {"// IF (STEP1.RC = 4 & STEP2.RC EQ 0) THEN\n//I5 EXEC PGM=IEFBR14\n// ENDIF", true},
      {"// IF NOT (RC LE 4) THEN\n//I6 EXEC PGM=IEFBR14\n// ENDIF", false},
      {"// IF STEP1.RUN | ABEND THEN\n//I7 EXEC PGM=IEFBR14\n// ENDIF", true},
      {"// IF ABEND THEN\n//I8 EXEC PGM=IEFBR14\n// ENDIF", false},
      {"// IF ¬ABEND THEN\n//I9 EXEC PGM=IEFBR14\n// ENDIF", true},
      {"// IF I8.RUN THEN\n//IA EXEC PGM=IEFBR14\n// ENDIF", false},  // a step bypassed did not run
      {"// IF I8.ABEND = FALSE | \xC2\xACI8.ABEND THEN\n//IB EXEC PGM=IEFBR14\n// ENDIF", false},  // nor ended
      {"// IF \xC2\xACI8.RUN THEN\n//IC EXEC PGM=IEFBR14\n// ENDIF", true},
      {"// IF RC = 4 THEN\n// IF STEP2.RC = 0 THEN\n//N1 EXEC PGM=IEFBR14\n// ELSE\n//N2 EXEC PGM=IEFBR14\n"
       "// ENDIF\n// ENDIF",
       true},  // nested: both clauses chosen
  };
  std::string text = "//CONDS JOB 1\n//STEP1 EXEC PGM=RC,PARM='4'\n//STEP2 EXEC PGM=RC,PARM='0'\n";
  for (const auto &c : cases) text += c.first + "\n";
  const Ran r = submit(text);
  ASSERT_EQ(r.status, 4) << r.out << r.err;
  const std::map<std::string, std::string> got = statuses(r.doc());
  for (const auto &c : cases) {
    // The first step of the case: the name before its EXEC.
    const std::size_t exec = c.first.find(" EXEC");
    const std::size_t from = c.first.rfind("//", exec) + 2;
    const std::string name = c.first.substr(from, exec - from);
    EXPECT_EQ(got.at(name), c.second ? "ended" : "bypassed") << c.first;
  }
  EXPECT_EQ(got.at("I2"), "bypassed");
  EXPECT_EQ(got.at("I4"), "ended");
  EXPECT_EQ(got.at("N2"), "bypassed");

  // The JOB statement's COND bypasses the rest of the job once a test holds.
  const Ran job_cond = submit(
      "//JOBCOND JOB 1,COND=(4,LE)\n//S1 EXEC PGM=RC,PARM='3'\n//S2 EXEC PGM=RC,PARM='4'\n"
      "//S3 EXEC PGM=IEFBR14\n");
  EXPECT_EQ(job_cond.status, 4) << job_cond.out;
  const std::map<std::string, std::string> jc = statuses(job_cond.doc());
  EXPECT_EQ(jc.at("S2"), "ended");
  EXPECT_EQ(jc.at("S3"), "bypassed");
}

TEST_P(Jobs, AStepNameMeansAJobStepAndTheFirstStepOfThatName) {
  // A procedure with a step L, called after the job's own step L.
  const std::string proc = "//P PROC\n//L EXEC PGM=RC,PARM='0'\n// PEND\n//L EXEC PGM=RC,PARM='4'\n//S1 EXEC P\n";
  const std::string twice = "//A EXEC PGM=RC,PARM='4'\n//A EXEC PGM=RC,PARM='0'\n";
  struct Case {
    const char *what;
    std::string steps;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"IF of a procedure's step with no step name",
       "//P PROC\n//L EXEC PGM=RC,PARM='0'\n// PEND\n//S1 EXEC P\n// IF L.RC = 0 THEN\n//T EXEC PGM=IEFBR14\n"
       "// ENDIF\n",
       false},
      {"IF of a job step named as a procedure's", proc + "// IF L.RC = 4 THEN\n//T EXEC PGM=IEFBR14\n// ENDIF\n", true},
      {"COND of a job step named as a procedure's", proc + "//T EXEC PGM=IEFBR14,COND=(0,EQ,L)\n", true},
      {"IF of a name two steps have", twice + "// IF A.RC = 4 THEN\n//T EXEC PGM=IEFBR14\n// ENDIF\n", true},
      {"COND of a name two steps have", twice + "//T EXEC PGM=IEFBR14,COND=(0,EQ,A)\n", true},
      {"a referback to a name two steps have",
       "//A EXEC PGM=WRITE,PARM='first'\n//OUT DD DSN=&&ONE,DISP=(NEW,PASS),SPACE=(TRK,1)\n"
       "//A EXEC PGM=WRITE,PARM='second'\n//OUT DD DSN=&&TWO,DISP=(NEW,PASS),SPACE=(TRK,1)\n"
       "//T EXEC PGM=SHOW,PARM='IN',COND=(0,NE)\n//IN DD DSN=*.A.OUT,DISP=(OLD,PASS)\n//SYSOUT DD SYSOUT=*\n",
       true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Ran r = submit("//NAMES JOB 1\n" + c.steps);
    ASSERT_NE(r.status, 242) << r.out << r.err;
    EXPECT_EQ(statuses(r.doc()).at("T"), c.runs ? "ended" : "bypassed");
    if (c.steps.find("SHOW") != std::string::npos) {
      EXPECT_EQ(output(r.doc(), "T.SYSOUT"), "IN=first\n");
    }
  }
}

TEST_P(Jobs, AnAbendAppliesConditionalDispositionsAndSkipsWhatDoesNotAskToRun) {
  const Ran r = submit(
      "//ABJOB JOB 1\n"
      "//MAKE  EXEC PGM=IEFBR14\n"
      "//OLD   DD DSN=USER1.OLD,DISP=(NEW,CATLG),SPACE=(TRK,1)\n"
      "//MADE  DD DSN=USER1.MODDED,DISP=MOD,SPACE=(TRK,1)\n"
      "//BAD   EXEC PGM=SEGV\n"
      "//A     DD DSN=USER1.NEW.A,DISP=(NEW,CATLG),SPACE=(TRK,1)\n"
      "//M     DD DSN=USER1.NEW.M,DISP=(MOD,CATLG),SPACE=(TRK,1)\n"
      "//B     DD DSN=USER1.NEW.B,DISP=(NEW,CATLG,CATLG),SPACE=(TRK,1)\n"
      "//C     DD DSN=USER1.OLD,DISP=(OLD,DELETE,KEEP)\n"
      "//P     DD DSN=USER1.NEW.P,DISP=(NEW,PASS),SPACE=(TRK,1)\n"
      "//AFTER EXEC PGM=IEFBR14\n"
      "//EVEN  EXEC PGM=IEFBR14,COND=EVEN\n"
      "//ONLY  EXEC PGM=IEFBR14,COND=ONLY\n"
      "//ONLY4 EXEC PGM=RC,PARM='4',COND=(0,NE,MAKE)\n"
      "// IF ABENDCC = S0C4 THEN\n"
      "//CC    EXEC PGM=IEFBR14\n"
      "// ELSE\n"
      "//NOTCC EXEC PGM=IEFBR14\n"
      "// ENDIF\n"
      "// IF RC = 0 THEN\n"
      "//RCZERO EXEC PGM=IEFBR14\n"
      "// ENDIF\n"
      "// IF BAD.RUN THEN\n"
      "//BADRAN EXEC PGM=IEFBR14\n"
      "// ENDIF\n");
  EXPECT_EQ(r.status, 241) << r.out << r.err;  // an abend
  const json doc = r.doc();
  EXPECT_EQ(doc["abend"], "S0C4");
  const std::map<std::string, std::string> got = statuses(doc);
  EXPECT_EQ(got.at("BAD"), "abend");
  EXPECT_EQ(got.at("AFTER"), "bypassed");
  EXPECT_EQ(got.at("EVEN"), "ended");
  EXPECT_EQ(got.at("ONLY"), "ended");
  EXPECT_EQ(got.at("ONLY4"), "bypassed");  // skipped after the abend
  EXPECT_EQ(got.at("CC"), "ended");
  EXPECT_EQ(got.at("NOTCC"), "bypassed");
  EXPECT_EQ(got.at("RCZERO"), "bypassed");  // does not test ABEND, ABENDCC or ¬ABEND
  EXPECT_EQ(got.at("BADRAN"), "bypassed");  // nor does RUN
  EXPECT_TRUE(has("USER1.OLD"));            // KEEP at the abend, not DELETE
  EXPECT_TRUE(has("USER1.NEW.B"));          // CATLG at the abend
  EXPECT_TRUE(has("USER1.NEW.A"));          // no conditional disposition: the normal one, CATLG
  EXPECT_FALSE(has("USER1.NEW.P"));         // after PASS: DELETE for a new one
  EXPECT_FALSE(fs::exists(dir_ / "data" / "USER1.NEW.P"));
  // MOD of a name that was not there makes it as NEW does, with NEW's omitted dispositions:
  // DELETE at the end of its step when no normal one is given; CATLG given, CATLG at an abend.
  EXPECT_TRUE(has("USER1.NEW.M"));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "USER1.MODDED"));
  const std::string messages = output(doc, "messages");
  EXPECT_NE(messages.find("M USER1.NEW.M CATLGD"), std::string::npos) << messages;
  EXPECT_NE(messages.find("MADE USER1.MODDED DELETED"), std::string::npos) << messages;
  EXPECT_NE(messages.find("A USER1.NEW.A CATLGD"), std::string::npos) << messages;
  EXPECT_NE(messages.find("B USER1.NEW.B CATLGD"), std::string::npos) << messages;
  EXPECT_NE(messages.find("C USER1.OLD KEPT"), std::string::npos) << messages;
}

TEST_P(Jobs, PassedAndTemporaryDataSetsLiveUntilReceivedOrTheEndOfTheJob) {
  ASSERT_EQ(submit("//SETUP JOB 1\n//S EXEC PGM=WRITE,PARM='old'\n"
                   "//OUT DD DSN=USER1.EXISTING,DISP=(NEW,CATLG),SPACE=(TRK,1)\n")
                .status,
            0);
  const Ran r = submit(
      "//PASSJOB JOB 1\n"
      "//STEP1 EXEC PGM=WRITE,PARM='temp data'\n"
      "//OUT   DD DSN=&&TEMP,DISP=(NEW,PASS),SPACE=(TRK,1)\n"
      "//NEWP  DD DSN=USER1.PASSED,DISP=(NEW,PASS),SPACE=(TRK,1)\n"
      "//KEEPP DD DSN=USER1.KEEPP,DISP=(NEW,PASS),SPACE=(TRK,1)\n"
      "//NEVER DD DSN=USER1.NEVER,DISP=(NEW,PASS),SPACE=(TRK,1)\n"
      "//MODP  DD DSN=USER1.MODDED,DISP=(MOD,PASS),SPACE=(TRK,1)\n"
      "//OLDP  DD DSN=USER1.EXISTING,DISP=(OLD,PASS)\n"
      "//STEP2 EXEC PGM=SHOW,PARM='TEMP,NEWP'\n"
      "//TEMP  DD DSN=*.STEP1.OUT,DISP=(OLD,PASS)\n"
      "//NEWP  DD DSN=USER1.PASSED,DISP=OLD\n"
      "//KEEPP DD DSN=USER1.KEEPP,DISP=(OLD,KEEP)\n"
      "//SYSOUT DD SYSOUT=*\n"
      "//STEP3 EXEC PGM=SHOW,PARM='T'\n"
      "//T     DD DSN=&&TEMP,DISP=(OLD,DELETE)\n"
      "//SYSOUT DD SYSOUT=*\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const json doc = r.doc();
  EXPECT_EQ(output(doc, "STEP2.SYSOUT"), "TEMP=temp data\nNEWP=\n");
  EXPECT_EQ(output(doc, "STEP3.SYSOUT"), "T=temp data\n");
  EXPECT_FALSE(has("USER1.PASSED"));   // received with no disposition: a new one is deleted
  EXPECT_FALSE(has("USER1.NEVER"));    // passed and never received: made in the job, deleted
  EXPECT_TRUE(has("USER1.EXISTING"));  // passed and never received: it existed, kept
  EXPECT_FALSE(fs::exists(dir_ / "data" / "USER1.NEVER"));
  // MOD of a name not catalogued made it: like NEW, gone with the job, no file left behind.
  EXPECT_FALSE(has("USER1.MODDED"));
  EXPECT_FALSE(fs::exists(dir_ / "data" / "USER1.MODDED"));
  const std::string messages = output(doc, "messages");
  EXPECT_NE(messages.find("OUT &&TEMP PASSED"), std::string::npos) << messages;
  // Received and kept: on its volume and not catalogued, as KEEP leaves a new data set.
  EXPECT_NE(messages.find("KEEPP USER1.KEEPP KEPT"), std::string::npos) << messages;
  EXPECT_FALSE(has("USER1.KEEPP"));
  EXPECT_TRUE(fs::exists(dir_ / "data" / "USER1.KEEPP"));
  EXPECT_NE(messages.find("(end of job) USER1.NEVER DELETED"), std::string::npos) << messages;
  EXPECT_NE(messages.find("(end of job) USER1.EXISTING KEPT"), std::string::npos) << messages;
  // No temporary data set outlives the job.
  std::size_t left = 0;
  for (auto it = fs::recursive_directory_iterator(dir_ / "data"); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && it->path().string().find("/.temp/") != std::string::npos) ++left;
  EXPECT_EQ(left, 0u);
}

TEST_P(Jobs, AReceivedTemporaryOfAStepThatEndsAbnormallyIsDeletedOnce) {
  // The step receiving &&TEMP ends abnormally: by an abend, or by a DD that cannot be
  // allocated (a JCL error). Its disposition decides whether it goes with the step or is kept
  // to the end of the job; either way one message says it was deleted.
  struct Case {
    const char *what, *program, *disp, *after;
    const char *step_message;
  };
  const std::vector<Case> cases = {
      {"JCL error", "IEFBR14", "(OLD,DELETE)", "//BAD DD DSN=USER1.NOT.THERE,DISP=SHR\n", "T &&TEMP KEPT"},
      {"abend, conditional DELETE", "SEGV", "(OLD,DELETE,DELETE)", "", "T &&TEMP DELETED"},
      {"abend, passed on", "SEGV", "(OLD,PASS)", "", "T &&TEMP KEPT"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Ran r = submit(std::string("//TEMPAB JOB 1\n//S1 EXEC PGM=WRITE,PARM='x'\n"
                                     "//OUT DD DSN=&&TEMP,DISP=(NEW,PASS),SPACE=(TRK,1)\n//S2 EXEC PGM=") +
                         c.program + "\n//T DD DSN=&&TEMP,DISP=" + c.disp + "\n" + c.after);
    const std::string messages = output(r.doc(), "messages");
    EXPECT_NE(messages.find(c.step_message), std::string::npos) << messages;
    std::size_t deleted = 0;
    for (std::size_t at = 0; (at = messages.find("&&TEMP DELETED", at)) != std::string::npos; ++at) ++deleted;
    EXPECT_EQ(deleted, 1u) << messages;
  }
  std::size_t left = 0;
  for (auto it = fs::recursive_directory_iterator(dir_ / "data"); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file() && it->path().string().find("/.temp/") != std::string::npos) ++left;
  EXPECT_EQ(left, 0u);
}

TEST_P(Jobs, ABackwardReferenceToATemporaryDataSetPassesItAsTheTemporaryItIs) {
  // &&T passed, received and passed on again through *.S1.A, then received by a last step or
  // by none: deleted once, by the step or at the end of the job, and the runner's own hold on
  // it between steps is no DD of a step.
  const std::string job =
      "//REFTEMP JOB 1\n//S1 EXEC PGM=IEFBR14\n//A DD DSN=&&T,DISP=(NEW,PASS),SPACE=(TRK,1)\n"
      "//S2 EXEC PGM=IEFBR14\n//A DD DSN=*.S1.A,DISP=(OLD,PASS)\n";
  const std::vector<std::pair<std::string, const char *>> cases = {
      {job + "//S3 EXEC PGM=IEFBR14\n//A DD DSN=*.S1.A,DISP=(OLD,DELETE)\n", "A &&T DELETED"},
      {job, "(end of job) &&T DELETED"},
  };
  for (const auto &[text, deleted] : cases) {
    SCOPED_TRACE(deleted);
    const Ran r = submit(text);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string messages = output(r.doc(), "messages");
    EXPECT_NE(messages.find(std::string(deleted) + "\n"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("#P"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("NOT"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("&&T DELETED"), messages.rfind("&&T DELETED")) << messages;
  }
}

TEST_P(Jobs, APassedDataSetIsReceivedByItsNameWhateverMemberOrGenerationItsDdNamed) {
  ASSERT_EQ(svc99({"define", "gdg(USER1.GDG)", "limit(5)"}).status, 0);
  const Ran r = submit(
      "//LINKGO JOB 1\n"
      "//LKED  EXEC PGM=BIND\n"
      "//SYSLMOD DD DSN=&&GOSET(HELLO),DISP=(MOD,PASS),SPACE=(TRK,(1,1,5))\n"
      "//GO    EXEC PGM=HELLO\n"
      "//STEPLIB DD DSN=&&GOSET,DISP=(OLD,PASS)\n"
      "//PERM  EXEC PGM=BIND\n"
      "//SYSLMOD DD DSN=USER1.PLOAD(HELLO),DISP=(NEW,PASS),SPACE=(TRK,(1,1,5))\n"
      "//GEN   DD DSN=USER1.GDG(+1),DISP=(NEW,PASS),SPACE=(TRK,1)\n"
      "//GO2   EXEC PGM=HELLO\n"
      "//STEPLIB DD DSN=USER1.PLOAD,DISP=(OLD,PASS)\n"
      "//GEN   DD DSN=USER1.GDG(+1),DISP=(OLD,CATLG)\n");
  ASSERT_EQ(r.status, 6) << r.out << r.err;
  const json doc = r.doc();
  EXPECT_EQ(doc["steps"][1]["code"], 6);  // the temporary library's member, through STEPLIB
  EXPECT_EQ(doc["steps"][3]["code"], 6);
  const std::string messages = output(doc, "messages");
  EXPECT_NE(messages.find(": &&GOSET (received)"), std::string::npos) << messages;
  EXPECT_NE(messages.find(": USER1.PLOAD (received)"), std::string::npos) << messages;
  EXPECT_NE(messages.find(": USER1.GDG.G0001V00 (received)"), std::string::npos) << messages;
  // Passed on by GO2 and received by no step: made in the job, so deleted, by its name.
  EXPECT_NE(messages.find("(end of job) USER1.PLOAD DELETED"), std::string::npos) << messages;
  EXPECT_EQ(messages.find("NOT DELETED"), std::string::npos) << messages;
  EXPECT_FALSE(has("USER1.PLOAD"));
  EXPECT_TRUE(has("USER1.GDG.G0001V00"));  // received by (+1) and catalogued there, not lost at the end
}

TEST_P(Jobs, AProgramsNewDataSetTakesItsDdsDcbOrTheUndefinedFormat) {
  const Ran r = submit(
      "//FORMATS JOB 1\n"
      "//S1    EXEC PGM=WRITE,PARM='ABCDEFGH'\n"
      "//OUT   DD DSN=USER1.NODCB,DISP=(NEW,CATLG),SPACE=(TRK,1)\n"
      "//S2    EXEC PGM=WRITE,PARM='ABCDEFGH'\n"
      "//OUT   DD DSN=USER1.DCB,DISP=(NEW,CATLG),SPACE=(TRK,1),\n"
      "//         RECFM=FB,LRECL=4\n"
      "//S3    EXEC PGM=IEFBR14\n"
      "//EMPTY DD DSN=USER1.EMPTY,DISP=(NEW,CATLG),SPACE=(TRK,1)\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::map<std::string, std::string> formats;
  const json d = json::parse(svc99({"--json", "listcat"}).out);
  for (const json &e : d["listcat"]["datasets"])
    formats[e["name"]] = e["recfm"].get<std::string>() + " " + std::to_string(e["lrecl"].get<int>()) + " " +
                         std::to_string(e["blksize"].get<int>());
  EXPECT_EQ(formats["USER1.NODCB"], "U 0 32760");  // written with no DCB: the bytes as they are
  EXPECT_EQ(formats["USER1.DCB"], "FB 4 0");       // the DD's DCB
  EXPECT_EQ(formats["USER1.EMPTY"], " 0 0");       // never written: a later writer gives it one
  EXPECT_EQ(svc99({"export", "'USER1.NODCB'", "-"}).out, "ABCDEFGH");
  EXPECT_EQ(svc99({"export", "'USER1.DCB'", "-", "--text"}).out, "ABCD\nEFGH\n");
}

TEST_P(Jobs, RelativeGenerationsAreFixedWhenTheJobStarts) {
  ASSERT_EQ(svc99({"define", "gdg(USER1.GDG)", "limit(5)"}).status, 0);
  ASSERT_EQ(submit("//FIRST JOB 1\n//S EXEC PGM=WRITE,PARM='first'\n"
                   "//OUT DD DSN=USER1.GDG(+1),DISP=(NEW,CATLG),SPACE=(TRK,1)\n")
                .status,
            0);
  const Ran r = submit(
      "//SECOND JOB 1\n"
      "//STEP1 EXEC PGM=WRITE,PARM='second'\n"
      "//OUT   DD DSN=USER1.GDG(+1),DISP=(NEW,CATLG),SPACE=(TRK,1)\n"
      "//STEP2 EXEC PGM=SHOW,PARM='NEW,CUR'\n"
      "//NEW   DD DSN=USER1.GDG(+1),DISP=SHR\n"
      "//CUR   DD DSN=USER1.GDG(0),DISP=SHR\n"
      "//SYSOUT DD SYSOUT=*\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // (+1) of step 1 is (+1) in step 2, and (0) is still the generation current at the start.
  EXPECT_EQ(output(r.doc(), "STEP2.SYSOUT"), "NEW=second\nCUR=first\n");
  EXPECT_TRUE(has("USER1.GDG.G0002V00"));
}

TEST_P(Jobs, TwoJobsWantingOneDataSetWaitOrFailNamingTheHolder) {
  ASSERT_EQ(submit("//SETUP JOB 1\n//S EXEC PGM=IEFBR14\n"
                   "//OUT DD DSN=USER1.SHARED,DISP=(NEW,CATLG),SPACE=(TRK,1)\n")
                .status,
            0);
  const fs::path go = dir_ / "go";
  const pid_t first =
      start({"submit", "--owner", "user1",
             jcl("//HOLDER JOB 1\n//S EXEC PGM=WAITFOR,PARM='" + go.string() + "'\n//D DD DSN=USER1.SHARED,DISP=OLD\n",
                 "holder.jcl")
                 .string()},
            "first");
  background_.push_back(first);
  // The first job holds the data set once its program runs.
  const fs::path log = dir_ / "data" / ".spool" / "jobs" / "JOB00002" / "log";
  for (int i = 0; i < 400 && slurp(log).find("S started") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_NE(slurp(log).find("S started"), std::string::npos) << slurp(dir_ / "first.err");

  const std::string wanting = "//WANTS JOB 1\n//S EXEC PGM=IEFBR14\n//D DD DSN=USER1.SHARED,DISP=SHR\n";
  const Ran refused = submit(wanting);
  EXPECT_EQ(refused.status, 242) << refused.out << refused.err;
  EXPECT_NE(refused.doc()["error"].get<std::string>().find("USER1.SHARED (held by JOB00002 HOLDER)"), std::string::npos)
      << refused.out;
  EXPECT_EQ(statuses(refused.doc()).size(), 0u);  // no step ran
  const std::string refused_log = output(refused.doc(), "log");
  EXPECT_NE(refused_log.find(refused.doc()["id"].get<std::string>() + " WANTS ended (JCL error): highest RC 0000"),
            std::string::npos)
      << refused_log;

  const pid_t waiting =
      start({"--json", "submit", "--owner", "user1", "--wait", "30", jcl(wanting, "w.jcl").string()}, "waiting");
  background_.push_back(waiting);
  const fs::path waiting_log = dir_ / "data" / ".spool" / "jobs" / "JOB00004" / "log";
  for (int i = 0; i < 400 && slurp(waiting_log).find("waiting for data sets") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_NE(slurp(waiting_log).find("waiting for data sets: USER1.SHARED (held by JOB00002 HOLDER)"), std::string::npos)
      << slurp(waiting_log);
  std::ofstream(go) << "";
  EXPECT_EQ(finish(first, "first").status, 0);
  const Ran waited = finish(waiting, "waiting");
  background_.clear();
  EXPECT_EQ(waited.status, 0) << waited.out << waited.err;
  EXPECT_EQ(statuses(waited.doc()).at("S"), "ended");

  // A job step that is no job of the spool is named by its process and machine. It marks
  // that it holds the data set before it waits.
  const fs::path step = dir_ / "hold.step", go2 = dir_ / "go2", holding = dir_ / "holding";
  std::ofstream(step) << "alloc fi(d) da('USER1.SHARED') old\nexec touch " << holding.string() << "\nexec "
                      << (dir_ / "programs" / "WAITFOR").string() << " " << go2.string() << "\n";
  const pid_t holder = start({"run", step.string()}, "holder");
  background_.push_back(holder);
  for (int i = 0; i < 400 && !fs::exists(holding); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(holding)) << slurp(dir_ / "holder.out") << slurp(dir_ / "holder.err");
  const Ran named = submit(wanting);
  EXPECT_EQ(named.status, 242) << named.out;
  EXPECT_NE(named.doc()
                .value("error", "")
                .find("USER1.SHARED (held by the job step of process " + std::to_string(holder) + " on "),
            std::string::npos)
      << named.out;
  std::ofstream(go2) << "";
  EXPECT_EQ(finish(holder, "holder").status, 0);
  background_.clear();
}

TEST_P(Jobs, AConcatenationIsReadAsOneAndInStreamDataIsStandardInput) {
  ASSERT_EQ(submit("//SETUP JOB 1\n//S1 EXEC PGM=WRITE,PARM='one.'\n"
                   "//OUT DD DSN=USER1.PART1,DISP=(NEW,CATLG),SPACE=(TRK,1)\n"
                   "//S2 EXEC PGM=WRITE,PARM='two.'\n"
                   "//OUT DD DSN=USER1.PART2,DISP=(NEW,CATLG),SPACE=(TRK,1)\n")
                .status,
            0);
  const Ran r = submit(
      "//CONCAT JOB 1\n"
      "//READ  EXEC PGM=SHOW,PARM='IN'\n"
      "//IN    DD DSN=USER1.PART1,DISP=SHR\n"
      "//      DD DSN=USER1.PART2,DISP=SHR\n"
      "//SYSOUT DD SYSOUT=*\n"
      "//COPY  EXEC PGM=COPYIN\n"
      "//SYSIN DD DATA,DLM=$$\n"
      "first line   \n"
      "//not a statement\n"
      "$$\n"
      "//SYSOUT DD SYSOUT=*\n"
      "//DEFER EXEC PGM=COPYIN\n"
      "//SYSIN DD DDNAME=LATER\n"
      "//SYSOUT DD SYSOUT=*\n"
      "//LATER DD *\n"
      "deferred\n"
      "//NOOUT EXEC PGM=COPYIN\n"
      "//SYSIN DD *\n"
      "to the log\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const json doc = r.doc();
  EXPECT_EQ(output(doc, "READ.SYSOUT"), "IN=one.two.\n");
  // Records of 80 bytes, their trailing blanks removed, one line each.
  EXPECT_EQ(output(doc, "COPY.SYSOUT"), "first line\n//not a statement\n");
  EXPECT_NE(output(doc, "log").find("to the log\n"), std::string::npos);  // no SYSOUT DD: the job log
  EXPECT_EQ(output(doc, "DEFER.SYSOUT"), "deferred\n");                   // LATER's data under SYSIN
}

// The copy utility as a job runs it: in-stream records into a NEW data set without a DCB,
// which keeps the input's attributes in its entry; then into a VB data set and out again.
TEST_P(Jobs, TheCopyUtilityCopiesAndConvertsAsTheOutputsDcbSays) {
  const Ran r = submit(
      "//COPY JOB 1\n"
      "//PLAIN EXEC PGM=IEBGENER\n"
      "//SYSPRINT DD SYSOUT=*\n"
      "//SYSIN DD DUMMY\n"
      "//SYSUT1 DD *\n"
      "FIRST RECORD\n"
      "SECOND\n"
      "/*\n"
      "//SYSUT2 DD DSN=USER1.COPY,DISP=(NEW,CATLG),SPACE=(TRK,1)\n"
      "//TOVB EXEC PGM=IEBGENER\n"
      "//SYSPRINT DD SYSOUT=*\n"
      "//SYSIN DD DUMMY\n"
      "//SYSUT1 DD DSN=USER1.COPY,DISP=SHR\n"
      "//SYSUT2 DD DSN=USER1.VB,DISP=(NEW,CATLG),SPACE=(TRK,1),\n"
      "//          RECFM=VB,LRECL=10\n"
      "//TOTEMP EXEC PGM=IEBGENER\n"
      "//SYSPRINT DD SYSOUT=*\n"
      "//SYSIN DD DUMMY\n"
      "//SYSUT1 DD DSN=USER1.VB,DISP=SHR\n"
      "//SYSUT2 DD DSN=&&PASSED,DISP=(NEW,PASS),SPACE=(TRK,1)\n"
      "//FROMTEMP EXEC PGM=IEBGENER\n"
      "//SYSPRINT DD SYSOUT=*\n"
      "//SYSIN DD DUMMY\n"
      "//SYSUT1 DD DSN=&&PASSED,DISP=(OLD,DELETE)\n"
      "//SYSUT2 DD SYSOUT=*\n"
      "//LINES EXEC PGM=COPYIN\n"
      "//SYSIN DD DSN=USER1.VB,DISP=SHR\n"
      "//SYSOUT DD SYSOUT=*\n"
      "//BAD EXEC PGM=IEBGENER\n"
      "//SYSPRINT DD SYSOUT=*\n"
      "//SYSIN DD *\n"
      "  COPY OUTDD=X\n"
      "//SYSUT1 DD DUMMY\n"
      "//SYSUT2 DD DUMMY\n");
  ASSERT_EQ(r.status, 8) << r.out << r.err;
  const json doc = r.doc();
  EXPECT_NE(output(doc, "PLAIN.SYSPRINT").find("VRG0002I SYSUT2 TAKES ITS ATTRIBUTES FROM SYSUT1: RECFM=FB,LRECL=80"),
            std::string::npos)
      << output(doc, "PLAIN.SYSPRINT");
  const Ran listed = svc99({"listcat", "USER1.COPY"});
  EXPECT_NE(listed.out.find("PS    FB       80"), std::string::npos) << listed.out;
  const Ran copy = svc99({"export", "'USER1.COPY'", "--text"});
  EXPECT_EQ(copy.out, "FIRST RECORD\nSECOND\n") << copy.err;
  // F records of 80 bytes cut to the 6 data bytes of LRECL 10: a warning.
  EXPECT_EQ(doc["steps"][1]["code"], 4) << doc["steps"][1];
  EXPECT_EQ(svc99({"export", "'USER1.VB'", "--text"}).out, "FIRST \nSECOND\n");
  EXPECT_NE(output(doc, "BAD.SYSPRINT").find("COPY is not a statement of this utility"), std::string::npos);
  // A passed temporary data set written without a DCB is read with what it was written with.
  EXPECT_EQ(output(doc, "FROMTEMP.SYSUT2"), "FIRST\nSECOND\n") << output(doc, "FROMTEMP.SYSPRINT");
  // A V data set as SYSIN: each record a line.
  EXPECT_EQ(output(doc, "LINES.SYSOUT"), "FIRST\nSECOND\n");
}

TEST_P(Jobs, TheCopyExampleCopiesAndEditsItsRecords) {
  const Ran r = svc99({"--json", "submit", "--owner", "user1", std::string(EXAMPLES) + "/jcl/copy.jcl"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(svc99({"export", "'USER1.COPY.DATA'", "--text"}).out, "ALPHA     0001\nBRAVO     0002\nCHARLIE   0003\n");
  EXPECT_EQ(svc99({"export", "'USER1.COPY.EDITED'", "--text"}).out, "0001-ALPHA\n0002-BRAVO\n0003-CHARLIE\n");
  EXPECT_NE(output(r.doc(), "EDIT.SYSPRINT").find("VRG0001I PROCESSING ENDED, 3 RECORDS COPIED, RETURN CODE 0"),
            std::string::npos);
  EXPECT_EQ(output(r.doc(), "PRINT.SYSUT2"), "0001-ALPHA\n0002-BRAVO\n0003-CHARLIE\n");
}

TEST_P(Jobs, InStreamDataWithSymbolsIsReadSubstituted) {
  const Ran r = submit(
      "//SYMS JOB 1\n"
      "// EXPORT SYMLIST=HLQ\n"
      "// SET HLQ=USER1\n"
      "//COPY EXEC PGM=IEBGENER\n"
      "//SYSPRINT DD SYSOUT=*\n"
      "//SYSIN DD DUMMY\n"
      "//SYSUT1 DD *,SYMBOLS=(EXECSYS,SYMLOG)\n"
      "OWNER &SYSUID DATA &HLQ..COPY\n"
      "YEAR &YR4 KEEP &&TEMP &NOSUCH\n"
      "/*\n"
      "//SYSUT2 DD DSN=&HLQ..COPY,DISP=(NEW,CATLG),SPACE=(TRK,1)\n"
      "//SYMLOG DD SYSOUT=*\n"
      "//LIST EXEC PGM=IDCAMS\n"
      "//SYSPRINT DD SYSOUT=*\n"
      "//SYSIN DD *,SYMBOLS=JCLONLY\n"
      "  LISTCAT ENTRIES(&HLQ..COPY)\n"
      "/*\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string copied = svc99({"export", "'USER1.COPY'", "--text"}).out;
  EXPECT_EQ(copied.substr(0, copied.find('\n') + 1), "OWNER USER1   DATA USER1.COPY\n") << copied;
  EXPECT_EQ(copied.substr(copied.find('\n') + 1, 7), "YEAR 20") << copied;
  EXPECT_NE(copied.find(" KEEP &&TEMP &NOSUCH\n"), std::string::npos) << copied;
  EXPECT_NE(output(r.doc(), "LIST.SYSPRINT").find("USER1.COPY"), std::string::npos) << output(r.doc(), "LIST.SYSPRINT");
}

TEST_P(Jobs, TheExampleJobRunsItsGnuCobolProgramsThroughTheDriver) {
  if (std::system("command -v cobc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cobc (Debian's gnucobol3)";
  ::setenv("SVC99_EXAMPLE_CATALOG", catalog_.c_str(), 1);
  const std::string command = std::string(EXAMPLES) + "/jcl/run " + SVC99_COMMAND + " >" + (dir_ / "ex.out").string() +
                              " 2>" + (dir_ / "ex.err").string();
  const int st = std::system(command.c_str());
  ::unsetenv("SVC99_EXAMPLE_CATALOG");
  const std::string out = slurp(dir_ / "ex.out");
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out << slurp(dir_ / "ex.err");
  // The PARM reached the program as a halfword and its text; the in-stream orders met the
  // catalogued master; the passed temporary data set was summed in two steps.
  EXPECT_NE(out.find("---- MATCH.SYSOUT ----\nCUSTRPT: DAILY RUN\nC00001 ACME TOOLS             120\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("---- TOTALS.SUMMARY ----\nORDERS    3 TOTAL     155\n"), std::string::npos) << out;
  EXPECT_NE(out.find("KEEPSUM ended: RC 0000"), std::string::npos) << out;
  EXPECT_NE(out.find("SUMMARY USER1.SUMMARY.G0001V00 CATLGD"), std::string::npos) << out;
  EXPECT_NE(out.find("USER1.MATCHED "), std::string::npos) << out;
  // The course's job: its imported source compiled and linked through IGYWCL into the load
  // library, then run over the imported accounts.
  for (const char *step : {"COBRUN.COBOL ended: RC 0000", "COBRUN.LKED ended: RC 0000", "RUN ended: RC 0000",
                           "JOB00003 MYJOB ended: highest RC 0000"})
    EXPECT_NE(out.find(step), std::string::npos) << step << "\n" << out;
  EXPECT_NE(out.find("saved as member PROG1 of USER1.LOAD"), std::string::npos) << out;
  EXPECT_NE(out.find("---- RUN.PRTLINE ----\n"
                     "ACCOUNT NAME                  BALANCE\n"
                     "A1001   JONES, MARY            125.50\n"
                     "A1002   SMITH, JOHN              7.25\n"
                     "A1003   BROWN, ALICE         1,030.00\n"
                     "A1004   LEE, DAVID              40.00\n"
                     "TOTAL    4 ACCOUNTS          1,202.75\n"
                     "---- RUN.SYSOUT ----\nPROG1: 0004 ACCOUNTS READ\n"),
            std::string::npos)
      << out;
}

TEST_P(Jobs, TheCompilerAndBinderMakeAModuleFromEightyByteSourceThatTheRunStepStarts) {
  if (std::system("command -v cobc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cobc (Debian's gnucobol3)";
  ASSERT_EQ(submit("//SETUP JOB 1\n//S EXEC PGM=IEFBR14\n"
                   "//CBL DD DSN=USER1.CBL,DISP=(NEW,CATLG),SPACE=(TRK,(1,1,5)),\n//   DSORG=PO,RECFM=FB,LRECL=80\n"
                   "//CPY DD DSN=USER1.COPYLIB,DISP=(NEW,CATLG),SPACE=(TRK,(1,1,5)),\n//   DSORG=PO,RECFM=FB,LRECL=80\n"
                   "//LOAD DD DSN=USER1.LOAD,DISP=(NEW,CATLG),SPACE=(TRK,(1,1,5)),\n//   DSORG=PO,RECFM=U\n")
                .status,
            0);
  // Members as the platform holds them: 80-byte records, no newlines, sequence numbers in
  // columns 73-80.
  auto member = [&](const std::string &path, const std::vector<std::string> &lines) {
    std::ofstream out(dir_ / "data" / path, std::ios::binary);
    int n = 0;
    for (const std::string &l : lines) {
      char seq[16];
      std::snprintf(seq, sizeof seq, "%08d", n += 100);
      out << (l + std::string(72 - l.size(), ' ')) << std::string(seq).substr(0, 8);
    }
  };
  member("USER1.COPYLIB/GREETING", {"       01  WS-GREETING PIC X(5) VALUE 'HELLO'."});
  member("USER1.CBL/PROG1",
         {"       IDENTIFICATION DIVISION.", "       PROGRAM-ID. PROG1.", "       DATA DIVISION.",
          "       WORKING-STORAGE SECTION.", "       COPY GREETING.", "       LINKAGE SECTION.",
          "       01  PARM-AREA.", "           05 PARM-LEN  PIC S9(4) COMP.", "           05 PARM-TEXT PIC X(100).",
          "       PROCEDURE DIVISION USING PARM-AREA.", "           DISPLAY WS-GREETING ' ' PARM-TEXT(1:PARM-LEN).",
          "           MOVE 3 TO RETURN-CODE.", "           GOBACK."});
  member("USER1.CBL/BAD", {"       IDENTIFICATION DIVISION.", "       PROGRAM-ID. BAD.", "       PROCEDURE DIVISION.",
                           "           MOVE NOSUCH TO ALSONOT.", "           GOBACK."});
  member("USER1.CBL/WARN1", {"       IDENTIFICATION DIVISION.", "       PROGRAM-ID. WARN1.", "       DATA DIVISION.",
                             "       WORKING-STORAGE SECTION.", "       77  X PIC 9 VALUE 12.",
                             "       PROCEDURE DIVISION.", "           GOBACK."});
  const std::string compile_link = std::string(
      "//COBOL    EXEC PGM=IGYCRCTL,PARM='APOST,XREF'\n"
      "//SYSPRINT DD SYSOUT=*\n"
      "//SYSIN    DD DSN=&SYSUID..CBL(@),DISP=SHR\n"
      "//SYSLIB   DD DSN=&SYSUID..COPYLIB,DISP=SHR\n"
      "//SYSLIN   DD DSN=&&LOADSET,DISP=(NEW,PASS),SPACE=(CYL,(1,1)),\n"
      "//            DCB=(RECFM=FB,LRECL=80,BLKSIZE=3200)\n"
      "//LKED     EXEC PGM=IEWBLINK,COND=(8,LT,COBOL)\n"
      "//SYSPRINT DD SYSOUT=*\n"
      "//SYSLIN   DD DSN=&&LOADSET,DISP=(OLD,DELETE)\n"
      "//SYSLMOD  DD DSN=&SYSUID..LOAD(%),DISP=SHR\n");
  auto job = [&](const std::string &name, const std::string &member) {
    std::string text = "//MYJOB JOB 1,NOTIFY=&SYSUID\n" + compile_link +
                       "// IF RC = 0 THEN\n//RUN EXEC PGM=%,PARM='FROM JCL'\n"
                       "//STEPLIB DD DSN=&SYSUID..LOAD,DISP=SHR\n//SYSOUT DD SYSOUT=*\n// ENDIF\n";
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, name);
    for (std::size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, member);
    return submit(text);
  };

  const Ran good = job("PROG1", "PROG1");
  const json doc = good.doc();
  ASSERT_EQ(doc["steps"].size(), 3u) << good.out << good.err;
  EXPECT_EQ(doc["steps"][0]["code"], 0);
  EXPECT_EQ(doc["steps"][1]["code"], 0);
  EXPECT_EQ(doc["steps"][2]["code"], 3);  // the program's RETURN-CODE through the driver
  EXPECT_EQ(output(doc, "RUN.SYSOUT"), "HELLO FROM JCL\n");
  const std::string listing = output(doc, "COBOL.SYSPRINT");
  EXPECT_NE(listing.find("options ignored (no GnuCOBOL equivalent): XREF"), std::string::npos) << listing;
  EXPECT_NE(listing.find("COPY GREETING."), std::string::npos) << listing;  // the listing
  // Its heading names the source by the member, not by the step's scratch directory.
  const std::size_t heading = listing.find("\nGnuCOBOL ");
  ASSERT_NE(heading, std::string::npos) << listing;
  EXPECT_NE(listing.substr(heading, listing.find('\n', heading + 1) - heading).find(" PROG1.cbl "), std::string::npos)
      << listing;
  EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "USER1.LOAD" / "PROG1"));
  // The course's job through the installed compile-and-link procedure.
  ::setenv("SVC99_PROCLIB", (std::string(EXAMPLES) + "/jcl/proclib").c_str(), 1);
  const Ran course = submit(
      "//MYJOB    JOB 1,NOTIFY=&SYSUID\n"
      "//COBRUN  EXEC IGYWCL\n"
      "//COBOL.SYSIN  DD DSN=&SYSUID..CBL(PROG1),DISP=SHR\n"
      "//COBOL.SYSLIB DD DSN=&SYSUID..COPYLIB,DISP=SHR\n"
      "//LKED.SYSLMOD DD DSN=&SYSUID..LOAD(PROG1),DISP=SHR\n"
      "// IF RC = 0 THEN\n"
      "//RUN     EXEC PGM=PROG1\n"
      "//STEPLIB   DD DSN=&SYSUID..LOAD,DISP=SHR\n"
      "//PRTLINE   DD SYSOUT=*,OUTLIM=15000\n"
      "//SYSOUT    DD SYSOUT=*\n"
      "//CEEDUMP   DD DUMMY\n"
      "// ENDIF\n");
  // Compile, link and go in one procedure: the GO step runs the module LKED made.
  const Ran go = submit(
      "//CLGJOB   JOB 1\n"
      "//CLG     EXEC IGYWCLG\n"
      "//COBOL.SYSIN  DD DSN=&SYSUID..CBL(PROG1),DISP=SHR\n"
      "//COBOL.SYSLIB DD DSN=&SYSUID..COPYLIB,DISP=SHR\n");
  ::unsetenv("SVC99_PROCLIB");
  ASSERT_EQ(go.doc()["steps"].size(), 3u) << go.out << go.err;
  EXPECT_EQ(go.doc()["steps"][2]["code"], 3) << go.out << go.err;
  EXPECT_EQ(output(go.doc(), "CLG.GO.SYSOUT"), "HELLO\n") << go.out << go.err;
  ASSERT_EQ(course.doc()["steps"].size(), 3u) << course.out << course.err;
  EXPECT_EQ(course.doc()["steps"][2]["code"], 3) << course.out << course.err;
  EXPECT_EQ(output(course.doc(), "RUN.SYSOUT"), "HELLO\n");  // no PARM: its length 0
  // A member named otherwise than its program is entered by the member's name.
  const Ran other = job("PROG1", "RUNME");
  EXPECT_EQ(other.doc()["steps"][2]["code"], 3) << other.out << other.err;
  EXPECT_EQ(output(other.doc(), "RUN.SYSOUT"), "HELLO FROM JCL\n");

  // A warning: return code 4, still linked; the run step's IF RC = 0 leaves it out.
  const Ran warned = job("WARN1", "WARN1");
  ASSERT_EQ(warned.doc()["steps"].size(), 3u) << warned.out << warned.err;
  EXPECT_EQ(warned.doc()["steps"][0]["code"], 4);
  EXPECT_EQ(warned.doc()["steps"][1]["code"], 0);
  EXPECT_EQ(warned.doc()["steps"][2]["status"], "bypassed");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "USER1.LOAD" / "WARN1"));

  // Errors in the source: return code 8, no object, so the binder has nothing to link.
  const Ran bad = job("BAD", "BAD");
  const json bdoc = bad.doc();
  ASSERT_GE(bdoc["steps"].size(), 2u) << bad.out << bad.err;
  EXPECT_EQ(bdoc["steps"][0]["code"], 8);
  EXPECT_EQ(bdoc["steps"][1]["code"], 12);
  EXPECT_NE(output(bdoc, "COBOL.SYSPRINT").find("\nBAD.cbl:4: error:"), std::string::npos)
      << output(bdoc, "COBOL.SYSPRINT");
  EXPECT_FALSE(fs::exists(dir_ / "data" / "USER1.LOAD" / "BAD"));
}

TEST_P(Jobs, VariableLengthSourceAndCopybooksCompileAsFixedOnesDo) {
  if (std::system("command -v cobc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cobc (Debian's gnucobol3)";
  ASSERT_EQ(submit("//SETUP JOB 1\n//S EXEC PGM=IEFBR14\n"
                   "//CBL DD DSN=USER1.VCBL,DISP=(NEW,CATLG),SPACE=(TRK,(1,1,5)),\n//   DSORG=PO,RECFM=VB,LRECL=84\n"
                   "//CPY DD DSN=USER1.VCOPY,DISP=(NEW,CATLG),SPACE=(TRK,(1,1,5)),\n//   DSORG=PO,RECFM=VB,LRECL=84\n")
                .status,
            0);
  // Records of every length, one of them 10 bytes long: its descriptor holds a line feed.
  std::ofstream(dir_ / "hello.cbl") << "      * V1\n       IDENTIFICATION DIVISION.\n       PROGRAM-ID. VHELLO.\n"
                                       "       DATA DIVISION.\n       WORKING-STORAGE SECTION.\n"
                                       "       COPY VTEXT.\n       PROCEDURE DIVISION.\n"
                                       "           DISPLAY WS-TEXT.\n           GOBACK.\n";
  std::ofstream(dir_ / "vtext.cpy") << "       01  WS-TEXT PIC X(14)\n           VALUE 'FROM V RECORDS'.\n";
  for (const auto &[file, member] :
       {std::pair{"hello.cbl", "'USER1.VCBL(VHELLO)'"}, {"vtext.cpy", "'USER1.VCOPY(VTEXT)'"}}) {
    const Ran imported = svc99({"import", (dir_ / file).string(), member, "--text"});
    ASSERT_EQ(imported.status, 0) << imported.err;
  }
  ::setenv("SVC99_PROCLIB", (std::string(EXAMPLES) + "/jcl/proclib").c_str(), 1);
  const Ran r = submit(
      "//VJOB JOB 1\n//CLG EXEC IGYWCLG\n"
      "//COBOL.SYSIN  DD DSN=USER1.VCBL(VHELLO),DISP=SHR\n"
      "//COBOL.SYSLIB DD DSN=USER1.VCOPY,DISP=SHR\n");
  ::unsetenv("SVC99_PROCLIB");
  const json doc = r.doc();
  ASSERT_EQ(doc["steps"].size(), 3u) << r.out << r.err;
  EXPECT_EQ(doc["steps"][0]["code"], 0) << output(doc, "CLG.COBOL.SYSPRINT");
  EXPECT_EQ(output(doc, "CLG.GO.SYSOUT"), "FROM V RECORDS\n") << output(doc, "CLG.COBOL.SYSPRINT");
}

TEST_P(Jobs, TheBinderIncludesObjectsOfLibrariesAndRefusesWhatItCannotHonour) {
  if (std::system("command -v cobc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no cobc (Debian's gnucobol3)";
  ASSERT_EQ(submit("//SETUP JOB 1\n//S EXEC PGM=IEFBR14\n"
                   "//OBJ DD DSN=USER1.OBJ,DISP=(NEW,CATLG),SPACE=(TRK,(1,1,5)),\n//   DSORG=PO,RECFM=FB,LRECL=80\n"
                   "//LOAD DD DSN=USER1.LOAD,DISP=(NEW,CATLG),SPACE=(TRK,(1,1,5)),\n//   DSORG=PO,RECFM=U\n")
                .status,
            0);
  // Two objects kept as members of an object library: a main program and the one it calls.
  auto compile = [](const std::string &step, const std::string &name, const std::string &body) {
    return "//" + step + " EXEC PGM=IGYCRCTL\n//SYSPRINT DD SYSOUT=*\n//SYSLIN DD DSN=USER1.OBJ(" + name +
           "),DISP=SHR\n//SYSIN DD *\n       IDENTIFICATION DIVISION.\n       PROGRAM-ID. " + name +
           ".\n       PROCEDURE DIVISION.\n" + body + "           GOBACK.\n/*\n";
  };
  auto link = [](const std::string &step, const std::string &statements) {
    return "//" + step +
           " EXEC PGM=IEWBLINK\n//SYSPRINT DD SYSOUT=*\n//SYSLIB DD DSN=USER1.OBJ,DISP=SHR\n"
           "//SYSLMOD DD DSN=USER1.LOAD,DISP=SHR\n//SYSLIN DD *\n" +
           statements + "/*\n";
  };
  struct Case {
    const char *step, *statements;  // nullptr: the step is written apart
    int code;
    const char *said, *saved;  // a line of SYSPRINT; the member saved, or "" for none
  };
  std::vector<Case> cases = {
      // Columns 73-80 of a statement are its sequence number.
      {"GOOD",
       "  INCLUDE SYSLIB(MAINP,\n"
       "                SUB)                                                    00000100\n"
       "* a comment\n  ENTRY CEESTART\n  MODE AMODE(31),RMODE(ANY)\n  NAME BOTH(R)\n",
       0, "ENTRY CEESTART is no program of the objects; the entry is MAINP", "BOTH"},
      {"ENTRY", "  INCLUDE SYSLIB(MAINP,SUB)\n  ENTRY SUB\n  NAME SUBFIRST\n", 0, "entry SUBFIRST calls program SUB",
       "SUBFIRST"},
      {"ALIAS", "  INCLUDE SYSLIB(SUB)\n  ALIAS OTHER\n  NAME NOALIAS(R)\n", 8, "ALIAS is not supported", ""},
      {"UNKNOWN", "  INCLUDE SYSLIB(SUB)\n  FROB IT\n  NAME NOFROB\n", 8,
       "FROB in SYSLIN is not a control statement of the binder", ""},
      {"MISSING", "  INCLUDE SYSLIB(NOSUCH)\n  NAME NOSUCH\n", 12, "no member NOSUCH in the SYSLIB libraries", ""},
      {"NODD", "  INCLUDE OBJLIB(SUB)\n  NAME NODD\n", 12, "the step has no OBJLIB DD", ""},
      {"TWO", "  INCLUDE SYSLIB(SUB)\n  NAME FIRST\n  INCLUDE SYSLIB(MAINP)\n  NAME SECOND\n", 12,
       "one module a step here", ""},
      {"LOADMOD", "  INCLUDE SYSLMOD(BOTH)\n  NAME COPY\n", 12, "a load module cannot be included", ""},
  };
  // Statements in a VB data set: its records.
  std::ofstream(dir_ / "statements.txt") << "  INCLUDE SYSLIB(SUB)\n  NAME FROMV(R)\n";
  const Ran imported =
      svc99({"import", (dir_ / "statements.txt").string(), "'USER1.VSTMT'", "RECFM=VB,LRECL=84", "--text"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  cases.push_back({"VSYSLIN", nullptr, 0, "IEWBLINK: including SYSLIB USER1.OBJ(SUB)", "FROMV"});
  std::string text = "//LINKS JOB 1\n" + compile("SUB", "SUB", "           DISPLAY 'IN SUB'.\n") +
                     compile("MAIN", "MAINP", "           DISPLAY 'IN MAINP'.\n           CALL 'SUB'.\n");
  for (const Case &c : cases) text += c.statements ? link(c.step, c.statements) : "";
  text +=
      "//VSYSLIN EXEC PGM=IEWBLINK\n//SYSPRINT DD SYSOUT=*\n//SYSLIB DD DSN=USER1.OBJ,DISP=SHR\n"
      "//SYSLMOD DD DSN=USER1.LOAD,DISP=SHR\n//SYSLIN DD DSN=USER1.VSTMT,DISP=SHR\n";
  text += "//RUN EXEC PGM=BOTH\n//STEPLIB DD DSN=USER1.LOAD,DISP=SHR\n//SYSOUT DD SYSOUT=*\n";
  const Ran r = submit(text);
  const json doc = r.doc();
  ASSERT_EQ(doc["steps"].size(), cases.size() + 3) << r.out << r.err;
  std::map<std::string, int> codes;
  for (const json &st : doc["steps"]) codes[st["name"]] = st["code"];
  for (const Case &c : cases) {
    const std::string listing = output(doc, std::string(c.step) + ".SYSPRINT");
    EXPECT_EQ(codes[c.step], c.code) << c.step << "\n" << listing;
    EXPECT_NE(listing.find(c.said), std::string::npos) << c.step << "\n" << listing;
    if (*c.saved) {
      EXPECT_TRUE(fs::is_regular_file(dir_ / "data" / "USER1.LOAD" / c.saved)) << c.step;
    }
  }
  for (const char *none : {"NOALIAS", "NOFROB", "NOSUCH", "NODD", "FIRST", "SECOND", "COPY"})
    EXPECT_FALSE(fs::exists(dir_ / "data" / "USER1.LOAD" / none)) << none;
  // The module of both objects: the main program calls the other inside it.
  EXPECT_EQ(codes["RUN"], 0);
  EXPECT_EQ(output(doc, "RUN.SYSOUT"), "IN MAINP\nIN SUB\n");
}

TEST_P(Jobs, TheCatalogUtilityReadsAndWritesTheStepsDdsAndDataSetsByName) {
  const Ran r = submit(
      "//IDC JOB 1\n"
      "//MK EXEC PGM=IEFBR14\n"
      "//OUT DD DSN=USER1.COPY,DISP=(NEW,CATLG),SPACE=(TRK,(1,1)),\n"
      "//   RECFM=FB,LRECL=80\n"
      "//S EXEC PGM=IDCAMS\n"
      "//SYSPRINT DD SYSOUT=*\n"
      "//IN DD *\nLINE ONE\nLINE TWO\n/*\n"
      "//SYSIN DD *\n"
      "  REPRO INFILE(IN) -\n"
      "        OUTDATASET(USER1.COPY)\n"
      "  DELETE USER1.NOSUCH\n"
      "  IF LASTCC = 8 THEN SET MAXCC = 4\n"
      "/*\n"
      "//NEXT EXEC PGM=IDCAMS\n"
      "//SYSPRINT DD SYSOUT=*\n"
      "//SYSIN DD *\n  LISTCAT ENTRIES(USER1.NOSUCH)\n  PRINT INDATASET(USER1.COPY) CHARACTER\n/*\n");
  const json doc = r.doc();
  ASSERT_EQ(doc["steps"].size(), 3u) << r.out << r.err;
  EXPECT_EQ(doc["steps"][1]["code"], 4);  // MAXCC as SET after the DELETE's 8
  EXPECT_EQ(doc["steps"][2]["code"], 4);  // LISTCAT of an entry it cannot find
  EXPECT_EQ(slurp(dir_ / "data" / "USER1.COPY"), "LINE ONE" + std::string(72, ' ') + "LINE TWO" + std::string(72, ' '));
  const std::string listing = output(doc, "S.SYSPRINT");
  EXPECT_NE(listing.find("USER1.NOSUCH NOT FOUND"), std::string::npos) << listing;
  EXPECT_NE(output(doc, "NEXT.SYSPRINT").find("000000 LINE TWO"), std::string::npos);
}

TEST_P(Jobs, TheSortUtilitySortsAConcatenationIntoSortoutThroughItsScratchSpace) {
  ::setenv("SVC99_SORT_MEMORY", "200", 1);  // a few records a run: the merge does the work
  const Ran r = submit(
      "//SRT JOB 1\n"
      "//S EXEC PGM=SORT\n"
      "//SYSOUT DD SYSOUT=*\n"
      "//SORTIN DD *\nC 03 KEEP\nA 01 KEEP\nB 02 DROP\nA 01 SECOND\n/*\n"
      "//  DD *\nB 09 KEEP\nA 00 KEEP\n/*\n"
      "//SORTOUT DD DSN=USER1.SORTED,DISP=(NEW,CATLG),SPACE=(TRK,(1,1)),\n"
      "//   RECFM=FB,LRECL=11\n"
      "//SYSIN DD *\n"
      "  SORT FIELDS=(1,1,CH,A,3,2,ZD,D)\n"
      "  OMIT COND=(6,4,CH,EQ,C'DROP')\n"
      "  OUTREC FIELDS=(3,2,C':',1,1,C':',6,6)\n"
      "/*\n"
      "//BAD EXEC PGM=SORT\n"
      "//SYSOUT DD SYSOUT=*\n"
      "//SORTIN DD *\nX\n/*\n"
      "//SORTOUT DD DUMMY\n"
      "//SYSIN DD *\n  SORT FIELDS=(1,1,CH,UP)\n/*\n");
  ::unsetenv("SVC99_SORT_MEMORY");
  const json doc = r.doc();
  ASSERT_EQ(doc["steps"].size(), 2u) << r.out << r.err;
  EXPECT_EQ(r.err.find("records read"), std::string::npos) << r.err;  // not a terminal: no progress
  EXPECT_EQ(doc["steps"][0]["code"], 0);
  EXPECT_EQ(slurp(dir_ / "data" / "USER1.SORTED"), "01:A:KEEP  01:A:SECOND00:A:KEEP  09:B:KEEP  03:C:KEEP  ");
  const std::string messages = output(doc, "S.SYSOUT");
  EXPECT_NE(messages.find("VSR0002I SORT DONE: RECORDS IN 6, OMITTED 1, SUMMED 0, OUT 5"), std::string::npos)
      << messages;
  EXPECT_NE(messages.find("VSR0003I RUNS WRITTEN TO SCRATCH SPACE"), std::string::npos) << messages;
  EXPECT_EQ(doc["steps"][1]["code"], 16);
  EXPECT_NE(output(doc, "BAD.SYSOUT").find("VSR0020E CONTROL STATEMENT ERROR: line 1, column 23, at 'UP'"),
            std::string::npos)
      << output(doc, "BAD.SYSOUT");
}

// A SYSOUT or a new data set whose DD gives no DCB takes the format the utility wrote it
// with: the listing shows its records as lines, the entry records the format.
TEST_P(Jobs, UtilityOutputWithoutADcbKeepsTheFormatItWasWrittenWith) {
  const Ran r = submit(
      "//FMT JOB 1\n"
      "//S EXEC PGM=SORT\n"
      "//SYSOUT DD SYSOUT=*\n"
      "//SORTIN DD *\nB\nA\n/*\n"
      "//SORTOUT DD SYSOUT=*\n"
      "//SYSIN DD *\n  SORT FIELDS=(1,1,CH,A)\n/*\n"
      "//N EXEC PGM=SORT\n"
      "//SYSOUT DD SYSOUT=*\n"
      "//SORTIN DD *\nD\nC\n/*\n"
      "//SORTOUT DD DSN=USER1.NODCB,DISP=(NEW,CATLG),SPACE=(TRK,(1,1))\n"
      "//SYSIN DD *\n  SORT FIELDS=COPY\n/*\n"
      "//G EXEC PGM=IEBGENER\n"
      "//SYSPRINT DD DUMMY\n"
      "//SYSIN DD DUMMY\n"
      "//SYSUT1 DD *\nE\nF\n/*\n"
      "//SYSUT2 DD SYSOUT=*\n");
  const json doc = r.doc();
  ASSERT_EQ(doc["steps"].size(), 3u) << r.out << r.err;
  EXPECT_EQ(output(doc, "S.SORTOUT"), "A\nB\n");
  EXPECT_EQ(output(doc, "G.SYSUT2"), "E\nF\n");
  // A DUMMY SYSPRINT takes the copy's listing away, as DUMMY does: it is not in the log.
  EXPECT_EQ(output(doc, "log").find("DATA SET UTILITY"), std::string::npos) << output(doc, "log");
  const Ran l = svc99({"--json", "listcat", "entries(USER1.NODCB)", "all"});
  EXPECT_NE(l.out.find("\"FB\""), std::string::npos) << l.out;
}

// A DD the module itself refuses, with no cause from the host, is reported with what the
// code means, not the bare codes.
TEST_P(Jobs, ARefusedDdSaysWhatTheModulesCodeMeans) {
  const Ran r = submit(
      "//LIKE JOB 1\n"
      "//S EXEC PGM=IEFBR14\n"
      "//NEW DD DSN=USER1.COPY,DISP=(NEW,CATLG),SPACE=(TRK,1),LIKE=USER1.NO.MODEL\n");
  const json doc = r.doc();
  const std::string messages = output(doc, "messages");
  EXPECT_NE(messages.find("NEW NOT ALLOCATED: R15 4, S99ERROR X'0458', S99INFO X'0000': the model data set"),
            std::string::npos)
      << messages;
}

// On a terminal a sort that goes through its scratch space shows its counts as it comes to
// each stage, and clears the line before the job's next line.
TEST_P(Jobs, ATerminalSeesALongSortsProgress) {
  ::setenv("SVC99_SORT_MEMORY", "200", 1);
  const Ran r = on_terminal({"submit", "--owner", "user1",
                             jcl("//SRT JOB 1\n"
                                 "//S EXEC PGM=SORT\n"
                                 "//SYSOUT DD SYSOUT=*\n"
                                 "//SORTIN DD *\nC 03\nA 01\nB 02\nA 01\nB 09\nA 00\n/*\n"
                                 "//SORTOUT DD DUMMY\n"
                                 "//SYSIN DD *\n  SORT FIELDS=(1,4,CH,A)\n/*\n")
                                 .string()});
  ::unsetenv("SVC99_SORT_MEMORY");
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string line = "svc99 submit: SORT: 6 records read, 0 merged, 0 written, ";
  const std::size_t shown = r.out.find(line);
  ASSERT_NE(shown, std::string::npos) << r.out;
  EXPECT_EQ(r.out.rfind('\r', shown - 1), shown - 1) << r.out;  // written over the line in place
  const std::size_t cleared = r.out.find("(writing)", shown);
  ASSERT_NE(cleared, std::string::npos) << r.out;
  const std::size_t width = cleared + 9 - shown;
  EXPECT_EQ(r.out.compare(cleared + 9, width + 2, "\r" + std::string(width, ' ') + "\r"), 0) << r.out;
  EXPECT_NE(r.out.find("ended", cleared), std::string::npos) << r.out;  // the job's next line after it
}

TEST_P(Jobs, TheSortExampleSelectsSortsAndKeepsTheFirstOfEachKey) {
  const Ran r = submit(slurp(fs::path(EXAMPLES) / "jcl" / "sortjob.jcl"));
  const json doc = r.doc();
  ASSERT_EQ(doc["steps"].size(), 2u) << r.out << r.err;
  EXPECT_EQ(doc["steps"][0]["code"], 0) << output(doc, "BYREGION.SYSOUT");
  EXPECT_EQ(doc["steps"][1]["code"], 0) << output(doc, "TOP.SYSOUT");
  const std::string sorted = slurp(dir_ / "data" / "USER1.ORDERS.SORTED");
  ASSERT_EQ(sorted.size(), 5u * 80) << sorted;
  std::string keys;
  for (std::size_t at = 0; at < sorted.size(); at += 80) keys += sorted.substr(at + 15, 7) + " ";
  EXPECT_EQ(keys, "ORDER-D ORDER-F ORDER-A ORDER-E ORDER-B ");
  const std::string top = output(doc, "TOP.SORTOUT");
  EXPECT_NE(top.find("REGION EAST   LARGEST 0000075 IN ORDER-D"), std::string::npos) << top;
  EXPECT_NE(top.find("REGION NORTH  LARGEST 0004500 IN ORDER-F"), std::string::npos) << top;
  EXPECT_EQ(top.find("ORDER-A"), std::string::npos) << top;
}

TEST_P(Jobs, TsoCommandsInBatchRunInTheJobStepAndTheHighestCodeIsTheSteps) {
  ASSERT_EQ(submit("//SETUP JOB 1\n//S EXEC PGM=IEFBR14\n"
                   "//LIB DD DSN=USER1.LOAD,DISP=(NEW,CATLG),SPACE=(TRK,(1,1,5)),DSORG=PO\n")
                .status,
            0);
  const fs::path member = dir_ / "data" / "USER1.LOAD" / "ECHO";
  std::ofstream(member) << "#!/bin/sh\necho \"ECHO: $1\"\nexit 6\n";
  fs::permissions(member, fs::perms::owner_all);
  const Ran r = submit(
      "//TSO JOB 1\n"
      "//S EXEC PGM=IKJEFT1B\n"
      "//SYSTSPRT DD SYSOUT=*\n"
      "//SYSOUT DD SYSOUT=*\n"
      "//SYSTSIN DD *\n"
      "  ALLOC FI(NEWDS) DA('USER1.TSO.NEW') NEW CATALOG TRACKS -\n"
      "        SPACE(1,1) RECFM(F,B) LRECL(80)\n"
      "  LISTALC\n"
      "  FREE FI(NEWDS)\n"
      "  LISTCAT ENTRIES('USER1.TSO.NEW')\n"
      "  CALL 'USER1.LOAD(ECHO)' 'IT''S ME'\n"
      "  DELETE 'USER1.TSO.NEW'\n"
      "  DELETE 'USER1.TSO.NEW'\n"
      "/*\n"
      "//BAD EXEC PGM=IKJEFT01\n"
      "//SYSTSPRT DD SYSOUT=*\n"
      "//SYSTSIN DD *\n  ALLOC FI(X) DA('USER1.NOT.THERE') SHR\n  NOSUCH\n/*\n");
  const json doc = r.doc();
  ASSERT_EQ(doc["steps"].size(), 2u) << r.out << r.err;
  EXPECT_EQ(doc["steps"][0]["code"], 8);   // the second DELETE: above the CALL's 6
  EXPECT_EQ(doc["steps"][1]["code"], 12);  // an allocation that fails; a command unknown
  const std::string out = output(doc, "S.SYSTSPRT");
  EXPECT_NE(out.find("USER1.TSO.NEW\n  NEWDS\n"), std::string::npos) << out;  // LISTALC while held
  EXPECT_NE(out.find("NONVSAM ------- USER1.TSO.NEW"), std::string::npos) << out;
  EXPECT_NE(out.find("USER1.TSO.NEW DELETED"), std::string::npos) << out;
  EXPECT_EQ(output(doc, "S.SYSOUT"), "ECHO: IT'S ME\n");
  EXPECT_FALSE(has("USER1.TSO.NEW"));
  const std::string bad = output(doc, "BAD.SYSTSPRT");
  EXPECT_NE(bad.find("ALLOC FAILED"), std::string::npos) << bad;
  EXPECT_NE(bad.find("COMMAND NOSUCH NOT FOUND"), std::string::npos) << bad;
}

TEST_P(Jobs, TsoCallCompletesAnUnquotedNameWithThePrefixAndLoad) {
  ASSERT_EQ(submit("//SETUP JOB 1\n//S EXEC PGM=IEFBR14\n"
                   "//A DD DSN=USER1.LOAD,DISP=(NEW,CATLG),SPACE=(TRK,(1,1,5)),DSORG=PO\n"
                   "//B DD DSN=USER1.TEST.LOAD,DISP=(NEW,CATLG),\n//   SPACE=(TRK,(1,1,5)),DSORG=PO\n")
                .status,
            0);
  // Each member says which one it is.
  for (const char *member : {"USER1.LOAD/ECHO", "USER1.LOAD/TEMPNAME", "USER1.TEST.LOAD/ECHO"}) {
    const fs::path file = dir_ / "data" / member;
    std::ofstream(file) << "#!/bin/sh\necho \"" << member << ": $1\"\n";
    fs::permissions(file, fs::perms::owner_all);
  }
  const Ran r = submit(
      "//TSO JOB 1\n//S EXEC PGM=IKJEFT01\n//SYSTSPRT DD SYSOUT=*\n//SYSOUT DD SYSOUT=*\n//SYSTSIN DD *\n"
      "  CALL LOAD(ECHO) 'A'\n"
      "  CALL test(echo) 'B'\n"
      "  CALL TEST.LOAD(ECHO) 'C'\n"
      "  CALL (ECHO) 'D'\n"
      "  CALL 'USER1.LOAD' 'E'\n"
      "  CALL LOAD 'F'\n"
      "  CALL 'LOAD(ECHO)' 'G'\n"
      "  CALL 'USER1.LOAD('')') 'H'\n"
      "  ALLOC FI(W) DA(TSO.PFX) NEW CATALOG TRACKS -\n"
      "        SPACE(1,1) RECFM(F,B) LRECL(80)\n"
      "  FREE FI(W)\n"
      "  LISTCAT ENTRIES(TSO.PFX 'USER1.LOAD')\n"
      "  DELETE (TSO.PFX) NONVSAM\n"
      "  DELETE 'USER1.LOAD' PURGE\n"
      "/*\n");
  const json doc = r.doc();
  ASSERT_EQ(doc["steps"].size(), 1u) << r.out << r.err;
  EXPECT_EQ(doc["steps"][0]["code"], 12);  // 'LOAD(ECHO)' is fully qualified: no such data set
  EXPECT_EQ(output(doc, "S.SYSOUT"),
            "USER1.LOAD/ECHO: A\nUSER1.TEST.LOAD/ECHO: B\nUSER1.TEST.LOAD/ECHO: C\nUSER1.LOAD/ECHO: D\n"
            "USER1.LOAD/TEMPNAME: E\nUSER1.LOAD/TEMPNAME: F\n");
  const std::string out = output(doc, "S.SYSTSPRT");
  EXPECT_NE(out.find("CALL: LOAD NOT ALLOCATED"), std::string::npos) << out;
  EXPECT_NE(out.find("CALL: ' is not a member name"), std::string::npos) << out;
  // ALLOC, LISTCAT and DELETE give the prefix to a name without apostrophes too.
  EXPECT_NE(out.find("NONVSAM ------- USER1.TSO.PFX"), std::string::npos) << out;
  EXPECT_NE(out.find("USER1.TSO.PFX DELETED"), std::string::npos) << out;
  EXPECT_FALSE(has("USER1.TSO.PFX"));
  EXPECT_FALSE(has("TSO.PFX"));
  EXPECT_NE(out.find("USER1.LOAD DELETED"), std::string::npos) << out;  // PURGE stays an operand
}

TEST_P(Jobs, TheCatalogUtilityExampleDefinesCopiesAndPrints) {
  const Ran r = submit(slurp(fs::path(EXAMPLES) / "jcl" / "idcams.jcl"));
  const json doc = r.doc();
  ASSERT_EQ(doc["steps"].size(), 2u) << r.out << r.err;
  const std::string cleanup = output(doc, "CLEANUP.SYSPRINT");
  const std::string load = output(doc, "LOAD.SYSPRINT");
  EXPECT_EQ(doc["steps"][0]["code"], 0) << cleanup;  // the DELETE's 8 set back to 0
  EXPECT_EQ(doc["steps"][1]["code"], 0) << load;
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(cleanup.find("ENTRY USER1.IDCAMS.GDG NOT FOUND"), std::string::npos) << cleanup;
  EXPECT_NE(cleanup.find("GENERATION DATA GROUP USER1.IDCAMS.GDG DEFINED: LIMIT 3 SCRATCH NOEMPTY"), std::string::npos)
      << cleanup;
  EXPECT_NE(load.find("NUMBER OF RECORDS PROCESSED WAS 2"), std::string::npos) << load;
  EXPECT_NE(load.find("BRAVO     0002"), std::string::npos) << load;
  EXPECT_EQ(svc99({"export", "'USER1.IDCAMS.DATA'", "--text"}).out, "ALPHA     0001\nBRAVO     0002\n");
  EXPECT_NE(svc99({"listcat", "USER1.IDCAMS"}).out.find("USER1.IDCAMS.GDG"), std::string::npos);
}

TEST_P(Jobs, TheTsoExampleAllocatesListsAndFrees) {
  const Ran r = submit(slurp(fs::path(EXAMPLES) / "jcl" / "tso.jcl"));
  const json doc = r.doc();
  ASSERT_EQ(doc["steps"].size(), 1u) << r.out << r.err;
  const std::string out = output(doc, "BATCH.SYSTSPRT");
  EXPECT_EQ(doc["steps"][0]["code"], 0) << out;
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(out.find("USER1.TSO.WORK\n  WORK\n"), std::string::npos) << out;  // LISTALC while held
  EXPECT_NE(out.find("NONVSAM ------- USER1.TSO.WORK"), std::string::npos) << out;
  EXPECT_TRUE(has("USER1.TSO.WORK"));  // catalogued when freed
}

TEST_P(Jobs, ACataloguedSysinIsReadAsLinesOfItsRecords) {
  // Variable records, as svc99 import writes them, each one line of standard input.
  std::ofstream(dir_ / "lines.txt") << "short\na longer line   \n";
  const Ran imported =
      svc99({"import", (dir_ / "lines.txt").string(), "'USER1.VLINES'", "RECFM=VB,LRECL=84", "--text"});
  ASSERT_EQ(imported.status, 0) << imported.err;
  const Ran r = submit(
      "//VSYSIN JOB 1\n//COPY EXEC PGM=COPYIN\n//SYSIN DD DSN=USER1.VLINES,DISP=SHR\n"
      "//SYSOUT DD SYSOUT=*\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(output(r.doc(), "COPY.SYSOUT"), "short\na longer line\n");
}

TEST_P(Jobs, ProgramsAreFoundInTheLibrariesAndMissingOnesAbend) {
  // A library holding a program as a member; STEPLIB is searched before the program path.
  ASSERT_EQ(submit("//SETUP JOB 1\n//S EXEC PGM=IEFBR14\n"
                   "//LIB DD DSN=USER1.LOAD,DISP=(NEW,CATLG),SPACE=(TRK,(1,1,5)),DSORG=PO\n")
                .status,
            0);
  const fs::path member = dir_ / "data" / "USER1.LOAD" / "RC";
  std::ofstream(member) << "#!/bin/sh\nexit 7\n";
  fs::permissions(member, fs::perms::owner_all);
  const Ran r = submit(
      "//LIBS JOB 1\n"
      "//JOBLIB DD DSN=USER1.LOAD,DISP=SHR\n"
      "//FROMLIB EXEC PGM=RC,PARM='1'\n"
      "//FROMPATH EXEC PGM=RC,PARM='3'\n"
      "//STEPLIB DD DSN=USER1.NOLIB,DISP=(NEW,DELETE),DSORG=PO,\n"
      "//            SPACE=(TRK,(1,1,5))\n"
      "//MISSING EXEC PGM=NOSUCH,COND=EVEN\n");
  EXPECT_EQ(r.status, 241) << r.out << r.err;
  const json doc = r.doc();
  EXPECT_EQ(doc["steps"][0]["code"], 7);  // JOBLIB's member
  EXPECT_EQ(doc["steps"][1]["code"], 3);  // an empty STEPLIB hides JOBLIB: the program path's
  EXPECT_EQ(doc["steps"][2]["abend"], "S806");

  // A program named by a DD of a procedure's step is named in full when it is not found.
  const Ran ref = submit(
      "//REFS JOB 1\n"
      "//CLG  PROC\n"
      "//LKED EXEC PGM=IEFBR14\n"
      "//SYSLMOD DD DSN=USER1.LOAD(NOPGM),DISP=SHR\n"
      "//GO   EXEC PGM=*.LKED.SYSLMOD\n"
      "//     PEND\n"
      "//CLG  EXEC CLG\n");
  EXPECT_EQ(ref.status, 241) << ref.out << ref.err;
  const std::string log = output(ref.doc(), "log");
  EXPECT_NE(log.find("CLG.GO started: PGM=*.CLG.LKED.SYSLMOD"), std::string::npos) << log;
  EXPECT_NE(log.find("program *.CLG.LKED.SYSLMOD not found: USER1.LOAD(NOPGM) is no program"), std::string::npos)
      << log;
}

TEST_P(Jobs, WhatAProgramAllocatesItselfGoesWithItsStep) {
  fs::copy_file(SVC99_TEXT_CALLER, dir_ / "programs" / "CALLER");
  const Ran r = submit(
      "//DYNAMIC JOB 1\n"
      "//MAKE EXEC PGM=CALLER,\n"
      "//  PARM='alloc fi(mine) da(''USER1.MINE'') new catlg trk space(1)'\n"
      "//SYSOUT DD SYSOUT=*\n"
      "//PRINT EXEC PGM=CALLER,PARM='alloc fi(rep) sysout(a)'\n"
      "//USE EXEC PGM=SHOW,PARM='MINE'\n"
      "//MINE DD DSN=USER1.MINE,DISP=OLD\n"
      "//SYSOUT DD SYSOUT=*\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(output(r.doc(), "MAKE.SYSOUT"), "rc 0 r15 0\n");
  // Freed at the end of its step with its disposition, so the next step has the DD name free.
  EXPECT_NE(output(r.doc(), "messages").find("MINE USER1.MINE CATLGD"), std::string::npos);
  EXPECT_EQ(r.doc()["steps"][2]["status"], "ended");
  EXPECT_TRUE(has("USER1.MINE"));
  const std::vector<std::string> sysout = r.doc()["sysout"];
  EXPECT_NE(std::find(sysout.begin(), sysout.end(), "PRINT.REP"), sysout.end()) << r.out;  // in the job's spool
}

TEST_P(Jobs, LimitsCancelAndHighCodes) {
  const Ran high = submit("//HIGH JOB 1\n//S EXEC PGM=RC,PARM='250'\n");
  EXPECT_EQ(high.status, 240) << high.out;  // shown in full in the output, mapped to 240
  EXPECT_EQ(high.doc()["highest"], 250);

  const Ran timed = submit("//TIMED JOB 1\n//S EXEC PGM=SPIN,TIME=(,1)\n");
  EXPECT_EQ(timed.status, 241) << timed.out << timed.err;
  EXPECT_EQ(timed.doc()["steps"][0]["abend"], "S322");

  const pid_t job = start({"--json", "submit", "--owner", "user1",
                           jcl("//LONG JOB 1\n//S EXEC PGM=WAITFOR,PARM='/nonexistent'\n"
                               "//N DD DSN=USER1.CANCEL,DISP=(NEW,CATLG),SPACE=(TRK,1)\n"
                               "//NEXT EXEC PGM=IEFBR14,COND=EVEN\n",
                               "long.jcl")
                               .string()},
                          "long");
  background_.push_back(job);
  const fs::path log = dir_ / "data" / ".spool" / "jobs" / "JOB00003" / "log";
  for (int i = 0; i < 400 && slurp(log).find("S started") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  const Ran listed = svc99({"jobs"});
  EXPECT_NE(listed.out.find("JOB00003  LONG      USER1     running"), std::string::npos) << listed.out;
  EXPECT_EQ(svc99({"cancel", "JOB00003"}).status, 0);
  const Ran cancelled = finish(job, "long");
  background_.clear();
  EXPECT_EQ(cancelled.status, 243) << cancelled.out << cancelled.err;
  EXPECT_EQ(cancelled.doc()["steps"][0]["abend"], "S222");
  EXPECT_EQ(statuses(cancelled.doc()).at("NEXT"), "bypassed");
  const std::string cancelled_log = output(cancelled.doc(), "log");
  EXPECT_NE(cancelled_log.find("NEXT bypassed: the job was cancelled"), std::string::npos) << cancelled_log;
  EXPECT_TRUE(has("USER1.CANCEL"));  // no conditional disposition: the normal one, CATLG
  EXPECT_EQ(svc99({"purge", "JOB00003"}).status, 0);
  EXPECT_EQ(svc99({"output", "JOB00003"}).status, 12);
}

TEST_P(Jobs, OutlimEndsTheStepWithS722AndKeepsTheLimitsRecords) {
  const fs::path marker = dir_ / "flood-finished";
  const Ran r = submit(
      "//OUTLIM JOB 1\n"
      "//EXACT EXEC PGM=LINES,PARM='5'\n"
      "//SYSOUT DD SYSOUT=*,OUTLIM=5\n"
      "//OVER  EXEC PGM=LINES,PARM='8'\n"
      "//SYSOUT DD SYSOUT=*,OUTLIM=5\n"
      "//NEWDS DD DSN=USER1.OUTLIM.NEW,DISP=(NEW,CATLG,DELETE),SPACE=(TRK,1)\n"
      "//AFTER EXEC PGM=IEFBR14\n"
      "//OWN   EXEC PGM=FLOOD,COND=EVEN,\n"
      "//  PARM='" +
      marker.string() +
      "'\n"
      "//PRINT DD SYSOUT=*,OUTLIM=3\n");
  EXPECT_EQ(r.status, 241) << r.out << r.err;
  const json doc = r.doc();
  const std::map<std::string, std::string> got = statuses(doc);
  EXPECT_EQ(got.at("EXACT"), "ended");  // the limit itself is no excess
  EXPECT_EQ(got.at("OVER"), "abend");
  EXPECT_EQ(got.at("AFTER"), "bypassed");
  EXPECT_EQ(got.at("OWN"), "abend");
  EXPECT_EQ(doc["steps"][1]["abend"], "S722");
  EXPECT_EQ(doc["steps"][3]["abend"], "S722");
  EXPECT_EQ(output(doc, "EXACT.SYSOUT"), "line 1\nline 2\nline 3\nline 4\nline 5\n");
  EXPECT_EQ(output(doc, "OVER.SYSOUT"), "line 1\nline 2\nline 3\nline 4\nline 5\n");
  // A program writing its DD's file itself is ended while it runs, its file cut to the limit.
  EXPECT_EQ(output(doc, "OWN.PRINT"), "line 1\nline 2\nline 3\n");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(has("USER1.OUTLIM.NEW"));  // the conditional disposition, as at any abend
  EXPECT_NE(output(doc, "log").find("SYSOUT DD PRINT exceeded OUTLIM=3"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Each, Jobs, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

}  // namespace
