// The expansion stage: the job's statements in their order, each substituted with the symbols
// in force where it stands, procedures and INCLUDE members read in where they are called.
#include "expand.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "letter_case.h"

namespace svc99::jobs {
namespace {

constexpr int max_nesting = 15;                  // procedures in procedures, and INCLUDE in INCLUDE
constexpr std::size_t max_steps = 255;           // steps of one job
constexpr std::size_t statement_budget = 50000;  // statements one job may expand to
constexpr std::size_t card_width = 80;
constexpr std::size_t max_member_bytes = 16u << 20;

// The keywords of EXEC that a calling EXEC passes on to the procedure's steps, alone or as
// KEY.procstep; every other keyword of a calling EXEC gives a symbolic parameter its value.
constexpr std::string_view exec_keywords[] = {"PGM",     "PROC",     "PARM",     "COND",    "TIME", "REGION", "ACCT",
                                              "ADDRSPC", "DYNAMNBR", "MEMLIMIT", "PERFORM", "RD",   "CCSID",  "PARMDD"};

bool exec_keyword(std::string_view k) {
  return std::find(std::begin(exec_keywords), std::end(exec_keywords), k) != std::end(exec_keywords);
}

std::string canonical(const std::string &keyword) {
  if (keyword == "DSNAME") return "DSN";
  if (keyword == "VOLUME") return "VOL";
  return keyword;
}

std::string operand_text(const Value &v) { return v.keyword.empty() ? v.source : v.keyword + "=" + v.source; }

// The operand field rebuilt from the operands, for the listing of a statement overrides changed.
void rebuild_text(Statement &s) {
  s.text.clear();
  for (std::size_t i = 0; i < s.operands.size(); ++i) s.text += (i ? "," : "") + operand_text(s.operands[i]);
  s.positions.assign(s.text.size(), s.operation_at);
  s.substituted = true;
}

std::size_t last_line(const Statement &s) { return s.origin.line + (s.origin.lines ? s.origin.lines : 1) - 1; }

void tag(Statement &s, uint32_t source) {
  s.name_at.source = s.operation_at.source = source;
  for (Position &p : s.positions) p.source = source;
}

// A member's text as card lines: lines ending in newlines, or (a data set of 80-byte records
// as the reference host keeps them) records with none.
std::string member_lines(std::string text) {
  if (text.find('\n') != std::string::npos || text.size() % card_width != 0) return text;
  std::string out;
  out.reserve(text.size() + text.size() / card_width);
  for (std::size_t i = 0; i < text.size(); i += card_width) {
    std::string_view card = std::string_view(text).substr(i, card_width);
    while (!card.empty() && card.back() == ' ') card.remove_suffix(1);
    out.append(card);
    out += '\n';
  }
  return out;
}

std::optional<std::string> read_plain_file(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > max_member_bytes)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool dsname_ok(std::string_view name) {
  if (name.empty() || name.size() > 44) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::string_view q = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (q.empty() || q.size() > 8 || std::isdigit(static_cast<unsigned char>(q[0])) || q[0] == '-') return false;
    for (char c : q)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '#' || c == '$' || c == '-')) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// ---- Overrides: the parameters of an overriding statement merged into the overridden one.

// DCB=(...) over DCB=(...): the subparameters coded replace theirs, one coded with no value
// removes it, the others stay; a positional subparameter (a model) is the override's alone.
// nullopt when nothing is left.
std::optional<Value> merge_dcb(const Value &base, const Value &over) {
  if (!over.parenthesized || !base.parenthesized || !over.text.empty() || !base.text.empty()) {
    if (over.empty()) return std::nullopt;
    return over;
  }
  Value out = base;
  out.items.clear();
  if (!over.items.empty() && over.items[0].keyword.empty() && !over.items[0].empty())
    out.items.push_back(over.items[0]);
  auto find = [](const Value &list, const std::string &k) -> const Value * {
    for (const Value &i : list.items)
      if (i.keyword == k) return &i;
    return nullptr;
  };
  for (const Value &item : base.items) {
    if (item.keyword.empty()) continue;
    const Value *o = find(over, item.keyword);
    if (!o)
      out.items.push_back(item);
    else if (!o->empty())
      out.items.push_back(*o);
  }
  for (const Value &item : over.items)
    if (!item.keyword.empty() && !item.empty() && !find(base, item.keyword)) out.items.push_back(item);
  if (out.items.empty()) return std::nullopt;
  out.source = "(";
  for (std::size_t i = 0; i < out.items.size(); ++i) out.source += (i ? "," : "") + operand_text(out.items[i]);
  out.source += ")";
  return out;
}

// What an overriding DD's parameter takes away from the overridden DD besides the parameter of
// its own name: the parameters it excludes (the platform nullifies those).
struct Exclusion {
  std::string_view keyword;  // `*` for DD * and DD DATA, `DUMMY`, or a keyword
  bool positional;           // the overridden DD's positional operand (*, DATA, DUMMY) goes
  std::initializer_list<std::string_view> removes;
};

const Exclusion exclusions[] = {
    {"*", true, {"DSN", "SYSOUT", "DDNAME", "DISP", "SPACE", "UNIT", "VOL", "LIKE", "DSNTYPE", "DLM"}},
    {"SYSOUT", true, {"DSN", "DDNAME", "DISP", "SPACE", "UNIT", "VOL", "LIKE", "DSNTYPE", "DLM"}},
    {"DSN", true, {"SYSOUT", "DDNAME", "DLM"}},
    {"DDNAME", true, {"DSN", "SYSOUT", "DISP", "SPACE", "UNIT", "VOL", "LIKE", "DSNTYPE", "DLM"}},
};

std::vector<Value> merge_dd(const std::vector<Value> &base, const std::vector<Value> &over) {
  auto positional = [](const std::vector<Value> &ops) -> const Value * {
    return !ops.empty() && ops[0].keyword.empty() && !ops[0].empty() ? &ops[0] : nullptr;
  };
  const Value *base_pos = positional(base);
  const Value *over_pos = positional(over);
  std::set<std::string, std::less<>> removed;
  bool drop_positional = over_pos != nullptr, only_dcb = false;
  auto exclude = [&](std::string_view what) {
    for (const Exclusion &e : exclusions)
      if (e.keyword == what) {
        drop_positional |= e.positional;
        for (std::string_view r : e.removes) removed.emplace(r);
      }
  };
  if (over_pos) {
    const std::string word = upper(over_pos->text);
    if (word == "*" || word == "DATA") exclude("*");
    if (word == "DUMMY") only_dcb = true;  // DUMMY nullifies every parameter but DCB
  }
  for (const Value &v : over) {
    if (v.keyword.empty() || v.empty()) continue;
    const std::string k = canonical(v.keyword);
    if (k == "DSN" && upper(v.text) == "NULLFILE") continue;
    exclude(k);
  }
  std::vector<Value> out;
  if (over_pos)
    out.push_back(*over_pos);
  else if (base_pos && !drop_positional)
    out.push_back(*base_pos);
  std::set<std::string> seen;
  for (const Value &v : base) {
    if (v.keyword.empty()) continue;
    const std::string k = canonical(v.keyword);
    if ((only_dcb && k != "DCB") || removed.count(k)) continue;
    const Value *o = nullptr;
    for (const Value &x : over)
      if (!x.keyword.empty() && canonical(x.keyword) == k) o = &x;
    if (!o) {
      out.push_back(v);
      continue;
    }
    seen.insert(k);
    if (k == "DCB") {
      if (std::optional<Value> m = merge_dcb(v, *o)) out.push_back(std::move(*m));
    } else if (!o->empty()) {
      out.push_back(*o);
    }
  }
  for (const Value &v : over)
    if (!v.keyword.empty() && !v.empty() && !seen.count(canonical(v.keyword))) {
      bool there = false;
      for (const Value &x : out) there |= !x.keyword.empty() && canonical(x.keyword) == canonical(v.keyword);
      if (!there) out.push_back(v);
    }
  return out;
}

// EXEC: each keyword given replaces the step's, or is added; one given with no value removes it.
void merge_exec(std::vector<Value> &ops, const Value &over) {
  auto it = std::find_if(ops.begin(), ops.end(), [&](const Value &v) { return v.keyword == over.keyword; });
  if (over.empty()) {
    if (it != ops.end()) ops.erase(it);
  } else if (it != ops.end()) {
    *it = over;
  } else {
    ops.push_back(over);
  }
}

// ---- The texts being expanded and their listing.

// One text: the job stream, a procedure as one call expands it, or an INCLUDE member. Its
// listing is its own cards with, after a line, what the statement ending there brought in.
struct Unit {
  std::string name;  // the procedure or member; empty for the job stream
  bool catalogued = false;
  std::vector<ListingLine> cards;
  std::vector<std::pair<std::size_t, std::vector<ListingLine>>> inserts;
  std::set<std::size_t> overridden;  // lines of statements that overrides changed
};

std::string marked(const ListingLine &l, const Unit &u) {
  if (u.name.empty() || l.text.size() < 2 || l.text.compare(0, 2, "//") != 0) return l.text;
  if (l.kind == ListingLine::Kind::comment) return "***" + l.text.substr(3);
  if (l.kind != ListingLine::Kind::statement && l.kind != ListingLine::Kind::continuation) return l.text;
  const bool over = u.overridden.count(l.line) != 0;
  return (u.catalogued ? (over ? "X/" : "XX") : (over ? "+/" : "++")) + l.text.substr(2);
}

std::vector<ListingLine> flatten(Unit &u) {
  std::stable_sort(u.inserts.begin(), u.inserts.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<ListingLine> out;
  std::size_t k = 0;
  for (const ListingLine &l : u.cards) {
    while (k < u.inserts.size() && u.inserts[k].first < l.line) {  // after a line the cards do not list
      for (ListingLine &x : u.inserts[k].second) out.push_back(std::move(x));
      ++k;
    }
    ListingLine shown = l;
    shown.text = marked(l, u);
    shown.procedure = u.name;
    out.push_back(std::move(shown));
    while (k < u.inserts.size() && u.inserts[k].first == l.line) {
      for (ListingLine &x : u.inserts[k].second) out.push_back(std::move(x));
      ++k;
    }
  }
  for (; k < u.inserts.size(); ++k)
    for (ListingLine &x : u.inserts[k].second) out.push_back(std::move(x));
  return out;
}

struct InstreamProcedure {
  std::vector<Statement> statements;  // PROC first, PEND left out; as read, not substituted
  std::size_t line = 0;               // of its PROC statement
  std::size_t last = 0;               // the last line of its PEND
};

// An overriding or added DD with the unnamed DDs concatenated to it.
struct Group {
  std::vector<Statement> dds;
  std::string procstep;
  std::string ddname;
  bool used = false;
};

struct Call;

struct Frame {
  Symbols *symbols = nullptr;
  Call *call = nullptr;      // null at the job's own level
  int depth = 0;             // procedures
  int includes = 0;          // INCLUDE members
  std::size_t job_line = 0;  // outside the job stream: the job's line that brings the text in
  std::string text_name;     // the procedure or member
};

// One call of a procedure while its statements are expanded.
struct Call {
  Frame caller;  // where the call stands: the DDs it adds are the caller's statements
  std::string procedure;
  std::string job_step;  // the job's EXEC that called it (the outermost)
  std::size_t job_line = 0;
  std::vector<std::string> steps;  // the procedure's EXEC names, in order
  std::vector<Group> groups;
  std::vector<Value> exec_all;                           // PARM=, COND=, ... for every step (PARM: the first)
  std::vector<std::pair<std::string, Value>> exec_step;  // PARM.procstep= and its kin, keyword made plain
  // The step being expanded, and the override group of its DD being expanded.
  std::string step;
  std::size_t steps_started = 0;
  Group *active = nullptr;
  std::size_t concat = 0;
  std::set<std::string, std::less<>> used;  // the symbols its statements name
};

// The symbols a statement's text names (`&NAME`; `&&` is none).
void names_in(std::string_view t, std::set<std::string, std::less<>> &into) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '&') continue;
    if (i + 1 < t.size() && t[i + 1] == '&') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < t.size() &&
           (std::isalnum(static_cast<unsigned char>(t[j])) || t[j] == '@' || t[j] == '#' || t[j] == '$'))
      ++j;
    if (j > i + 1) into.insert(upper(t.substr(i + 1, j - i - 1)));
    i = j - 1;
  }
}

