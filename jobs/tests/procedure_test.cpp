// Procedures as the reader expands them: JCL in, the job's steps and DDs (or the faults, each
// with its line and column) out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "reader.h"

namespace svc99::jobs {
namespace {

const char *disp_word(Disposition d) {
  static const char *words[] = {"", "DELETE", "KEEP", "PASS", "CATLG", "UNCATLG"};
  return words[static_cast<int>(d)];
}

// One line per step and per DD, with the fields overrides and symbols change.
std::string describe(const Job &job) {
  static const char *statuses[] = {"", "NEW", "OLD", "SHR", "MOD"};
  std::string out;
  for (const Step &st : job.steps) {
    out += st.name + (st.procstep.empty() ? "" : "." + st.procstep) + " ";
    out += st.program.empty()
               ? "PGM=*." + st.program_ref.step + "." + st.program_ref.procstep + "." + st.program_ref.ddname
               : "PGM=" + st.program;
    if (st.parm) out += " PARM=" + *st.parm;
    for (const CondTest &t : st.cond.tests)
      out += " COND=" + std::to_string(t.code) + ":" + t.step + (t.procstep.empty() ? "" : "." + t.procstep);
    if (st.time.given) out += " TIME=" + std::to_string(st.time.seconds);
    out += "\n";
    for (const Dd &d : st.dds) {
      out += "  " + (d.name.empty() ? std::string("+") : d.name);
      switch (d.kind) {
        case DdKind::dummy: out += " DUMMY"; break;
        case DdKind::sysout: out += std::string(" SYSOUT=") + d.sysout.output_class; break;
        case DdKind::instream: out += " *" + std::to_string(d.data.size()); break;
        case DdKind::deferred: out += " DDNAME=" + d.deferred_ddname; break;
        case DdKind::dataset: break;
      }
      if (!d.dsname.empty()) out += " " + d.dsname + (d.member.empty() ? "" : "(" + d.member + ")");
      if (d.dsname_ref.given())
        out += " *." + d.dsname_ref.step + "." + d.dsname_ref.procstep + "." + d.dsname_ref.ddname;
      if (d.disp.status != Status::none) out += std::string(" ") + statuses[static_cast<int>(d.disp.status)];
      if (d.disp.normal != Disposition::none) out += std::string(",") + disp_word(d.disp.normal);
      if (!d.unit.empty()) out += " UNIT=" + d.unit;
      if (d.space) out += " SPACE";
      if (!d.dcb.recfm.empty()) out += " RECFM=" + d.dcb.recfm;
      if (d.dcb.lrecl) out += " LRECL=" + std::to_string(*d.dcb.lrecl);
      if (d.dcb.blksize) out += " BLKSIZE=" + std::to_string(*d.dcb.blksize);
      out += "\n";
    }
  }
  return out;
}

std::string errors_of(const Reading &r) {
  std::string out;
  for (const Diagnostic &d : r.errors) out += format(d) + "\n";
  return out;
}

// Libraries of the JCLLIB statement: library name -> member -> text.
using Libraries = std::map<std::string, std::map<std::string, std::string>>;

ReadOptions options(const Libraries *libraries = nullptr, std::vector<std::string> dirs = {}) {
  ReadOptions o;
  o.owner = "USER1";
  o.start = 1767225600;
  o.procedure_libraries = std::move(dirs);
  if (libraries)
    o.library_member = [libraries](const std::string &lib, const std::string &member,
                                   std::string &fault) -> std::optional<std::string> {
      auto l = libraries->find(lib);
      if (l == libraries->end()) {
        fault = "not catalogued";
        return std::nullopt;
      }
      auto m = l->second.find(member);
      if (m == l->second.end()) return std::nullopt;
      return m->second;
    };
  return o;
}

// An in-stream procedure of two steps that most cases call.
const std::string two_steps =
    "//J1 JOB 1\n"
    "//P PROC HLQ=SYS1,OUT=A,UNITX=\n"
    "//C EXEC PGM=COMPILE,PARM='X,Y',TIME=(,30)\n"
    "//SYSIN DD DUMMY,DSN=&HLQ..SRC(M1),DISP=SHR\n"
    "//SYSLIN DD DSN=&&OBJ,DISP=(MOD,PASS),UNIT=SYSDA&UNITX,\n"
    "//   SPACE=(TRK,(1,1)),DCB=(RECFM=FB,LRECL=80,BLKSIZE=3200)\n"
    "//SYSPRINT DD SYSOUT=&OUT\n"
    "//L EXEC PGM=LINK,COND=(4,LT,C),PARM=MAP\n"
    "//SYSLIN DD DSN=&&OBJ,DISP=(OLD,DELETE)\n"
    "//       DD DDNAME=SYSIN\n"
    "//SYSLMOD DD DSN=&HLQ..LOAD(GO),DISP=SHR\n"
    "// PEND\n";

// Procedures three deep: A calls B, B calls C; each overrides and adds to the steps of the
// procedure it calls, one level down, as the platform allows.
const std::string nested =
    "//J1 JOB 1\n"
    "//C PROC\n"
    "//CS1 EXEC PGM=CCC\n"
    "//CS1DD1 DD DSN=A.B.C,DISP=SHR\n"
    "//CS1DD2 DD SYSOUT=A\n"
    "// PEND\n"
    "//B PROC\n"
    "//BS1 EXEC PROC=C\n"
    "//CS1.CS1DD1 DD DSN=X.Y.Z\n"
    "//CS1.CS1DD3 DD SYSOUT=A\n"
    "//BS2 EXEC PGM=BBB\n"
    "//BS2DD1 DD DSN=E,DISP=SHR\n"
    "// PEND\n"
    "//A PROC\n"
    "//AS1 EXEC PROC=B\n"
    "//BS2.BS2DD2 DD DSN=G,DISP=SHR\n"
    "//AS2 EXEC PGM=AAA\n"
    "//AS2DD1 DD DSN=E,DISP=SHR\n"
    "// PEND\n";

struct ExpandCase {
  const char *what;
  std::string jcl;
  std::string expected;  // describe() of the job
};

TEST(Procedures, ExpandWithSymbolsAndOverrides) {
  const std::vector<ExpandCase> cases = {
      {"defaults, and a period ending a symbol", two_steps + "//S1 EXEC P\n",
       "S1.C PGM=COMPILE PARM=X,Y TIME=30\n"
       "  SYSIN DUMMY SYS1.SRC(M1) SHR\n"
       "  SYSLIN &&OBJ MOD,PASS UNIT=SYSDA SPACE RECFM=FB LRECL=80 BLKSIZE=3200\n"
       "  SYSPRINT SYSOUT=A\n"
       "S1.L PGM=LINK PARM=MAP COND=4:S1.C\n"
       "  SYSLIN &&OBJ OLD,DELETE\n"
       "  + DDNAME=SYSIN\n"
       "  SYSLMOD SYS1.LOAD(GO) SHR\n"},
      {"EXEC values win over defaults; SET symbols reach the procedure",
       two_steps + "// SET Q=USER1\n//S1 EXEC PROC=P,HLQ=&Q..TEST,OUT=X,UNITX=2\n",
       "S1.C PGM=COMPILE PARM=X,Y TIME=30\n"
       "  SYSIN DUMMY USER1.TEST.SRC(M1) SHR\n"
       "  SYSLIN &&OBJ MOD,PASS UNIT=SYSDA2 SPACE RECFM=FB LRECL=80 BLKSIZE=3200\n"
       "  SYSPRINT SYSOUT=X\n"
       "S1.L PGM=LINK PARM=MAP COND=4:S1.C\n"
       "  SYSLIN &&OBJ OLD,DELETE\n"
       "  + DDNAME=SYSIN\n"
       "  SYSLMOD USER1.TEST.LOAD(GO) SHR\n"},
      {"DD overrides: replaced, nullified, DSN ends DUMMY, SYSOUT ends DSN, DCB merged, additions last",
       two_steps + "//S1 EXEC P\n"
                   "//C.SYSLIN DD UNIT=,DISP=(NEW,PASS),DCB=(BLKSIZE=800,LRECL=)\n"
                   "//C.SYSIN DD DSN=USER1.MY.SRC(PROG1)\n"
                   "//C.SYSLIB DD DSN=USER1.COPY,DISP=SHR\n"
                   "//L.SYSLMOD DD SYSOUT=B\n"
                   "//SYSPRINT DD DUMMY\n",
       "S1.C PGM=COMPILE PARM=X,Y TIME=30\n"
       "  SYSIN USER1.MY.SRC(PROG1) SHR\n"
       "  SYSLIN &&OBJ NEW,PASS SPACE RECFM=FB BLKSIZE=800\n"
       "  SYSPRINT DUMMY\n"
       "  SYSLIB USER1.COPY SHR\n"
       "S1.L PGM=LINK PARM=MAP COND=4:S1.C\n"
       "  SYSLIN &&OBJ OLD,DELETE\n"
       "  + DDNAME=SYSIN\n"
       "  SYSLMOD SYSOUT=B\n"},
      {"in-stream data overrides a data set and fills the first step; concatenations override in turn",
       two_steps + "//S1 EXEC P\n"
                   "//SYSIN DD *\n"
                   "  CARD ONE\n"
                   "/*\n"
                   "//L.SYSLIN DD\n"
                   "//   DD DSN=USER1.OBJ,DISP=SHR\n"
                   "//   DD DSN=USER1.MORE,DISP=SHR\n",
       "S1.C PGM=COMPILE PARM=X,Y TIME=30\n"
       "  SYSIN *1\n"
       "  SYSLIN &&OBJ MOD,PASS UNIT=SYSDA SPACE RECFM=FB LRECL=80 BLKSIZE=3200\n"
       "  SYSPRINT SYSOUT=A\n"
       "S1.L PGM=LINK PARM=MAP COND=4:S1.C\n"
       "  SYSLIN &&OBJ OLD,DELETE\n"
       "  + USER1.OBJ SHR\n"
       "  + USER1.MORE SHR\n"
       "  SYSLMOD SYS1.LOAD(GO) SHR\n"},
      {"EXEC parameters: PARM alone is the first step's, COND alone every step's, .procstep one step's",
       two_steps + "//S1 EXEC P,PARM=LIST,COND=(8,LT),TIME.L=2,PARM.L=,COND.C=\n",
       "S1.C PGM=COMPILE PARM=LIST TIME=30\n"
       "  SYSIN DUMMY SYS1.SRC(M1) SHR\n"
       "  SYSLIN &&OBJ MOD,PASS UNIT=SYSDA SPACE RECFM=FB LRECL=80 BLKSIZE=3200\n"
       "  SYSPRINT SYSOUT=A\n"
       "S1.L PGM=LINK COND=8: TIME=120\n"
       "  SYSLIN &&OBJ OLD,DELETE\n"
       "  + DDNAME=SYSIN\n"
       "  SYSLMOD SYS1.LOAD(GO) SHR\n"},
      {"nested: the job's step name and the innermost step's; references inside a procedure are its own",
       "//J1 JOB 1\n"
       "//INNER PROC\n"
       "//I1 EXEC PGM=A\n"
       "//D DD DSN=X.Y,DISP=SHR\n"
       "//I2 EXEC PGM=*.I1.D,COND=(0,NE,I1)\n"
       "// PEND\n"
       "//OUTER PROC V=Z\n"
       "//O1 EXEC INNER\n"
       "//O2 EXEC PGM=B\n"
       "//E DD DSN=*.I1.D,DISP=OLD\n"
       "// PEND\n"
       "//RUN EXEC OUTER\n"
       "//NEXT EXEC PGM=C,COND=(4,LT,RUN.I2)\n"
       "//F DD DSN=*.RUN.I1.D,DISP=SHR\n",
       "RUN.I1 PGM=A\n"
       "  D X.Y SHR\n"
       "RUN.I2 PGM=*.RUN.I1.D COND=0:RUN.I1\n"
       "RUN.O2 PGM=B\n"
       "  E *.RUN.I1.D OLD\n"
       "NEXT PGM=C COND=4:RUN.I2\n"
       "  F *.RUN.I1.D SHR\n"},
      {"nested three deep, each level overriding the one it calls",
       nested + "//STEP1 EXEC PROC=A\n//AS2.AS2DD2 DD DSN=G,DISP=SHR\n//STEP2 EXEC PGM=IEFBR14\n",
       "STEP1.CS1 PGM=CCC\n"
       "  CS1DD1 X.Y.Z SHR\n"
       "  CS1DD2 SYSOUT=A\n"
       "  CS1DD3 SYSOUT=A\n"
       "STEP1.BS2 PGM=BBB\n"
       "  BS2DD1 E SHR\n"
       "  BS2DD2 G SHR\n"
       "STEP1.AS2 PGM=AAA\n"
       "  AS2DD1 E SHR\n"
       "  AS2DD2 G SHR\n"
       "STEP2 PGM=IEFBR14\n"},
  };
  for (const ExpandCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Reading r = read_job(c.jcl, options());
    ASSERT_TRUE(r.ok()) << errors_of(r);
    EXPECT_EQ(describe(r.job), c.expected);
  }
}

TEST(Procedures, IfNamesTheStepsOfAProcedure) {
  const Reading r = read_job(two_steps +
                                 "//S1 EXEC P\n"
                                 "// IF S1.L.RC = 0 AND L.RC = 0 THEN\n"
                                 "//S2 EXEC PGM=RUN\n"
                                 "// ENDIF\n",
                             options());
  ASSERT_TRUE(r.ok()) << errors_of(r);
  ASSERT_EQ(r.job.conditions.size(), 1u);
  const Expr &e = r.job.conditions[0].expr;
  EXPECT_EQ(e.operands[0].step, "S1");
  EXPECT_EQ(e.operands[0].procstep, "L");
  EXPECT_EQ(e.operands[1].step, "L");  // at the job's level, L alone is a job step's name
  ASSERT_EQ(r.job.steps.size(), 3u);
  EXPECT_EQ(r.job.steps[2].clauses.size(), 1u);
}

struct ErrorCase {
  const char *what;
  std::string jcl;
  std::string expected;  // format() of one of the faults
};

TEST(Procedures, FaultsNameTheCallAndTheLineInTheProcedure) {
  const Libraries libs = {{"USER1.PROCS", {{"BAD", "//BAD PROC\n//S EXEC PGM=X,PARM=&NOPE\n"}}}};
  const std::vector<ErrorCase> cases = {
      {"an unresolved symbol names itself",
       two_steps.substr(0, two_steps.find("// PEND")) + "//X DD DSN=&MISSING,UNIT=&WHAT\n// PEND\n//S1 EXEC P\n",
       "line 14 column 11: in procedure P, line 12 column 26: JCL0013 the symbol &WHAT has no value (SET it, or give "
       "it with --set)"},
      {"a catalogued procedure's line", "//J1 JOB 1\n// JCLLIB ORDER=USER1.PROCS\n//S1 EXEC BAD\n",
       "line 3 column 11: in procedure BAD, line 2 column 21: JCL0013 the symbol &NOPE has no value (SET it, or give "
       "it with --set)"},
      {"an override for no step", two_steps + "//S1 EXEC P\n//X.SYSIN DD DUMMY\n",
       "line 14 column 3: JCL0058 X names no step of the procedure P"},
      {"a parameter for no step", two_steps + "//S1 EXEC P,PARM.Z=1\n",
       "line 13 column 13: JCL0058 Z names no step of the procedure P"},
      {"a symbol the procedure does not know", two_steps + "//S1 EXEC P,HLQ=A,HQL=B\n",
       "line 13 column 19: JCL0063 the symbol &HQL is not used by the procedure P: its PROC does not define it"},
      {"PGM with a procedure", two_steps + "//S1 EXEC P,PGM=X\n",
       "line 13 column 13: JCL0029 PGM excludes a procedure name"},
      {"a procedure that calls itself", "//J1 JOB 1\n//R PROC\n//S EXEC R\n// PEND\n//S1 EXEC R\n",
       "line 5 column 11: in procedure R, line 3 column 10: JCL0056 procedures nest at most 15 deep: the call of R is "
       "the 16th"},
      {"PROC without PEND", "//J1 JOB 1\n//P PROC\n//S EXEC PGM=X\n",
       "line 2 column 5: JCL0049 the in-stream procedure P has no PEND"},
      {"PEND without PROC", "//J1 JOB 1\n//S EXEC PGM=X\n// PEND\n",
       "line 3 column 4: JCL0050 PEND without a PROC before it"},
      {"JCLLIB after EXEC", "//J1 JOB 1\n//S EXEC PGM=X\n// JCLLIB ORDER=A.B\n",
       "line 3 column 4: JCL0053 JCLLIB comes once, after the JOB statement and before the first EXEC"},
      {"a library that is not there", "//J1 JOB 1\n// JCLLIB ORDER=(NO.SUCH)\n//S EXEC ANY\n",
       "line 3 column 10: JCL0055 the library NO.SUCH cannot be read: not catalogued"},
      {"an INCLUDE member no library holds",
       "//J1 JOB 1\n// JCLLIB ORDER=USER1.PROCS\n//S EXEC PGM=X\n// INCLUDE MEMBER=NONE\n",
       "line 4 column 19: JCL0054 the INCLUDE member NONE is not found (no JCLLIB or procedure library holds it)"},
      {"an override of a nested procedure's DD from the job", nested + "//STEP1 EXEC PROC=A\n//AS1.BS2DD1 DD DUMMY\n",
       "line 21 column 3: JCL0064 AS1.BS2DD1 reaches into the procedure AS1 calls: a DD statement after a call "
       "overrides or adds to the steps of the procedure called, one level deep (override it in the procedure that "
       "calls B)"},
      {"a name of three parts", nested + "//STEP1 EXEC PROC=A\n//AS1.BS2.BS2DD1 DD DUMMY\n",
       "line 21 column 3: JCL0064 AS1.BS2.BS2DD1 reaches into the procedure AS1 calls: a DD statement after a call "
       "overrides or adds to the steps of the "
       "procedure called, one level deep (override it in the procedure that calls B)"},
      {"a DD for the first step, which calls a procedure", nested + "//STEP1 EXEC PROC=A\n//BS2DD1 DD DUMMY\n",
       "line 21 column 3: JCL0064 BS2DD1 reaches into the procedure AS1 calls: a DD statement after a call overrides "
       "or adds to the steps of the "
       "procedure called, one level deep (override it in the procedure that calls B)"},
      {"a step two levels down", nested + "//STEP1 EXEC PROC=A\n//BS2.BS2DD1 DD DUMMY\n",
       "line 21 column 3: JCL0058 BS2 names no step of the procedure A"},
      {"JOB in a procedure", "//J1 JOB 1\n//P PROC\n//J2 JOB 2\n// PEND\n//S EXEC P\n",
       "line 5 column 10: in procedure P, line 3 column 6: JCL0052 the JOB statement cannot stand in a procedure or an "
       "INCLUDE member"},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Reading r = read_job(c.jcl, options(&libs));
    EXPECT_NE(errors_of(r).find(c.expected + "\n"), std::string::npos) << errors_of(r);
  }
}

TEST(Procedures, LibrariesAreSearchedInOrder) {
  // JCLLIB's libraries in their order, then the procedure libraries; an in-stream procedure
  // before them all; INCLUDE reads a member of the same libraries.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("svc99-proclib-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "LAST") << "//LAST PROC\n//L EXEC PGM=FROMDIR\n";
  // A member as the reference host keeps one: 80-byte records, no newlines.
  std::string records;
  for (std::string card : {"//FIRST PROC", "//F EXEC PGM=FROMDIR"}) {
    card.resize(80, ' ');
    records += card;
  }
  std::ofstream(dir / "RECS") << records;
  const Libraries libs = {{"A.LIB", {{"FIRST", "//F EXEC PGM=FROMA\n"}}},
                          {"B.LIB",
                           {{"FIRST", "//F EXEC PGM=FROMB\n"},
                            {"SECOND", "//S EXEC PGM=FROMB\n"},
                            {"DDS", "//* two DDs\n//INC1 DD DSN=&HLQ..X,DISP=SHR\n//INC2 DD DUMMY\n"}}}};
  const Reading r = read_job(
      "//J1 JOB 1\n"
      "// JCLLIB ORDER=(A.LIB,B.LIB)\n"
      "//SECOND PROC\n"
      "//S EXEC PGM=INSTREAM\n"
      "// PEND\n"
      "// SET HLQ=USER1\n"
      "//S1 EXEC FIRST\n"
      "//S2 EXEC SECOND\n"
      "//S3 EXEC LAST\n"
      "//S4 EXEC RECS\n"
      "// INCLUDE MEMBER=DDS\n",
      options(&libs, {dir.string()}));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(r.ok()) << errors_of(r);
  EXPECT_EQ(describe(r.job),
            "S1.F PGM=FROMA\n"
            "S2.S PGM=INSTREAM\n"
            "S3.L PGM=FROMDIR\n"
            "S4.F PGM=FROMDIR\n"
            "  INC1 USER1.X SHR\n"
            "  INC2 DUMMY\n");
  EXPECT_EQ(r.job.steps[0].origin.procedure, "FIRST");
  EXPECT_EQ(r.job.steps[0].origin.line, 7u);
  EXPECT_EQ(r.job.steps[3].dds[0].origin.procedure, "DDS");
  EXPECT_EQ(r.job.steps[3].dds[0].origin.line, 11u);
  EXPECT_EQ(r.job.steps[3].dds[0].origin.procedure_line, 2u);
}

TEST(Procedures, TheListingMarksEachLinesOrigin) {
  const Libraries libs = {{"A.LIB", {{"CAT", "//CAT PROC\n//* note\n//K EXEC PGM=K\n//D DD DUMMY\n"}}}};
  const Reading r = read_job(two_steps +
                                 "// JCLLIB ORDER=A.LIB\n"
                                 "//S1 EXEC P\n"
                                 "//L.SYSLMOD DD DISP=OLD\n"
                                 "//S2 EXEC CAT\n"
                                 "//K.D DD SYSOUT=A\n",
                             options(&libs));
  ASSERT_TRUE(r.ok()) << errors_of(r);
  std::vector<std::string> shown;
  for (const ListingLine &l : r.listing)
    if (!l.procedure.empty() || l.kind == ListingLine::Kind::substituted) shown.push_back(l.text.substr(0, 18));
  const std::vector<std::string> expected = {
      "++P PROC HLQ=SYS1,", "++C EXEC PGM=COMPI", "++SYSIN DD DUMMY,D", "//SYSIN    DD DUMM", "++SYSLIN DD DSN=&&",
      "++   SPACE=(TRK,(1", "//SYSLIN   DD DSN=", "++SYSPRINT DD SYSO", "//SYSPRINT DD SYSO", "++L EXEC PGM=LINK,",
      "++SYSLIN DD DSN=&&", "++       DD DDNAME", "+/SYSLMOD DD DSN=&", "//SYSLMOD  DD DSN=", "++ PEND",
      "XXCAT PROC",         "*** note",           "XXK EXEC PGM=K",     "X/D DD DUMMY",       "//D        DD SYSO",
  };
  EXPECT_EQ(shown, expected);
}

TEST(Procedures, TheInstalledCompileProceduresExpandAsCourseJobsUseThem) {
  const std::string course =
      "//MYJOB    JOB 1,NOTIFY=&SYSUID\n"
      "//COBRUN  EXEC IGYWCL\n"
      "//COBOL.STEPLIB DD DSN=SHOP.COMPLIB,DISP=SHR\n"
      "//COBOL.SYSIN  DD DSN=&SYSUID..CBL(PROG1),DISP=SHR\n"
      "//LKED.SYSLMOD DD DSN=&SYSUID..LOAD(PROG1),DISP=SHR\n"
      "// IF RC = 0 THEN\n"
      "//RUN     EXEC PGM=PROG1\n"
      "//STEPLIB   DD DSN=&SYSUID..LOAD,DISP=SHR\n"
      "//INFILE    DD DSN=&SYSUID..DATA,DISP=SHR\n"
      "//PRTLINE   DD SYSOUT=*,OUTLIM=15000\n"
      "//SYSOUT    DD SYSOUT=*\n"
      "//CEEDUMP   DD DUMMY\n"
      "// ENDIF\n"
      "//CLG     EXEC IGYWCLG,GOPGM=HELLO,PARM.COBOL='LIB,APOST',\n"
      "//             SCEELKED='SHOP.OBJLIB'\n"
      "//SYSIN     DD *\n"
      "       IDENTIFICATION DIVISION.\n"
      "/*\n"
      "//GO.STEPLIB DD\n"
      "//           DD DSN=SHOP.RUNLIB2,DISP=SHR\n"
      "//GO.OUT    DD SYSOUT=*\n";
  const Reading r = read_job(course, options(nullptr, {SVC99_PROCLIB_SOURCE}));
  ASSERT_TRUE(r.ok()) << errors_of(r);
  EXPECT_EQ(describe(r.job),
            "COBRUN.COBOL PGM=IGYCRCTL\n"
            "  STEPLIB SHOP.COMPLIB SHR\n"
            "  + DUMMY SHR\n"
            "  + DUMMY SHR\n"
            "  SYSPRINT SYSOUT=A\n"
            "  SYSLIN &&LOADSET MOD,PASS SPACE RECFM=FB LRECL=80 BLKSIZE=3200\n"
            "  SYSUT1 SPACE\n"
            "  SYSIN USER1.CBL(PROG1) SHR\n"
            "COBRUN.LKED PGM=IEWBLINK COND=8:COBRUN.COBOL\n"
            "  SYSLIB DUMMY SHR\n"
            "  SYSPRINT SYSOUT=A\n"
            "  SYSLIN &&LOADSET OLD,DELETE\n"
            "  + DDNAME=SYSIN\n"
            "  SYSLMOD USER1.LOAD(PROG1) SHR SPACE\n"
            "  SYSUT1 SPACE\n"
            "RUN PGM=PROG1\n"
            "  STEPLIB USER1.LOAD SHR\n"
            "  INFILE USER1.DATA SHR\n"
            "  PRTLINE SYSOUT=A\n"
            "  SYSOUT SYSOUT=A\n"
            "  CEEDUMP DUMMY\n"
            "CLG.COBOL PGM=IGYCRCTL PARM=LIB,APOST\n"
            "  STEPLIB DUMMY SHR\n"
            "  + DUMMY SHR\n"
            "  + DUMMY SHR\n"
            "  SYSPRINT SYSOUT=A\n"
            "  SYSLIN &&LOADSET MOD,PASS SPACE RECFM=FB LRECL=80 BLKSIZE=3200\n"
            "  SYSUT1 SPACE\n"
            "  SYSIN *1\n"
            "CLG.LKED PGM=IEWBLINK COND=8:CLG.COBOL\n"
            "  SYSLIB SHOP.OBJLIB SHR\n"
            "  SYSPRINT SYSOUT=A\n"
            "  SYSLIN &&LOADSET OLD,DELETE\n"
            "  + DDNAME=SYSIN\n"
            "  SYSLMOD &&GOSET(HELLO) MOD,PASS SPACE\n"
            "  SYSUT1 SPACE\n"
            "CLG.GO PGM=*.CLG.LKED.SYSLMOD COND=8:CLG.COBOL COND=4:CLG.LKED\n"
            "  STEPLIB DUMMY SHR\n"
            "  + SHOP.RUNLIB2 SHR\n"
            "  SYSOUT SYSOUT=A\n"
            "  CEEDUMP SYSOUT=A\n"
            "  SYSUDUMP SYSOUT=A\n"
            "  OUT SYSOUT=A\n");
  ASSERT_EQ(r.job.steps[2].clauses.size(), 1u);  // RUN lies in the IF's THEN clause
  EXPECT_TRUE(r.job.steps[0].clauses.empty());
}

}  // namespace
}  // namespace svc99::jobs
