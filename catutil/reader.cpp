// The reader of the catalog utility's command language: the lines are joined into commands
// (continuation, comments, margins), a scanner yields tokens with their line and column, and
// a parser builds the commands of command.h through one keyword table. Every fault passes
// through fail(), which names the line, the column and the token.
#include <algorithm>
#include <array>
#include <cstring>

#include "catutil/command.h"
#include "catutil/names.h"
#include "letter_case.h"

namespace svc99::catutil {
namespace {

// ---- Joining lines into commands -------------------------------------------------------

// One character of a command as joined, with where it was written.
struct Char {
  char c;
  Position at;
};

// The characters of the stream with comments replaced by a blank, continuation marks
// dropped and a NUL at the end of each command.
std::vector<Char> join_lines(const std::vector<std::string> &lines, Margins m) {
  std::vector<Char> out;
  bool in_comment = false, join_value = false;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string &raw = lines[n];
    std::size_t from = m.left - 1, to = m.right ? std::min(raw.size(), m.right) : raw.size();
    if (from > to) from = to;
    while (to > from && (raw[to - 1] == ' ' || raw[to - 1] == '\t' || raw[to - 1] == '\r')) --to;
    char mark = to > from ? raw[to - 1] : 0;
    if (mark == '-' || mark == '+') {
      --to;
    } else {
      mark = 0;
    }
    std::size_t i = from;
    if (join_value)
      while (i < to && (raw[i] == ' ' || raw[i] == '\t')) ++i;
    join_value = false;
    bool in_quote = false;
    for (; i < to; ++i) {
      const Position at{n + 1, i + 1};
      const char c = raw[i];
      if (in_comment) {
        if (c == '*' && i + 1 < to && raw[i + 1] == '/') {
          in_comment = false;
          ++i;
        }
        continue;
      }
      if (!in_quote && c == '/' && i + 1 < to && raw[i + 1] == '*') {
        in_comment = true;
        out.push_back({' ', at});
        ++i;
        continue;
      }
      if (c == '\'') in_quote = !in_quote;
      out.push_back({c == '\t' ? ' ' : c, at});
    }
    const Position end{n + 1, to + 1};
    if (mark == '+') {
      join_value = true;
    } else if (mark == '-' || in_comment) {
      out.push_back({' ', end});  // a comment that goes on continues the command too
    } else {
      out.push_back({'\0', end});
    }
  }
  if (out.empty() || out.back().c != '\0') out.push_back({'\0', {lines.size() + 1, 1}});
  return out;
}

// ---- Tokens ---------------------------------------------------------------------------

enum class Tok : uint8_t { word, quoted, lparen, rparen, op, end, bad };

struct Token {
  Tok kind = Tok::end;
  std::string text;  // a word upper-cased; a quoted value without its apostrophes
  std::string written;
  Position at;
  std::size_t first = 0, last = 0;  // its characters in the joined stream
};

bool word_char(char c) {
  return c && c != ' ' && c != ',' && c != '(' && c != ')' && c != '\'' && c != '=' && c != ';' && c != '<' &&
         c != '>' && c != '!' && c != '^' && c != '\xC2';
}

std::vector<Token> scan(const std::vector<Char> &cs) {
  std::vector<Token> out;
  std::size_t i = 0;
  auto text = [&](std::size_t a, std::size_t b) {
    std::string s;
    for (std::size_t k = a; k < b; ++k) s += cs[k].c;
    return s;
  };
  while (i < cs.size()) {
    const char c = cs[i].c;
    if (c == ' ' || c == ',') {
      ++i;
      continue;
    }
    Token t;
    t.at = cs[i].at;
    t.first = i;
    if (c == '\0' || c == ';') {
      t.kind = Tok::end;
      ++i;
    } else if (c == '(' || c == ')') {
      t.kind = c == '(' ? Tok::lparen : Tok::rparen;
      ++i;
    } else if (c == '\'') {
      t.kind = Tok::quoted;
      ++i;
      bool closed = false;
      while (i < cs.size() && cs[i].c) {
        if (cs[i].c == '\'') {
          if (i + 1 < cs.size() && cs[i + 1].c == '\'') {
            t.text += '\'';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        t.text += cs[i++].c;
      }
      if (!closed) t.kind = Tok::bad;
    } else if (c == '=' || c == '<' || c == '>' || c == '!' || c == '^' || c == '\xC2') {
      t.kind = Tok::op;
      std::size_t j = i + 1;
      if (c == '\xC2' && j < cs.size() && cs[j].c == '\xAC') ++j;  // the NOT sign in UTF-8
      if (c != '=' && j < cs.size() && cs[j].c == '=') ++j;
      i = j;
      t.text = text(t.first, i);
    } else {
      t.kind = Tok::word;
      while (i < cs.size() && word_char(cs[i].c)) ++i;
      t.text = upper(text(t.first, i));
    }
    t.last = i;
    t.written = t.kind == Tok::end ? "" : text(t.first, i);
    out.push_back(std::move(t));
  }
  return out;
}

// ---- The keyword table ----------------------------------------------------------------

enum class Key : uint8_t {
  gdg,
  name,
  limit,
  scratch,
  noscratch,
  empty,
  noempty,
  nonvsam,
  purge,
  nopurge,
  force,
  noforce,
  mask,
  nomask,
  entries,
  level,
  names,
  history,
  volume,
  all,
  allocation,
  infile,
  indataset,
  outfile,
  outdataset,
  skip,
  count,
  character,
  hex,
  dump,
};

enum class Takes : uint8_t { nothing, one, several, gdg };

// One row per keyword: the verb it belongs to, its name and abbreviations, what it takes,
// and its group (two different keywords of one group contradict each other).
struct Keyword {
  Verb verb;
  Key key;
  const char *names[4];
  Takes takes;
  int group;
};

constexpr Keyword keywords[] = {
    {Verb::define_gdg, Key::gdg, {"GENERATIONDATAGROUP", "GDG"}, Takes::gdg, 0},
    {Verb::define_gdg, Key::name, {"NAME"}, Takes::one, 0},
    {Verb::define_gdg, Key::limit, {"LIMIT", "LIM"}, Takes::one, 0},
    {Verb::define_gdg, Key::scratch, {"SCRATCH", "SCR"}, Takes::nothing, 1},
    {Verb::define_gdg, Key::noscratch, {"NOSCRATCH", "NSCR"}, Takes::nothing, 1},
    {Verb::define_gdg, Key::empty, {"EMPTY", "EMP"}, Takes::nothing, 2},
    {Verb::define_gdg, Key::noempty, {"NOEMPTY", "NEMP"}, Takes::nothing, 2},
    {Verb::delete_, Key::nonvsam, {"NONVSAM", "NVSAM"}, Takes::nothing, 1},
    {Verb::delete_, Key::gdg, {"GENERATIONDATAGROUP", "GDG"}, Takes::nothing, 1},
    {Verb::delete_, Key::purge, {"PURGE", "PRG"}, Takes::nothing, 2},
    {Verb::delete_, Key::nopurge, {"NOPURGE", "NPRG"}, Takes::nothing, 2},
    {Verb::delete_, Key::scratch, {"SCRATCH", "SCR"}, Takes::nothing, 3},
    {Verb::delete_, Key::noscratch, {"NOSCRATCH", "NSCR"}, Takes::nothing, 3},
    {Verb::delete_, Key::force, {"FORCE", "FRC"}, Takes::nothing, 4},
    {Verb::delete_, Key::noforce, {"NOFORCE", "NFRC"}, Takes::nothing, 4},
    {Verb::delete_, Key::mask, {"MASK"}, Takes::nothing, 5},
    {Verb::delete_, Key::nomask, {"NOMASK"}, Takes::nothing, 5},
    {Verb::listcat, Key::entries, {"ENTRIES", "ENTRY", "ENT"}, Takes::several, 1},
    {Verb::listcat, Key::level, {"LEVEL", "LVL"}, Takes::one, 1},
    {Verb::listcat, Key::nonvsam, {"NONVSAM", "NVSAM"}, Takes::nothing, 0},
    {Verb::listcat, Key::gdg, {"GENERATIONDATAGROUP", "GDG"}, Takes::nothing, 0},
    {Verb::listcat, Key::names, {"NAME", "NAMES"}, Takes::nothing, 2},
    {Verb::listcat, Key::history, {"HISTORY", "HIST"}, Takes::nothing, 2},
    {Verb::listcat, Key::volume, {"VOLUME", "VOL"}, Takes::nothing, 2},
    {Verb::listcat, Key::allocation, {"ALLOCATION", "ALLOC"}, Takes::nothing, 2},
    {Verb::listcat, Key::all, {"ALL"}, Takes::nothing, 2},
    {Verb::repro, Key::infile, {"INFILE", "IFILE"}, Takes::one, 1},
    {Verb::repro, Key::indataset, {"INDATASET", "IDS"}, Takes::one, 1},
    {Verb::repro, Key::outfile, {"OUTFILE", "OFILE"}, Takes::one, 2},
    {Verb::repro, Key::outdataset, {"OUTDATASET", "ODS"}, Takes::one, 2},
    {Verb::repro, Key::skip, {"SKIP"}, Takes::one, 0},
    {Verb::repro, Key::count, {"COUNT"}, Takes::one, 0},
    {Verb::print, Key::infile, {"INFILE", "IFILE"}, Takes::one, 1},
    {Verb::print, Key::indataset, {"INDATASET", "IDS"}, Takes::one, 1},
    {Verb::print, Key::character, {"CHARACTER", "CHAR"}, Takes::nothing, 2},
    {Verb::print, Key::hex, {"HEX"}, Takes::nothing, 2},
    {Verb::print, Key::dump, {"DUMP"}, Takes::nothing, 2},
    {Verb::print, Key::skip, {"SKIP"}, Takes::one, 0},
    {Verb::print, Key::count, {"COUNT"}, Takes::one, 0},
};

const Keyword *find_keyword(Verb verb, const std::string &word) {
  for (const Keyword &k : keywords)
    if (k.verb == verb)
      for (const char *n : k.names)
        if (n && word == n) return &k;
  return nullptr;
}

// The keywords of a verb for a fault's text; inside GENERATIONDATAGROUP(...) its own.
std::string expected_keywords(Verb verb, bool inside_gdg = false) {
  std::string s;
  for (const Keyword &k : keywords)
    if (k.verb == verb && (inside_gdg ? k.key != Key::gdg : k.key != Key::name))
      s += (s.empty() ? "" : ", ") + std::string(k.names[0]);
  return s;
}

struct VerbName {
  const char *names[3];
  Verb verb;
};
constexpr VerbName verbs[] = {
    {{"DEFINE", "DEF"}, Verb::define_gdg},
    {{"DELETE", "DEL"}, Verb::delete_},
    {{"LISTCAT", "LISTC"}, Verb::listcat},
    {{"REPRO"}, Verb::repro},
    {{"PRINT"}, Verb::print},
    {{"SET"}, Verb::set},
    {{"IF"}, Verb::if_},
    {{"DO"}, Verb::block},
};

Verb find_verb(const std::string &word) {
  for (const VerbName &v : verbs)
    for (const char *n : v.names)
      if (n && word == n) return v.verb;
  return Verb::invalid;
}

// ---- Parameters -----------------------------------------------------------------------

// A parameter as written: a word or a quoted value, with the subparameters in parentheses
// that follow it; or a list in parentheses with no word before it.
struct Item {
  const Token *token = nullptr;  // the word or value; the opening parenthesis of a bare list
  bool list = false;             // (...) followed it, or it is a bare list
  std::vector<Item> sub;
};

struct Fault {
  Diagnostic d;
};

// Every fault of the text passes through here.
[[noreturn]] void fail(const Token &t, const std::string &message) { throw Fault{{t.at, t.written, message}}; }

int max_if_depth = 10;

class Parser {
 public:
  Parser(const std::vector<Char> &chars, std::vector<Token> tokens) : chars_(chars), toks_(std::move(tokens)) {}

  std::vector<Command> stream() {
    std::vector<Command> out;
    while (pos_ < toks_.size()) out.push_back(statement(0));
    return out;
  }

  // One command whose verb the caller gave.
  Command single(Verb verb, const Token &verb_token) {
    Command c;
    c.verb = verb;
    c.at = verb_token.at;
    try {
      build(c, verb_token);
    } catch (const Fault &f) {
      c.verb = Verb::invalid;
      c.fault = f.d;
    }
    return c;
  }

 private:
  const std::vector<Char> &chars_;
  std::vector<Token> toks_;
  std::size_t pos_ = 0;

  // The stream always ends with an end token, which stays the answer once reached. A
  // command's end is never taken as a parameter: only the code that ends a command steps
  // over it.
  const Token &peek() const { return toks_[std::min(pos_, toks_.size() - 1)]; }
  const Token &take() {
    const Token &t = peek();
    if (t.kind != Tok::end) ++pos_;
    return t;
  }
  bool exhausted() const { return pos_ >= toks_.size(); }
  bool at_end() const { return peek().kind == Tok::end; }

  std::string text_of(std::size_t first_token, std::size_t end_token) const {
    if (first_token >= end_token) return "";
    std::string s;
    for (std::size_t k = toks_[first_token].first; k < toks_[end_token - 1].last; ++k) s += chars_[k].c;
    return s;
  }

  // Skips what is left of a command that could not be read, its end included.
  void skip_command() {
    while (pos_ < toks_.size() && !at_end()) ++pos_;
    if (pos_ < toks_.size()) ++pos_;
  }

  Command statement(int depth) {
    Command c;
    const std::size_t start = pos_;
    c.at = peek().at;
    try {
      if (at_end()) {
        ++pos_;
        return c;
      }
      const Token &v = take();
      if (v.kind != Tok::word) fail(v, "a command begins with its name (DEFINE, DELETE, LISTCAT, ...)");
      c.verb = find_verb(v.text);
      if (v.text == "END") fail(v, "END without DO");
      if (v.text == "ELSE") fail(v, "ELSE without IF ... THEN just before it");
      if (v.text == "THEN") fail(v, "THEN without IF");
      if (c.verb == Verb::invalid)
        fail(v, "unknown command: expected DEFINE, DELETE, LISTCAT, REPRO, PRINT, SET, IF or DO");
      if (c.verb == Verb::if_) {
        condition(c, depth, start);
        return c;
      }
      if (c.verb == Verb::block) {
        c.block = block_body(v, depth);
        return c;
      }
      build(c, v);
      c.text = text_of(start, pos_);
      if (pos_ < toks_.size()) ++pos_;  // the command's end
    } catch (const Fault &f) {
      c.verb = Verb::invalid;
      c.fault = f.d;
      skip_command();
      c.text = text_of(start, pos_ - (pos_ > start ? 1 : 0));
    }
    return c;
  }

  // After DO (at the end of its line): the commands up to END.
  std::vector<Command> block_body(const Token &do_token, int depth) {
    if (!at_end()) fail(peek(), "DO ends its line; the commands of the block follow on the next lines");
    ++pos_;
    std::vector<Command> body;
    while (true) {
      if (exhausted() || (pos_ == toks_.size() - 1 && at_end())) fail(do_token, "DO without END");
      if (peek().kind == Tok::word && peek().text == "END") {
        ++pos_;
        if (!at_end()) fail(peek(), "END ends its line");
        ++pos_;
        return body;
      }
      body.push_back(statement(depth));
    }
  }

  // IF LASTCC|MAXCC op n THEN clause [ELSE clause]
  void condition(Command &c, int depth, std::size_t start) {
    if (depth >= max_if_depth) fail(toks_[pos_ - 1], "IF nested more than 10 deep");
    const Token &subject = take();
    if (subject.kind != Tok::word || (subject.text != "LASTCC" && subject.text != "MAXCC"))
      fail(subject, "IF tests LASTCC or MAXCC");
    c.subject = subject.text == "LASTCC" ? CcName::lastcc : CcName::maxcc;
    const Token &op = take();
    struct OpName {
      const char *word, *sign, *sign2;
      Compare op;
    };
    static constexpr OpName ops[] = {
        {"EQ", "=", "=", Compare::eq},   {"NE", "\xC2\xAC=", "^=", Compare::ne}, {"GT", ">", ">", Compare::gt},
        {"GE", ">=", ">=", Compare::ge}, {"LT", "<", "<", Compare::lt},          {"LE", "<=", "<=", Compare::le},
    };
    const OpName *found = nullptr;
    for (const OpName &o : ops)
      if ((op.kind == Tok::word && op.text == o.word) ||
          (op.kind == Tok::op && (op.text == o.sign || op.text == o.sign2 || (o.op == Compare::ne && op.text == "!="))))
        found = &o;
    if (!found) fail(op, "expected a comparison: = or EQ, \xC2\xAC= or NE, >, >=, <, <= (GT, GE, LT, LE)");
    c.op = found->op;
    c.value = static_cast<int>(number(take(), 0, 99999, "IF"));
    const Token &then = take();
    if (then.kind != Tok::word || then.text != "THEN") fail(then, "expected THEN");
    c.text = text_of(start, pos_);
    c.then_clause.push_back(clause(depth));
    if (pos_ < toks_.size() && peek().kind == Tok::word && peek().text == "ELSE") {
      ++pos_;
      c.else_clause.push_back(clause(depth));
    }
  }

  Command clause(int depth) {
    if (peek().kind == Tok::word && peek().text == "DO") {
      Command b;
      b.verb = Verb::block;
      b.at = peek().at;
      const Token &d = take();
      try {
        b.block = block_body(d, depth + 1);
      } catch (const Fault &f) {
        b.verb = Verb::invalid;
        b.fault = f.d;
        skip_command();
      }
      return b;
    }
    return statement(depth + 1);
  }

  Item item() {
    Item it;
    const Token &t = take();
    if (t.kind == Tok::bad) fail(t, "the apostrophe is not closed");
    if (t.kind == Tok::end) fail(t, "the command ends inside parentheses");
    if (t.kind == Tok::rparen) fail(t, "a closing parenthesis with no opening one");
    if (t.kind == Tok::op) fail(t, "unexpected " + t.written);
    it.token = &t;
    if (t.kind == Tok::lparen) {
      it.list = true;
      it.sub = list_after(t);
      return it;
    }
    if (peek().kind == Tok::lparen) {
      const Token &open = take();
      it.list = true;
      it.sub = list_after(open);
    }
    return it;
  }

  std::vector<Item> list_after(const Token &open) {
    std::vector<Item> out;
    while (peek().kind != Tok::rparen) {
      if (at_end()) fail(peek().written.empty() ? open : peek(), "the parenthesis is not closed");
      out.push_back(item());
    }
    ++pos_;
    return out;
  }

  std::vector<Item> parameters() {
    std::vector<Item> out;
    while (!at_end()) out.push_back(item());
    return out;
  }

  // A decimal number from lo to hi; `what` names what takes it in a fault.
  static uint64_t number(const Token &t, uint64_t lo, uint64_t hi, const std::string &what) {
    const std::string range = what + " takes a number from " + std::to_string(lo) + " to " + std::to_string(hi);
    if (t.kind != Tok::word || t.text.empty() || t.text.size() > 19 ||
        t.text.find_first_not_of("0123456789") != std::string::npos)
      fail(t, range + ", not " + (t.written.empty() ? "nothing" : "'" + t.written + "'"));
    uint64_t v = std::stoull(t.text);
    if (v < lo || v > hi) fail(t, range + ", not " + t.text);
    return v;
  }

  static const Item &one_value(const Item &it, const Keyword &k) {
    if (it.sub.size() != 1 || it.sub[0].list)
      fail(*it.token, std::string(k.names[0]) + " takes one value in parentheses");
    return it.sub[0];
  }

  static EntryName entry_name(const Item &it, bool allow_generic, bool level_form = false) {
    if (it.list) fail(*it.token, "expected a data set name");
    EntryName e;
    e.at = it.token->at;
    e.quoted = it.token->kind == Tok::quoted;
    e.name = upper(it.token->text);
    if (level_form && !e.quoted)
      while (!e.name.empty() && e.name.back() == '.') e.name.pop_back();
    if (std::string why = check_name(e.name, allow_generic, &e.generic); !why.empty())
      fail(*it.token, "not a data set name: " + why);
    return e;
  }

  static std::string ddname(const Item &it) {
    const std::string &v = it.token->text;
    if (it.token->kind != Tok::word || v.empty() || v.size() > 8 || (v[0] >= '0' && v[0] <= '9') ||
        v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@#$") != std::string::npos)
      fail(*it.token, "not a DD name (1 to 8 letters, digits, @ # $, not first a digit)");
    return v;
  }

  // Gathers the keywords of a parameter list into `seen`, refusing unknown, repeated and
  // contradicting ones.
  struct Seen {
    const Item *item[32] = {};
    const Keyword *rule[32] = {};
    bool has(Key k) const { return item[static_cast<int>(k)] != nullptr; }
    const Item &at(Key k) const { return *item[static_cast<int>(k)]; }
  };
  static void gather(Verb verb, const std::vector<Item> &items, Seen &seen, std::vector<const Item *> *positional,
                     const char *verb_name) {
    for (const Item &it : items) {
      const Keyword *k = it.token->kind == Tok::word ? find_keyword(verb, it.token->text) : nullptr;
      if (!k) {
        // The one positional parameter (a name, or a list of names in parentheses) comes first.
        const bool first = &it == &items.front();
        if (positional && first && (it.token->kind == Tok::quoted || it.token->kind == Tok::lparen || !it.list)) {
          positional->push_back(&it);
          continue;
        }
        if (positional && !first && !it.list && it.token->kind != Tok::word)
          fail(*it.token,
               std::string("the name comes first; several names go in parentheses: ") + verb_name + " (NAME NAME ...)");
        fail(*it.token, std::string("unknown keyword of ") + verb_name + ": expected " +
                            expected_keywords(verb, std::string(verb_name) == "GENERATIONDATAGROUP"));
      }
      if (k->takes == Takes::nothing && it.list) fail(*it.token, std::string(k->names[0]) + " takes no value");
      if (k->takes != Takes::nothing && !it.list)
        fail(*it.token, std::string(k->names[0]) + " needs a value in parentheses");
      const int slot = static_cast<int>(k->key);
      if (seen.item[slot] && k->takes != Takes::nothing) fail(*it.token, std::string(k->names[0]) + " given twice");
      if (k->group)
        for (int s = 0; s < 32; ++s)
          if (seen.rule[s] && s != slot && seen.rule[s]->group == k->group)
            fail(*it.token, std::string(k->names[0]) + " contradicts " + seen.rule[s]->names[0]);
      seen.item[slot] = &it;
      seen.rule[slot] = k;
    }
  }

  void build(Command &c, const Token &verb_token) {
    switch (c.verb) {
      case Verb::define_gdg: define(c, verb_token); break;
      case Verb::delete_: remove(c, verb_token); break;
      case Verb::listcat: listcat(c); break;
      case Verb::repro: repro(c, verb_token); break;
      case Verb::print: print(c, verb_token); break;
      case Verb::set: set(c); break;
      default: fail(verb_token, "not a command here");
    }
  }

  void define(Command &c, const Token &verb_token) {
    const std::vector<Item> items = parameters();
    Seen seen;
    gather(Verb::define_gdg, items, seen, nullptr, "DEFINE");
    if (seen.has(Key::name)) fail(*seen.at(Key::name).token, "NAME belongs inside GENERATIONDATAGROUP(...)");
    if (!seen.has(Key::gdg))
      fail(items.empty() ? verb_token : *items[0].token, "DEFINE defines GENERATIONDATAGROUP(...) here");
    const Item &g = seen.at(Key::gdg);
    const Item *name = nullptr;
    if (g.sub.size() == 1 && !g.sub[0].list && !find_keyword(Verb::define_gdg, g.sub[0].token->text)) {
      name = &g.sub[0];  // GDG(NAME) LIMIT(n) ...: the name alone, the attributes after it
    } else {
      Seen inner;
      gather(Verb::define_gdg, g.sub, inner, nullptr, "GENERATIONDATAGROUP");
      for (int s = 0; s < 32; ++s) {
        if (!inner.item[s]) continue;
        if (inner.rule[s]->key == Key::gdg) fail(*inner.item[s]->token, "GENERATIONDATAGROUP inside itself");
        if (seen.item[s] && inner.rule[s]->takes != Takes::nothing)
          fail(*inner.item[s]->token, std::string(inner.rule[s]->names[0]) + " given twice");
        for (int o = 0; o < 32; ++o)
          if (seen.rule[o] && o != s && inner.rule[s]->group && seen.rule[o]->group == inner.rule[s]->group)
            fail(*inner.item[s]->token,
                 std::string(inner.rule[s]->names[0]) + " contradicts " + seen.rule[o]->names[0]);
        seen.item[s] = inner.item[s];
        seen.rule[s] = inner.rule[s];
      }
      if (!seen.has(Key::name)) fail(*g.token, "the name is missing: GENERATIONDATAGROUP(NAME(X) LIMIT(n))");
      name = &one_value(seen.at(Key::name), *seen.rule[static_cast<int>(Key::name)]);
    }
    EntryName n = entry_name(*name, false);
    if (n.name.size() > 35) fail(*name->token, "a generation data group's name is at most 35 characters");
    c.define.name = n.name;
    c.define.at = n.at;
    if (!seen.has(Key::limit)) fail(*g.token, "LIMIT is missing: LIMIT(n), n from 1 to 255");
    const Item &lim = seen.at(Key::limit);
    c.define.limit =
        static_cast<unsigned>(number(*one_value(lim, *seen.rule[static_cast<int>(Key::limit)]).token, 1, 255, "LIMIT"));
    c.define.scratch = seen.has(Key::scratch);
    c.define.empty = seen.has(Key::empty);
  }

  void remove(Command &c, const Token &verb_token) {
    const std::vector<Item> items = parameters();
    Seen seen;
    std::vector<const Item *> names;
    gather(Verb::delete_, items, seen, &names, "DELETE");
    Delete &d = c.remove;
    for (const Item *p : names) {
      if (p->token->kind == Tok::lparen || (p->list && p->token->kind != Tok::quoted)) {
        if (p->token->kind != Tok::lparen)
          fail(*p->token, "unknown keyword of DELETE: expected " + expected_keywords(Verb::delete_));
        for (const Item &s : p->sub) d.names.push_back(entry_name(s, true));
      } else {
        d.names.push_back(entry_name(*p, true));
      }
    }
    if (d.names.empty()) fail(items.empty() ? verb_token : *items[0].token, "name the entries to delete");
    if (d.names.size() > 100) fail(*names[0]->token, "at most 100 names");
    d.type = seen.has(Key::nonvsam) ? EntryType::nonvsam : seen.has(Key::gdg) ? EntryType::gdg : EntryType::any;
    d.purge = seen.has(Key::purge);
    d.scratch = !seen.has(Key::noscratch);
    d.force = seen.has(Key::force);
    d.mask = seen.has(Key::mask);
    if (d.force && d.type != EntryType::gdg)
      fail(*seen.at(Key::force).token, "FORCE deletes a generation data group's generations: add GENERATIONDATAGROUP");
    if (!d.scratch && d.type == EntryType::gdg)
      fail(*seen.at(Key::noscratch).token, "NOSCRATCH is for a data set, not a generation data group");
    if (d.mask && d.names.size() > 1) fail(*seen.at(Key::mask).token, "MASK takes one name");
    for (const EntryName &n : d.names) {
      if (!n.generic) continue;
      if (std::string why = check_generic(n.name, d.mask); !why.empty())
        throw Fault{{n.at, n.quoted ? "'" + n.name + "'" : n.name, why}};
    }
  }

  void listcat(Command &c) {
    const std::vector<Item> items = parameters();
    Seen seen;
    std::vector<const Item *> names;
    gather(Verb::listcat, items, seen, &names, "LISTCAT");
    Listcat &l = c.listcat;
    if (seen.has(Key::entries))
      for (const Item &s : seen.at(Key::entries).sub) l.entries.push_back(entry_name(s, true));
    if (seen.has(Key::entries) && l.entries.empty()) fail(*seen.at(Key::entries).token, "ENTRIES names no entry");
    if (seen.has(Key::level))
      l.level = entry_name(one_value(seen.at(Key::level), *seen.rule[static_cast<int>(Key::level)]), true);
    for (const Item *p : names) {
      if (p->list) fail(*p->token, "unknown keyword of LISTCAT: expected " + expected_keywords(Verb::listcat));
      if (seen.has(Key::entries) || seen.has(Key::level) || l.level || !l.entries.empty())
        fail(*p->token, "name either the entries or a level, once");
      // svc99's own forms: a quoted full name is an entry, an unquoted name a level (which
      // may end with a period).
      EntryName n = entry_name(*p, true, true);
      if (n.quoted) {
        l.entries.push_back(n);
      } else {
        l.level = n;
      }
    }
    l.nonvsam = seen.has(Key::nonvsam);
    l.gdg = seen.has(Key::gdg);
    l.detail = seen.has(Key::all)                                   ? Detail::all
               : seen.has(Key::volume) || seen.has(Key::allocation) ? Detail::volume
               : seen.has(Key::history)                             ? Detail::history
               : seen.has(Key::names)                               ? Detail::name
                                                                    : Detail::table;
  }

  DataRef data_ref(const Seen &seen, Key dd, Key ds) {
    DataRef r;
    if (seen.has(dd)) {
      const Item &v = one_value(seen.at(dd), *seen.rule[static_cast<int>(dd)]);
      r.ddname = ddname(v);
      r.at = v.token->at;
    } else if (seen.has(ds)) {
      const Item &v = one_value(seen.at(ds), *seen.rule[static_cast<int>(ds)]);
      EntryName n = entry_name(v, false);
      r.dsname = n.name;
      r.at = n.at;
    }
    return r;
  }

  void counts(const Seen &seen, uint64_t &skip, std::optional<uint64_t> &count) {
    constexpr uint64_t most = 999999999999ULL;
    if (seen.has(Key::skip))
      skip = number(*one_value(seen.at(Key::skip), *seen.rule[static_cast<int>(Key::skip)]).token, 0, most, "SKIP");
    if (seen.has(Key::count))
      count = number(*one_value(seen.at(Key::count), *seen.rule[static_cast<int>(Key::count)]).token, 0, most, "COUNT");
  }

  void repro(Command &c, const Token &verb_token) {
    const std::vector<Item> items = parameters();  // `seen` points into them
    Seen seen;
    gather(Verb::repro, items, seen, nullptr, "REPRO");
    c.repro.in = data_ref(seen, Key::infile, Key::indataset);
    c.repro.out = data_ref(seen, Key::outfile, Key::outdataset);
    if (!c.repro.in.given()) fail(verb_token, "REPRO needs its input: INFILE(DD) or INDATASET(NAME)");
    if (!c.repro.out.given()) fail(verb_token, "REPRO needs its output: OUTFILE(DD) or OUTDATASET(NAME)");
    counts(seen, c.repro.skip, c.repro.count);
  }

  void print(Command &c, const Token &verb_token) {
    const std::vector<Item> items = parameters();  // `seen` points into them
    Seen seen;
    gather(Verb::print, items, seen, nullptr, "PRINT");
    c.print.in = data_ref(seen, Key::infile, Key::indataset);
    if (!c.print.in.given()) fail(verb_token, "PRINT needs its input: INFILE(DD) or INDATASET(NAME)");
    c.print.format = seen.has(Key::character) ? PrintFormat::character
                     : seen.has(Key::hex)     ? PrintFormat::hex
                                              : PrintFormat::dump;
    counts(seen, c.print.skip, c.print.count);
  }

  // SET LASTCC|MAXCC = n
  void set(Command &c) {
    const Token &target = take();
    if (target.kind != Tok::word || (target.text != "LASTCC" && target.text != "MAXCC"))
      fail(target, "SET sets LASTCC or MAXCC");
    c.set.target = target.text == "LASTCC" ? CcName::lastcc : CcName::maxcc;
    const Token &eq = take();
    if (eq.kind != Tok::op || eq.text != "=") fail(eq, "expected =");
    c.set.value = static_cast<int>(number(take(), 0, 16, "SET"));
    if (!at_end()) fail(peek(), "SET ends after its value");
  }
};

}  // namespace

std::string diagnostic_text(const Diagnostic &d, bool with_line) {
  std::string s = with_line ? "line " + std::to_string(d.at.line) + ", column " : "column ";
  s += std::to_string(d.at.column);
  const bool quoted = d.token.size() > 1 && d.token.front() == '\'' && d.token.back() == '\'';
  s += d.token.empty() ? ", at the end" : ", at " + shown(quoted ? d.token : "'" + d.token + "'");
  return s + ": " + d.message;
}

std::vector<Command> read_commands(const std::vector<std::string> &lines, Margins margins) {
  const std::vector<Char> chars = join_lines(lines, margins);
  Parser p(chars, scan(chars));
  return p.stream();
}

Command read_command(const std::string &verb, const std::string &words) {
  const std::vector<Char> chars = join_lines({words}, Margins{1, 0});
  Token v;
  v.kind = Tok::word;
  v.text = upper(verb);
  v.written = verb;
  Parser p(chars, scan(chars));
  return p.single(find_verb(v.text), v);
}

}  // namespace svc99::catutil