class Expander {
 public:
  Expander(Symbols globals, const ReadOptions &options, Diagnostics &diag)
      : globals_(std::move(globals)), options_(options), diag_(diag) {
    for (const auto &[name, value] : globals_)
      if (is_system_symbol(name)) system_.emplace(name, value);
    exported_ = options_.symbols;  // symbols given from outside the job are exported
  }

  Expansion run_job(std::vector<Statement> statements, std::vector<ListingLine> cards) {
    Unit job;
    job_cards_ = cards;
    job.cards = std::move(cards);
    Frame f;
    f.symbols = &globals_;
    run(statements, job, f);
    Expansion e;
    e.statements = std::move(out_);
    e.listing = flatten(job);
    return e;
  }

 private:
  void run(std::vector<Statement> &st, Unit &unit, Frame &f) {
    for (std::size_t i = 0; i < st.size() && !stopped_; ++i) {
      Statement &s = st[i];
      if (!spend(s.operation_at)) return;
      switch (s.op) {
        case Operation::proc:
          if (f.depth == 0 && f.includes == 0) {
            i = define(st, i);
          } else {
            diag_.error(s.operation_at, Msg::not_in_procedure, {"PROC"});
          }
          break;
        case Operation::pend: diag_.error(s.operation_at, Msg::pend_without_proc); break;
        case Operation::jcllib: jcllib(s, unit, f); break;
        case Operation::include: include(s, unit, f); break;
        case Operation::set:
          prepare(s, unit, f);
          set(s, f);
          break;
        case Operation::exec: {
          prepare(s, unit, f);
          end_step(f);
          if (f.depth == 0) exec_seen_ = true;
          if (!procedure_name(s).empty()) {
            std::size_t j = i + 1;
            for (; j < st.size() && st[j].op == Operation::dd; ++j) prepare(st[j], unit, f);
            std::vector<Statement> overrides(std::make_move_iterator(st.begin() + static_cast<std::ptrdiff_t>(i) + 1),
                                             std::make_move_iterator(st.begin() + static_cast<std::ptrdiff_t>(j)));
            const std::size_t after = last_line(j > i + 1 ? st[j - 1] : s);
            if (f.call) exec_overrides(s, unit, f);
            call(s, std::move(overrides), unit, f, after);
            i = j - 1;
          } else {
            if (f.call) {
              exec_overrides(s, unit, f);
              f.call->step = upper(s.name);
              f.call->active = nullptr;
            }
            emit(std::move(s), unit, f, false);
          }
          break;
        }
        case Operation::dd:
          if (f.call) {
            prepare(s, unit, f, false);
            procedure_dd(std::move(s), unit, f);
          } else {
            prepare(s, unit, f);
            emit(std::move(s), unit, f, false);
          }
          break;
        case Operation::if_:
        case Operation::else_:
        case Operation::endif:
          prepare(s, unit, f);
          end_step(f);
          emit(std::move(s), unit, f, false);
          break;
        case Operation::job:
          if (f.depth > 0 || f.includes > 0) {
            diag_.error(s.operation_at, Msg::not_in_procedure, {"JOB"});
            break;
          }
          prepare(s, unit, f);
          emit(std::move(s), unit, f, false);
          break;
        case Operation::export_:
          prepare(s, unit, f);
          export_symbols(s);
          emit(std::move(s), unit, f, false);
          break;
        default: prepare(s, unit, f); emit(std::move(s), unit, f, false);
      }
    }
  }

