#include "reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace svc99::jobs {
namespace {

ReadOptions options() {
  ReadOptions o;
  o.owner = "USER1";
  o.start = 1767225600 + 3 * 86400 + 45296;  // 2026-01-04 12:34:56 UTC
  return o;
}

Reading read(const std::string &jcl) { return read_job(jcl, options()); }

std::string errors_of(const Reading &r) {
  std::string out;
  for (const Diagnostic &d : r.errors) out += format(d) + "\n";
  return out;
}

// A card of JCL: the text padded to `column72` with the character for column 72 (when given).
std::string card(std::string text, char column72 = ' ') {
  text.resize(71, ' ');
  return text + column72 + "\n";
}

const std::string job = "//J1 JOB 1\n//S1 EXEC PGM=P1\n";

struct ErrorCase {
  const char *what;
  std::string jcl;
  const char *id;
  std::size_t line, column;
};

TEST(Reader, EachFaultNamesItsLineAndColumn) {
  const std::vector<ErrorCase> cases = {
      {"tab", job + "//D1\tDD DUMMY\n", "JCL0002", 3, 5},
      {"long line", job + "//D1 DD DUMMY" + std::string(70, ' ') + "X\n", "JCL0001", 3, 81},
      {"not JCL before a step", "//J1 JOB 1\nHELLO\n//S1 EXEC PGM=P1\n", "JCL0046", 2, 1},
      {"unknown operation", job + "//D1 DX DUMMY\n", "JCL0005", 3, 6},
      {"no operation", job + "//D1\n", "JCL0004", 3, 5},
      {"comma, then no continuation", job + "//D1 DD DSN=A.B,\n//D2 DD DUMMY\n", "JCL0006", 3, 16},
      {"continued past column 16", job + "//D1 DD DSN=A.B,\n//                 DISP=SHR\n", "JCL0007", 4, 20},
      {"quoted value not closed", job + "//S2 EXEC PGM=P2,PARM='ABC\n", "JCL0009", 3, 23},
      {"quote continued off column 16", job + card("//S2 EXEC PGM=P2,PARM='" + std::string(48, 'A')) + "//   B'\n",
       "JCL0008", 4, 6},
      {"after the null statement", job + "//\n//S2 EXEC PGM=P2\n", "JCL0010", 4, 1},
      {"IF without THEN", job + "// IF RC = 0\n//S2 EXEC PGM=P2\n", "JCL0011", 3, 4},
      {"IF without THEN, named", job + "//CHKIF IF RC = 0\n//S2 EXEC PGM=P2\n", "JCL0011", 3, 9},
      {"bad step name", "//J1 JOB 1\n//9S EXEC PGM=P1\n", "JCL0012", 2, 3},
      {"undefined symbol", job + "//D1 DD DSN=&HLQ..DATA,DISP=SHR,UNIT=&U\n", "JCL0013", 3, 13},
      {"symbol too long", job + "//D1 DD DUMMY,UNIT=&ABCDEFGHI\n", "JCL0014", 3, 20},
      {"SET of a system symbol", job + "// SET SYSUID=X\n", "JCL0016", 3, 8},
      {"unbalanced", job + "//D1 DD DSN=A.B,DISP=(NEW,CATLG\n", "JCL0017", 3, 22},
      {"stray parenthesis", job + "//D1 DD DSN=A.B),DISP=SHR\n", "JCL0018", 3, 16},
      {"JOB not first", "//S1 EXEC PGM=P1\n//J1 JOB 1\n", "JCL0020", 1, 6},
      {"no steps", "//J1 JOB 1\n", "JCL0022", 1, 1},
      {"second job", job + "//J2 JOB 1\n", "JCL0023", 3, 6},
      {"unknown DD parameter", job + "//D1 DD DSN=A.B,DIPS=SHR\n", "JCL0024", 3, 17},
      {"parameter twice", job + "//D1 DD DSN=A.B,DSNAME=A.C\n", "JCL0025", 3, 17},
      {"bad status", job + "//D1 DD DSN=A.B,DISP=(SHARE,KEEP)\n", "JCL0026", 3, 23},
      {"PASS as abnormal disposition", job + "//D1 DD DSN=A.B,DISP=(NEW,CATLG,PASS)\n", "JCL0026", 3, 33},
      {"bad space unit", job + "//D1 DD DSN=A.B,DISP=NEW,SPACE=(BLK,(1,1))\n", "JCL0026", 3, 33},
      {"bad RECFM", job + "//D1 DD DSN=A.B,DISP=NEW,RECFM=BF\n", "JCL0026", 3, 32},
      {"LRECL too large", job + "//D1 DD DSN=A.B,DISP=NEW,DCB=(LRECL=99999)\n", "JCL0026", 3, 37},
      {"positional late", job + "//D1 DD DSN=A.B,DUMMY\n", "JCL0028", 3, 17},
      {"SYSOUT with DSN", job + "//D1 DD SYSOUT=A,DSN=A.B\n", "JCL0029", 3, 6},
      {"TYPRUN=HOLD", "//J1 JOB 1,TYPRUN=HOLD\n//S1 EXEC PGM=P1\n", "JCL0030", 1, 19},
      {"PARMDD", job + "//S2 EXEC PGM=P2,PARMDD=OPTS\n", "JCL0030", 3, 18},
      {"DD before EXEC", "//J1 JOB 1\n//D1 DD DUMMY\n//S1 EXEC PGM=P1\n", "JCL0031", 2, 6},
      {"DD twice", job + "//D1 DD DUMMY\n//D1 DD DUMMY\n", "JCL0032", 4, 3},
      {"concatenation with nothing before", job + "// DD DSN=A.B,DISP=SHR\n", "JCL0033", 3, 1},
      {"referback to no step", job + "//D1 DD DSN=*.S9.D1,DISP=OLD\n", "JCL0034", 3, 13},
      {"referback to no DD", job + "//D1 DD DUMMY\n//S2 EXEC PGM=P2\n//D2 DD DSN=*.S1.D9,DISP=OLD\n", "JCL0034", 5, 13},
      {"DLM without data", job + "//D1 DD DUMMY,DLM=$$\n", "JCL0035", 3, 6},
      {"PARM too long", job + "//S2 EXEC PGM=P2,PARM='" + std::string(40, 'A') + "',\n// PARM.X=1\n", "JCL0026", 4, 4},
      {"PARM over 100",
       job + card("//S2 EXEC PGM=P2,PARM='" + std::string(48, 'A')) + "//             " + std::string(53, 'B') + "'\n",
       "JCL0036", 3, 23},
      {"COND of 9 tests",
       job + "//S2 EXEC PGM=P2,COND=((0,NE),(1,NE),(2,NE),(3,NE),(4,NE),(5,NE),\n"
             "//            (6,NE),(7,NE),(8,NE))\n",
       "JCL0037", 3, 23},
      {"COND code out of range", job + "//S2 EXEC PGM=P2,COND=(4096,LT)\n", "JCL0026", 3, 24},
      {"COND on a later step", job + "//S2 EXEC PGM=P2,COND=(0,NE,S3)\n", "JCL0034", 3, 29},
      {"EXEC without program", job + "//S2 EXEC PARM=X\n", "JCL0038", 3, 6},
      {"procedure call", job + "//S2 EXEC MYPROC\n", "JCL0039", 3, 11},
      {"IF expression", job + "// IF RC = ABC THEN\n//S2 EXEC PGM=P2\n// ENDIF\n", "JCL0040", 3, 12},
      {"ABENDCC code", job + "// IF ABENDCC = S0G4 THEN\n//S2 EXEC PGM=P2\n// ENDIF\n", "JCL0040", 3, 17},
      {"ELSE alone", job + "// ELSE\n", "JCL0041", 3, 4},
      {"ENDIF alone", job + "// ENDIF\n", "JCL0042", 3, 4},
      {"IF not closed", job + "// IF RC = 0 THEN\n//S2 EXEC PGM=P2\n", "JCL0043", 3, 4},
      {"bad data set name", job + "//D1 DD DSN=A.123.B,DISP=SHR\n", "JCL0045", 3, 13},
      {"bad generation", job + "//D1 DD DSN=A.GDG(+256),DISP=SHR\n", "JCL0026", 3, 19},
      {"JOB without name", "// JOB 1\n//S1 EXEC PGM=P1\n", "JCL0047", 1, 3},
      {"second ELSE", job + "// IF RC = 0 THEN\n// ELSE\n// ELSE\n// ENDIF\n", "JCL0048", 5, 4},
  };
  for (const ErrorCase &c : cases) {
    SCOPED_TRACE(c.what);
    const Reading r = read(c.jcl);
    ASSERT_FALSE(r.ok());
    bool found = false;
    for (const Diagnostic &d : r.errors) found |= d.id == c.id && d.at.line == c.line && d.at.column == c.column;
    EXPECT_TRUE(found) << "expected " << c.id << " at " << c.line << ":" << c.column << ", got\n" << errors_of(r);
  }
}

TEST(Reader, EveryFaultOfTheJobIsReported) {
  const Reading r = read("//J1 JOB 1\n//S1 EXEC PGM=P1,TIME=(1,60)\n//D1 DD DSN=A..B,DISP=SHR\n//D2 DD FOO=1\n");
  ASSERT_EQ(r.errors.size(), 3u) << errors_of(r);
  EXPECT_EQ(r.errors[0].at.line, 2u);
  EXPECT_EQ(r.errors[1].at.line, 3u);
  EXPECT_EQ(r.errors[2].at.line, 4u);
}

TEST(Reader, MessagesAreNumberedOnce) {
  std::vector<std::string> ids;
  for (const MessageRow &row : message_rows()) {
    const std::string id = message_id(row.msg);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 0) << id;
    ids.push_back(id);
  }
  EXPECT_EQ(ids.front(), "JCL0001");
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(Msg::symbols_without_data));
}

