// The job builder: statements with their operands in, the job as data out. One table of
// parameters per statement kind; each parameter's value is checked and stored in its field.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "condition.h"
#include "expand.h"
#include "letter_case.h"
#include "reader.h"

namespace svc99::jobs {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint32_t> number(std::string_view s, uint32_t max) {
  if (!all_digits(s) || s.size() > 9) return std::nullopt;
  uint32_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  if (v > max) return std::nullopt;
  return v;
}

// ---- Names of data sets and backward references.

bool qualifier_ok(std::string_view q) {
  if (q.empty() || q.size() > 8) return false;
  const char c0 = q[0];
  if (!(std::isalpha(static_cast<unsigned char>(c0)) || c0 == '@' || c0 == '#' || c0 == '$')) return false;
  for (char c : q)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '#' || c == '$' || c == '-')) return false;
  return true;
}

// Why a data set name is not one, or empty.
std::string dsname_fault(std::string_view name) {
  if (name.size() > 44) return "longer than 44 characters";
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = name.find('.', start);
    std::string_view q = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!qualifier_ok(q))
      return "each qualifier is 1 to 8 letters, digits, @ # $ or -, starting with a letter or @ # $";
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

// `*.STEP.DD`, `*.STEP.PROCSTEP.DD` or `*.DD`; false when the text is none.
bool read_referback(std::string_view text, Referback &r) {
  if (text.size() < 3 || text.substr(0, 2) != "*.") return false;
  std::vector<std::string> parts;
  std::size_t start = 2;
  for (;;) {
    std::size_t dot = text.find('.', start);
    parts.emplace_back(upper(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 3) return false;
  for (const std::string &p : parts)
    if (!valid_name(p)) return false;
  r = {};
  r.ddname = parts.back();
  if (parts.size() >= 2) r.step = parts[0];
  if (parts.size() == 3) r.procstep = parts[1];
  return true;
}

std::string referback_text(const Referback &r) {
  std::string t = "*.";
  if (!r.step.empty()) t += r.step + ".";
  if (!r.procstep.empty()) t += r.procstep + ".";
  return t + r.ddname;
}

// ---- Code tables of the DD statement's subparameters.

struct Word {
  std::string_view word;
  uint8_t value;
};

constexpr Word statuses[] = {{"NEW", uint8_t(Status::new_)},
                             {"OLD", uint8_t(Status::old)},
                             {"SHR", uint8_t(Status::shr)},
                             {"MOD", uint8_t(Status::mod)}};
constexpr Word dispositions[] = {{"DELETE", uint8_t(Disposition::delete_)},
                                 {"KEEP", uint8_t(Disposition::keep)},
                                 {"PASS", uint8_t(Disposition::pass)},
                                 {"CATLG", uint8_t(Disposition::catlg)},
                                 {"UNCATLG", uint8_t(Disposition::uncatlg)}};
constexpr Word relops[] = {{"GT", uint8_t(RelOp::gt)}, {"GE", uint8_t(RelOp::ge)}, {"EQ", uint8_t(RelOp::eq)},
                           {"LT", uint8_t(RelOp::lt)}, {"LE", uint8_t(RelOp::le)}, {"NE", uint8_t(RelOp::ne)}};

template <std::size_t N>
std::optional<uint8_t> lookup(const Word (&table)[N], std::string_view word) {
  const std::string w = upper(word);
  for (const Word &row : table)
    if (row.word == w) return row.value;
  return std::nullopt;
}

template <std::size_t N>
std::string words_of(const Word (&table)[N]) {
  std::string out;
  for (const Word &row : table) out += (out.empty() ? "" : ", ") + std::string(row.word);
  return out;
}

class Builder;
using DdHandler = void (Builder::*)(Dd &, const Value &);
using ExecHandler = void (Builder::*)(Step &, const Value &);
using JobHandler = void (Builder::*)(Job &, const Value &);

template <typename Handler>
struct Param {
  std::string_view keyword;
  Handler handler;  // null: accepted and ignored
};

class Builder {
 public:
  Builder(Job &job, Diagnostics &diag) : job_(job), diag_(diag) {}

  void statement(const Statement &s);
  void finish(Position end);

  // ---- JOB
  void job_statement(const Statement &s);
  void job_class(Job &j, const Value &v) { j.job_class = one_class(v, "CLASS"); }
  void job_msgclass(Job &j, const Value &v) { j.msgclass = one_class(v, "MSGCLASS"); }
  void job_msglevel(Job &j, const Value &v);
  void job_notify(Job &j, const Value &v) { j.notify = upper(v.text); }
  void job_typrun(Job &j, const Value &v);
  void job_cond(Job &j, const Value &v) { read_cond(j.cond, v, false); }
  void job_time(Job &j, const Value &v) { read_time(j.time, v); }

  // ---- EXEC
  void exec_statement(const Statement &s);
  void exec_pgm(Step &st, const Value &v);
  void exec_proc(Step &st, const Value &v);
  void exec_parm(Step &st, const Value &v);
  void exec_cond(Step &st, const Value &v) { read_cond(st.cond, v, true); }
  void exec_time(Step &st, const Value &v) { read_time(st.time, v); }
  void exec_region(Step &st, const Value &v) { st.region = upper(v.source); }
  void exec_parmdd(Step &, const Value &v) {
    diag_.error(v.at, Msg::not_supported,
                {"PARMDD", "give the program's parameter string with PARM= (100 characters)"});
  }

  // ---- DD
  void dd_statement(const Statement &s);
  void dd_dsn(Dd &d, const Value &v);
  void dd_disp(Dd &d, const Value &v);
  void dd_space(Dd &d, const Value &v);
  void dd_unit(Dd &d, const Value &v) {
    d.unit = upper(v.parenthesized && !v.items.empty() ? v.items[0].text : v.text);
  }
  void dd_vol(Dd &d, const Value &v);
  void dd_dcb(Dd &d, const Value &v);
  void dd_recfm(Dd &d, const Value &v);
  void dd_lrecl(Dd &d, const Value &v) { d.dcb.lrecl = count(v, "LRECL", 32760); }
  void dd_blksize(Dd &d, const Value &v) { d.dcb.blksize = count(v, "BLKSIZE", 32760); }
  void dd_keylen(Dd &d, const Value &v) { d.dcb.keylen = count(v, "KEYLEN", 255); }
  void dd_dsorg(Dd &d, const Value &v);
  void dd_like(Dd &d, const Value &v) { d.like = checked_dsname(v, "LIKE"); }
  void dd_refdd(Dd &d, const Value &v);
  void dd_dsntype(Dd &d, const Value &v);
  void dd_sysout(Dd &d, const Value &v);
  void dd_outlim(Dd &d, const Value &v) { d.outlim = count(v, "OUTLIM", 16777215); }
  void dd_hold(Dd &d, const Value &v);
  void dd_dest(Dd &d, const Value &v) { d.dest = upper(v.text); }
  void dd_copies(Dd &d, const Value &v) {
    d.copies = count(v.parenthesized && !v.items.empty() ? v.items[0] : v, "COPIES", 255);
  }
  void dd_dlm(Dd &, const Value &) {}  // read with the data
  void dd_symbols(Dd &d, const Value &v);
  void dd_ddname(Dd &d, const Value &v);
  void dd_storclas(Dd &d, const Value &v) { d.storclas = class_name(v, "STORCLAS"); }
  void dd_mgmtclas(Dd &d, const Value &v) { d.mgmtclas = class_name(v, "MGMTCLAS"); }
  void dd_dataclas(Dd &d, const Value &v) { d.dataclas = class_name(v, "DATACLAS"); }
  void dd_retpd(Dd &d, const Value &v) { d.retpd = count(v, "RETPD", 93000); }
  void dd_expdt(Dd &d, const Value &v);
  void dd_avgrec(Dd &d, const Value &v);
  void dd_recorg(Dd &d, const Value &v);
  void dd_free(Dd &d, const Value &v);

 private:
  template <typename Target, typename Handler, std::size_t N>
  void keywords(const Statement &s, std::size_t first, Target &target, const Param<Handler> (&table)[N],
                std::string_view statement_name) {
    std::vector<std::string> seen;
    for (std::size_t i = first; i < s.operands.size(); ++i) {
      const Value &v = s.operands[i];
      if (v.keyword.empty()) {
        if (!v.empty()) diag_.error(v.at, Msg::positional_misplaced, {v.source});
        continue;
      }
      const Param<Handler> *row = nullptr;
      for (const Param<Handler> &p : table)
        if (p.keyword == v.keyword) row = &p;
      if (!row) {
        diag_.error(v.at, Msg::unknown_parameter, {v.keyword, statement_name});
        continue;
      }
      // DSN and DSNAME, VOL and VOLUME are one parameter under two names.
      std::string canonical = v.keyword == "DSNAME" ? "DSN" : v.keyword == "VOLUME" ? "VOL" : v.keyword;
      if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) {
        diag_.error(v.at, Msg::duplicate_parameter, {v.keyword});
        continue;
      }
      seen.push_back(canonical);
      if (row->handler) (this->*(row->handler))(target, v);
    }
  }

  void bad(const Value &v, std::string_view keyword, std::string_view why) {
    diag_.error(v.value_at, Msg::bad_value,
                {keyword, v.source.empty() ? std::string_view("(nothing)") : v.source, why});
  }

  std::optional<uint32_t> count(const Value &v, std::string_view keyword, uint32_t max) {
    std::optional<uint32_t> n = v.quoted || v.parenthesized ? std::nullopt : number(v.text, max);
    if (!n) bad(v, keyword, "a whole number from 0 to " + std::to_string(max));
    return n;
  }

  char one_class(const Value &v, std::string_view keyword) {
    const std::string t = upper(v.text);
    if (t.size() != 1 || !std::isalnum(static_cast<unsigned char>(t[0]))) {
      bad(v, keyword, "one letter or digit");
      return 'A';
    }
    return t[0];
  }

  std::string class_name(const Value &v, std::string_view keyword) {
    const std::string t = upper(v.text);
    if (!valid_name(t)) bad(v, keyword, "a name of 1 to 8 characters");
    return t;
  }

  std::string checked_dsname(const Value &v, std::string_view keyword) {
    const std::string t = upper(v.text);
    if (v.parenthesized || t.empty()) {
      bad(v, keyword, "a data set name");
      return t;
    }
    if (!v.quoted) {
      const std::string fault = dsname_fault(t);
      if (!fault.empty()) diag_.error(v.value_at, Msg::dsname_invalid, {t, fault});
    }
    return t;
  }

  void read_cond(Cond &cond, const Value &v, bool on_exec);
  bool read_cond_test(Cond &cond, const Value &v, bool on_exec, bool member);
  void read_time(TimeLimit &t, const Value &v);
  void check_referback(Referback &r, Position at, std::string_view what);
  // In a procedure, `step` alone names a step of the same call of it: stepname.procstep.
  void qualify(std::string &step, std::string &procstep) const {
    if (!current_ || !current_->expanded || step.empty() || !procstep.empty()) return;
    for (const Step &earlier : job_.steps)
      if (earlier.name == current_->call_step && earlier.procstep == step) {
        procstep = step;
        step = current_->call_step;
        return;
      }
  }
  void qualify(Expr &e) const {
    qualify(e.step, e.procstep);
    for (Expr &o : e.operands) qualify(o);
  }
  void qualify(Referback &r) const { qualify(r.step, r.procstep); }
  // The step whose DDs are being read; none while an EXEC is read (its step is not in the job yet).
  Step *current_step() { return job_.steps.empty() || !in_step_ || in_exec_ ? nullptr : &job_.steps.back(); }

  Job &job_;
  Diagnostics &diag_;
  const Statement *current_ = nullptr;
  bool have_job_ = false;
  bool in_step_ = false;
  bool in_exec_ = false;
  bool after_job_ = false;                    // no EXEC yet: JOBLIB and JOBCAT may follow
  std::vector<Dd> *concat_target_ = nullptr;  // the DD list an unnamed DD concatenates to
  struct OpenIf {
    std::size_t index;
    bool in_else;
    Position at;
  };
  std::vector<OpenIf> ifs_;
};

constexpr Param<JobHandler> job_params[] = {
    {"CLASS", &Builder::job_class},
    {"MSGCLASS", &Builder::job_msgclass},
    {"MSGLEVEL", &Builder::job_msglevel},
    {"NOTIFY", &Builder::job_notify},
    {"TYPRUN", &Builder::job_typrun},
    {"COND", &Builder::job_cond},
    {"TIME", &Builder::job_time},
    {"REGION", nullptr},
    {"USER", nullptr},
    {"PRTY", nullptr},
    {"ADDRSPC", nullptr},
    {"MEMLIMIT", nullptr},
    {"JOBRC", nullptr},
    {"SYSAFF", nullptr},
    {"RD", nullptr},
    {"PERFORM", nullptr},
    {"BYTES", nullptr},
    {"LINES", nullptr},
    {"PAGES", nullptr},
    {"CARDS", nullptr},
    {"GROUP", nullptr},
    {"UJOBCORR", nullptr},
};

constexpr Param<ExecHandler> exec_params[] = {
    {"PGM", &Builder::exec_pgm},
    {"PROC", &Builder::exec_proc},
    {"PARM", &Builder::exec_parm},
    {"COND", &Builder::exec_cond},
    {"TIME", &Builder::exec_time},
    {"REGION", &Builder::exec_region},
    {"PARMDD", &Builder::exec_parmdd},
    {"ACCT", nullptr},
    {"ADDRSPC", nullptr},
    {"DYNAMNBR", nullptr},
    {"MEMLIMIT", nullptr},
    {"PERFORM", nullptr},
    {"RD", nullptr},
    {"CCSID", nullptr},
};

constexpr Param<DdHandler> dd_params[] = {
    {"DSN", &Builder::dd_dsn},
    {"DSNAME", &Builder::dd_dsn},
    {"DISP", &Builder::dd_disp},
    {"SPACE", &Builder::dd_space},
    {"UNIT", &Builder::dd_unit},
    {"VOL", &Builder::dd_vol},
    {"VOLUME", &Builder::dd_vol},
    {"DCB", &Builder::dd_dcb},
    {"RECFM", &Builder::dd_recfm},
    {"LRECL", &Builder::dd_lrecl},
    {"BLKSIZE", &Builder::dd_blksize},
    {"KEYLEN", &Builder::dd_keylen},
    {"DSORG", &Builder::dd_dsorg},
    {"LIKE", &Builder::dd_like},
    {"REFDD", &Builder::dd_refdd},
    {"DSNTYPE", &Builder::dd_dsntype},
    {"SYSOUT", &Builder::dd_sysout},
    {"OUTLIM", &Builder::dd_outlim},
    {"HOLD", &Builder::dd_hold},
    {"DEST", &Builder::dd_dest},
    {"COPIES", &Builder::dd_copies},
    {"DLM", &Builder::dd_dlm},
    {"SYMBOLS", &Builder::dd_symbols},
    {"DDNAME", &Builder::dd_ddname},
    {"STORCLAS", &Builder::dd_storclas},
    {"MGMTCLAS", &Builder::dd_mgmtclas},
    {"DATACLAS", &Builder::dd_dataclas},
    {"RETPD", &Builder::dd_retpd},
    {"EXPDT", &Builder::dd_expdt},
    {"AVGREC", &Builder::dd_avgrec},
    {"RECORG", &Builder::dd_recorg},
    {"FREE", &Builder::dd_free},
    {"LABEL", nullptr},
    {"SPIN", nullptr},
    {"FCB", nullptr},
    {"UCS", nullptr},
    {"OUTPUT", nullptr},
    {"EATTR", nullptr},
    {"BLKSZLIM", nullptr},
    {"BUFNO", nullptr},
};

void Builder::statement(const Statement &s) {
  current_ = &s;
  if (s.op == Operation::job) {
    job_statement(s);
    return;
  }
  if (!have_job_) {
    diag_.error(s.operation_at, Msg::job_not_first);
    have_job_ = true;  // said once
  }
  switch (s.op) {
    case Operation::exec: exec_statement(s); break;
    case Operation::dd: dd_statement(s); break;
    case Operation::if_: {
      if (ifs_.size() >= 15) {
        diag_.error(s.operation_at, Msg::if_too_deep);
        break;
      }
      IfStatement is;
      is.name = upper(s.name);
      is.origin = s.origin;
      parse_condition(s, is.expr, diag_);
      qualify(is.expr);
      job_.conditions.push_back(std::move(is));
      ifs_.push_back({job_.conditions.size() - 1, false, s.operation_at});
      break;
    }
    case Operation::else_:
      if (ifs_.empty()) {
        diag_.error(s.operation_at, Msg::else_without_if);
      } else if (ifs_.back().in_else) {
        diag_.error(s.operation_at, Msg::duplicate_else);
      } else {
        ifs_.back().in_else = true;
        job_.conditions[ifs_.back().index].has_else = true;
      }
      break;
    case Operation::endif:
      if (ifs_.empty())
        diag_.error(s.operation_at, Msg::endif_without_if);
      else
        ifs_.pop_back();
      break;
    case Operation::set: break;     // performed while symbols were substituted
    case Operation::output: break;  // accepted and ignored: SYSOUT goes to the job's spool
    default: break;                 // PROC, PEND, INCLUDE and JCLLIB: performed by the expansion
  }
}

void Builder::finish(Position end) {
  if (!have_job_)
    diag_.error({1, 1}, Msg::no_job);
  else if (job_.steps.empty() && !job_.name.empty())
    diag_.error(end, Msg::no_steps);
  for (const OpenIf &open : ifs_) diag_.error(open.at, Msg::if_not_closed);
}

// ---- JOB

void Builder::job_statement(const Statement &s) {
  if (have_job_) {
    diag_.error(s.operation_at, job_.name.empty() ? Msg::job_not_first : Msg::second_job);
    return;
  }
  have_job_ = true;
  after_job_ = true;
  job_.origin = s.origin;
  job_.name = upper(s.name);
  if (s.name.empty())
    diag_.error(s.name_at, Msg::name_required, {"JOB"});
  else if (!valid_name(job_.name))
    diag_.error(s.name_at, Msg::bad_name, {s.name});
  // Positional: accounting information, then the programmer's name.
  std::size_t first = 0;
  auto positional_text = [](const Value &v) {
    if (v.quoted && !v.parenthesized) return v.text;
    if (v.parenthesized && v.text.empty() && v.source.size() >= 2) return v.source.substr(1, v.source.size() - 2);
    return v.source;
  };
  if (first < s.operands.size() && s.operands[first].keyword.empty())
    job_.accounting = positional_text(s.operands[first++]);
  if (first < s.operands.size() && s.operands[first].keyword.empty())
    job_.programmer = positional_text(s.operands[first++]);
  keywords(s, first, job_, job_params, "JOB");
}

void Builder::job_msglevel(Job &j, const Value &v) {
  auto digit = [&](const Value &x, uint8_t max, uint8_t &out) {
    if (x.empty()) return;
    std::optional<uint32_t> n = x.quoted ? std::nullopt : number(x.text, max);
    if (!n)
      bad(x, "MSGLEVEL", "(statements,messages): statements 0 to 2, messages 0 or 1");
    else
      out = static_cast<uint8_t>(*n);
  };
  if (!v.parenthesized) {
    digit(v, 2, j.msglevel_statements);
    return;
  }
  if (v.items.size() > 2) bad(v, "MSGLEVEL", "(statements,messages)");
  if (!v.items.empty()) digit(v.items[0], 2, j.msglevel_statements);
  if (v.items.size() > 1) digit(v.items[1], 1, j.msglevel_messages);
}

void Builder::job_typrun(Job &j, const Value &v) {
  const std::string t = upper(v.text);
  if (t == "SCAN")
    j.typrun_scan = true;
  else if (t == "HOLD" || t == "JCLHOLD" || t == "COPY")
    diag_.error(v.value_at, Msg::not_supported, {"TYPRUN=" + t, "TYPRUN=SCAN checks a job without running it"});
  else
    bad(v, "TYPRUN", "SCAN");
}

// ---- COND and TIME

bool Builder::read_cond_test(Cond &cond, const Value &v, bool on_exec, bool member) {
  if ((member && !v.keyword.empty()) || !v.parenthesized || v.items.size() < 2 ||
      v.items.size() > (on_exec ? 3u : 2u)) {
    bad(v, "COND", on_exec ? "(code,operator[,stepname[.procstep]]), EVEN or ONLY" : "(code,operator)");
    return false;
  }
  CondTest t;
  t.at = v.value_at;
  std::optional<uint32_t> code = v.items[0].quoted ? std::nullopt : number(v.items[0].text, 4095);
  if (!code) {
    bad(v.items[0], "COND", "a return code from 0 to 4095");
    return false;
  }
  t.code = *code;
  std::optional<uint8_t> op = lookup(relops, v.items[1].text);
  if (!op) {
    bad(v.items[1], "COND", "an operator: " + words_of(relops));
    return false;
  }
  t.op = static_cast<RelOp>(*op);
  if (v.items.size() == 3) {
    const std::string ref = upper(v.items[2].text);
    const std::size_t dot = ref.find('.');
    t.step = ref.substr(0, dot);
    if (dot != std::string::npos) t.procstep = ref.substr(dot + 1);
    if (!valid_name(t.step) || (dot != std::string::npos && !valid_name(t.procstep))) {
      bad(v.items[2], "COND", "a step name, or stepname.procstep");
      return false;
    }
    qualify(t.step, t.procstep);
    bool known = false;
    for (const Step &earlier : job_.steps)
      if ((t.procstep.empty() ? (earlier.name == t.step && earlier.procstep.empty()) || earlier.name == t.step
                              : earlier.name == t.step && earlier.procstep == t.procstep))
        known = true;
    if (!known) diag_.error(v.items[2].value_at, Msg::referback_unknown, {ref, "step"});
  }
  cond.tests.push_back(std::move(t));
  return true;
}

void Builder::read_cond(Cond &cond, const Value &v, bool on_exec) {
  auto special = [&](const Value &x) {
    if (!on_exec || x.parenthesized || x.quoted) return false;
    const std::string t = upper(x.text);
    if (t != "EVEN" && t != "ONLY") return false;
    if (cond.special != CondSpecial::none) bad(x, "COND", "EVEN or ONLY, once");
    cond.special = t == "EVEN" ? CondSpecial::even : CondSpecial::only;
    return true;
  };
  if (special(v)) return;
  if (!v.parenthesized || v.items.empty()) {
    bad(v, "COND", on_exec ? "(code,operator[,stepname]), a list of such tests, EVEN or ONLY" : "(code,operator)");
    return;
  }
  // One test `(code,op[,step])`, or a list of tests and EVEN or ONLY.
  if (!v.items[0].parenthesized && !special(v.items[0])) {
    read_cond_test(cond, v, on_exec, false);
    return;
  }
  for (const Value &item : v.items)
    if (!special(item)) read_cond_test(cond, item, on_exec, true);
  if (cond.tests.size() > 8) diag_.error(v.value_at, Msg::cond_count, {std::to_string(cond.tests.size())});
}

void Builder::read_time(TimeLimit &t, const Value &v) {
  t.given = true;
  const std::string word = upper(v.text);
  if (!v.parenthesized && (word == "NOLIMIT" || word == "MAXIMUM" || word == "1440")) {
    t.unlimited = true;
    return;
  }
  const Value *minutes = v.parenthesized ? (v.items.empty() ? nullptr : &v.items[0]) : &v;
  const Value *seconds = v.parenthesized && v.items.size() > 1 ? &v.items[1] : nullptr;
  if (v.parenthesized && (v.items.size() > 2 || v.items.empty())) {
    bad(v, "TIME", "minutes, (minutes,seconds), NOLIMIT or MAXIMUM");
    return;
  }
  uint32_t total = 0;
  if (minutes && !minutes->empty()) {
    std::optional<uint32_t> m = minutes->quoted ? std::nullopt : number(minutes->text, 357912);
    if (!m) {
      bad(*minutes, "TIME", "minutes from 0 to 357912");
      return;
    }
    total = *m * 60;
  }
  if (seconds && !seconds->empty()) {
    std::optional<uint32_t> sec = seconds->quoted ? std::nullopt : number(seconds->text, 59);
    if (!sec) {
      bad(*seconds, "TIME", "seconds from 0 to 59");
      return;
    }
    total += *sec;
  }
  t.seconds = total;
}

// ---- EXEC

void Builder::exec_statement(const Statement &s) {
  Step st;
  st.name = upper(s.name);
  st.origin = s.origin;
  st.at = s.name_at;
  if (!s.name.empty() && !valid_name(st.name)) diag_.error(s.name_at, Msg::bad_name, {s.name});
  if (s.expanded) {  // a step of a procedure: known by the calling step's name and its own
    st.procstep = st.name;
    st.name = s.call_step;
  }
  st.clauses.reserve(ifs_.size());
  for (const OpenIf &open : ifs_) st.clauses.push_back({open.index, open.in_else});
  std::size_t first = 0;
  if (!s.operands.empty() && s.operands[0].keyword.empty() && !s.operands[0].empty()) {
    exec_proc(st, s.operands[0]);
    first = 1;
  }
  // PARM.PROCSTEP= and its kin change a step of a called procedure: they wait for its
  // expansion, and mean nothing on a step that runs a program.
  Statement own;
  for (std::size_t i = first; i < s.operands.size(); ++i) {
    const Value &v = s.operands[i];
    if (v.keyword.find('.') == std::string::npos) {
      own.operands.push_back(v);
    } else if (st.procedure.empty()) {
      const std::string base = v.keyword.substr(0, v.keyword.find('.'));
      diag_.error(v.at, Msg::bad_value,
                  {v.keyword, v.source, base + ".procstep applies to a step of a called procedure"});
    }
  }
  in_exec_ = true;
  keywords(own, 0, st, exec_params, "EXEC");
  in_exec_ = false;
  if (st.program.empty() && st.program_ref.ddname.empty() && st.procedure.empty())
    diag_.error(s.operation_at, Msg::exec_needs_program);
  job_.steps.push_back(std::move(st));
  in_step_ = true;
  after_job_ = false;
  concat_target_ = nullptr;
}

void Builder::exec_pgm(Step &st, const Value &v) {
  if (!st.procedure.empty()) {
    diag_.error(v.at, Msg::conflict, {"PGM", "a procedure name"});
    return;
  }
  const std::string t = upper(v.text);
  if (!v.parenthesized && read_referback(t, st.program_ref)) {
    check_referback(st.program_ref, v.value_at, "DD");
    return;
  }
  if (v.parenthesized || v.quoted || !valid_name(t)) {
    bad(v, "PGM", "a program name of 1 to 8 characters, or *.stepname.ddname");
    return;
  }
  st.program = t;
}

void Builder::exec_proc(Step &st, const Value &v) {
  const std::string t = upper(v.text);
  if (v.parenthesized || v.quoted || !valid_name(t)) {
    bad(v, "PROC", "a procedure name of 1 to 8 characters");
    return;
  }
  if (!st.procedure.empty()) {
    diag_.error(v.at, Msg::duplicate_parameter, {"PROC"});
    return;
  }
  st.procedure = t;
}

void Builder::exec_parm(Step &st, const Value &v) {
  std::string text;
  if (v.parenthesized && v.text.empty()) {
    // PARM=(A,B): the program receives A,B; apostrophes inside the list are passed as written.
    for (std::size_t i = 0; i < v.items.size(); ++i) text += (i ? "," : "") + v.items[i].source;
  } else if (v.quoted) {
    // PARM='3462&&5' passes 3462&5: in apostrophes an ampersand of the text is written twice.
    for (std::size_t i = 0; i < v.text.size(); ++i) {
      text += v.text[i];
      if (v.text[i] == '&' && i + 1 < v.text.size() && v.text[i + 1] == '&') ++i;
    }
  } else {
    text = v.source;
  }
  if (text.size() > 100) diag_.error(v.value_at, Msg::parm_too_long, {std::to_string(text.size())});
  st.parm = std::move(text);
}

// ---- DD

void Builder::check_referback(Referback &r, Position at, std::string_view what) {
  qualify(r);
  const Step *here = current_step();
  auto has_dd = [&](const Step &st) {
    return std::any_of(st.dds.begin(), st.dds.end(), [&](const Dd &d) { return d.name == r.ddname; });
  };
  if (r.step.empty()) {
    if (!here || !has_dd(*here)) diag_.error(at, Msg::referback_unknown, {referback_text(r), what});
    return;
  }
  for (const Step &st : job_.steps) {
    if (&st == here) break;
    const bool named =
        r.procstep.empty() ? st.name == r.step && st.procstep.empty() : st.name == r.step && st.procstep == r.procstep;
    if (named && has_dd(st)) return;
  }
  diag_.error(at, Msg::referback_unknown, {referback_text(r), what});
}

void Builder::dd_statement(const Statement &s) {
  Dd d;
  d.origin = s.origin;
  d.at = s.name.empty() ? Position{s.origin.line, 1} : s.name_at;
  const std::string full = upper(s.name);
  const std::size_t dot = full.find('.');
  d.name = full.substr(0, dot);
  if (dot != std::string::npos) {
    d.procstep = d.name;
    d.name = full.substr(dot + 1);
    if (!valid_name(d.procstep) || !valid_name(d.name)) diag_.error(s.name_at, Msg::bad_name, {s.name});
  } else if (!d.name.empty() && !valid_name(d.name)) {
    diag_.error(s.name_at, Msg::bad_name, {s.name});
  }
  std::size_t first = 0;
  if (!s.operands.empty() && s.operands[0].keyword.empty() && !s.operands[0].empty()) {
    const Value &p = s.operands[0];
    const std::string word = upper(p.text);
    if (!p.quoted && !p.parenthesized && (word == "*" || word == "DATA")) {
      d.kind = DdKind::instream;
      d.data = s.data;
      d.data_form = s.data_form;
      d.delimiter = s.delimiter;
    } else if (!p.quoted && !p.parenthesized && word == "DUMMY") {
      d.kind = DdKind::dummy;
    } else if (!p.quoted && !p.parenthesized && word == "DYNAM") {
      d.kind = DdKind::dummy;  // DYNAM holds a place for a later dynamic allocation: nothing is allocated
    } else {
      diag_.error(p.at, Msg::bad_value, {"DD", p.source, "the positional operand is *, DATA, DUMMY or DYNAM"});
    }
    first = 1;
  }
  const DdKind positional = d.kind;
  keywords(s, first, d, dd_params, "DD");

  bool has_dlm = false, has_dsn = false, has_disp = false, has_symbols = false;
  for (const Value &v : s.operands) {
    has_dlm |= v.keyword == "DLM";
    has_symbols |= v.keyword == "SYMBOLS";
    has_dsn |= v.keyword == "DSN" || v.keyword == "DSNAME";
    has_disp |= v.keyword == "DISP";
  }
  if (has_dlm && positional != DdKind::instream) diag_.error(s.operation_at, Msg::dlm_without_data);
  if (has_symbols && positional != DdKind::instream) diag_.error(s.operation_at, Msg::symbols_without_data);
  if (d.kind == DdKind::sysout && (has_dsn || has_disp))
    diag_.error(s.operation_at, Msg::conflict, {"SYSOUT", has_dsn ? "DSN" : "DISP"});
  if (positional == DdKind::instream && (has_dsn || d.kind == DdKind::sysout))
    diag_.error(s.operation_at, Msg::conflict, {"in-stream data", has_dsn ? "DSN" : "SYSOUT"});
  if (positional == DdKind::dummy && d.kind != DdKind::dummy) d.kind = DdKind::dummy;  // DUMMY wins over DSN
  if (d.kind == DdKind::dataset && d.dsname.empty() && !d.dsname_ref.given()) {
    d.temporary = true;  // no name: a temporary data set the system names
  }

  // Where the DD goes: JOBLIB and JOBCAT right after JOB, else the current step.
  const bool job_level = after_job_ && (d.name == "JOBLIB" || d.name == "JOBCAT");
  std::vector<Dd> *target = nullptr;
  if (job_level) {
    target = d.name == "JOBLIB" ? &job_.joblib : &job_.jobcat;
  } else if (d.name.empty()) {
    if (!concat_target_) {
      diag_.error(d.at, Msg::concatenation_alone);
      return;
    }
    target = concat_target_;
  } else if (Step *st = current_step()) {
    for (const Dd &other : st->dds)
      if (other.name == d.name && other.procstep == d.procstep) {
        diag_.error(s.name_at, Msg::duplicate_dd, {d.name, std::to_string(other.origin.line)});
        return;
      }
    target = &st->dds;
  } else {
    diag_.error(s.operation_at, Msg::dd_outside_step);
    return;
  }
  if (target == &job_.joblib && !job_.joblib.empty() && !d.name.empty()) {
    diag_.error(s.name_at, Msg::duplicate_dd, {d.name, std::to_string(job_.joblib.front().origin.line)});
    return;
  }
  concat_target_ = target;
  target->push_back(std::move(d));
}

void Builder::dd_dsn(Dd &d, const Value &v) {
  std::string t = upper(v.text);
  if (t.empty() && !v.quoted) {
    bad(v, "DSN", "a data set name");
    return;
  }
  if (v.quoted) {  // a name in apostrophes is taken as written
    if (v.parenthesized || t.size() > 44) bad(v, "DSN", "a data set name of at most 44 characters");
    d.dsname = t;
    return;
  }
  if (!v.parenthesized && read_referback(t, d.dsname_ref)) {
    check_referback(d.dsname_ref, v.value_at, "DD");
    return;
  }
  if (t == "NULLFILE") {
    d.kind = DdKind::dummy;
    return;
  }
  if (t[0] == '&') {  // &&NAME, or &NAME of no symbol: a temporary data set
    const std::string_view name = std::string_view(t).substr(t.size() > 1 && t[1] == '&' ? 2 : 1);
    if (!valid_name(name)) {
      diag_.error(v.value_at, Msg::dsname_invalid, {t, "a temporary data set is &&NAME, NAME 1 to 8 characters"});
      return;
    }
    d.temporary = true;
    d.dsname = "&&" + std::string(name);
  } else {
    const std::string fault = dsname_fault(t);
    if (!fault.empty()) {
      diag_.error(v.value_at, Msg::dsname_invalid, {t, fault});
      return;
    }
    d.dsname = t;
  }
  if (!v.parenthesized) return;
  if (v.items.size() != 1 || v.items[0].parenthesized || v.items[0].quoted || !v.items[0].keyword.empty()) {
    bad(v, "DSN", "NAME(MEMBER) or NAME(+n), NAME(0), NAME(-n)");
    return;
  }
  const std::string inner = upper(v.items[0].text);
  if (!inner.empty() && (inner[0] == '+' || inner[0] == '-' || all_digits(inner))) {
    const bool negative = inner[0] == '-';
    const std::string_view digits = std::string_view(inner).substr(inner[0] == '+' || negative ? 1 : 0);
    std::optional<uint32_t> n = number(digits, 255);
    if (!n || (inner[0] != '+' && !negative && *n != 0)) {
      bad(v.items[0], "DSN", "a relative generation: +1 to +255, 0, or -1 to -255");
      return;
    }
    d.generation = negative ? -static_cast<int32_t>(*n) : static_cast<int32_t>(*n);
    return;
  }
  if (!valid_name(inner)) {
    bad(v.items[0], "DSN", "a member name of 1 to 8 characters");
    return;
  }
  d.member = inner;
}

void Builder::dd_disp(Dd &d, const Value &v) {
  std::vector<const Value *> parts;
  if (v.parenthesized && v.text.empty())
    for (const Value &item : v.items) parts.push_back(&item);
  else
    parts.push_back(&v);
  if (parts.size() > 3) {
    bad(v, "DISP", "(status,normal,abnormal)");
    return;
  }
  if (!parts[0]->empty()) {
    std::optional<uint8_t> st = parts[0]->parenthesized ? std::nullopt : lookup(statuses, parts[0]->text);
    if (!st)
      bad(*parts[0], "DISP", "a status: " + words_of(statuses));
    else
      d.disp.status = static_cast<Status>(*st);
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (parts[i]->empty()) continue;
    std::optional<uint8_t> disp = parts[i]->parenthesized ? std::nullopt : lookup(dispositions, parts[i]->text);
    if (!disp || (i == 2 && static_cast<Disposition>(*disp) == Disposition::pass)) {
      bad(*parts[i], "DISP",
          i == 1 ? "a normal disposition: " + words_of(dispositions)
                 : std::string("an abnormal disposition: DELETE, KEEP, CATLG, UNCATLG"));
      continue;
    }
    (i == 1 ? d.disp.normal : d.disp.abnormal) = static_cast<Disposition>(*disp);
  }
}

void Builder::dd_space(Dd &d, const Value &v) {
  if (!v.parenthesized || !v.text.empty() || v.items.size() < 2) {
    bad(v, "SPACE", "(TRK|CYL|blklen,(primary,secondary,directory),RLSE,CONTIG,ROUND)");
    return;
  }
  Space sp;
  const std::string unit = upper(v.items[0].text);
  if (unit == "TRK") {
    sp.unit = SpaceUnit::tracks;
  } else if (unit == "CYL") {
    sp.unit = SpaceUnit::cylinders;
  } else if (std::optional<uint32_t> len = number(unit, 65535); len && *len > 0 && !v.items[0].quoted) {
    sp.unit = SpaceUnit::blocks;
    sp.block_length = *len;
  } else {
    bad(v.items[0], "SPACE", "TRK, CYL or a block length from 1 to 65535");
    return;
  }
  const Value &amounts = v.items[1];
  std::vector<const Value *> parts;
  if (amounts.parenthesized && amounts.text.empty())
    for (const Value &item : amounts.items) parts.push_back(&item);
  else
    parts.push_back(&amounts);
  if (parts.size() > 3 || parts[0]->empty()) {
    bad(amounts, "SPACE", "(primary,secondary,directory) with a primary quantity");
    return;
  }
  std::optional<uint32_t> q[3];
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i]->empty()) continue;
    q[i] = parts[i]->quoted ? std::nullopt : number(parts[i]->text, 16777215);
    if (!q[i]) {
      bad(*parts[i], "SPACE", "a quantity from 0 to 16777215");
      return;
    }
  }
  sp.primary = *q[0];
  sp.secondary = q[1];
  sp.directory = q[2];
  for (std::size_t i = 2; i < v.items.size(); ++i) {
    const std::string word = upper(v.items[i].text);
    if (v.items[i].empty()) continue;
    if (word == "RLSE")
      sp.release = true;
    else if (word == "CONTIG" || word == "MXIG" || word == "ALX")
      sp.contig = true;
    else if (word == "ROUND")
      sp.round = true;
    else
      bad(v.items[i], "SPACE", "RLSE, CONTIG, MXIG, ALX or ROUND");
  }
  d.space = sp;
}