  // Each statement read or copied into the job counts, so that calls in calls stay bounded.
  bool spend(Position at, std::size_t count = 1) {
    spent_ += count;
    if (spent_ <= statement_budget) return true;
    if (!stopped_) diag_.error(at, Msg::expansion_too_large, {std::to_string(statement_budget)});
    stopped_ = true;
    return false;
  }

  // Symbols substituted, operands parsed; the statement as substituted follows its last line
  // in the listing (unless `list` is false: a DD of a procedure lists itself once merged).
  void prepare(Statement &s, Unit &unit, Frame &f, bool list = true) {
    if (f.call) names_in(s.text, f.call->used);
    if (!s.implicit) substitute(s, *f.symbols, diag_);
    parse_operands(s, diag_);
    if (list && s.substituted) note(s, unit);
  }

  void note(const Statement &s, Unit &unit) {
    unit.inserts.push_back({last_line(s), {{ListingLine::Kind::substituted, 0, statement_line(s), unit.name}}});
  }

  // Into the job as the builder reads it; a statement of a procedure or member is placed at the
  // job's line that brings it in.
  void emit(Statement s, Unit &unit, Frame &f, bool changed) {
    if (changed) note(s, unit);
    if (s.op == Operation::dd && !s.data.empty()) data_symbols(s);
    if (s.op == Operation::exec && ++steps_ == max_steps + 1) diag_.error(s.operation_at, Msg::too_many_steps);
    if (f.job_line) {
      s.origin.procedure = f.text_name;
      s.origin.procedure_line = s.origin.line;
      s.origin.line = f.job_line;
    }
    if (f.call) {
      s.expanded = true;
      s.call_step = f.call->job_step;
    }
    out_.push_back(std::move(s));
  }