TEST(Reader, StatementsContinueAndCommentsAreDropped) {
  const Reading r = read(
      "//J1 JOB (ACCT,42),'A. PROGRAMMER',CLASS=B,MSGCLASS=X,MSGLEVEL=(1,1)  comment\n"
      "//* a comment line\n" +
      card("//S1 EXEC PGM=P1,PARM='" + std::string(48, 'A')) +  // a quoted value continued in column 16
      "//             B''C',           comment after a comma\n"
      "//             COND=((4,LT),EVEN),TIME=(1,30),REGION=0M\n" +
      card("//D1 DD DUMMY   a comment continued", 'X') + "//  more of the comment\n");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  EXPECT_EQ(r.job.name, "J1");
  EXPECT_EQ(r.job.accounting, "ACCT,42");
  EXPECT_EQ(r.job.programmer, "A. PROGRAMMER");
  EXPECT_EQ(r.job.job_class, 'B');
  EXPECT_EQ(r.job.msgclass, 'X');
  ASSERT_EQ(r.job.steps.size(), 1u);
  const Step &s = r.job.steps[0];
  EXPECT_EQ(s.origin.line, 3u);
  EXPECT_EQ(s.origin.lines, 3u);
  EXPECT_EQ(*s.parm, std::string(48, 'A') + "B'C");
  ASSERT_EQ(s.cond.tests.size(), 1u);
  EXPECT_EQ(s.cond.tests[0].code, 4u);
  EXPECT_EQ(s.cond.tests[0].op, RelOp::lt);
  EXPECT_EQ(s.cond.special, CondSpecial::even);
  EXPECT_EQ(s.time.seconds, 90u);
  EXPECT_EQ(s.region, "0M");
  ASSERT_EQ(s.dds.size(), 1u);
  EXPECT_EQ(s.dds[0].kind, DdKind::dummy);
  EXPECT_EQ(s.dds[0].origin.lines, 2u);
}

