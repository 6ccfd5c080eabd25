// The IF expression's scanner and parser. NOT binds tightest, then the comparisons; AND and
// OR have one priority and are taken from left to right, as the platform evaluates them
// (parentheses group otherwise).
#include "condition.h"

#include <cctype>
#include <charconv>

namespace svc99::jobs {
namespace {

enum class T : uint8_t { lparen, rparen, relop, not_, and_, or_, word, end, bad };

struct Tok {
  T kind = T::end;
  RelOp op = RelOp::eq;
  std::string text;
  std::size_t begin = 0;
};

struct OperatorRow {
  std::string_view word;
  T kind;
  RelOp op;
};

// Word and symbol spellings; `¬` is also written `^` on terminals that lack it.
constexpr OperatorRow word_operators[] = {
    {"GT", T::relop, RelOp::gt}, {"GE", T::relop, RelOp::ge}, {"LT", T::relop, RelOp::lt}, {"LE", T::relop, RelOp::le},
    {"EQ", T::relop, RelOp::eq}, {"NE", T::relop, RelOp::ne}, {"NG", T::relop, RelOp::le}, {"NL", T::relop, RelOp::ge},
    {"NOT", T::not_, RelOp::eq}, {"AND", T::and_, RelOp::eq}, {"OR", T::or_, RelOp::eq},
};
constexpr OperatorRow symbol_operators[] = {
    {">=", T::relop, RelOp::ge},        {"<=", T::relop, RelOp::le},        {"\xC2\xAC=", T::relop, RelOp::ne},
    {"^=", T::relop, RelOp::ne},        {"\xC2\xAC>", T::relop, RelOp::le}, {"^>", T::relop, RelOp::le},
    {"\xC2\xAC<", T::relop, RelOp::ge}, {"^<", T::relop, RelOp::ge},        {">", T::relop, RelOp::gt},
    {"<", T::relop, RelOp::lt},         {"=", T::relop, RelOp::eq},         {"\xC2\xAC", T::not_, RelOp::eq},
    {"^", T::not_, RelOp::eq},          {"&", T::and_, RelOp::eq},          {"|", T::or_, RelOp::eq},
    {"(", T::lparen, RelOp::eq},        {")", T::rparen, RelOp::eq},
};

bool word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '#' || c == '$' || c == '.';
}

class ConditionParser {
 public:
  ConditionParser(const Statement &s, Diagnostics &diag) : s_(s), diag_(diag) {}

  void parse(Expr &into) {
    advance();
    if (tok_.kind == T::end) {
      fail("an expression between IF and THEN");
      return;
    }
    if (!expression(into, 0)) return;
    if (tok_.kind != T::end) fail("AND, OR or THEN");
  }

 private:
  Position at(std::size_t offset) const {
    if (s_.positions.empty()) return s_.operation_at;
    return s_.positions[std::min(offset, s_.positions.size() - 1)];
  }

  void fail(std::string_view expected) {
    if (failed_) return;
    failed_ = true;
    const std::string found = tok_.kind == T::end ? "THEN" : "'" + tok_.text + "'";
    diag_.error(at(tok_.begin), Msg::if_expression, {"found " + found + ", expected " + std::string(expected)});
  }

  void advance() {
    const std::string &t = s_.text;
    while (pos_ < t.size() && t[pos_] == ' ') ++pos_;
    tok_ = Tok{};
    tok_.begin = pos_;
    if (pos_ >= t.size()) return;
    if (word_char(t[pos_])) {
      while (pos_ < t.size() && word_char(t[pos_]))
        tok_.text += static_cast<char>(std::toupper(static_cast<unsigned char>(t[pos_++])));
      tok_.kind = T::word;
      for (const OperatorRow &r : word_operators)
        if (r.word == tok_.text) {
          tok_.kind = r.kind;
          tok_.op = r.op;
        }
      return;
    }
    for (const OperatorRow &r : symbol_operators)
      if (std::string_view(t).substr(pos_, r.word.size()) == r.word) {
        tok_.kind = r.kind;
        tok_.op = r.op;
        tok_.text = std::string(r.word);
        pos_ += r.word.size();
        return;
      }
    tok_.kind = T::bad;
    tok_.text = std::string(1, t[pos_++]);
  }

  bool expression(Expr &into, int depth) {
    if (!unary(into, depth)) return false;
    while (tok_.kind == T::and_ || tok_.kind == T::or_) {
      Expr joined;
      joined.kind = tok_.kind == T::and_ ? ExprKind::and_ : ExprKind::or_;
      joined.at = at(tok_.begin);
      advance();
      Expr right;
      if (!unary(right, depth)) return false;
      joined.operands.push_back(std::move(into));
      joined.operands.push_back(std::move(right));
      into = std::move(joined);
    }
    return true;
  }