  void set(const Statement &s, Frame &f) {
    for (const Value &v : s.operands) {
      if (v.keyword.empty() || !valid_name(v.keyword)) {
        diag_.error(v.at, Msg::set_value, {v.source.empty() ? std::string_view("(nothing)") : v.source});
      } else if (is_system_symbol(v.keyword)) {
        diag_.error(v.at, Msg::system_symbol_set, {v.keyword});
      } else {
        (*f.symbols)[v.keyword] = symbol_value(v);
        if (export_all_ || export_names_.contains(v.keyword)) exported_[v.keyword] = symbol_value(v);
      }
    }
  }

  // EXPORT SYMLIST=(NAME,...) or SYMLIST=*: the values SET after it are the ones in-stream
  // data with SYMBOLS= sees.
  void export_symbols(const Statement &s) {
    bool given = false;
    for (const Value &v : s.operands) {
      if (v.keyword != "SYMLIST") {
        if (v.keyword.empty())
          diag_.error(v.at, Msg::positional_misplaced, {v.source});
        else
          diag_.error(v.at, Msg::unknown_parameter, {v.keyword, "EXPORT"});
        continue;
      }
      if (given) {
        diag_.error(v.at, Msg::duplicate_parameter, {"SYMLIST"});
        continue;
      }
      given = true;
      std::vector<const Value *> names;
      if (v.parenthesized && v.text.empty())
        for (const Value &item : v.items) names.push_back(&item);
      else
        names.push_back(&v);
      if (names.empty()) diag_.error(v.value_at, Msg::bad_value, {"SYMLIST", v.source, "* or the names of symbols"});
      for (const Value *n : names) {
        const std::string name = upper(n->text);
        if (!n->parenthesized && !n->quoted && (n == &v || n->keyword.empty()) && name == "*") {
          export_all_ = true;
        } else if (n->parenthesized || n->quoted || (n != &v && !n->keyword.empty()) || !valid_name(name)) {
          diag_.error(n->value_at, Msg::bad_value, {"SYMLIST", n->source, "* or the names of symbols"});
        } else {
          export_names_.insert(name);
        }
      }
    }
    if (s.operands.empty())
      diag_.error(s.operation_at, Msg::missing_value, {"EXPORT", "SYMLIST=(name,...) or SYMLIST=*"});
  }