void Builder::dd_vol(Dd &d, const Value &v) {
  // VOL=SER=X, VOL=SER=(A,B), VOL=REF=name, or VOL=(PRIVATE,RETAIN,seq,count,SER=...).
  std::vector<const Value *> subs;
  if (!v.keyword.empty() && !v.items.empty() && !v.items[0].keyword.empty() && v.text.empty() && !v.parenthesized)
    subs.push_back(&v.items[0]);
  else if (v.parenthesized)
    for (const Value &item : v.items)
      if (!item.keyword.empty()) subs.push_back(&item);
  if (subs.empty()) {
    bad(v, "VOL", "SER=serial, SER=(serial,...) or REF=name");
    return;
  }
  for (const Value *s : subs) {
    if (s->keyword == "SER") {
      std::vector<const Value *> serials;
      if (s->parenthesized)
        for (const Value &item : s->items) serials.push_back(&item);
      else
        serials.push_back(s);
      for (const Value *ser : serials) {
        const std::string t = upper(ser->text);
        const bool ok = !t.empty() && t.size() <= 6 && std::all_of(t.begin(), t.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '#' || c == '$' || c == '-';
        });
        if (!ok)
          bad(*ser, "VOL=SER", "a volume serial of 1 to 6 letters, digits or @ # $ -");
        else
          d.volumes.push_back(t);
      }
    } else if (s->keyword == "REF") {
      const std::string t = upper(s->text);
      if (read_referback(t, d.volume_ref))
        check_referback(d.volume_ref, s->value_at, "DD");
      else
        d.volume_ref_dsname = checked_dsname(*s, "VOL=REF");
    } else {
      diag_.error(s->at, Msg::unknown_parameter, {"VOL=" + s->keyword, "DD"});
    }
  }
}

