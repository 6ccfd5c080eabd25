// The sort utility's control statements: a reader of tokens with their line and column, and
// a parser that turns the statements into plain data (sort.h). Every fault goes through one
// function and names its line, column and token.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "letter_case.h"
#include "sort.h"

namespace svc99::jobs::sort {
namespace {

constexpr std::size_t last_column = 71;  // columns 72 to 80 are not read
constexpr auto no_format = static_cast<Format>(255);

struct Token {
  enum class Kind : uint8_t { word, number, string, punct, end } kind = Kind::end;
  std::string text;     // as written (a word upper-cased); a string's bytes
  uint32_t repeat = 1;  // nC'..'
  uint32_t line = 0, column = 0;
};

// Thrown inside the parser only, caught at its one entry.
struct Stop {
  Fault fault;
};

[[noreturn]] void fail(const Token &at, const std::string &what) {
  Fault f;
  f.line = at.line;
  f.column = at.column;
  f.token = at.kind == Token::Kind::end ? "" : at.text;
  f.what = what;
  throw Stop{f};
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '#' || c == '$'; }

// Reads the operands of one line (text from `start`, at 0-based column `start`) into tokens.
void lex(const std::string &text, std::size_t start, uint32_t line, std::vector<Token> &out) {
  std::size_t i = start;
  auto at = [&](std::size_t col) {
    Token t;
    t.line = line;
    t.column = static_cast<uint32_t>(col + 1);
    return t;
  };
  while (i < text.size()) {
    const char c = text[i];
    Token t = at(i);
    if (c == '(' || c == ')' || c == ',' || c == '=') {
      t.kind = Token::Kind::punct;
      t.text = std::string(1, c);
      ++i;
      out.push_back(t);
      continue;
    }
    if (c == '&' || c == '|') {
      t.kind = Token::Kind::word;
      t.text = c == '&' ? "AND" : "OR";
      ++i;
      out.push_back(t);
      continue;
    }
    std::size_t j = i;
    if ((c == '+' || c == '-') && j + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[j + 1]))) ++j;
    if (!word_char(text[j])) {
      t.text = std::string(1, c);
      fail(t, "not a character of a control statement");
    }
    std::size_t k = j;
    while (k < text.size() && word_char(text[k])) ++k;
    std::string run = text.substr(i, k - i);
    // A string constant: C'..' or X'..', with a repeat count before it.
    if (k < text.size() && text[k] == '\'' && !run.empty()) {
      const char type = static_cast<char>(std::toupper(static_cast<unsigned char>(run.back())));
      const std::string count = run.substr(0, run.size() - 1);
      if ((type != 'C' && type != 'X') || !std::all_of(count.begin(), count.end(), ::isdigit)) {
        t.text = run;
        fail(t, "a constant is C'characters' or X'hexadecimal digits'");
      }
      t.kind = Token::Kind::string;
      if (!count.empty()) {
        const unsigned long n = std::strtoul(count.c_str(), nullptr, 10);
        if (n == 0 || n > 4000 || count.size() > 4) {
          t.text = run;
          fail(t, "a repeat count is 1 to 4000");
        }
        t.repeat = static_cast<uint32_t>(n);
      }
      std::string raw;
      std::size_t q = k + 1;
      for (;; ++q) {
        if (q >= text.size()) {
          t.text = text.substr(i);
          fail(t, "the constant has no closing apostrophe on its line");
        }
        if (text[q] == '\'') {
          if (q + 1 < text.size() && text[q + 1] == '\'') {
            raw += '\'';
            ++q;
            continue;
          }
          break;
        }
        raw += text[q];
      }
      if (type == 'X') {
        if (raw.empty() || raw.size() % 2) {
          t.text = text.substr(i, q + 1 - i);
          fail(t, "a hexadecimal constant has an even number of digits, at least two");
        }
        std::string bytes;
        for (std::size_t h = 0; h < raw.size(); h += 2) {
          if (!std::isxdigit(static_cast<unsigned char>(raw[h])) ||
              !std::isxdigit(static_cast<unsigned char>(raw[h + 1]))) {
            t.text = text.substr(i, q + 1 - i);
            fail(t, "not a hexadecimal digit in the constant");
          }
          bytes += static_cast<char>(std::stoi(raw.substr(h, 2), nullptr, 16));
        }
        raw = bytes;
      }
      t.text = raw;
      out.push_back(t);
      i = q + 1;
      continue;
    }
    const bool numeric = std::all_of(run.begin() + static_cast<long>(j - i), run.end(), ::isdigit);
    t.kind = numeric ? Token::Kind::number : Token::Kind::word;
    t.text = numeric ? run : upper(run);
    if (!numeric && j != i) fail(t, "a sign stands only before a number");
    out.push_back(t);
    i = k;
  }
}