  // In-stream data of a DD with SYMBOLS=: the exported symbols as they stand here and &SYSUID,
  // with EXECSYS or CNVTSYS the system symbols too (one system here: the job's start for both).
  void data_symbols(Statement &s) {
    const Value *mode = nullptr;
    for (const Value &v : s.operands)
      if (v.keyword == "SYMBOLS") mode = v.parenthesized && v.text.empty() && !v.items.empty() ? &v.items[0] : &v;
    if (!mode || mode->quoted || mode->parenthesized) return;  // the builder says what is wrong
    const std::string m = upper(mode->text);
    if (m != "JCLONLY" && m != "EXECSYS" && m != "CNVTSYS") return;
    Symbols values = exported_;
    if (m != "JCLONLY")
      for (const auto &[name, value] : system_) values[name] = value;
    if (auto it = system_.find("SYSUID"); it != system_.end()) values["SYSUID"] = it->second;
    substitute_data(s.data, values);
  }

  // ---- In-stream procedures, JCLLIB, INCLUDE

  std::size_t define(std::vector<Statement> &st, std::size_t i) {
    const Statement &p = st[i];
    const std::string name = upper(p.name);
    if (p.name.empty())
      diag_.error(p.name_at, Msg::name_required, {"PROC"});
    else if (!valid_name(name))
      diag_.error(p.name_at, Msg::bad_name, {p.name});
    std::size_t j = i + 1;
    for (; j < st.size() && st[j].op != Operation::pend; ++j)
      if (st[j].op == Operation::proc) diag_.error(st[j].operation_at, Msg::proc_in_procedure, {name});
    if (j == st.size()) diag_.error(p.operation_at, Msg::proc_without_pend, {name});
    InstreamProcedure def;
    def.line = p.origin.line;
    for (std::size_t k = i; k < j; ++k) def.statements.push_back(st[k]);
    def.last = j < st.size() ? last_line(st[j]) : static_cast<std::size_t>(-1);
    if (name.empty() || !valid_name(name)) return j;
    if (auto it = instream_.find(name); it != instream_.end()) {
      diag_.error(p.name_at, Msg::duplicate_procedure, {name, std::to_string(it->second.line)});
      return j;
    }
    instream_.emplace(name, std::move(def));
    return j;
  }

  void jcllib(Statement &s, Unit &unit, Frame &f) {
    prepare(s, unit, f);
    if (f.depth > 0 || f.includes > 0) {
      diag_.error(s.operation_at, Msg::not_in_procedure, {"JCLLIB"});
      return;
    }
    if (jcllib_seen_ || exec_seen_) diag_.error(s.operation_at, Msg::jcllib_misplaced);
    jcllib_seen_ = true;
    for (const Value &v : s.operands) {
      if (v.keyword != "ORDER") {
        if (v.keyword.empty())
          diag_.error(v.at, Msg::positional_misplaced, {v.source});
        else
          diag_.error(v.at, Msg::unknown_parameter, {v.keyword, "JCLLIB"});
        continue;
      }
      std::vector<const Value *> libs;
      if (v.parenthesized && v.text.empty())
        for (const Value &item : v.items) libs.push_back(&item);
      else
        libs.push_back(&v);
      for (const Value *lib : libs) {
        const std::string name = upper(lib->text);
        if (lib->parenthesized || (lib != &v && !lib->keyword.empty()) || !dsname_ok(name)) {
          diag_.error(lib->value_at, Msg::bad_value, {"ORDER", lib->source, "a library's data set name"});
          continue;
        }
        libraries_.push_back(name);
      }
    }
  }

  // A member of the JCLLIB libraries, then of the procedure libraries; nullopt when none holds it.
  std::optional<std::string> find_member(const std::string &member, Position at) {
    for (const std::string &lib : libraries_) {
      if (!options_.library_member) break;
      std::string fault;
      std::optional<std::string> text = options_.library_member(lib, member, fault);
      if (!fault.empty() && unreadable_.insert(lib).second) diag_.error(at, Msg::library_unreadable, {lib, fault});
      if (text) return member_lines(std::move(*text));
    }
    for (const std::string &dir : options_.procedure_libraries)
      if (std::optional<std::string> text = read_plain_file(dir + "/" + member)) return member_lines(std::move(*text));
    return std::nullopt;
  }

  // A member read into statements of its own source, its faults placed in it.
  std::vector<Statement> read_member(const std::string &text, uint32_t source, std::vector<ListingLine> &cards) {
    Diagnostics local;
    std::vector<Statement> st = read_statements(text, local, &cards);
    for (Diagnostic d : local.take()) diag_.forward(std::move(d), source);
    for (Statement &s : st) tag(s, source);
    return st;
  }