void Builder::dd_dcb(Dd &d, const Value &v) {
  std::vector<const Value *> subs;
  auto model = [&](const Value &m) {
    const std::string t = upper(m.text);
    if (read_referback(t, d.dcb.model_ref))
      check_referback(d.dcb.model_ref, m.value_at, "DD");
    else
      d.dcb.model_dsname = checked_dsname(m, "DCB");
  };
  if (!v.parenthesized) {
    model(v);
    return;
  }
  if (!v.text.empty()) {
    bad(v, "DCB", "(RECFM=,LRECL=,BLKSIZE=,DSORG=,KEYLEN=), a data set name or *.stepname.ddname");
    return;
  }
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    const Value &item = v.items[i];
    if (item.keyword.empty()) {
      if (i == 0 && !item.empty())
        model(item);
      else if (!item.empty())
        diag_.error(item.at, Msg::positional_misplaced, {item.source});
      continue;
    }
    if (item.keyword == "RECFM")
      dd_recfm(d, item);
    else if (item.keyword == "LRECL")
      dd_lrecl(d, item);
    else if (item.keyword == "BLKSIZE")
      dd_blksize(d, item);
    else if (item.keyword == "KEYLEN")
      dd_keylen(d, item);
    else if (item.keyword == "DSORG")
      dd_dsorg(d, item);
    else if (item.keyword == "BUFNO" || item.keyword == "OPTCD" || item.keyword == "EROPT")
      continue;
    else
      diag_.error(item.at, Msg::unknown_parameter, {"DCB=" + item.keyword, "DD"});
  }
}

