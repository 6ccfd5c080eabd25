// The svc99 command on the reference host's reliability: the operator's commands, the
// causes of host failures, and the ends of a job step by signal and at the prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pg_schema.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using svc99::refhost::testing::Backend;
using svc99::refhost::testing::backend_name;
using svc99::refhost::testing::backends;
using svc99::refhost::testing::TestCatalog;

// A running svc99 process: its standard input and output are pipes.
struct Running {
  pid_t pid = -1;
  FILE *in = nullptr, *out = nullptr;
  int err = -1;

  // The next line of standard output holding `want`; "" at the end.
  std::string until(const std::string &want) {
    char buf[4096];
    while (out && fgets(buf, sizeof buf, out))
      if (std::string(buf).find(want) != std::string::npos) return buf;
    return "";
  }
  void send(const std::string &line) {
    fputs((line + "\n").c_str(), in);
    fflush(in);
  }
  // Closes standard input, waits; the exit status, or 128 + the signal.
  int finish() {
    if (in) fclose(in);
    in = nullptr;
    int st = 0;
    waitpid(pid, &st, 0);
    if (out) fclose(out);
    out = nullptr;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  std::string error_text() {
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = read(err, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }
  ~Running() {
    if (in || out) {
      kill(pid, SIGKILL);
      finish();
    }
    if (err >= 0) close(err);
  }
};

// The command's job steps in a scratch directory of their own, on each catalog engine.
class Operator : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/svc99-operator-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    on_ = std::make_unique<TestCatalog>(GetParam(), (dir_ / "catalog.db").string());
    if (!on_->skip().empty()) GTEST_SKIP() << on_->skip();
  }
  void TearDown() override {
    on_.reset();
    fs::remove_all(dir_);
  }