  void include(Statement &s, Unit &unit, Frame &f) {
    prepare(s, unit, f);
    std::string member;
    Position at = s.operation_at;
    for (const Value &v : s.operands) {
      if (v.keyword == "MEMBER" && !v.parenthesized && !v.quoted && valid_name(upper(v.text))) {
        member = upper(v.text);
        at = v.value_at;
      } else if (v.keyword == "MEMBER") {
        diag_.error(v.value_at, Msg::bad_value, {"MEMBER", v.source, "a member name of 1 to 8 characters"});
        return;
      } else {
        diag_.error(v.at, v.keyword.empty() ? Msg::positional_misplaced : Msg::unknown_parameter,
                    {v.keyword.empty() ? v.source : v.keyword, "INCLUDE"});
        return;
      }
    }
    if (member.empty()) {
      diag_.error(s.operation_at, Msg::missing_value, {"INCLUDE", "MEMBER=name"});
      return;
    }
    if (f.includes >= max_nesting) {
      diag_.error(at, Msg::includes_too_deep, {member});
      return;
    }
    std::optional<std::string> text = find_member(member, at);
    if (!text) {
      diag_.error(at, Msg::member_not_found, {member});
      return;
    }
    const uint32_t source = diag_.add_source("INCLUDE member " + member, at);
    Unit iu;
    iu.name = member;
    iu.catalogued = true;
    std::vector<Statement> st = read_member(*text, source, iu.cards);
    Frame inner = f;
    inner.includes = f.includes + 1;
    if (!inner.job_line) inner.job_line = s.origin.line;
    inner.text_name = member;
    run(st, iu, inner);
    unit.inserts.push_back({last_line(s), flatten(iu)});
  }

  // ---- Procedure calls

  static std::string procedure_name(const Statement &s) {
    if (!s.operands.empty() && s.operands[0].keyword.empty() && !s.operands[0].empty())
      return upper(s.operands[0].text);
    for (const Value &v : s.operands)
      if (v.keyword == "PROC") return upper(v.text);
    return {};
  }

  static Position procedure_at(const Statement &s) {
    if (!s.operands.empty() && s.operands[0].keyword.empty() && !s.operands[0].empty()) return s.operands[0].value_at;
    for (const Value &v : s.operands)
      if (v.keyword == "PROC") return v.value_at;
    return s.operation_at;
  }