void Builder::dd_recfm(Dd &d, const Value &v) {
  // F, V or U first; then B, S and T as the format allows; then A or M.
  const std::string t = upper(v.text);
  std::size_t i = 0;
  bool ok = !v.quoted && !v.parenthesized && !t.empty() && (t[0] == 'F' || t[0] == 'V' || t[0] == 'U');
  if (ok) {
    ++i;
    if (i < t.size() && t[i] == 'B' && t[0] != 'U') ++i;
    if (i < t.size() && t[i] == 'S' && t[0] != 'U') ++i;
    if (i < t.size() && t[i] == 'T') ++i;
    if (i < t.size() && (t[i] == 'A' || t[i] == 'M')) ++i;
    ok = i == t.size();
  }
  if (!ok) {
    bad(v, "RECFM", "F, FB, FBA, FBS, V, VB, VBA, VBS, U, ... (F, V or U; then B, S, T; then A or M)");
    return;
  }
  d.dcb.recfm = t;
}

void Builder::dd_dsorg(Dd &d, const Value &v) {
  static constexpr std::string_view orgs[] = {"PS", "PO", "DA", "IS", "PSU", "POU", "DAU", "ISU"};
  const std::string t = upper(v.text);
  if (v.quoted || v.parenthesized || std::find(std::begin(orgs), std::end(orgs), t) == std::end(orgs)) {
    bad(v, "DSORG", "PS, PO, DA, IS, with U where unmovable");
    return;
  }
  d.dcb.dsorg = t;
}