TEST(Reader, ColumnsPast71AreNotOperands) {
  // Columns 73-80 hold sequence numbers; column 72 continues only a comment.
  std::string line = "//S1 EXEC PGM=P1";
  line.resize(72, ' ');
  const Reading r = read("//J1 JOB 1\n" + line + "00000010\n");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  EXPECT_EQ(r.job.steps[0].program, "P1");
}

TEST(Reader, SymbolsFollowThePlatformsRules) {
  ReadOptions o = options();
  o.symbols["ENV"] = "PROD";
  const Reading r = read_job(
      "//J1 JOB 1,NOTIFY=&SYSUID\n"
      "// SET HLQ=TEST,LIB='MY LIB'\n"
      "// SET HLQ=&ENV\n"
      "//S1 EXEC PGM=P1,PARM='&HLQ &NONE &LIB'\n"
      "//D1 DD DSN=&SYSUID..&HLQ..DATA,DISP=SHR\n"
      "//D2 DD DSN=&TEMP,DISP=(NEW,PASS),UNIT=SYSDA\n"
      "//D3 DD DSN=&&WORK(M1),DISP=(NEW,PASS)\n"
      "//D4 DD DSN=A.D&LYYMMDD,DISP=SHR\n"
      "//D5 DD DSN=&HLQ.X,DISP=SHR\n",
      o);
  ASSERT_TRUE(r.ok()) << errors_of(r);
  EXPECT_EQ(r.job.notify, "USER1");
  const Step &s = r.job.steps[0];
  EXPECT_EQ(*s.parm, "PROD &NONE MY LIB");  // in apostrophes only defined symbols are replaced
  EXPECT_EQ(s.dds[0].dsname, "USER1.PROD.DATA");
  EXPECT_TRUE(s.dds[1].temporary);
  EXPECT_EQ(s.dds[1].dsname, "&&TEMP");
  EXPECT_EQ(s.dds[2].dsname, "&&WORK");
  EXPECT_EQ(s.dds[2].member, "M1");
  EXPECT_EQ(s.dds[3].dsname, "A.D260104");
  EXPECT_EQ(s.dds[4].dsname, "PRODX");
  // The listing shows each substituted statement after its lines.
  bool shown = false;
  for (const ListingLine &l : r.listing)
    if (l.kind == ListingLine::Kind::substituted && l.text.find("USER1.PROD.DATA") != std::string::npos) shown = true;
  EXPECT_TRUE(shown);
}