  void call(Statement &exec, std::vector<Statement> overrides, Unit &unit, Frame &f, std::size_t after) {
    const std::string name = procedure_name(exec);
    const Position at = procedure_at(exec);
    if (!valid_name(name)) {  // the builder says what is wrong with it
      emit(std::move(exec), unit, f, false);
      return;
    }
    if (f.depth >= max_nesting) {
      diag_.error(at, Msg::procedures_too_deep, {name});
      return;
    }
    Unit pu;
    pu.name = name;
    std::vector<Statement> body;
    uint32_t source = 0;
    if (auto it = instream_.find(name); it != instream_.end()) {
      source = diag_.add_source("procedure " + name, at);
      body = it->second.statements;
      for (Statement &s : body) tag(s, source);
      for (const ListingLine &l : unit_cards_of(it->second)) pu.cards.push_back(l);
    } else if (std::optional<std::string> text = find_member(name, at)) {
      source = diag_.add_source("procedure " + name, at);
      pu.catalogued = true;
      body = read_member(*text, source, pu.cards);
    } else {
      diag_.error(at, Msg::procedure_not_found, {name});
      // A step all the same, so that later references to it hold; its symbols' values are no
      // parameters of its own.
      std::erase_if(exec.operands, [](const Value &v) {
        return !v.keyword.empty() && !exec_keyword(v.keyword.substr(0, v.keyword.find('.')));
      });
      emit(std::move(exec), unit, f, false);
      return;
    }

    if (!spend(at, body.size())) return;
    Call c;
    c.caller = f;
    c.procedure = name;
    c.job_step = f.call ? f.call->job_step : upper(exec.name);
    c.job_line = f.call ? f.call->job_line : (f.job_line ? f.job_line : exec.origin.line);
    Symbols scope = globals_;
    std::set<std::string, std::less<>> declared;  // on PROC: the procedure knows them, used or not
    std::vector<const Value *> given;             // on the calling EXEC
    std::size_t first = 0;
    if (!body.empty() && body[0].op == Operation::proc) {
      Statement &p = body[0];
      prepare(p, pu, f);
      for (const Value &v : p.operands) {
        if (v.keyword.empty() || !valid_name(v.keyword) || exec_keyword(v.keyword)) {
          if (!v.empty()) diag_.error(v.at, Msg::proc_operand, {v.source.empty() ? v.keyword : v.source});
          continue;
        }
        scope[v.keyword] = symbol_value(v);
        declared.insert(v.keyword);
      }
      first = 1;
    }
    std::size_t end = body.size();
    if (end > first && body[end - 1].op == Operation::pend) --end;  // a catalogued member may end with PEND
    std::map<std::string, std::string> calls;  // a step of the procedure that calls one of its own: its name
    for (std::size_t k = first; k < end; ++k)
      if (body[k].op == Operation::exec) {
        c.steps.push_back(upper(body[k].name));
        Statement look = body[k];  // its operands are read again, symbols substituted, when it is reached
        const bool was_muted = diag_.muted;
        diag_.muted = true;
        parse_operands(look, diag_);
        diag_.muted = was_muted;
        if (const std::string inner = procedure_name(look); !inner.empty()) calls[c.steps.back()] = inner;
      }
    // An override reaches the steps of this procedure only; those of a procedure one of its
    // steps calls are overridden in this procedure, after that call.
    auto nested = [&](const Statement &dd, const std::string &step) {
      const auto inner = calls.find(step);
      if (inner == calls.end()) return false;
      diag_.error(dd.name_at, Msg::nested_override, {dd.name, step, inner->second});
      return true;
    };

    // The calling EXEC: symbolic parameters' values, and the parameters for the steps.
    auto known_step = [&](const std::string &step, Position where) {
      if (std::find(c.steps.begin(), c.steps.end(), step) != c.steps.end()) return true;
      diag_.error(where, Msg::procstep_unknown, {step, name});
      return false;
    };
    for (std::size_t k = 0; k < exec.operands.size(); ++k) {
      const Value &v = exec.operands[k];
      if (v.keyword.empty() || v.keyword == "PROC") continue;
      const std::size_t dot = v.keyword.find('.');
      if (dot != std::string::npos) {
        const std::string base = v.keyword.substr(0, dot), step = v.keyword.substr(dot + 1);
        if (!exec_keyword(base) || base == "PGM" || base == "PROC") {
          diag_.error(v.at, Msg::unknown_parameter, {v.keyword, "EXEC"});
          continue;
        }
        if (!known_step(step, v.at)) continue;
        Value plain = v;
        plain.keyword = base;
        c.exec_step.emplace_back(step, std::move(plain));
      } else if (v.keyword == "PGM") {
        diag_.error(v.at, Msg::conflict, {"PGM", "a procedure name"});
      } else if (exec_keyword(v.keyword)) {
        c.exec_all.push_back(v);
      } else if (!valid_name(v.keyword)) {
        diag_.error(v.at, Msg::bad_name, {v.keyword});
      } else if (is_system_symbol(v.keyword)) {
        diag_.error(v.at, Msg::system_symbol_set, {v.keyword});
      } else {
        scope[v.keyword] = symbol_value(v);
        given.push_back(&v);
      }
    }
    // The overriding and added DDs, each with the unnamed DDs after it; without a procstep
    // they apply to the first step.
    for (Statement &dd : overrides) {
      if (dd.name.empty()) {
        if (c.groups.empty()) {
          diag_.error({dd.origin.line, 1, dd.name_at.source}, Msg::concatenation_alone);
          continue;
        }
        c.groups.back().dds.push_back(std::move(dd));
        continue;
      }
      const std::string full = upper(dd.name);
      const std::size_t dot = full.find('.');
      Group g;
      g.procstep = dot == std::string::npos ? (c.steps.empty() ? std::string() : c.steps[0]) : full.substr(0, dot);
      g.ddname = dot == std::string::npos ? full : full.substr(dot + 1);
      if (dot != std::string::npos && nested(dd, g.procstep)) {
        g.used = true;
      } else if (!valid_name(g.ddname) || (dot != std::string::npos && !valid_name(g.procstep))) {
        diag_.error(dd.name_at, Msg::bad_name, {dd.name});
        g.used = true;
      } else if (!known_step(g.procstep.empty() ? g.ddname : g.procstep, dd.name_at)) {
        g.used = true;
      }
      dd.name = g.ddname;
      g.dds.push_back(std::move(dd));
      c.groups.push_back(std::move(g));
    }

    Frame inner;
    inner.symbols = &scope;
    inner.call = &c;
    inner.depth = f.depth + 1;
    inner.includes = f.includes;
    inner.job_line = c.job_line;
    inner.text_name = name;
    std::vector<Statement> steps(std::make_move_iterator(body.begin() + static_cast<std::ptrdiff_t>(first)),
                                 std::make_move_iterator(body.begin() + static_cast<std::ptrdiff_t>(end)));
    run(steps, pu, inner);
    end_step(inner);
    for (const Value *v : given)  // a symbol the procedure neither declares nor uses: a misspelt name
      if (!declared.count(v->keyword) && !c.used.count(v->keyword))
        diag_.error(v->at, Msg::symbol_unused, {v->keyword, name});
    for (const Group &g : c.groups)
      if (!g.used) {  // a DD for the first step, when that step calls a procedure of its own
        Statement named = g.dds[0];
        named.name = g.ddname;
        if (!nested(named, g.procstep)) diag_.error(g.dds[0].name_at, Msg::procstep_unknown, {g.procstep, name});
      }
    unit.inserts.push_back({after, flatten(pu)});
  }