// The statements of SYSIN: each is its operation and the tokens of its operands.
struct Statement {
  Token operation;
  std::vector<Token> operands;
};

std::vector<Statement> split(const std::vector<std::string> &lines) {
  std::vector<Statement> out;
  bool going_on = false;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const std::string text = lines[n].substr(0, std::min(lines[n].size(), last_column));
    const auto line = static_cast<uint32_t>(n + 1);
    if (text.empty() || text[0] == '*' || text.find_first_not_of(' ') == std::string::npos) continue;
    std::size_t i = 0;
    if (!going_on) {
      if (text[0] != ' ') i = text.find(' ');  // a label
      i = text.find_first_not_of(' ', i);
      if (i == std::string::npos) continue;
      const std::size_t e = std::min(text.find(' ', i), text.size());
      Statement s;
      s.operation.kind = Token::Kind::word;
      s.operation.text = upper(text.substr(i, e - i));
      s.operation.line = line;
      s.operation.column = static_cast<uint32_t>(i + 1);
      out.push_back(s);
      i = e;
    }
    i = text.find_first_not_of(' ', std::min(i, text.size()));
    if (i == std::string::npos) {
      going_on = false;
      continue;
    }
    // The operands end at the first blank outside a constant; the rest is a comment.
    std::size_t e = i;
    bool quoted = false;
    for (; e < text.size(); ++e) {
      if (text[e] == '\'') quoted = !quoted;
      if (text[e] == ' ' && !quoted) break;
    }
    lex(text.substr(0, e), i, line, out.back().operands);
    going_on = text[e - 1] == ',';
  }
  return out;
}

class Parser {
 public:
  Parser(const Statement &s, Control &c) : s_(s), c_(c) {
    end_.line = s.operation.line;
    end_.column = s.operands.empty() ? s.operation.column + static_cast<uint32_t>(s.operation.text.size())
                                     : s.operands.back().column + static_cast<uint32_t>(s.operands.back().text.size());
  }

  void statement() {
    const std::string &op = s_.operation.text;
    if (op == "SORT") {
      sort();
    } else if (op == "OPTION") {
      option();
    } else if (op == "INCLUDE" || op == "OMIT") {
      select(op == "OMIT");
    } else if (op == "SUM") {
      sum();
    } else if (op == "OUTREC") {
      outrec();
    } else {
      fail(s_.operation, "not a control statement: expected SORT, OPTION, INCLUDE, OMIT, SUM, OUTREC or END");
    }
    if (i_ < s_.operands.size()) fail(peek(), "more after the statement's operands");
  }

 private:
  const Statement &s_;
  Control &c_;
  std::size_t i_ = 0;
  Token end_;

  const Token &peek(std::size_t ahead = 0) const {
    return i_ + ahead < s_.operands.size() ? s_.operands[i_ + ahead] : end_;
  }
  const Token &take() {
    const Token &t = peek();
    if (i_ < s_.operands.size()) ++i_;
    return t;
  }
  bool is(const char *punct, std::size_t ahead = 0) const {
    return peek(ahead).kind == Token::Kind::punct && peek(ahead).text == punct;
  }
  void expect(const char *punct) {
    if (!is(punct)) fail(peek(), std::string("expected '") + punct + "'");
    take();
  }
  uint32_t number(const char *what, uint32_t most) {
    const Token &t = take();
    if (t.kind != Token::Kind::number || t.text[0] == '+' || t.text[0] == '-') fail(t, std::string("expected ") + what);
    const unsigned long long v = t.text.size() > 9 ? ~0ull : std::strtoull(t.text.c_str(), nullptr, 10);
    if (v == 0 || v > most) fail(t, std::string(what) + " is 1 to " + std::to_string(most));
    return static_cast<uint32_t>(v);
  }
  // A keyword operand: its name, after which '=' is taken.
  std::string keyword(std::initializer_list<const char *> names) {
    const Token &t = take();
    std::string list;
    for (const char *n : names) {
      if (t.kind == Token::Kind::word && t.text == n) {
        expect("=");
        return t.text;
      }
      list += list.empty() ? n : std::string(", ") + n;
    }
    fail(t, "expected " + list);
  }
  bool more() {
    if (i_ >= s_.operands.size()) return false;
    expect(",");
    return true;
  }