TEST(Reader, SystemSymbolsOfTheJobsStart) {
  setenv("TZ", "UTC", 1);
  tzset();
  const Symbols s = system_symbols(options());
  EXPECT_EQ(s.at("SYSUID"), "USER1");
  EXPECT_EQ(s.at("LYYMMDD"), "260104");
  EXPECT_EQ(s.at("YR4"), "2026");
  EXPECT_EQ(s.at("LJDAY"), "004");
  EXPECT_EQ(s.at("LHHMMSS"), "123456");
  EXPECT_EQ(s.at("WDAY"), "SUN");
  EXPECT_TRUE(is_system_symbol("LHR"));
  EXPECT_FALSE(is_system_symbol("HLQ"));
}

TEST(Reader, DdParametersAreTyped) {
  const Reading r = read(
      "//J1 JOB 1,MSGCLASS=H\n//S1 EXEC PGM=P1\n"
      "//OUT DD DSN=USER1.NEW.DATA,DISP=(NEW,CATLG,DELETE),UNIT=(SYSDA,2),\n"
      "//  SPACE=(800,(10,5,2),RLSE,,ROUND),VOL=SER=(VOL001,VOL002),\n"
      "//  DCB=(RECFM=FB,LRECL=80,BLKSIZE=800,DSORG=PO),DSNTYPE=LIBRARY,\n"
      "//  STORCLAS=FAST,RETPD=30,AVGREC=K,FREE=CLOSE\n"
      "//GEN DD DSN=USER1.GDG(+1),DISP=(,CATLG),LIKE=USER1.MODEL,SPACE=(TRK,1)\n"
      "//OLD DD DSN=USER1.GDG(-1),DISP=OLD,VOL=REF=*.OUT,DCB=*.OUT\n"
      "//PRT DD SYSOUT=*,OUTLIM=15000,HOLD=YES,DEST=RMT1,COPIES=2\n"
      "//FRM DD SYSOUT=(B,WTR1,F1)\n"
      "//NUL DD DSN=NULLFILE\n"
      "//LIB DD DSN=USER1.LOAD,DISP=SHR\n"
      "//    DD DSN=USER1.LOAD2,DISP=SHR\n"
      "//REF DD DSN=*.LIB,DISP=SHR,REFDD=*.OUT\n"
      "//DEF DD DDNAME=LATER\n"
      "//S2 EXEC PGM=*.S1.LIB\n"
      "//IN DD DSN=*.S1.OUT,DISP=(OLD,PASS),RECFM=VB,LRECL=84,KEYLEN=0\n");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  const std::vector<Dd> &dds = r.job.steps[0].dds;
  ASSERT_EQ(dds.size(), 10u);
  const Dd &out = dds[0];
  EXPECT_EQ(out.disp.status, Status::new_);
  EXPECT_EQ(out.disp.normal, Disposition::catlg);
  EXPECT_EQ(out.disp.abnormal, Disposition::delete_);
  EXPECT_EQ(out.unit, "SYSDA");
  ASSERT_TRUE(out.space);
  EXPECT_EQ(out.space->unit, SpaceUnit::blocks);
  EXPECT_EQ(out.space->block_length, 800u);
  EXPECT_EQ(out.space->primary, 10u);
  EXPECT_EQ(*out.space->secondary, 5u);
  EXPECT_EQ(*out.space->directory, 2u);
  EXPECT_TRUE(out.space->release);
  EXPECT_TRUE(out.space->round);
  EXPECT_EQ(out.volumes, (std::vector<std::string>{"VOL001", "VOL002"}));
  EXPECT_EQ(out.dcb.recfm, "FB");
  EXPECT_EQ(*out.dcb.lrecl, 80u);
  EXPECT_EQ(*out.dcb.blksize, 800u);
  EXPECT_EQ(out.dcb.dsorg, "PO");
  EXPECT_EQ(out.dsntype, "LIBRARY");
  EXPECT_EQ(out.storclas, "FAST");
  EXPECT_EQ(*out.retpd, 30u);
  EXPECT_EQ(out.avgrec, "K");
  EXPECT_TRUE(out.free_close);
  EXPECT_EQ(dds[1].generation, 1);
  EXPECT_EQ(dds[1].disp.status, Status::none);
  EXPECT_EQ(dds[1].like, "USER1.MODEL");
  EXPECT_FALSE(dds[1].space->secondary);
  EXPECT_EQ(dds[2].generation, -1);
  EXPECT_EQ(dds[2].volume_ref.ddname, "OUT");
  EXPECT_EQ(dds[2].dcb.model_ref.ddname, "OUT");
  EXPECT_EQ(dds[3].kind, DdKind::sysout);
  EXPECT_EQ(dds[3].sysout.output_class, 'H');
  EXPECT_TRUE(dds[3].sysout.job_class);
  EXPECT_EQ(*dds[3].outlim, 15000u);
  EXPECT_TRUE(dds[3].hold);
  EXPECT_EQ(dds[3].dest, "RMT1");
  EXPECT_EQ(*dds[3].copies, 2u);
  EXPECT_EQ(dds[4].sysout.output_class, 'B');
  EXPECT_EQ(dds[4].sysout.writer, "WTR1");
  EXPECT_EQ(dds[4].sysout.form, "F1");
  EXPECT_EQ(dds[5].kind, DdKind::dummy);
  EXPECT_EQ(dds[7].name, "");  // the concatenation's second member
  EXPECT_EQ(dds[7].dsname, "USER1.LOAD2");
  EXPECT_EQ(dds[8].dsname_ref.ddname, "LIB");
  EXPECT_EQ(dds[8].refdd, "*.OUT");
  EXPECT_EQ(dds[9].kind, DdKind::deferred);
  EXPECT_EQ(dds[9].deferred_ddname, "LATER");
  const Step &s2 = r.job.steps[1];
  EXPECT_EQ(s2.program_ref.step, "S1");
  EXPECT_EQ(s2.program_ref.ddname, "LIB");
  EXPECT_EQ(s2.dds[0].dsname_ref.step, "S1");
  EXPECT_EQ(s2.dds[0].disp.normal, Disposition::pass);
  EXPECT_EQ(s2.dds[0].dcb.recfm, "VB");
}