  std::vector<std::string> args(std::vector<std::string> more) {
    std::vector<std::string> all = {SVC99_COMMAND, "--catalog", on_->setting() + catalog_extra_, "--data-dir",
                                    data().string()};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  fs::path data() const { return dir_ / "data"; }
  void cancel_at_the_prompt(const char *preload);
  std::string catalog_extra_{};  // appended to the catalog setting

  // `own_group`: the command leads a process group of its own, as a job of a shell does.
  void start(Running &r, std::vector<std::string> more, bool own_group = false) {
    int in[2], out[2], err[2];
    ASSERT_EQ(pipe(in) | pipe(out) | pipe(err), 0);
    std::vector<std::string> all = args(std::move(more));
    r.pid = fork();
    if (r.pid == 0) {
      if (own_group) setpgid(0, 0);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      std::vector<char *> argv;
      for (std::string &a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    r.in = fdopen(in[1], "w");
    r.out = fdopen(out[0], "r");
    r.err = err[0];
  }

  struct Ran {
    int status;
    std::string out, err;
  };
  Ran svc99(std::vector<std::string> more) {
    Running r;
    start(r, std::move(more));
    fclose(r.in);
    r.in = nullptr;
    std::string out;
    char buf[4096];
    while (fgets(buf, sizeof buf, r.out)) out += buf;
    int status = r.finish();
    return {status, out, r.error_text()};
  }
  void allocate_new(const std::string &name) {
    ASSERT_EQ(svc99({"alloc fi(x) da('" + name + "') new catalog tracks space(1,1)"}).status, 0);
  }
  long journal_rows() const;
  std::vector<std::string> locks_left() const;

  fs::path dir_;
  std::unique_ptr<TestCatalog> on_;
};

TEST_P(Operator, ListcatShowsEachEntryAsTextAndJson) {
  ASSERT_EQ(svc99({"alloc fi(x) da('PAY.MASTER') new catalog tracks space(1,2) recfm(f,b) lrecl(80) blksize(800) "
                   "vol(VOL001)"})
                .status,
            0);
  allocate_new("PAY.OTHER");
  allocate_new("REC.DATA");
  Ran text = svc99({"listcat", "pay."});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("PAY.MASTER                                   PS    FB       80     800 TRK(1,2)         "
                          "VOL001 20"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("PAY.OTHER"), std::string::npos);
  EXPECT_EQ(text.out.find("REC.DATA"), std::string::npos);
  EXPECT_NE(text.out.find("2 data sets at level PAY\n"), std::string::npos);

  Ran j = svc99({"--json", "listcat"});
  ASSERT_EQ(j.status, 0) << j.err;
  json sets = json::parse(j.out)["listcat"]["datasets"];
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0]["name"], "PAY.MASTER");
  EXPECT_EQ(sets[0]["lrecl"], 80);
  EXPECT_EQ(sets[0]["space"], "TRK(1,2)");
  EXPECT_EQ(sets[0]["volume"], "VOL001");
  EXPECT_EQ(sets[0]["created"].get<std::string>().size(), 10u);
}

TEST_P(Operator, DeleteAndVerifyMendWhatTheRequestsCannot) {
  allocate_new("PAY.GONE");
  allocate_new("PAY.KEPT");
  fs::remove(data() / "PAY.GONE");
  std::ofstream(data() / "PAY.STRAY") << "left by a job step of long ago\n";

  Ran v = svc99({"verify"});
  EXPECT_EQ(v.status, 4);
  EXPECT_NE(v.out.find("PAY.GONE                                     entry without its file"), std::string::npos)
      << v.out;
  EXPECT_NE(v.out.find("PAY.STRAY                                    file without an entry"), std::string::npos);
  Ran r = svc99({"--json", "verify", "--repair"});
  ASSERT_EQ(r.status, 0) << r.err;
  json f = json::parse(r.out)["verify"]["findings"];
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0]["action"], "uncatalogued");
  EXPECT_EQ(f[1]["action"], "catalogued as PS");
  EXPECT_EQ(svc99({"verify"}).out, "the catalog and the data directory agree\n");
  // A link is never mended by a repair, so verify does not send the operator to one.
  fs::create_symlink("/etc/passwd", data() / "PAY.LINK");
  Ran link = svc99({"verify"});
  EXPECT_EQ(link.status, 4);
  EXPECT_NE(link.out.find("\n1 disagreements, 1 left\n"), std::string::npos) << link.out;
  fs::remove(data() / "PAY.LINK");

  Ran keep = svc99({"delete", "'pay.stray'", "noscratch"});
  EXPECT_EQ(keep.status, 0) << keep.err;
  EXPECT_TRUE(fs::exists(data() / "PAY.STRAY"));
  EXPECT_EQ(svc99({"delete", "PAY.STRAY"}).status, 0);  // a file without an entry goes too
  EXPECT_FALSE(fs::exists(data() / "PAY.STRAY"));
  EXPECT_EQ(svc99({"delete", "'PAY.KEPT'"}).out, "PAY.KEPT deleted\n");
  EXPECT_FALSE(fs::exists(data() / "PAY.KEPT"));
  Ran none = svc99({"delete", "'PAY.KEPT'"});
  EXPECT_EQ(none.status, 8);
  EXPECT_EQ(none.err, "svc99 delete: PAY.KEPT is not catalogued\n");
  EXPECT_EQ(svc99({"delete", "'PAY.KEPT'", "scratchy"}).status, 12);
  EXPECT_EQ(svc99({"delete", "'PAY/../X'"}).status, 12);
  allocate_new("PAY.LOST");
  fs::remove(data() / "PAY.LOST");
  EXPECT_EQ(svc99({"delete", "'PAY.LOST'"}).status, 0);  // an entry whose file is gone goes too
  EXPECT_EQ(svc99({"listcat"}).out.find("PAY."), std::string::npos);
}