  static std::optional<Format> format_of(const Token &t) {
    static const std::pair<const char *, Format> names[] = {
        {"CH", Format::ch}, {"ZD", Format::zd}, {"PD", Format::pd}, {"BI", Format::bi}, {"FI", Format::fi}};
    if (t.kind != Token::Kind::word) return std::nullopt;
    for (const auto &[n, f] : names)
      if (t.text == n) return f;
    return std::nullopt;
  }
  Format format() {
    const Token &t = take();
    const std::optional<Format> f = format_of(t);
    if (!f) fail(t, "expected a format: CH, ZD, PD, BI or FI");
    return *f;
  }
  // The position and length of a field; its format checked against the format's lengths.
  Field field(bool with_format) {
    Field f;
    f.position = number("a position", 32760);
    expect(",");
    f.length = number("a length", 4092);
    f.format = no_format;
    if (with_format && is(",") && format_of(peek(1))) {
      take();
      f.format = format();
    }
    return f;
  }
  static void check_length(const Field &f, const Token &at) {
    if (f.format == Format::zd && f.length > 31) fail(at, "a ZD field is 1 to 31 bytes");
    if (f.format == Format::pd && f.length > 16) fail(at, "a PD field is 1 to 16 bytes");
  }

  void sort() {
    std::vector<std::pair<Key, Token>> keys;
    std::optional<Format> common;
    bool fields = false;
    do {
      const Token &at = peek();
      const std::string k = at.kind == Token::Kind::word && at.text == "EQUALS"
                                ? (take(), "EQUALS")
                                : keyword({"FIELDS", "FORMAT", "EQUALS"});
      if (k == "FORMAT") {
        common = format();
      } else if (k == "FIELDS") {
        fields = true;
        if (peek().kind == Token::Kind::word && peek().text == "COPY") {
          take();
          c_.copy = true;
          continue;
        }
        expect("(");
        do {
          const Token start = peek();
          Key key;
          key.field = field(true);
          expect(",");
          const Token &order = take();
          if (order.kind != Token::Kind::word || (order.text != "A" && order.text != "D"))
            fail(order, "expected A (ascending) or D (descending)");
          key.descending = order.text == "D";
          keys.emplace_back(key, start);
        } while (is(",") && take().kind == Token::Kind::punct);
        expect(")");
      }
    } while (more());
    if (!fields) fail(s_.operation, "SORT needs FIELDS=");
    for (auto &[key, at] : keys) {
      if (key.field.format == no_format) {
        if (!common) fail(at, "the key has no format, and the statement no FORMAT=");
        key.field.format = *common;
      }
      check_length(key.field, at);
      c_.keys.push_back(key);
    }
  }

  void option() {
    do {
      const Token &t = take();
      if (t.kind == Token::Kind::word && t.text == "COPY") {
        c_.copy = true;
      } else if (!(t.kind == Token::Kind::word && t.text == "EQUALS")) {
        fail(t, "expected an option: COPY or EQUALS");
      }
    } while (more());
  }

  void select(bool omit) {
    if (c_.select) fail(s_.operation, "one INCLUDE or OMIT statement only");
    c_.select = true;
    c_.omit = omit;
    std::optional<Format> common;
    bool cond = false;
    Pending pending;
    do {
      if (keyword({"COND", "FORMAT"}) == "FORMAT") {
        common = format();
        continue;
      }
      cond = true;
      c_.condition = paren(pending);
    } while (more());
    if (!cond) fail(s_.operation, s_.operation.text + " needs COND=");
    // The comparisons in the order they were written, beside where each starts.
    std::vector<Comparison *> written;
    collect(c_.condition, written);
    for (std::size_t n = 0; n < written.size(); ++n) {
      Comparison *cmp = written[n];
      const Token &at = pending[n];
      if (cmp->left.format == no_format) {
        if (!common) fail(at, "the field has no format, and the statement no FORMAT=");
        cmp->left.format = *common;
      }
      if (cmp->right.kind == Operand::Kind::field && cmp->right.field.format == no_format)
        cmp->right.field.format = cmp->left.format;
      check(*cmp, at);
    }
  }