TEST(Reader, InStreamDataEndsAsThePlatformSays) {
  const Reading r = read(
      "//J1 JOB 1\n//JOBLIB DD DSN=USER1.LOAD,DISP=SHR\n//S1 EXEC PGM=P1\n"
      "//IN1 DD *\nLINE ONE\n/*\n"
      "//IN2 DD *\nLINE TWO\n//IN3 DD DATA,DLM=$$\n//NOT A STATEMENT\n/* NOR THIS\n$$\n"
      "//S2 EXEC PGM=P2\nIMPLICIT SYSIN\n");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  ASSERT_EQ(r.job.joblib.size(), 1u);
  const std::vector<Dd> &dds = r.job.steps[0].dds;
  ASSERT_EQ(dds.size(), 3u);
  ASSERT_EQ(dds[0].data.size(), 1u);
  EXPECT_EQ(dds[0].data[0], "LINE ONE" + std::string(72, ' '));
  EXPECT_EQ(dds[1].data.size(), 1u);  // ended by the next statement
  EXPECT_TRUE(dds[2].data_form);
  EXPECT_EQ(dds[2].delimiter, "$$");
  ASSERT_EQ(dds[2].data.size(), 2u);
  EXPECT_EQ(dds[2].data[0].substr(0, 16), "//NOT A STATEMEN");
  const Step &s2 = r.job.steps[1];
  ASSERT_EQ(s2.dds.size(), 1u);
  EXPECT_EQ(s2.dds[0].name, "SYSIN");
  EXPECT_EQ(s2.dds[0].kind, DdKind::instream);
  EXPECT_EQ(s2.dds[0].origin.line, 14u);
}

