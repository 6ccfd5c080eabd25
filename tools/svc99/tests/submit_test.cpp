// svc99 submit run as a user runs it: a job checked and listed with --scan, its faults with
// their lines and columns, the owner and symbols it is given.
#include "submit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path &p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Submit : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/svc99-submit-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  Ran submit(const std::string &jcl, const std::string &options, const std::string &environment = "") {
    std::ofstream(dir_ / "job.jcl") << jcl;
    const std::string command = environment + " " + std::string(SVC99_COMMAND) + " --catalog " +
                                (dir_ / "cat.db").string() + " --data-dir " + (dir_ / "data").string() + " submit " +
                                options + " " + (dir_ / "job.jcl").string() + " >" + (dir_ / "out").string() + " 2>" +
                                (dir_ / "err").string();
    const int st = std::system(command.c_str());
    return Ran{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(dir_ / "out"), slurp(dir_ / "err")};
  }

  fs::path dir_;
};

const std::string job =
    "//MYJOB    JOB 1,NOTIFY=&SYSUID,MSGCLASS=H\n"
    "//STEP1    EXEC PGM=PROG1,PARM='&ENV'\n"
    "//IN       DD DSN=&SYSUID..DATA,DISP=SHR\n"
    "//OUT      DD SYSOUT=*\n";

TEST_F(Submit, ScanListsTheJobAsExpandedAndRunsNothing) {
  const Ran r = submit(job, "--scan --owner user1 --set ENV=TEST");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("     3  //IN       DD DSN=&SYSUID..DATA,DISP=SHR\n"
                       "     =  //IN       DD DSN=USER1.DATA,DISP=SHR\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("PARM='TEST'"), std::string::npos);
  EXPECT_NE(r.out.find("alloc DALDDNAM(IN) DALDSNAM('USER1.DATA') DALSTATS(SHR)"), std::string::npos);
  EXPECT_NE(r.out.find("alloc DALDDNAM(OUT) DALSYSOU(H)"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "data"));  // no job step was set up
}

TEST_F(Submit, TyprunScanOnTheJobStatementScansToo) {
  const Ran r = submit("//J1 JOB 1,TYPRUN=SCAN\n//S1 EXEC PGM=IEFBR14\n", "--owner U1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("checked, nothing run"), std::string::npos);
}

TEST_F(Submit, FaultsNameTheirLinesAndNothingRuns) {
  const Ran r =
      submit(job + "//BAD      DD DSN=A.B,DISP=(SHR,KEPT)\n//NUL      DD DUMMY,UNIT=&NOPE\n", "--scan --owner U1");
  EXPECT_EQ(r.status, 242);
  // KEPT is no disposition, and &NOPE has no value (&ENV, in apostrophes in PARM, is left as it is).
  EXPECT_NE(r.err.find("line 5 column 33: JCL0026"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 6 column 26: JCL0013"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 errors in the JCL: nothing run"), std::string::npos);
}

TEST_F(Submit, JsonIsOneRecordForTheJob) {
  const Ran r = submit(job, "--scan --json --owner U1 --set ENV=X");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["command"], "submit");
  EXPECT_EQ(doc[0]["job"], "MYJOB");
  EXPECT_EQ(doc[0]["steps"][0]["dds"][0]["request"], "alloc DALDDNAM(IN) DALDSNAM('U1.DATA') DALSTATS(SHR)");
}

TEST_F(Submit, ProceduresComeFromJcllibAndTheProcedureLibraries) {
  // A member of a partitioned data set in the data directory, as 80-byte records.
  fs::create_directories(dir_ / "data" / "USER1.PROCS");
  std::string member;
  for (std::string card : {"//MYPROC PROC OUT=*", "//ONE EXEC PGM=MINE", "//LIST DD SYSOUT=&OUT"}) {
    card.resize(80, ' ');
    member += card;
  }
  std::ofstream(dir_ / "data" / "USER1.PROCS" / "MYPROC") << member;
  const std::string course =
      "//MYJOB    JOB 1,NOTIFY=&SYSUID\n"
      "// JCLLIB ORDER=(USER1.PROCS)\n"
      "//COBRUN  EXEC IGYWCL\n"
      "//COBOL.SYSIN  DD DSN=&SYSUID..CBL(PROG1),DISP=SHR\n"
      "//LKED.SYSLMOD DD DSN=&SYSUID..LOAD(PROG1),DISP=SHR\n"
      "// IF RC = 0 THEN\n"
      "//RUN     EXEC MYPROC,OUT=B\n"
      "// ENDIF\n";
  const std::string proclib = "SVC99_PROCLIB=" + std::string(EXAMPLES) + "/jcl/proclib";
  const Ran r = submit(course, "--scan --owner user1", proclib);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("XXCOBOL    EXEC PGM=IGYCRCTL,REGION=0M\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("X/SYSLMOD  DD  DSNAME=&PGMLIB(&GOPGM),\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("XXMYPROC PROC OUT=*\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("step COBRUN.LKED (line 3, procedure IGYWCL line 29): PGM=IEWBLINK\n"), std::string::npos);
  EXPECT_NE(r.out.find("SYSLMOD (line 3): alloc DALDDNAM(SYSLMOD) DALDSNAM('USER1.LOAD') DALMEMBR(PROG1)"),
            std::string::npos);
  EXPECT_NE(r.out.find("step RUN.ONE (line 7, procedure MYPROC line 2): PGM=MINE\n"
                       "  LIST (line 7): alloc DALDDNAM(LIST) DALSYSOU(B)\n"),
            std::string::npos)
      << r.out;

  // No procedure library: the call is a fault; a JCLLIB library that is not there is named.
  const Ran none = submit(course, "--scan --owner user1", "SVC99_PROCLIB=");
  EXPECT_EQ(none.status, 242);
  EXPECT_NE(none.err.find("line 3 column 16: JCL0039 the procedure IGYWCL is not found"), std::string::npos)
      << none.err;
  fs::remove_all(dir_ / "data" / "USER1.PROCS");
  const Ran gone = submit(course, "--scan --owner user1", proclib);
  EXPECT_NE(gone.err.find("line 3 column 16: JCL0055 the library USER1.PROCS cannot be read"), std::string::npos)
      << gone.err;
  EXPECT_NE(gone.err.find("2 errors in the JCL"), std::string::npos) << gone.err;  // and MYPROC is not found
}

TEST_F(Submit, OwnerAndSymbolsAreChecked) {
  for (const char *options : {"--scan --owner john-doe", "--scan --owner TOOLONGID", "--scan --owner 9ABC",
                              "--scan --owner U1 --set SYSUID=X", "--scan --owner U1 --set 1X=2"}) {
    SCOPED_TRACE(options);
    const Ran r = submit(job, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.err.empty());
  }
  std::string owner, error;
  EXPECT_TRUE(svc99::cli::default_owner("user1", owner, error));
  EXPECT_EQ(owner, "USER1");
  for (const char *login : {"john-doe", "first.last", "averylongname", "1abc", ""}) {
    SCOPED_TRACE(login);
    EXPECT_FALSE(svc99::cli::default_owner(login, owner, error));
    EXPECT_NE(error.find("--owner"), std::string::npos);
  }
}

}  // namespace