void Builder::dd_refdd(Dd &d, const Value &v) {
  const std::string t = upper(v.text);
  if (!read_referback(t, d.refdd_ref)) {
    bad(v, "REFDD", "*.stepname.ddname or *.ddname");
    return;
  }
  check_referback(d.refdd_ref, v.value_at, "DD");
  d.refdd = t;
}

void Builder::dd_dsntype(Dd &d, const Value &v) {
  static constexpr std::string_view types[] = {"LIBRARY", "PDS", "BASIC", "LARGE", "EXTREQ", "EXTPREF", "HFS", "PIPE"};
  const Value &first = v.parenthesized && v.text.empty() && !v.items.empty() ? v.items[0] : v;
  const std::string t = upper(first.text);
  if (first.quoted || std::find(std::begin(types), std::end(types), t) == std::end(types)) {
    bad(v, "DSNTYPE", "LIBRARY, PDS, BASIC, LARGE, EXTREQ, EXTPREF, HFS or PIPE");
    return;
  }
  d.dsntype = t;
}

void Builder::dd_symbols(Dd &d, const Value &v) {
  static constexpr std::string_view modes[] = {"JCLONLY", "EXECSYS", "CNVTSYS"};
  std::vector<const Value *> parts;
  if (v.parenthesized && v.text.empty())
    for (const Value &item : v.items) parts.push_back(&item);
  else
    parts.push_back(&v);
  const auto plain = [&v](const Value *p) {
    return !p->quoted && !p->parenthesized && (p == &v || p->keyword.empty());
  };
  const std::string mode = parts.empty() ? std::string() : upper(parts[0]->text);
  const std::string log = parts.size() == 2 ? upper(parts[1]->text) : std::string();
  if (parts.empty() || parts.size() > 2 || !plain(parts[0]) ||
      std::find(std::begin(modes), std::end(modes), mode) == std::end(modes) ||
      (parts.size() == 2 && (!plain(parts[1]) || !valid_name(log)))) {
    bad(v, "SYMBOLS", "JCLONLY, EXECSYS or CNVTSYS, or (mode,logging ddname)");
    return;
  }
  d.symbols = mode;
  d.symbols_log = log;
}