TEST(Reader, IfExpressionsBuildATree) {
  const Reading r = read(
      "//J1 JOB 1\n//S1 EXEC PGM=P1\n"
      "// IF (RC = 0 & S1.RC <= 4) | \xC2\xAC"
      "ABEND THEN\n"
      "//S2 EXEC PGM=P2\n"
      "//CHK IF S1.LKED.RC GT 8 OR ABENDCC=S0C4 OR ABENDCC = U0100 OR\n"
      "//   NOT S1.RUN THEN\n"
      "//S3 EXEC PGM=P3\n"
      "// ELSE\n"
      "//S4 EXEC PGM=P4\n"
      "// ENDIF\n"
      "// ENDIF\n");
  ASSERT_TRUE(r.ok()) << errors_of(r);
  ASSERT_EQ(r.job.conditions.size(), 2u);
  const Expr &e = r.job.conditions[0].expr;
  ASSERT_EQ(e.kind, ExprKind::or_);
  ASSERT_EQ(e.operands[0].kind, ExprKind::and_);
  EXPECT_EQ(e.operands[0].operands[1].step, "S1");
  EXPECT_EQ(e.operands[0].operands[1].op, RelOp::le);
  EXPECT_EQ(e.operands[1].subject, Subject::abend);  // ¬ABEND is the keyword ABEND = FALSE
  EXPECT_EQ(e.operands[1].value, 0);
  const Expr &f = r.job.conditions[1].expr;
  EXPECT_EQ(r.job.conditions[1].name, "CHK");
  EXPECT_TRUE(r.job.conditions[1].has_else);
  // ((( S1.LKED.RC GT 8 OR S0C4 ) OR U0100 ) OR NOT S1.RUN): left to right.
  ASSERT_EQ(f.kind, ExprKind::or_);
  EXPECT_EQ(f.operands[1].subject, Subject::run);  // NOT S1.RUN is S1.RUN = FALSE
  EXPECT_EQ(f.operands[1].step, "S1");
  EXPECT_EQ(f.operands[1].value, 0);
  const Expr &first = f.operands[0].operands[0].operands[0];
  EXPECT_EQ(first.procstep, "LKED");
  EXPECT_EQ(first.value, 8);
  EXPECT_EQ(f.operands[0].operands[0].operands[1].abend.code, 0x0C4u);
  EXPECT_TRUE(f.operands[0].operands[0].operands[1].abend.system);
  EXPECT_EQ(f.operands[0].operands[1].abend.code, 100u);
  EXPECT_FALSE(f.operands[0].operands[1].abend.system);
  // Each step knows the clauses it lies in.
  EXPECT_TRUE(r.job.steps[0].clauses.empty());
  ASSERT_EQ(r.job.steps[2].clauses.size(), 2u);
  EXPECT_FALSE(r.job.steps[2].clauses[1].else_branch);
  EXPECT_TRUE(r.job.steps[3].clauses[1].else_branch);
  EXPECT_EQ(r.job.steps[3].clauses[1].if_index, 1u);
}