TEST_P(Operator, NothingALivingJobStepHoldsIsTouched) {
  allocate_new("PAY.HELD");
  Running holder;
  start(holder, {"run", "-"});
  holder.send("alloc fi(in) da('PAY.HELD') shr");
  ASSERT_NE(holder.until("R15 0"), "");
  Ran d = svc99({"delete", "'PAY.HELD'"});
  EXPECT_EQ(d.status, 8);
  EXPECT_EQ(d.err, "svc99 delete: PAY.HELD is in use by another job step; nothing was done\n");
  fs::remove(data() / "PAY.HELD");  // as if lost under the holder's feet
  Ran r = svc99({"verify", "--repair"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.out.find("in use by a living job step: left alone"), std::string::npos) << r.out;
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_EQ(svc99({"verify", "--repair"}).status, 0);
}

// Two job steps on two machines hold names: `svc99 holders` shows each hold with its job
// step, machine, process and program, shared or exclusive; a third job step refused X'0210'
// is told who holds the name. `listalc` lists a step's DDs and what it has freed.
TEST_P(Operator, HoldersAndListalcSayWhoHoldsWhat) {
  allocate_new("HLD.SHARED");
  Running a, b;
  setenv("SVC99_TEST_HOST_NAME", "machine-a", 1);
  start(a, {"run", "-"});
  setenv("SVC99_TEST_HOST_NAME", "machine-b", 1);
  start(b, {"run", "-"});
  unsetenv("SVC99_TEST_HOST_NAME");
  a.send("alloc fi(own) da('HLD.OWN') new catalog tracks space(1,1)");
  a.send("alloc fi(shr) da('HLD.SHARED') shr");
  a.send("alloc fi(gone) da('HLD.GONE') new catalog space(1,1) tracks");
  a.send("free fi(gone) delete");
  b.send("alloc fi(in) da('HLD.SHARED') shr");
  for (int i = 0; i < 4; ++i) ASSERT_NE(a.until("R15 0"), "") << i;
  ASSERT_NE(b.until("R15 0"), "");

  Ran t = svc99({"holders", "hld"});
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_NE(t.out.find("3 holds of HLD\n"), std::string::npos) << t.out;
  Ran j = svc99({"--json", "holders"});
  ASSERT_EQ(j.status, 0) << j.err;
  json holds = json::parse(j.out)["holders"]["holds"];
  ASSERT_EQ(holds.size(), 3u) << j.out;
  EXPECT_EQ(holds[0]["name"], "HLD.OWN");
  EXPECT_EQ(holds[0]["mode"], "exclusive");
  EXPECT_EQ(holds[0]["machine"], "machine-a");
  EXPECT_EQ(holds[0]["pid"], a.pid);
  EXPECT_EQ(holds[0]["program"], "svc99");
  EXPECT_EQ(holds[0]["since"].get<std::string>().size(), 23u);
  std::set<std::string> machines;
  for (int i : {1, 2}) {
    EXPECT_EQ(holds[i]["name"], "HLD.SHARED");
    EXPECT_EQ(holds[i]["mode"], "shared");
    machines.insert(holds[i]["machine"].get<std::string>());
  }
  EXPECT_EQ(machines, (std::set<std::string>{"machine-a", "machine-b"}));
  EXPECT_EQ(json::parse(svc99({"--json", "holders", "HLD.OWN"}).out)["holders"]["holds"].size(), 1u);
  EXPECT_TRUE(json::parse(svc99({"--json", "holders", "HLD.OW"}).out)["holders"]["holds"].empty());

  Ran refused = svc99({"--json", "alloc fi(x) da('HLD.OWN') shr"});
  const std::string cause = json::parse(refused.out)[0]["cause"];
  EXPECT_EQ(cause.rfind("SHR of HLD.OWN: held exclusively by job step " + holds[0]["step"].get<std::string>() +
                            " (process " + std::to_string(a.pid) + " on machine machine-a, program svc99, since ",
                        0),
            0u)
      << cause;
  Ran shared = svc99({"alloc fi(x) da('HLD.SHARED') old"});
  EXPECT_NE(shared.out.find("shared by job step"), std::string::npos) << shared.out;
  EXPECT_NE(shared.out.find("machine-b"), std::string::npos) << shared.out;

  a.send("alloc fi(own) da('HLD.SHARED') shr");
  ASSERT_NE(a.until("add reuse to the request to free it first"), "");
  a.send("listalc status history");
  EXPECT_NE(a.until("OWN      HLD.OWN"), "");
  EXPECT_NE(a.until("SHR      HLD.SHARED"), "");
  EXPECT_NE(a.until("2 DDs allocated in this job step"), "");
  const std::string freed = a.until("GONE     HLD.GONE");
  EXPECT_NE(freed.find(", DELETE"), std::string::npos) << freed;
  EXPECT_NE(a.until("1 DD freed"), "");
  EXPECT_EQ(b.finish(), 0);  // first: b's process has a's standard input open too
  EXPECT_EQ(a.finish(), 4);
  EXPECT_TRUE(json::parse(svc99({"--json", "holders"}).out)["holders"]["holds"].empty());
}

// svc99 run by a program that the job step started joins that job step: one request and a
// job-step file see the step's DDs, share its ENQs, and what they allocate stays in the step.
// Operator commands act as themselves; --standalone runs a job step of its own.
TEST_P(Operator, ANestedCommandJoinsItsJobStep) {
  const fs::path inner = dir_ / "inner.job";
  std::ofstream(inner) << "alloc fi(other) da('nest.master') shr\ninfo fi(master) rtdsn\n"
                          "alloc fi(made) da('nest.made') new catalog space(1,1) tracks\n";
  const std::string cmd = SVC99_COMMAND;
  const std::string own = " --catalog '" + on_->setting() + "' --data-dir '" + data().string() + "'";
  const fs::path script = dir_ / "nested.sh";
  std::ofstream(script) << "#!/bin/sh\n"
                        << cmd << " 'info fi(master) rtdsn'; echo one=$?\n"
                        << cmd << " run " << inner.string() << "; echo file=$?\n"
                        << cmd << " --standalone" << own << " 'info fi(master)'; echo standalone=$?\n"
                        << cmd << own << " delete \"'NEST.MADE'\"; echo delete=$?\n"
                        << cmd << " --dump 'info fi(master)'; echo dump=$?\n";
  fs::permissions(script, fs::perms::owner_all);
  Running r;
  start(r, {"run", "-"});
  r.send("alloc fi(master) da('nest.master') new catalog space(1,1) tracks");
  r.send("exec " + script.string());
  r.send("listalc");
  std::string out;
  char buf[4096];
  fclose(r.in);
  r.in = nullptr;
  while (fgets(buf, sizeof buf, r.out)) out += buf;
  EXPECT_EQ(r.finish(), 0) << out << r.error_text();
  const auto at = [&](const std::string &what) { return out.find(what); };
  EXPECT_NE(at("rtdsn (DINRTDSN) = 'NEST.MASTER'\none=0"), std::string::npos) << out;
  EXPECT_NE(at("1: alloc fi(other) da('nest.master') shr\n  R15 0"), std::string::npos) << out;
  EXPECT_NE(at("file=0"), std::string::npos) << out;
  EXPECT_NE(at("S99ERROR X'0438'"), std::string::npos) << out;
  EXPECT_NE(at("standalone=4"), std::string::npos) << out;
  EXPECT_EQ(at("delete=0"), std::string::npos) << out;  // refused: the step holds it
  EXPECT_NE(at("dump=2"), std::string::npos) << out;
  EXPECT_NE(at("MADE     NEST.MADE"), std::string::npos) << out;
  EXPECT_NE(at("OTHER    NEST.MASTER"), std::string::npos) << out;
  EXPECT_NE(at("3 DDs allocated in this job step"), std::string::npos) << out;
  EXPECT_NE(svc99({"listcat", "NEST"}).out.find("NEST.MADE"), std::string::npos);
}

TEST_P(Operator, AHostFailureShowsItsCauseAfterS99info) {
  allocate_new("PAY.LOST");
  fs::remove(data() / "PAY.LOST");
  const std::string cause =
      "the catalogued data set PAY.LOST has no file " + fs::absolute(data()).lexically_normal().string() + "/PAY.LOST";
  Ran text = svc99({"alloc fi(x) da('PAY.LOST') shr"});
  EXPECT_NE(text.out.find("S99INFO X'4E24'\n    cause: " + cause + "\n"), std::string::npos) << text.out;
  Ran j = svc99({"--json", "alloc fi(x) da('PAY.LOST') shr"});
  EXPECT_EQ(json::parse(j.out)[0]["cause"], cause);
  Ran fine = svc99({"--json", "alloc fi(x) dummy"});
  EXPECT_TRUE(json::parse(fine.out)[0]["cause"].is_null());
}

// SIGINT, SIGTERM and SIGHUP end a job step abnormally: the conditional dispositions apply,
// and without one the normal disposition, so a new data set catalogued stays catalogued and
// one with a conditional DELETE goes.
TEST_P(Operator, ASignalEndsTheJobStepWithItsConditionalDispositions) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Running r;
    start(r, {"run", "-"});
    r.send("alloc fi(a) da('SIG.GONE') new catalog tracks space(1,1) disp(new,catlg,delete)");
    r.send("alloc fi(b) da('SIG.KEPT') new catalog tracks space(1,1)");
    ASSERT_NE(r.until("R15 0"), "");
    ASSERT_NE(r.until("R15 0"), "");
    ASSERT_TRUE(fs::exists(data() / "SIG.GONE"));
    kill(r.pid, sig);
    EXPECT_EQ(r.finish(), 128 + sig);
    EXPECT_NE(r.error_text().find("the job step ended abnormally"), std::string::npos);
    EXPECT_FALSE(fs::exists(data() / "SIG.GONE")) << sig;
    EXPECT_TRUE(fs::exists(data() / "SIG.KEPT")) << sig;
    EXPECT_EQ(svc99({"listcat", "SIG."}).out.find("SIG.GONE"), std::string::npos);
    EXPECT_EQ(svc99({"delete", "'SIG.KEPT'"}).status, 0);
  }
}

