// A job as data: what the JCL reader builds from a job's statements and what the runner
// performs. Nothing here runs anything; every value is the one the JCL gave, with the
// platform's defaults applied only where the JCL itself leaves no choice (the runner applies
// the rest, such as the dispositions a status implies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace svc99::jobs {

// Where a character of the JCL came from: line and column of the submitted text, 1-based.
// A position inside a procedure or an INCLUDE member carries the number of that text (its
// `source`, 0 for the submitted text itself), by which a message names where it lies.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  uint32_t source = 0;
};

// Where a statement came from, for the listing and for messages.
struct Origin {
  std::size_t line = 0;   // its first line in the submitted text (for a statement of a
                          // procedure or INCLUDE member: the line that calls it)
  std::size_t lines = 1;  // the lines it spans (continuations, and the data of DD * / DD DATA)
  std::string procedure;  // the procedure (or INCLUDE member) it was expanded from; empty for the job stream itself
  std::size_t procedure_line = 0;  // its line in that procedure or member
};

// A backward reference `*.STEP.DD`, `*.STEP.PROCSTEP.DD` or `*.DD` (a DD of the same step).
struct Referback {
  std::string step;
  std::string procstep;
  std::string ddname;
  bool given() const { return !ddname.empty(); }
};

enum class Status : uint8_t { none, new_, old, shr, mod };
enum class Disposition : uint8_t { none, delete_, keep, pass, catlg, uncatlg };

// DISP=(status,normal,abnormal) as written: `none` where a subparameter was omitted.
struct Disp {
  Status status = Status::none;
  Disposition normal = Disposition::none;
  Disposition abnormal = Disposition::none;
};

enum class SpaceUnit : uint8_t { tracks, cylinders, blocks };

struct Space {
  SpaceUnit unit = SpaceUnit::tracks;
  uint32_t block_length = 0;  // SPACE=(blklen,...)
  uint32_t primary = 0;
  std::optional<uint32_t> secondary;
  std::optional<uint32_t> directory;
  bool release = false;  // RLSE
  bool contig = false;   // CONTIG, MXIG and ALX: contiguity
  bool round = false;    // ROUND
};

// DCB attributes, from DCB=(...) and from the same keywords coded alone.
struct Dcb {
  std::string recfm;  // as written: F, FB, VB, FBA, U, ...
  std::optional<uint32_t> lrecl;
  std::optional<uint32_t> blksize;
  std::optional<uint32_t> keylen;
  std::string dsorg;         // PS, PO, DA, IS, with a trailing U where written
  std::string model_dsname;  // DCB=dsname: the attributes of a catalogued data set
  Referback model_ref;       // DCB=*.STEP.DD
};

struct Sysout {
  char output_class = 0;   // 0 for SYSOUT=*, the job's MSGCLASS, until the reader fills it in
  bool job_class = false;  // SYSOUT=*
  std::string writer;      // SYSOUT=(class,writer,form); INTRDR is the internal reader
  std::string form;
};

enum class DdKind : uint8_t {
  dataset,   // DSN=, or a NEW data set with no name (a temporary one)
  dummy,     // DUMMY or DSN=NULLFILE
  sysout,    // SYSOUT=
  instream,  // DD * or DD DATA: `data` holds the records
  deferred,  // DDNAME=: defined by a later DD of that name
};

struct Dd {
  std::string name;      // empty for a member of a concatenation after the first
  std::string procstep;  // `PROCSTEP.DDNAME`: the procedure step this DD overrides or adds to
  Origin origin;
  Position at;  // the DD's name (or `//` of an unnamed one)
  DdKind kind = DdKind::dataset;

  std::string dsname;                 // the name without member or generation; `&&NAME` for a temporary
  std::string member;                 // NAME(MEMBER)
  std::optional<int32_t> generation;  // NAME(+1), NAME(0), NAME(-1): relative to the job's start
  bool temporary = false;             // `&&NAME` (or `&NAME` of no symbol), or NEW with no name
  Referback dsname_ref;               // DSN=*.STEP.DD

  Disp disp;
  std::optional<Space> space;
  std::string unit;
  std::vector<std::string> volumes;  // VOL=SER=
  std::string volume_ref_dsname;     // VOL=REF=dsname
  Referback volume_ref;              // VOL=REF=*.STEP.DD
  Dcb dcb;
  std::string like;   // LIKE=dsname
  std::string refdd;  // REFDD=*.STEP.DD as written
  Referback refdd_ref;
  std::string dsntype;  // LIBRARY, PDS, BASIC, LARGE, EXTREQ, EXTPREF
  std::string storclas, mgmtclas, dataclas;
  std::optional<uint32_t> retpd;
  std::string expdt;        // yyddd or yyyy/ddd as written
  std::string avgrec;       // U, K or M
  std::string recorg;       // KS, ES, RR, LS
  bool free_close = false;  // FREE=CLOSE