// An IF expression written back with every grouping in parentheses: `(RC GT 4 & S1.ABEND EQ 0)`.
std::string grouped(const Expr &e) {
  static const char *ops[] = {"GT", "GE", "EQ", "LT", "LE", "NE"};
  static const char *subjects[] = {"RC", "ABEND", "ABENDCC", "RUN"};
  switch (e.kind) {
    case ExprKind::not_: return "NOT " + grouped(e.operands[0]);
    case ExprKind::and_: return "(" + grouped(e.operands[0]) + " & " + grouped(e.operands[1]) + ")";
    case ExprKind::or_: return "(" + grouped(e.operands[0]) + " | " + grouped(e.operands[1]) + ")";
    case ExprKind::compare: break;
  }
  std::string out = e.step.empty() ? "" : e.step + ".";
  if (!e.procstep.empty()) out += e.procstep + ".";
  out += std::string(subjects[static_cast<int>(e.subject)]) + " " + ops[static_cast<int>(e.op)] + " ";
  if (e.subject == Subject::abendcc) return out + (e.abend.system ? "S" : "U") + std::to_string(e.abend.code);
  return out + std::to_string(e.value);
}

TEST(Reader, IfOperatorsTakeThePlatformsPriority) {
  // NOT first, the comparisons second, AND and OR third with one priority, left to right.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"RC = 0 OR RC = 4 AND RC = 8", "((RC EQ 0 | RC EQ 4) & RC EQ 8)"},
      {"RC = 0 & RC = 4 | RC = 8", "((RC EQ 0 & RC EQ 4) | RC EQ 8)"},
      {"RC = 0 | (RC = 4 & RC = 8)", "(RC EQ 0 | (RC EQ 4 & RC EQ 8))"},
      {"NOT RC = 4 AND ABEND", "(NOT RC EQ 4 & ABEND EQ 1)"},
      {"\xC2\xAC(RC > 10 | RC = 8)", "NOT (RC GT 10 | RC EQ 8)"},
      {"RC NG 4 | RC \xC2\xAC> 4 | RC NL 4 | RC ^< 4", "(((RC LE 4 | RC LE 4) | RC GE 4) | RC GE 4)"},
      {"RC NE 4 | RC \xC2\xAC= 4 | RC>=4 | RC<=4", "(((RC NE 4 | RC NE 4) | RC GE 4) | RC LE 4)"},
      {"(S4.LINK.ABEND=FALSE)", "S4.LINK.ABEND EQ 0"},
      {"\xC2\xAC"
       "S4.LINK.ABEND",
       "S4.LINK.ABEND EQ 0"},
      {"S1.RUN = TRUE AND NOT S2.RUN", "(S1.RUN EQ 1 & S2.RUN EQ 0)"},
      {"EXP2.PSTEP.ABENDCC=U0012 OR S1.ABENDCC = S0C4", "(EXP2.PSTEP.ABENDCC EQ U12 | S1.ABENDCC EQ S196)"},
  };
  for (const auto &[expression, expected] : cases) {
    SCOPED_TRACE(expression);
    const Reading r = read(job + "// IF " + expression + " THEN\n//S2 EXEC PGM=P2\n// ENDIF\n");
    ASSERT_TRUE(r.ok()) << errors_of(r);
    EXPECT_EQ(grouped(r.job.conditions[0].expr), expected);
  }
}