// A password in --catalog is gone from the command's arguments (ps, /proc) once they are
// read; the job step still connects with it.
TEST_P(Operator, APasswordInTheCatalogSettingLeavesTheArguments) {
  if (GetParam() == Backend::sqlite) GTEST_SKIP() << "a catalog file has no password";
  catalog_extra_ = " password='Hunter2 Secret'";  // the private server trusts its socket
  Running r;
  start(r, {"run", "-"});
  r.send("alloc fi(a) dummy");
  ASSERT_NE(r.until("R15 0"), "");
  std::ifstream in("/proc/" + std::to_string(r.pid) + "/cmdline", std::ios::binary);
  const std::string cmdline(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(cmdline.find("Hunter2"), std::string::npos) << cmdline;
  EXPECT_NE(cmdline.find("password='**************'"), std::string::npos) << cmdline;
  EXPECT_EQ(r.finish(), 0);
}

// A signal that comes while a request is between two of its host service calls (held after
// the call that made the data set's file) ends the job step only once that request is done: the
// data set is made and catalogued, and its conditional disposition CATLG keeps it. The same
// for a request sent by a program run with exec, the signal reaching both as a Ctrl-C does.
TEST_P(Operator, ASignalEndsTheJobStepBetweenTwoRequests) {
  struct Case {
    int sig;
    bool by_program;
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}, {SIGTERM, true}};
  const std::string request = "alloc fi(h) da('HOLD.NEW') new catalog tracks space(1,1) disp(new,catlg,keep)";
  const fs::path mark = dir_ / "held";
  setenv("LD_PRELOAD", HOLD_REQUEST, 1);
  // In a sanitizer build the sanitizer's run time then no longer comes first.
  const char *asan = getenv("ASAN_OPTIONS");
  const std::string asan_before = asan ? asan : "";
  setenv("ASAN_OPTIONS", (asan_before + ":verify_asan_link_order=0").c_str(), 1);
  setenv("SVC99_HOLD_NAME", "HOLD.NEW", 1);
  setenv("SVC99_HOLD_MARK", mark.c_str(), 1);
  setenv("SVC99_HOLD_MS", "400", 1);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.by_program ? " to the command and its program" : ""));
    fs::remove(mark);
    Running r;
    start(r, {"run", "-"}, true);
    r.send(c.by_program ? "exec " SVC99_TEXT_CALLER " \"" + request + "\"" : request);
    for (int i = 0; i < 4000 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(mark));
    kill(c.by_program ? -r.pid : r.pid, c.sig);
    std::string drained;
    char buf[4096];
    while (fgets(buf, sizeof buf, r.out)) drained += buf;
    EXPECT_EQ(r.finish(), 128 + c.sig);
    const std::string err = r.error_text();
    EXPECT_NE(err.find("the job step ended abnormally"), std::string::npos) << err;
    EXPECT_EQ(err.find("did not end"), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(data() / "HOLD.NEW"));
    Ran l = svc99({"listcat", "HOLD."});
    EXPECT_NE(l.out.find("HOLD.NEW"), std::string::npos) << l.out << l.err;
    EXPECT_EQ(svc99({"verify"}).out, "the catalog and the data directory agree\n");
    EXPECT_EQ(svc99({"delete", "'HOLD.NEW'"}).status, 0);
  }
  // A request that does not end within the wait does not hold the end back: the step ends
  // without it, and says so.
  setenv("SVC99_HOLD_MS", "30000", 1);
  fs::remove(mark);
  Running r;
  start(r, {"run", "-"}, true);
  r.send(request);
  for (int i = 0; i < 4000 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(mark));
  const auto sent = std::chrono::steady_clock::now();
  kill(r.pid, SIGTERM);
  char buf[4096];
  while (fgets(buf, sizeof buf, r.out)) {
  }
  EXPECT_EQ(r.finish(), 128 + SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(20));
  const std::string err = r.error_text();
  EXPECT_NE(err.find("svc99: SIGTERM: the request in progress did not end within 5 seconds; the job step ends "
                     "without waiting for it\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("svc99: SIGTERM: the job step ended abnormally; the host did not come back"), std::string::npos)
      << err;
  for (const char *v : {"LD_PRELOAD", "SVC99_HOLD_NAME", "SVC99_HOLD_MARK", "SVC99_HOLD_MS"}) unsetenv(v);
  if (asan)
    setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
}

// The rows of the catalog's journal of data sets in flight.
long Operator::journal_rows() const {
  if (on_->schema()) {
    const std::vector<std::string> n = on_->schema()->column("SELECT count(*) FROM svc99_journal");
    return n.size() == 1 && n[0].find_first_not_of("0123456789") == std::string::npos ? std::stol(n[0]) : -1;
  }
  sqlite3 *db = nullptr;
  sqlite3_stmt *st = nullptr;
  long n = -1;
  if (sqlite3_open_v2(on_->setting().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM journal", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// The ENQs held by any job step, or left behind by one: on SQLite every lock file but the
// serialization's (a dead job step's identity file too).
std::vector<std::string> Operator::locks_left() const {
  if (on_->schema()) return on_->enqueued(data().string());
  std::vector<std::string> locks;
  for (const auto &e : fs::directory_iterator(data() / ".enq"))
    if (e.path().filename() != ".serialize") locks.push_back(e.path().filename().string());
  return locks;
}

// Job steps ended by SIGINT, SIGTERM or SIGKILL at random moments of their allocations and
// frees: after the next job step's recovery every catalogued data set has its file, no file
// is without its entry, and no lock is left.
TEST_P(Operator, JobStepsEndedAtRandomMomentsLeaveNothingBehindAfterRecovery) {
  std::mt19937 rng(1234);
  const char *names[] = {"KILL.A", "KILL.B", "KILL.C", "KILL.D"};
  const int signals[] = {SIGINT, SIGTERM, SIGKILL};
  for (int round = 0; round < 6; ++round) {
    std::vector<std::unique_ptr<Running>> steps;
    for (int k = 0; k < 3; ++k) {
      const fs::path job = dir_ / ("kill" + std::to_string(k) + ".job");
      std::ofstream j(job);
      for (int line = 0; line < 400; ++line) {
        const std::string dd = std::string("D").append(std::to_string(rng() % 3)), name = names[rng() % 4];
        switch (rng() % 5) {
          case 0: j << "alloc fi(" << dd << ") da('" << name << "') new catalog tracks space(1,1)\n"; break;
          case 1: j << "alloc fi(" << dd << ") da('" << name << "') shr\n"; break;
          case 2: j << "alloc fi(" << dd << ") da('" << name << "') old\n"; break;
          case 3: j << "free fi(" << dd << ") delete\n"; break;
          default: j << "free fi(" << dd << ")\n"; break;
        }
      }
      j.close();
      steps.push_back(std::make_unique<Running>());
      start(*steps.back(), {"run", job.string()});
    }
    for (auto &r : steps) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
      kill(r->pid, signals[rng() % 3]);
      std::string drained;
      char buf[4096];
      while (fgets(buf, sizeof buf, r->out)) drained += buf;
      const int status = r->finish();
      EXPECT_TRUE(status == 0 || status == 12 || status == 4 || status >= 128) << status;
    }
    // verify only reads: the next job step recovers, then verify finds nothing left to do.
    EXPECT_EQ(svc99({"alloc fi(x) dummy"}).status, 0) << "round " << round;
    Ran v = svc99({"verify"});
    EXPECT_EQ(v.status, 0) << "round " << round << ":\n" << v.out << v.err;
    EXPECT_EQ(v.out.find("recovery: would"), std::string::npos) << "round " << round << ":\n" << v.out;
    EXPECT_EQ(locks_left(), std::vector<std::string>{}) << "round " << round;
    EXPECT_EQ(journal_rows(), 0) << "round " << round;  // every dead job step's data sets dealt with
  }
}

// At a terminal: types a line, cancels it with Ctrl-C, cancels the empty line at the new
// prompt, then types a line that runs. `preload` is loaded into the command when given.
void Operator::cancel_at_the_prompt(const char *preload) {
  std::vector<std::string> all = args({});
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", dir_.c_str(), 1);
    if (preload) {
      setenv("LD_PRELOAD", preload, 1);
      // In a sanitizer build the sanitizer's run time then no longer comes first.
      const char *asan = getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
    }
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  // Each wait is bounded by time, not by how many reads it took: under load the line
  // editor's output comes in more and smaller pieces.
  auto wait_for = [&](const std::string &want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < until) {
      char buf[1024];
      fd_set fds;
      FD_ZERO(&fds);
      FD_SET(master, &fds);
      timeval tv{0, 20000};
      if (select(master + 1, &fds, nullptr, nullptr, &tv) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
      }
    }
    return seen.find(want) != std::string::npos;
  };
  auto type = [&](const std::string &s) { ASSERT_EQ(write(master, s.data(), s.size()), ssize_t(s.size())); };
  // A person types once the line editor has the terminal (out of canonical mode); bytes
  // sent before that are the terminal driver's, and its Ctrl-C only flushes them.
  auto editing = [&] {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
      termios t{};
      if (tcgetattr(master, &t) == 0 && !(t.c_lflag & ICANON)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(wait_for("svc99> "));
  ASSERT_TRUE(editing());
  type("alloc fi(a) da('TTY.CANCELLED') new catalog tracks");
  ASSERT_TRUE(wait_for("tracks"));
  type("\x03");  // Ctrl-C
  seen.clear();
  ASSERT_TRUE(wait_for("svc99> ")) << seen;
  ASSERT_TRUE(editing());
  type("\x03");  // on the empty line, as soon as the prompt shows
  seen.clear();
  ASSERT_TRUE(wait_for("svc99> ")) << seen;
  ASSERT_TRUE(editing());
  type("alloc fi(b) da('TTY.NEW') new catalog tracks space(1,1)\r");
  ASSERT_TRUE(wait_for("R15 0"));
  type("quit\r");
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
  EXPECT_FALSE(fs::exists(data() / "TTY.CANCELLED"));
  EXPECT_TRUE(fs::exists(data() / "TTY.NEW"));  // the normal end: CATLG
}

TEST_P(Operator, CtrlCAtThePromptCancelsTheLineAndTheJobStepGoesOn) { cancel_at_the_prompt(nullptr); }

// The same with every wait for a key held back first, so each Ctrl-C comes while the line
// editor draws the prompt or echoes the last key, between two terminal reads.
TEST_P(Operator, CtrlCBetweenTheLineEditorsTerminalReadsCancelsTheLineToo) { cancel_at_the_prompt(SLOW_TERMINAL); }

// A program run at the prompt has the terminal as a shell's job has it: it reads what is
// typed, and a Ctrl-C ends the program, not the job step.
TEST_P(Operator, AProgramAtThePromptHasTheTerminal) {
  std::vector<std::string> all = args({});
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("HOME", dir_.c_str(), 1);
    // As a terminal's session starts it, whatever the test run's own signals.
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) signal(sig, SIG_DFL);
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string seen;
  auto wait_for = [&](const std::string &want) {
    for (int i = 0; i < 1000 && seen.find(want) == std::string::npos; ++i) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[1024];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
      }
    }
    return seen.find(want) != std::string::npos;
  };
  auto type = [&](const std::string &text) {
    ASSERT_EQ(write(master, text.data(), text.size()), ssize_t(text.size()));
  };
  ASSERT_TRUE(wait_for("svc99> "));
  // What the programs print differs from what is typed, which the terminal echoes.
  type("exec sh -c 'echo reading-$((6*7)); read x; echo got-$x'\r");
  ASSERT_TRUE(wait_for("reading-42")) << seen;
  type("hello\r");
  ASSERT_TRUE(wait_for("got-hello")) << seen;
  ASSERT_TRUE(wait_for("exit status 0")) << seen;
  seen.clear();
  // The program says it is ready once its handler of the interrupt is in place.
  type("exec sh -c 'trap \"exit 7\" INT; echo sleeping-$((6*7)); while :; do sleep 1; done'\r");
  ASSERT_TRUE(wait_for("sleeping-42")) << seen;
  type("\x03");  // Ctrl-C
  ASSERT_TRUE(wait_for("exit status 7")) << seen;
  ASSERT_TRUE(wait_for("svc99> ")) << seen;
  type("quit\r");
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(st)) << st;  // the job step went on to its normal end
}