  std::vector<ListingLine> unit_cards_of(const InstreamProcedure &def) {
    std::vector<ListingLine> out;
    for (const ListingLine &l : job_cards_)
      if (l.line >= def.line && l.line <= def.last) out.push_back(l);
    return out;
  }

  // An EXEC of a procedure: the calling EXEC's parameters merged into it.
  void exec_overrides(Statement &s, Unit &unit, Frame &f) {
    Call &c = *f.call;
    const std::string name = upper(s.name);
    const bool first = c.steps_started++ == 0;
    bool changed = false;
    for (const Value &v : c.exec_all) {
      if (v.keyword == "PARM" && !first) {  // PARM without a procstep is the first step's; the others lose theirs
        Value none;
        none.keyword = "PARM";
        merge_exec(s.operands, none);
      } else {
        merge_exec(s.operands, v);
      }
      changed = true;
    }
    for (const auto &[step, v] : c.exec_step)
      if (step == name) {
        merge_exec(s.operands, v);
        changed = true;
      }
    if (changed) {
      for (std::size_t l = s.origin.line; l <= last_line(s); ++l) unit.overridden.insert(l);
      rebuild_text(s);
      note(s, unit);
    }
  }

  void procedure_dd(Statement s, Unit &unit, Frame &f) {
    Call &c = *f.call;
    const bool substituted = s.substituted;
    if (c.step.empty()) {
      emit(std::move(s), unit, f, substituted);
      return;
    }
    if (!s.name.empty()) {
      end_group(unit, f);
      const std::string name = upper(s.name);
      c.active = nullptr;
      c.concat = 0;
      for (Group &g : c.groups)
        if (!g.used && g.procstep == c.step && g.ddname == name) {
          c.active = &g;
          g.used = true;
          break;
        }
      if (c.active) {
        merge_into(s, c.active->dds[0], unit);
        emit(std::move(s), unit, f, true);
        return;
      }
      emit(std::move(s), unit, f, substituted);
      return;
    }
    ++c.concat;
    if (c.active && c.concat < c.active->dds.size() && !c.active->dds[c.concat].operands.empty()) {
      merge_into(s, c.active->dds[c.concat], unit);
      emit(std::move(s), unit, f, true);
      return;
    }
    emit(std::move(s), unit, f, substituted);
  }

  void merge_into(Statement &s, const Statement &over, Unit &unit) {
    s.operands = merge_dd(s.operands, over.operands);
    const bool instream = !s.operands.empty() && s.operands[0].keyword.empty() &&
                          (s.operands[0].text == "*" || upper(s.operands[0].text) == "DATA");
    const bool over_instream = !over.operands.empty() && over.operands[0].keyword.empty() &&
                               (over.operands[0].text == "*" || upper(over.operands[0].text) == "DATA");
    if (over_instream) {
      s.data = over.data;
      s.data_form = over.data_form;
      s.delimiter = over.delimiter;
    } else if (!instream) {
      s.data.clear();
    }
    for (std::size_t l = s.origin.line; l <= last_line(s); ++l) unit.overridden.insert(l);
    rebuild_text(s);
  }

  // The unnamed DDs an override concatenates beyond the procedure's own.
  void end_group(Unit &unit, Frame &f) {
    Call &c = *f.call;
    if (!c.active) return;
    for (std::size_t k = c.concat + 1; k < c.active->dds.size(); ++k) add(c.active->dds[k], unit, f);
    c.active = nullptr;
  }

  // An added DD is the caller's statement: placed as the caller's statements are.
  void add(const Statement &dd, Unit &unit, Frame &f) { emit(dd, unit, f.call->caller, false); }

  // The end of a procedure step: the DDs added to it follow its own.
  void end_step(Frame &f) {
    if (!f.call || f.call->step.empty()) return;
    Unit none;
    end_group(none, f);
    for (Group &g : f.call->groups)
      if (!g.used && g.procstep == f.call->step) {
        g.used = true;
        for (const Statement &dd : g.dds) add(dd, none, f);
      }
    f.call->step.clear();
  }

  Symbols globals_;
  Symbols system_;    // the system symbols the job is given
  Symbols exported_;  // the exported symbols' values
  std::set<std::string, std::less<>> export_names_;
  bool export_all_ = false;  // EXPORT SYMLIST=*
  const ReadOptions &options_;
  Diagnostics &diag_;
  std::vector<Statement> out_;
  std::map<std::string, InstreamProcedure, std::less<>> instream_;
  std::vector<std::string> libraries_;
  std::set<std::string> unreadable_;
  std::vector<ListingLine> job_cards_;
  bool jcllib_seen_ = false, exec_seen_ = false, stopped_ = false;
  std::size_t spent_ = 0, steps_ = 0;
};

}  // namespace

Expansion expand_job(std::vector<Statement> statements, std::vector<ListingLine> cards, Symbols symbols,
                     const ReadOptions &options, Diagnostics &diag) {
  Expander e(std::move(symbols), options, diag);
  return e.run_job(std::move(statements), std::move(cards));
}

}  // namespace svc99::jobs