// PARM=(40 A's,40 B's,n C's,D) over three lines: 83 + n characters passed.
std::string long_list(std::size_t n) {
  return "PARM=(" + std::string(40, 'A') + ",\n//             " + std::string(40, 'B') + ",\n//             " +
         std::string(n, 'C') + ",D)";
}
std::string long_list_passed(std::size_t n) {
  return std::string(40, 'A') + "," + std::string(40, 'B') + "," + std::string(n, 'C') + ",D";
}

TEST(Reader, ParmIsPassedAsThePlatformPassesIt) {
  // What the program receives: the enclosing parentheses or apostrophes go, commas and the
  // apostrophes of a member in a list stay, a doubled apostrophe or ampersand in apostrophes is one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PARM=(P1,123,MT5)", "P1,123,MT5"},
      {"PARM='P1,123,MT5'", "P1,123,MT5"},
      {"PARM=(P50,'12+80')", "P50,'12+80'"},
      {"PARM='O''DAY,3462&&5'", "O'DAY,3462&5"},
      {"PARM=(DECK,LIST,'LINECNT=80',\n//             '12+80',NOMAP)", "DECK,LIST,'LINECNT=80','12+80',NOMAP"},
      {"PARM=(A,(B,C),,D)", "A,(B,C),,D"},
      {"PARM=''", ""},
      {long_list(16), long_list_passed(16)},  // 100 characters: the commas count, the parentheses not
  };
  for (const auto &[operand, expected] : cases) {
    SCOPED_TRACE(operand);
    const Reading r = read("//J1 JOB 1\n//S1 EXEC PGM=P1," + operand + "\n");
    ASSERT_TRUE(r.ok()) << errors_of(r);
    ASSERT_TRUE(r.job.steps[0].parm);
    EXPECT_EQ(*r.job.steps[0].parm, expected);
  }
  const Reading over = read("//J1 JOB 1\n//S1 EXEC PGM=P1," + long_list(17) + "\n");
  ASSERT_EQ(over.errors.size(), 1u) << errors_of(over);
  EXPECT_EQ(over.errors[0].id, "JCL0036");
}

TEST(Reader, AnyBytesGiveAJobOrAnError) {
  // Bytes that once tripped the reader, kept as a regression table.
  const std::vector<std::string> inputs = {
      "",
      "//",
      "// ",
      "//A",
      "//A B",
      "//A DD (((((((((((((((((((((((((((((",
      "//A JOB ,'",
      "//A EXEC PGM=(,,,)",
      std::string("//A JOB 1\n//S EXEC PGM=X\n// IF ") + std::string(200, '(') + " THEN\n",
      "//A JOB 1\n// SET A=&&&\n",
      "//A JOB 1\n//S EXEC PGM=X,PARM='&",
  };
  for (const std::string &in : inputs) {
    SCOPED_TRACE(in);
    const Reading r = read(in);
    for (const Diagnostic &d : r.errors) EXPECT_GE(d.at.line, 1u);
  }
}

}  // namespace
}  // namespace svc99::jobs
