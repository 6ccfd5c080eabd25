#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader.h"

namespace svc99::jobs {
namespace {

ReadOptions options() {
  ReadOptions o;
  o.owner = "USER1";
  o.start = 1767225600 + 3 * 86400 + 45296;  // 2026-01-04 12:34:56 UTC
  o.symbols["GIVEN"] = "G1";
  return o;
}

std::string errors_of(const Reading &r) {
  std::string out;
  for (const Diagnostic &d : r.errors) out += format(d) + "\n";
  return out;
}

std::string rtrim(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

const std::string head =
    "//J1 JOB 1\n"
    "// SET EARLY=E1\n"
    "// EXPORT SYMLIST=(HLQ,LONG,SHORT,REF,EARLY,NOVALUE)\n"
    "// SET HLQ=PROD,LONG=ABCDEFGHIJKL,SHORT=A,REF='&HLQ',HIDDEN=SECRET\n"
    "//S1 EXEC PGM=P1\n";

// The record the program reads for one line of in-stream data under SYMBOLS=mode.
std::string record_of(const std::string &mode, const std::string &line) {
  const Reading r = read_job(head + "//SYSIN DD *,SYMBOLS=" + mode + "\n" + line + "\n/*\n", options());
  EXPECT_TRUE(r.ok()) << errors_of(r);
  if (r.job.steps.empty() || r.job.steps[0].dds.empty() || r.job.steps[0].dds[0].data.empty()) return "(none)";
  const std::string &rec = r.job.steps[0].dds[0].data[0];
  EXPECT_EQ(rec.size(), 80u) << line;
  return rtrim(rec);
}

TEST(InStreamSymbols, RecordsAreSubstitutedByTheBlankRules) {
  struct Case {
    const char *what, *mode;
    std::string line, want;
  };
  const std::string tail70 = std::string(70, 'X');
  const std::vector<Case> cases = {
      {"exported, period dropped", "JCLONLY", "COPY &HLQ..DATA  TO X", "COPY PROD.DATA   TO X"},
      {"not exported", "JCLONLY", "K=&HIDDEN", "K=&HIDDEN"},
      {"set before its EXPORT", "JCLONLY", "K=&EARLY", "K=&EARLY"},
      {"exported, never set after", "JCLONLY", "K=&NOVALUE", "K=&NOVALUE"},
      {"given from outside the job", "JCLONLY", "K=&GIVEN", "K=G1"},
      {"SYSUID always", "JCLONLY", "OWNER=&SYSUID.", "OWNER=USER1"},
      {"system symbol without EXECSYS", "JCLONLY", "D=&LYYMMDD", "D=&LYYMMDD"},
      {"system symbol, EXECSYS", "EXECSYS", "D=&LYYMMDD T=&HHMMSS", "D=260104   T=123456"},
      {"system symbol, CNVTSYS, in a list", "(CNVTSYS,SYMLOG)", "D=&YR4", "D=2026"},
      {"shorter: later fields keep their columns", "JCLONLY", "&SHORT,X  NEXT", "A,X       NEXT"},
      {"longer: takes blanks, keeps one", "JCLONLY", "&LONG   NEXT", "ABCDEFGHIJKL NEXT"},
      {"longer: a wide gap keeps the column", "JCLONLY", "&LONG" + std::string(14, ' ') + "NEXT",
       "ABCDEFGHIJKL" + std::string(7, ' ') + "NEXT"},
      {"longer: no blanks, the rest moves and is cut at 80", "JCLONLY", "&LONG." + std::string(74, 'Y'),
       "ABCDEFGHIJKL" + std::string(68, 'Y')},
      {"longer in the middle of a full record", "JCLONLY", "&LONG " + tail70, "ABCDEFGHIJKL " + tail70.substr(0, 67)},
      {"two in one word", "JCLONLY", "&HLQ..&SHORT..X  END", "PROD.A.X" + std::string(9, ' ') + "END"},
      {"undefined stays", "EXECSYS", "&NOSUCH. &X", "&NOSUCH. &X"},
      {"&& stays", "JCLONLY", "DSN=&&HLQ", "DSN=&&HLQ"},
      {"lower case is no symbol", "JCLONLY", "&hlq &Hlq", "&hlq &Hlq"},
      {"name longer than 8", "JCLONLY", "&HLQABCDEF", "&HLQABCDEF"},
      {"a value is not scanned again", "JCLONLY", "R=&REF", "R=&HLQ"},
  };
  for (const Case &c : cases) EXPECT_EQ(record_of(c.mode, c.line), c.want) << c.what;
}

TEST(InStreamSymbols, EachDdSeesTheExportedValuesWhereItStands) {
  const Reading r = read_job(
      "//J1 JOB 1\n"
      "// EXPORT SYMLIST=A\n"
      "// SET A=ONE,B=X\n"
      "//S1 EXEC PGM=P1\n"
      "//IN DD DATA,SYMBOLS=JCLONLY\n"
      "&A &B\n"
      "/*\n"
      "//PLAIN DD *\n"
      "&A &SYSUID\n"
      "// SET A=TWO\n"
      "//MORE EXPORT SYMLIST=*\n"
      "// SET B=LATER\n"
      "//S2 EXEC PGM=P1\n"
      "//IN DD *,SYMBOLS=JCLONLY\n"
      "&A &B\n",
      options());
  ASSERT_TRUE(r.ok()) << errors_of(r);
  ASSERT_EQ(r.job.steps.size(), 2u);
  EXPECT_EQ(rtrim(r.job.steps[0].dds[0].data[0]), "ONE &B");
  EXPECT_EQ(r.job.steps[0].dds[0].symbols, "JCLONLY");
  EXPECT_EQ(rtrim(r.job.steps[0].dds[1].data[0]), "&A &SYSUID");  // no SYMBOLS=: as written
  EXPECT_EQ(rtrim(r.job.steps[1].dds[0].data[0]), "TWO LATER");
}

TEST(InStreamSymbols, ProcedureDataIsSubstitutedWhereTheStepStands) {
  const Reading r = read_job(
      "//J1 JOB 1\n"
      "//P PROC\n"
      "//PS EXEC PGM=P1\n"
      "//IN DD *,SYMBOLS=JCLONLY\n"
      "V=&V\n"
      "// PEND\n"
      "// EXPORT SYMLIST=V\n"
      "// SET V=FROMJOB\n"
      "//S1 EXEC P\n",
      options());
  ASSERT_TRUE(r.ok()) << errors_of(r);
  ASSERT_EQ(r.job.steps.size(), 1u);
  EXPECT_EQ(rtrim(r.job.steps[0].dds[0].data[0]), "V=FROMJOB");
}

TEST(InStreamSymbols, FaultsNameTheirLineAndColumn) {
  struct Case {
    const char *what;
    std::string jcl;
    const char *id;
    std::size_t line, column;
  };
  const std::string job = "//J1 JOB 1\n//S1 EXEC PGM=P1\n";
  const std::vector<Case> cases = {
      {"EXPORT without SYMLIST", job + "// EXPORT\n", "JCL0027", 3, 4},
      {"EXPORT of a bad name", job + "// EXPORT SYMLIST=(A,9B)\n", "JCL0026", 3, 22},
      {"EXPORT of a quoted name", job + "// EXPORT SYMLIST='A'\n", "JCL0026", 3, 19},
      {"EXPORT of nothing", job + "// EXPORT SYMLIST=()\n", "JCL0026", 3, 20},
      {"EXPORT, another keyword", job + "// EXPORT NAMES=A\n", "JCL0024", 3, 11},
      {"EXPORT, positional", job + "// EXPORT A\n", "JCL0028", 3, 11},
      {"EXPORT, SYMLIST twice", job + "// EXPORT SYMLIST=A,SYMLIST=B\n", "JCL0025", 3, 21},
      {"EXPORT before JOB", "// EXPORT SYMLIST=A\n//J1 JOB 1\n//S1 EXEC PGM=P1\n", "JCL0020", 1, 4},
      {"SYMBOLS, not in-stream", job + "//D1 DD DSN=A.B,DISP=SHR,SYMBOLS=JCLONLY\n", "JCL0065", 3, 6},
      {"SYMBOLS on SYSOUT", job + "//D1 DD SYSOUT=*,SYMBOLS=EXECSYS\n", "JCL0065", 3, 6},
      {"SYMBOLS, unknown mode", job + "//D1 DD *,SYMBOLS=ALL\n", "JCL0026", 3, 19},
      {"SYMBOLS, bad logging DD", job + "//D1 DD *,SYMBOLS=(JCLONLY,9LOG)\n", "JCL0026", 3, 19},
      {"SYMBOLS, three members", job + "//D1 DD *,SYMBOLS=(JCLONLY,LOG,X)\n", "JCL0026", 3, 19},
  };
  for (const Case &c : cases) {
    const Reading r = read_job(c.jcl, options());
    ASSERT_FALSE(r.errors.empty()) << c.what;
    EXPECT_EQ(r.errors[0].id, c.id) << c.what << "\n" << errors_of(r);
    EXPECT_EQ(r.errors[0].at.line, c.line) << c.what;
    EXPECT_EQ(r.errors[0].at.column, c.column) << c.what << "\n" << errors_of(r);
  }
}

}  // namespace
}  // namespace svc99::jobs