  static bool numeric(Format f) { return f != Format::ch; }
  static void check(const Comparison &c, const Token &at) {
    check_length(c.left, at);
    const bool bin = c.left.format == Format::bi || c.left.format == Format::fi;
    switch (c.right.kind) {
      case Operand::Kind::string:
        if (c.left.format != Format::ch && c.left.format != Format::bi)
          fail(at, "a string is compared with a CH or BI field only");
        return;
      case Operand::Kind::number:
        if (!numeric(c.left.format)) fail(at, "a number is compared with a ZD, PD, BI or FI field only");
        if (bin && c.left.length > 8) fail(at, "a BI or FI field compared with a number is 1 to 8 bytes");
        return;
      case Operand::Kind::field:
        check_length(c.right.field, at);
        if (numeric(c.left.format) != numeric(c.right.field.format))
          fail(at, "a CH field is compared with a CH field, a number with a number");
        if (numeric(c.left.format) && c.left.format != c.right.field.format &&
            ((bin && c.left.length > 8) ||
             ((c.right.field.format == Format::bi || c.right.field.format == Format::fi) && c.right.field.length > 8)))
          fail(at, "a BI or FI field compared as a number is 1 to 8 bytes");
        if (bin && c.left.format == c.right.field.format && c.left.length != c.right.field.length)
          fail(at, "BI and FI fields compared are of one length");
        return;
    }
  }

  using Pending = std::vector<Token>;

  static void collect(Condition &c, std::vector<Comparison *> &out) {
    if (c.kind == Condition::Kind::compare) out.push_back(&c.comparison);
    for (Condition &p : c.parts) collect(p, out);
  }

  // '(' item (',' AND|OR ',' item)* ')', AND binding before OR.
  Condition paren(Pending &pending) {
    expect("(");
    std::vector<std::vector<Condition>> any(1);
    any.back().push_back(item(pending));
    while (is(",") && peek(1).kind == Token::Kind::word && (peek(1).text == "AND" || peek(1).text == "OR")) {
      take();
      if (take().text == "OR") any.emplace_back();
      expect(",");
      any.back().push_back(item(pending));
    }
    expect(")");
    Condition out;
    out.kind = Condition::Kind::any;
    for (auto &all : any) {
      Condition a;
      if (all.size() == 1) {
        a = std::move(all[0]);
      } else {
        a.kind = Condition::Kind::all;
        a.parts = std::move(all);
      }
      out.parts.push_back(std::move(a));
    }
    if (out.parts.size() == 1) return std::move(out.parts[0]);
    return out;
  }

  Condition item(Pending &pending) {
    if (is("(")) return paren(pending);
    const Token at = peek();
    Condition c;
    c.comparison.left = field(true);
    expect(",");
    static const std::pair<const char *, Op> ops[] = {{"EQ", Op::eq}, {"NE", Op::ne}, {"GT", Op::gt},
                                                      {"GE", Op::ge}, {"LT", Op::lt}, {"LE", Op::le}};
    const Token &o = take();
    bool found = false;
    for (const auto &[n, op] : ops)
      if (o.kind == Token::Kind::word && o.text == n) c.comparison.op = op, found = true;
    if (!found) fail(o, "expected a comparison: EQ, NE, GT, GE, LT or LE");
    expect(",");
    Operand &r = c.comparison.right;
    const Token &v = peek();
    if (v.kind == Token::Kind::string) {
      take();
      r.kind = Operand::Kind::string;
      for (uint32_t n = 0; n < v.repeat; ++n) r.bytes += v.text;
    } else if (v.kind == Token::Kind::number && is(",", 1) && peek(2).kind == Token::Kind::number) {
      r.kind = Operand::Kind::field;
      r.field = field(true);
    } else if (v.kind == Token::Kind::number) {
      take();
      r.kind = Operand::Kind::number;
      std::string d = v.text;
      if (d[0] == '+' || d[0] == '-') r.negative = d[0] == '-', d.erase(0, 1);
      d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
      if (d.size() > 31) fail(v, "a number has at most 31 digits");
      if (d.empty()) r.negative = false;
      r.bytes = d;
    } else {
      fail(v, "expected a constant (C'..', X'..', a number) or a field (position,length)");
    }
    pending.push_back(at);
    c.kind = Condition::Kind::compare;
    return c;
  }