void Builder::dd_sysout(Dd &d, const Value &v) {
  d.kind = DdKind::sysout;
  std::vector<const Value *> parts;
  if (v.parenthesized && v.text.empty())
    for (const Value &item : v.items) parts.push_back(&item);
  else
    parts.push_back(&v);
  if (parts.size() > 3 || parts[0]->quoted) {
    bad(v, "SYSOUT", "class, *, or (class,writer,form)");
    return;
  }
  const std::string cls = upper(parts[0]->text);
  if (cls == "*" || cls.empty()) {  // SYSOUT=* and SYSOUT=(,...): the job's message class
    d.sysout.job_class = true;
    d.sysout.output_class = job_.msgclass;
  } else if (cls.size() == 1 && std::isalnum(static_cast<unsigned char>(cls[0]))) {
    d.sysout.output_class = cls[0];
  } else {
    bad(*parts[0], "SYSOUT", "a class (one letter or digit) or *");
    return;
  }
  if (parts.size() > 1 && !parts[1]->empty()) {
    const std::string w = upper(parts[1]->text);
    if (!valid_name(w))
      bad(*parts[1], "SYSOUT", "a writer name of 1 to 8 characters");
    else if (w == "INTRDR")
      diag_.error(parts[1]->value_at, Msg::not_supported, {"SYSOUT=(class,INTRDR)", "submitting jobs from a job"});
    else
      d.sysout.writer = w;
  }
  if (parts.size() > 2 && !parts[2]->empty()) {
    const std::string f = upper(parts[2]->text);
    if (f.empty() || f.size() > 4 || !std::all_of(f.begin(), f.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '#' || c == '$';
        }))
      bad(*parts[2], "SYSOUT", "a form name of 1 to 4 characters");
    else
      d.sysout.form = f;
  }
}