  bool unary(Expr &into, int depth) {
    if (depth > 32) {
      fail("fewer levels of NOT and parentheses");
      return false;
    }
    if (tok_.kind == T::not_) {
      into.kind = ExprKind::not_;
      into.at = at(tok_.begin);
      advance();
      Expr inner;
      const bool keyword = tok_.kind == T::word;
      if (!unary(inner, depth + 1)) return false;
      if (keyword && (inner.subject == Subject::abend || inner.subject == Subject::run)) {
        // `¬S1.ABEND` and `¬S1.RUN` are keywords of their own, `S1.ABEND = FALSE` and
        // `S1.RUN = FALSE`: a test of a step that did not start stays false.
        inner.value = 1 - inner.value;
        into = std::move(inner);
        return true;
      }
      into.operands.push_back(std::move(inner));
      return true;
    }
    if (tok_.kind == T::lparen) {
      advance();
      if (!expression(into, depth + 1)) return false;
      if (tok_.kind != T::rparen) {
        fail("')'");
        return false;
      }
      advance();
      return true;
    }
    return comparison(into);
  }

  // [step[.procstep].]RC op number | [step.]ABEND [op TRUE|FALSE] | [step.]RUN [op TRUE|FALSE]
  // | [step.]ABENDCC op Sxxx|Unnnn
  bool comparison(Expr &into) {
    if (tok_.kind != T::word) {
      fail("RC, ABEND, ABENDCC or RUN, or stepname.RC and its kin");
      return false;
    }
    into.kind = ExprKind::compare;
    into.at = at(tok_.begin);
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
      const std::size_t dot = tok_.text.find('.', start);
      parts.push_back(tok_.text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    const std::string &subject = parts.back();
    if (subject == "RC")
      into.subject = Subject::rc;
    else if (subject == "ABEND")
      into.subject = Subject::abend;
    else if (subject == "ABENDCC")
      into.subject = Subject::abendcc;
    else if (subject == "RUN")
      into.subject = Subject::run;
    else {
      fail("RC, ABEND, ABENDCC or RUN");
      return false;
    }
    if (parts.size() > 3 || (parts.size() >= 2 && !valid_name(parts[0])) ||
        (parts.size() == 3 && !valid_name(parts[1]))) {
      fail("stepname." + subject + " or stepname.procstep." + subject);
      return false;
    }
    if (into.subject == Subject::run && parts.size() == 1) {
      fail("stepname.RUN: RUN names the step it tests");
      return false;
    }
    if (parts.size() >= 2) into.step = parts[0];
    if (parts.size() == 3) into.procstep = parts[1];
    advance();

    const bool truth = into.subject == Subject::abend || into.subject == Subject::run;
    if (tok_.kind != T::relop) {
      if (truth) {  // ABEND alone is ABEND = TRUE
        into.op = RelOp::eq;
        into.value = 1;
        return true;
      }
      fail("a relational operator after " + subject);
      return false;
    }
    into.op = tok_.op;
    advance();
    if (tok_.kind != T::word) {
      fail(truth ? "TRUE or FALSE" : into.subject == Subject::rc ? "a return code" : "an abend code");
      return false;
    }
    const std::string value = tok_.text;
    if (truth) {
      if ((value != "TRUE" && value != "FALSE") || (into.op != RelOp::eq && into.op != RelOp::ne)) {
        fail(subject + " = TRUE or " + subject + " = FALSE");
        return false;
      }
      into.value = value == "TRUE" ? 1 : 0;
    } else if (into.subject == Subject::rc) {
      uint32_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n > 4095) {
        fail("a return code from 0 to 4095");
        return false;
      }
      into.value = static_cast<int32_t>(n);
    } else {
      if (into.op != RelOp::eq && into.op != RelOp::ne) {
        fail("ABENDCC = code or ABENDCC \xC2\xAC= code");
        return false;
      }
      // Sxxx: a system code of three hexadecimal digits; Unnnn: a user code of four decimal ones.
      uint32_t n = 0;
      const char *digits = value.data() + 1;
      const char *end = value.data() + value.size();
      std::from_chars_result r{};
      bool ok = false;
      if (value.size() == 4 && value[0] == 'S') {
        r = std::from_chars(digits, end, n, 16);
        ok = r.ec == std::errc() && r.ptr == end;
      } else if (value.size() == 5 && value[0] == 'U') {
        r = std::from_chars(digits, end, n, 10);
        ok = r.ec == std::errc() && r.ptr == end && n <= 4095;
      }
      if (!ok) {
        fail("an abend code: Sxxx (hexadecimal) or Unnnn (decimal, up to 4095)");
        return false;
      }
      into.abend = {value[0] == 'S', n};
    }
    advance();
    return true;
  }

  const Statement &s_;
  Diagnostics &diag_;
  Tok tok_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

void parse_condition(const Statement &s, Expr &into, Diagnostics &diag) { ConditionParser(s, diag).parse(into); }

}  // namespace svc99::jobs