  void sum() {
    keyword({"FIELDS"});
    const bool paren = is("(");
    if (paren) take();
    const Token &t = take();
    if (t.kind != Token::Kind::word || t.text != "NONE") fail(t, "expected NONE: only SUM FIELDS=NONE is done");
    if (paren) expect(")");
    c_.sum_none = true;
  }

  void outrec() {
    if (c_.reformat) fail(s_.operation, "one OUTREC statement only");
    c_.reformat = true;
    keyword({"FIELDS", "BUILD"});
    expect("(");
    do {
      const Token &t = peek();
      OutItem item;
      if (t.kind == Token::Kind::string) {
        take();
        item.constant = true;
        for (uint32_t n = 0; n < t.repeat; ++n) item.bytes += t.text;
      } else if (t.kind == Token::Kind::number && !(is(",", 1) && peek(2).kind == Token::Kind::number)) {
        item.position = number("a position", 32760);
      } else if (t.kind == Token::Kind::number) {
        item.position = number("a position", 32760);
        take();
        item.length = number("a length", 32760);
      } else if (t.kind == Token::Kind::word && (t.text.back() == 'X' || t.text.back() == 'Z') &&
                 std::all_of(t.text.begin(), t.text.end() - 1, ::isdigit)) {
        take();
        const unsigned long n = t.text.size() == 1 ? 1 : std::strtoul(t.text.c_str(), nullptr, 10);
        if (n == 0 || n > 4000 || t.text.size() > 5) fail(t, "a count of blanks or zeros is 1 to 4000");
        item.constant = true;
        item.bytes.assign(n, t.text.back() == 'X' ? ' ' : '\0');
      } else {
        fail(t, "expected a field (position,length), nX, nZ or a constant (C'..', X'..')");
      }
      c_.outrec.push_back(item);
    } while (is(",") && take().kind == Token::Kind::punct);
    expect(")");
  }
};

void record_fields(const Condition &c, uint32_t &most) {
  if (c.kind == Condition::Kind::compare) {
    most = std::max(most, c.comparison.left.position + c.comparison.left.length - 1);
    if (c.comparison.right.kind == Operand::Kind::field)
      most = std::max(most, c.comparison.right.field.position + c.comparison.right.field.length - 1);
  }
  for (const Condition &p : c.parts) record_fields(p, most);
}

}  // namespace

uint32_t Control::shortest() const {
  uint32_t most = 0;
  if (!copy)
    for (const Key &k : keys) most = std::max(most, k.field.position + k.field.length - 1);
  if (select) record_fields(condition, most);
  for (const OutItem &o : outrec)
    if (!o.constant) most = std::max(most, o.position + (o.length ? o.length : 1) - 1);
  return most;
}

std::string Fault::text() const {
  std::string s = "line " + std::to_string(line) + ", column " + std::to_string(column);
  if (!token.empty()) s += ", at '" + token + "'";
  return s + ": " + what;
}

bool parse_control(const std::vector<std::string> &lines, Control *control, Fault *fault) {
  Control c;
  try {
    std::vector<Statement> statements = split(lines);
    bool sorted = false;
    Token sum;
    for (const Statement &s : statements) {
      if (s.operation.text == "END") break;
      if (s.operation.text == "SORT") {
        if (sorted) fail(s.operation, "one SORT statement only");
        sorted = true;
      }
      if (s.operation.text == "SUM") sum = s.operation;
      Parser(s, c).statement();
    }
    if (!sorted && !c.copy) {
      Token at;
      at.line = statements.empty() ? 1 : statements.back().operation.line;
      at.column = 1;
      fail(at, "no SORT statement and no OPTION COPY: say which keys to sort by, or COPY");
    }
    if (c.copy) c.keys.clear();
    if (c.sum_none && c.copy) fail(sum, "SUM needs SORT FIELDS with keys, not a copy");
  } catch (const Stop &stop) {
    *fault = stop.fault;
    return false;
  }
  *control = std::move(c);
  return true;
}

}  // namespace svc99::jobs::sort