void Builder::dd_hold(Dd &d, const Value &v) {
  const std::string t = upper(v.text);
  if (t != "YES" && t != "Y" && t != "NO" && t != "N") {
    bad(v, "HOLD", "YES or NO");
    return;
  }
  d.hold = t[0] == 'Y';
}

void Builder::dd_ddname(Dd &d, const Value &v) {
  const std::string t = upper(v.text);
  if (!valid_name(t)) {
    bad(v, "DDNAME", "a DD name of 1 to 8 characters");
    return;
  }
  d.kind = DdKind::deferred;
  d.deferred_ddname = t;
}

void Builder::dd_expdt(Dd &d, const Value &v) {
  const std::string t = upper(v.text);
  const bool short_form = t.size() == 5 && all_digits(t);
  const bool long_form = t.size() == 8 && all_digits(t.substr(0, 4)) && t[4] == '/' && all_digits(t.substr(5));
  if (!short_form && !long_form) {
    bad(v, "EXPDT", "yyddd or yyyy/ddd");
    return;
  }
  d.expdt = t;
}

void Builder::dd_avgrec(Dd &d, const Value &v) {
  const std::string t = upper(v.text);
  if (t != "U" && t != "K" && t != "M") {
    bad(v, "AVGREC", "U, K or M");
    return;
  }
  d.avgrec = t;
}