  Sysout sysout;
  std::optional<uint32_t> outlim;
  bool hold = false;
  std::string dest;
  std::optional<uint32_t> copies;

  // In-stream data: each record 80 bytes, blank padded, as the program reads it.
  std::vector<std::string> data;
  bool data_form = false;   // DD DATA rather than DD *
  std::string delimiter;    // DLM=, empty for `/*`
  std::string symbols;      // SYMBOLS=: JCLONLY, EXECSYS or CNVTSYS (`data` holds the records substituted)
  std::string symbols_log;  // SYMBOLS=(mode,ddname): the logging DD, accepted

  std::string deferred_ddname;  // DDNAME=
};

enum class RelOp : uint8_t { gt, ge, eq, lt, le, ne };

// One COND=(code,op,step) test: the step is bypassed when `code op RC` holds.
struct CondTest {
  uint32_t code = 0;
  RelOp op = RelOp::eq;
  std::string step;      // empty: every earlier step that ran
  std::string procstep;  // COND=(code,op,step.procstep)
  Position at;
};

enum class CondSpecial : uint8_t { none, even, only };

struct Cond {
  std::vector<CondTest> tests;  // joined by OR
  CondSpecial special = CondSpecial::none;
  bool given() const { return !tests.empty() || special != CondSpecial::none; }
};

// TIME=: a limit in seconds, or none.
struct TimeLimit {
  bool given = false;
  bool unlimited = false;  // NOLIMIT, MAXIMUM, 1440
  uint32_t seconds = 0;
};

// The expression of an IF statement, as a tree.
enum class ExprKind : uint8_t { compare, not_, and_, or_ };
enum class Subject : uint8_t { rc, abend, abendcc, run };

// An abend code: S0C4 is {true, 0x0C4}, U0100 is {false, 100}.
struct AbendCode {
  bool system = true;
  uint32_t code = 0;
};

struct Expr {
  ExprKind kind = ExprKind::compare;
  // compare: `[step[.procstep].]subject op value`; ABEND, RUN and ABENDCC are compared with
  // TRUE (1) or FALSE (0), or with an abend code for ABENDCC.
  Subject subject = Subject::rc;
  std::string step;
  std::string procstep;
  RelOp op = RelOp::eq;
  int32_t value = 0;
  AbendCode abend;
  Position at;
  std::vector<Expr> operands;  // not_: one; and_, or_: two
};

struct IfStatement {
  std::string name;
  Expr expr;
  Origin origin;
  bool has_else = false;
};

// A step lies inside these clauses, outermost first: it runs when each clause is chosen
// (the THEN clause when its IF's expression is true, the ELSE clause when it is false).
struct Clause {
  std::size_t if_index = 0;  // into Job::conditions
  bool else_branch = false;
};

struct Step {
  std::string name;      // the EXEC's name; may be empty. A step expanded from a procedure: the
                         // name of the job's EXEC that called it (the outermost, when nested)
  std::string procstep;  // a step expanded from a procedure: its name there (the innermost)
  Origin origin;
  Position at;
  std::string program;              // PGM=name
  Referback program_ref;            // PGM=*.STEP.DD
  std::string procedure;            // EXEC name or EXEC PROC=name: a procedure call, expanded before the job runs
  std::optional<std::string> parm;  // PARM= as the program receives it (at most 100 characters)
  Cond cond;
  TimeLimit time;
  std::string region;  // accepted, not enforced
  std::vector<Clause> clauses;
  std::vector<Dd> dds;  // in order; STEPLIB and STEPCAT among them under their own names
};

struct Job {
  std::string name;
  Origin origin;
  std::string accounting;  // as written, without the outer parentheses or apostrophes
  std::string programmer;
  char job_class = 'A';
  char msgclass = 'A';
  uint8_t msglevel_statements = 1;
  uint8_t msglevel_messages = 1;
  std::string notify;
  bool typrun_scan = false;
  Cond cond;  // COND= of the JOB statement: when a test holds, the rest of the job is bypassed
  TimeLimit time;
  std::string owner;       // &SYSUID
  std::vector<Dd> joblib;  // JOBLIB DD and its concatenation
  std::vector<Dd> jobcat;
  std::vector<Step> steps;
  std::vector<IfStatement> conditions;
};

}  // namespace svc99::jobs