// A program that writes into an OLD data set does not outlive its job step's hold on it,
// whether the command is ended by a signal or killed outright: by the time another job step
// gets the data set, the program and everything in its process group are gone.
TEST_P(Operator, AProgramNeverOutlivesItsJobStepsHold) {
  ASSERT_EQ(svc99({"alloc fi(o) da('PROG.OLD') new catalog tracks space(1,1)"}).status, 0);
  for (int sig : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path mark = dir_ / "started";
    fs::remove(mark);
    Running r;
    start(r, {"run", "-"});
    r.send("alloc fi(o) da('PROG.OLD') old");
    r.send("exec sh -c 'echo $$ >" + mark.string() + ".tmp && mv " + mark.string() + ".tmp " + mark.string() +
           "; while :; do echo A >>\"$DD_O\"; sleep 0.05; done'");
    for (int i = 0; i < 4000 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(mark));
    pid_t group = 0;
    std::ifstream(mark) >> group;
    ASSERT_GT(group, 0);
    ASSERT_EQ(kill(-group, 0), 0);  // the program leads a process group of its own
    kill(r.pid, sig);
    EXPECT_EQ(r.finish(), 128 + sig);
    // The other job step is refused while the program may still write; once it gets the
    // data set, nothing of the program is left.
    Ran other{};
    for (int i = 0; i < 400; ++i) {
      other = svc99({"alloc fi(b) da('PROG.OLD') old"});
      if (other.status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(other.status, 0) << other.out << other.err;
    errno = 0;
    EXPECT_EQ(kill(-group, 0), -1);
    EXPECT_EQ(errno, ESRCH);
  }
}

// The same for a data set the program takes through its own request after it started: the
// job step's hold on it outlives a command killed outright for as long as the program
// lives (here one that ignores SIGTERM, so it lives through the grace).
TEST_P(Operator, AnEnqTheProgramTookItselfOutlivesAKilledCommandWhileTheProgramLives) {
  ASSERT_EQ(svc99({"alloc fi(o) da('PROG.OWN') new catalog tracks space(1,1)"}).status, 0);
  const fs::path mark = dir_ / "started", script = dir_ / "own.sh";
  std::ofstream(script) << "'" SVC99_TEXT_CALLER "' \"alloc fi(p) da('PROG.OWN') old\" >/dev/null || exit 9\n"
                        << "trap '' TERM\n"
                        << "echo $$ >" << mark.string() << ".tmp && mv " << mark.string() << ".tmp " << mark.string()
                        << "\nwhile :; do sleep 0.05; done\n";
  Running r;
  start(r, {"run", "-"});
  r.send("exec sh " + script.string());
  for (int i = 0; i < 4000 && !fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(mark));
  pid_t group = 0;
  std::ifstream(mark) >> group;
  ASSERT_GT(group, 0);
  kill(r.pid, SIGKILL);
  EXPECT_EQ(r.finish(), 128 + SIGKILL);
  Ran refused = svc99({"alloc fi(b) da('PROG.OWN') old"});
  EXPECT_NE(refused.out.find("S99ERROR X'0210'"), std::string::npos) << refused.out << refused.err;
  EXPECT_EQ(kill(-group, 0), 0);  // it was refused while the program lived
  kill(-group, SIGKILL);
  Ran other{};
  for (int i = 0; i < 400; ++i) {
    other = svc99({"alloc fi(b) da('PROG.OWN') old"});
    if (other.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(other.status, 0) << other.out << other.err;
  EXPECT_EQ(locks_left(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Each, Operator, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

}  // namespace