void Builder::dd_recorg(Dd &d, const Value &v) {
  const std::string t = upper(v.text);
  if (t != "KS" && t != "ES" && t != "RR" && t != "LS") {
    bad(v, "RECORG", "KS, ES, RR or LS");
    return;
  }
  d.recorg = t;
}

void Builder::dd_free(Dd &d, const Value &v) {
  const std::string t = upper(v.text);
  if (t != "END" && t != "CLOSE") {
    bad(v, "FREE", "END or CLOSE");
    return;
  }
  d.free_close = t == "CLOSE";
}

// ---- System symbols

struct DateSymbol {
  std::string_view name;  // without the L of the local form
  const char *format;
};

constexpr DateSymbol date_symbols[] = {
    {"YYMMDD", "%y%m%d"}, {"YR2", "%y"}, {"YR4", "%Y"}, {"MON", "%m"}, {"DAY", "%d"},        {"JDAY", "%j"},
    {"WDAY", "%a"},       {"HR", "%H"},  {"MIN", "%M"}, {"SEC", "%S"}, {"HHMMSS", "%H%M%S"},
};

}  // namespace

bool is_system_symbol(std::string_view name) {
  if (name == "SYSUID") return true;
  for (const DateSymbol &d : date_symbols)
    if (name == d.name || (name.size() == d.name.size() + 1 && name[0] == 'L' && name.substr(1) == d.name)) return true;
  return false;
}

Symbols system_symbols(const ReadOptions &options) {
  Symbols out;
  out["SYSUID"] = options.owner;
  const std::time_t start = options.start ? options.start : std::time(nullptr);
  std::tm local{}, utc{};
  localtime_r(&start, &local);
  gmtime_r(&start, &utc);
  for (const DateSymbol &d : date_symbols) {
    char buf[32];
    std::strftime(buf, sizeof buf, d.format, &utc);
    out[std::string(d.name)] = upper(buf);
    std::strftime(buf, sizeof buf, d.format, &local);
    std::string local_name(1, 'L');
    local_name += d.name;
    out[local_name] = upper(buf);
  }
  return out;
}

Reading read_job(std::string_view stream, const ReadOptions &options) {
  Reading r;
  Diagnostics diag;
  std::vector<ListingLine> cards;
  std::vector<Statement> statements = read_statements(stream, diag, &cards);
  std::size_t last_line = 1;
  for (const ListingLine &l : cards) last_line = std::max(last_line, l.line);
  Symbols symbols = system_symbols(options);
  for (const auto &[name, value] : options.symbols) symbols[name] = value;

  Expansion expanded = expand_job(std::move(statements), std::move(cards), std::move(symbols), options, diag);
  Builder builder(r.job, diag);
  r.job.owner = options.owner;
  for (const Statement &s : expanded.statements) builder.statement(s);
  builder.finish({last_line, 1});
  r.listing = std::move(expanded.listing);

  r.errors = diag.take();
  std::stable_sort(r.errors.begin(), r.errors.end(), [](const Diagnostic &a, const Diagnostic &b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  return r;
}

}  // namespace svc99::jobs
