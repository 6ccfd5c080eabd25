// The card reader (lines into statements), symbol substitution and the operand scanner and
// parser, in the order a job stream passes through them.
#include "statement.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "letter_case.h"

namespace svc99::jobs {
namespace {

constexpr std::size_t last_field_column = 71;  // column 72 continues a comment; 73-80 are ignored
constexpr std::size_t card_width = 80;

bool national(char c) { return c == '@' || c == '#' || c == '$'; }
bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || national(c); }
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || national(c); }

// One line of the job stream with its number; a column beyond the line reads as a blank.
struct Card {
  std::string_view text;
  std::size_t line = 0;
  char at(std::size_t column) const { return column >= 1 && column <= text.size() ? text[column - 1] : ' '; }
  bool starts(std::string_view s) const { return text.substr(0, s.size()) == s; }
  bool blank_from(std::size_t from, std::size_t to) const {
    for (std::size_t c = from; c <= to; ++c)
      if (at(c) != ' ') return false;
    return true;
  }
};

struct Operation_row {
  std::string_view word;
  Operation op;
  bool operands;  // false: whatever follows the operation is a comment
};

constexpr Operation_row operations[] = {
    {"JOB", Operation::job, true},         {"EXEC", Operation::exec, true},     {"DD", Operation::dd, true},
    {"PROC", Operation::proc, true},       {"PEND", Operation::pend, false},    {"SET", Operation::set, true},
    {"IF", Operation::if_, true},          {"ELSE", Operation::else_, false},   {"ENDIF", Operation::endif, false},
    {"INCLUDE", Operation::include, true}, {"JCLLIB", Operation::jcllib, true}, {"OUTPUT", Operation::output, true},
    {"EXPORT", Operation::export_, true},
};

const Operation_row *find_operation(std::string_view word) {
  for (const Operation_row &r : operations)
    if (r.word == word) return &r;
  return nullptr;
}

class CardReader {
 public:
  CardReader(std::string_view stream, Diagnostics &diag, std::vector<ListingLine> *listing)
      : diag_(diag), listing_(listing) {
    std::size_t start = 0, number = 1;
    while (start < stream.size()) {
      std::size_t end = stream.find('\n', start);
      if (end == std::string_view::npos) end = stream.size();
      std::string_view line = stream.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      cards_.push_back({line, number++});
      start = end + 1;
    }
  }

  std::vector<Statement> read() {
    std::vector<Statement> out;
    bool in_step = false;
    while (next_ < cards_.size()) {
      const Card &card = cards_[next_];
      if (card.starts("//*")) {
        check_card(card, true);
        list(ListingLine::Kind::comment, card);
        ++next_;
        continue;
      }
      if (card.starts("/*")) {  // a delimiter with no data before it, or a spooler control statement
        list(ListingLine::Kind::ignored, card);
        ++next_;
        continue;
      }
      if (!card.starts("//")) {
        if (card.text.find_first_not_of(' ') == std::string_view::npos) {
          list(ListingLine::Kind::ignored, card);
          ++next_;
          continue;
        }
        if (!in_step) {
          diag_.error({card.line, 1}, out.empty() ? Msg::not_a_statement : Msg::implicit_data_outside_step,
                      {card.text.substr(0, 20)});
          list(ListingLine::Kind::ignored, card);
          ++next_;
          continue;
        }
        // Data with no DD before it: the platform supplies `//SYSIN DD *`.
        Statement s;
        s.implicit = true;
        s.name = std::string("SYSIN");
        s.operation = std::string("DD");
        s.op = Operation::dd;
        s.text = std::string(1, '*');
        s.origin.line = card.line;
        s.origin.lines = 0;
        s.name_at = s.operation_at = {card.line, 1};
        s.positions.push_back({card.line, 1});
        read_data(s);
        out.push_back(std::move(s));
        continue;
      }
      if (card.blank_from(3, card_width)) {
        list(ListingLine::Kind::statement, card);
        ++next_;
        for (; next_ < cards_.size(); ++next_) {
          const Card &rest = cards_[next_];
          list(ListingLine::Kind::ignored, rest);
          if (rest.text.find_first_not_of(' ') != std::string_view::npos) {
            diag_.error({rest.line, 1}, Msg::after_null, {std::to_string(card.line)});
            break;
          }
        }
        next_ = cards_.size();
        break;
      }
      Statement s;
      if (read_statement(s)) {
        if (s.op == Operation::exec) in_step = true;
        if (s.op == Operation::dd && wants_data(s)) read_data(s);
        out.push_back(std::move(s));
      }
    }
    return out;
  }

 private:
  void list(ListingLine::Kind kind, const Card &card) {
    if (listing_) listing_->push_back({kind, card.line, std::string(card.text), {}});
  }

  // A statement card's length and characters; data cards are checked for length only.
  void check_card(const Card &card, bool statement) {
    if (card.text.size() > card_width) diag_.error({card.line, card_width + 1}, Msg::line_too_long);
    if (!statement) return;
    for (std::size_t i = 0; i < card.text.size() && i < card_width; ++i) {
      const unsigned char c = static_cast<unsigned char>(card.text[i]);
      if (c < 0x20 || c == 0x7F) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", c);
        diag_.error({card.line, i + 1}, Msg::control_character, {hex});
        return;
      }
    }
  }

  bool read_statement(Statement &s) {
    const Card &card = cards_[next_];
    check_card(card, true);
    list(ListingLine::Kind::statement, card);
    ++next_;
    s.origin.line = card.line;
    std::size_t c = 3;
    if (card.at(3) != ' ') {
      s.name_at = {card.line, 3};
      while (c <= last_field_column && card.at(c) != ' ') s.name += card.at(c++);
    } else {
      s.name_at = {card.line, 3};
    }
    const Position after_name{card.line, c};
    while (c <= last_field_column && card.at(c) == ' ') ++c;
    s.operation_at = {card.line, c};
    while (c <= last_field_column && card.at(c) != ' ') s.operation += card.at(c++);
    if (s.operation.empty()) {
      diag_.error(after_name, Msg::no_operation);
      skip_continuations(card);
      return false;
    }
    const Operation_row *row = find_operation(upper(s.operation));
    if (!row) {
      diag_.error(s.operation_at, Msg::unknown_operation, {s.operation});
      skip_continuations(card);
      return false;
    }
    s.op = row->op;
    while (c <= last_field_column && card.at(c) == ' ') ++c;
    if (!row->operands) {
      continue_comment(card);
    } else if (s.op == Operation::if_) {
      read_if(s, card, c);
    } else {
      read_operands(s, card, c);
    }
    s.origin.lines = cards_[next_ - 1].line - s.origin.line + 1;
    return true;
  }

  // Column 72 not blank continues a comment onto the next line, which holds nothing else.
  void continue_comment(const Card &from) {
    const Card *card = &from;
    while (card->at(72) != ' ' && next_ < cards_.size() && cards_[next_].starts("//") && !cards_[next_].starts("//*")) {
      card = &cards_[next_++];
      check_card(*card, true);
      list(ListingLine::Kind::continuation, *card);
    }
  }

  // After a statement that could not be read, its continuation lines are not statements.
  void skip_continuations(const Card &from) {
    const Card *card = &from;
    std::string_view fields = card->text.substr(0, std::min(card->text.size(), last_field_column));
    std::size_t end = fields.find_last_not_of(' ');
    bool more = end != std::string_view::npos && fields[end] == ',';
    while ((more || card->at(72) != ' ') && next_ < cards_.size() && cards_[next_].starts("// ")) {
      card = &cards_[next_++];
      list(ListingLine::Kind::continuation, *card);
      fields = card->text.substr(0, std::min(card->text.size(), last_field_column));
      end = fields.find_last_not_of(' ');
      more = end != std::string_view::npos && fields[end] == ',';
    }
  }

  // The next line as a continuation: `//`, a blank in column 3, and the first character of
  // what goes on in columns 4 to 16. Returns 0 (after reporting) when it is none.
  std::size_t continuation(Position after) {
    if (next_ >= cards_.size() || !cards_[next_].starts("//") || cards_[next_].starts("//*") ||
        cards_[next_].at(3) != ' ') {
      diag_.error(after, Msg::continuation_expected);
      return 0;
    }
    const Card &card = cards_[next_++];
    check_card(card, true);
    list(ListingLine::Kind::continuation, card);
    std::size_t c = 4;
    while (c <= last_field_column && card.at(c) == ' ') ++c;
    if (c > last_field_column) {
      diag_.error({card.line, 4}, Msg::continuation_expected);
      return 0;
    }
    if (c > 16) {
      diag_.error({card.line, c}, Msg::continuation_column, {std::to_string(c)});
      return 0;
    }
    return c;
  }

  // An apostrophe left open is reported once, here, and closed so that the operands can still
  // be read.
  void close_quote(Statement &s, Position quote_at) {
    diag_.error(quote_at, Msg::unclosed_quote);
    s.text += '\'';
    s.positions.push_back(s.positions.back());
  }

  void read_operands(Statement &s, const Card &first, std::size_t c) {
    const Card *card = &first;
    bool quoted = false;
    Position quote_at;
    for (;;) {
      bool ended = false;
      for (; c <= last_field_column; ++c) {
        const char ch = card->at(c);
        if (ch == ' ' && !quoted) {
          ended = true;
          break;
        }
        if (ch == '\'') {
          quoted = !quoted;
          if (quoted) quote_at = {card->line, c};
        }
        s.text += ch;
        s.positions.push_back({card->line, c});
      }
      const Position after = s.positions.empty() ? Position{card->line, c} : s.positions.back();
      if (quoted && !ended) {
        // A value in apostrophes runs to column 71 and goes on in column 16 of the next line.
        if (next_ >= cards_.size() || !cards_[next_].starts("//") || cards_[next_].starts("//*") ||
            cards_[next_].at(3) != ' ') {
          close_quote(s, quote_at);
          return;
        }
        card = &cards_[next_++];
        check_card(*card, true);
        list(ListingLine::Kind::continuation, *card);
        if (!card->blank_from(3, 15) || card->at(16) == ' ') {
          std::size_t first = 4;
          while (first < last_field_column && card->at(first) == ' ') ++first;
          diag_.error({card->line, first}, Msg::quote_continuation);
          s.text += '\'';
          s.positions.push_back({card->line, first});
          return;
        }
        c = 16;
        continue;
      }
      if (quoted) {
        close_quote(s, quote_at);
        return;
      }
      if (!s.text.empty() && s.text.back() == ',') {
        c = continuation(after);
        if (c == 0) return;
        card = &cards_[next_ - 1];
        continue;
      }
      continue_comment(*card);
      return;
    }
  }

  static bool is_then(const Card &card, std::size_t c) {
    if (c + 3 > last_field_column) return false;
    for (std::size_t k = 0; k < 4; ++k)
      if (std::toupper(static_cast<unsigned char>(card.at(c + k))) != "THEN"[k]) return false;
    return c + 4 > last_field_column || card.at(c + 4) == ' ';
  }

  // IF's expression holds blanks: it runs to the word THEN, over as many lines as it needs.
  void read_if(Statement &s, const Card &first, std::size_t c) {
    const Card *card = &first;
    for (;;) {
      for (; c <= last_field_column; ++c) {
        const char ch = card->at(c);
        const char before = c > 1 ? card->at(c - 1) : ' ';
        if ((before == ' ' || before == ')') && is_then(*card, c)) {
          while (!s.text.empty() && s.text.back() == ' ') {
            s.text.pop_back();
            s.positions.pop_back();
          }
          continue_comment(*card);
          return;
        }
        s.text += ch;
        s.positions.push_back({card->line, c});
      }
      const Position after{card->line, last_field_column};
      if (next_ >= cards_.size() || !cards_[next_].starts("// ")) {
        diag_.error(s.operation_at, Msg::missing_then);
        return;
      }
      c = continuation(after);
      if (c == 0) return;
      card = &cards_[next_ - 1];
      while (!s.text.empty() && s.text.back() == ' ') {
        s.text.pop_back();
        s.positions.pop_back();
      }
      s.text += ' ';
      s.positions.push_back({card->line, c});
    }
  }

  // DD * and DD DATA, found before symbols are substituted, as the platform's reader finds them.
  static bool wants_data(Statement &s) {
    Diagnostics quiet;
    quiet.muted = true;
    Statement probe = s;
    parse_operands(probe, quiet);
    bool data = false;
    for (std::size_t i = 0; i < probe.operands.size(); ++i) {
      const Value &v = probe.operands[i];
      if (i == 0 && v.keyword.empty() && !v.quoted && (v.text == "*" || upper(v.text) == "DATA")) {
        data = true;
        s.data_form = upper(v.text) == "DATA";
      }
      if (upper(v.keyword) == "DLM") s.delimiter = v.text;
    }
    if (!data) s.delimiter.clear();
    return data;
  }

  void read_data(Statement &s) {
    const std::string_view end = s.delimiter.empty() ? std::string_view("/*") : std::string_view(s.delimiter);
    while (next_ < cards_.size()) {
      const Card &card = cards_[next_];
      if (card.starts(end)) {
        list(ListingLine::Kind::ignored, card);
        ++next_;
        break;
      }
      if (!s.data_form && card.starts("//")) break;
      check_card(card, false);
      list(ListingLine::Kind::data, card);
      std::string record(card.text.substr(0, std::min(card.text.size(), card_width)));
      record.resize(card_width, ' ');
      s.data.push_back(std::move(record));
      ++next_;
    }
    if (s.implicit) s.origin.lines = s.data.size();
  }

  Diagnostics &diag_;
  std::vector<ListingLine> *listing_;
  std::vector<Card> cards_;
  std::size_t next_ = 0;
};

// ---- Operands: a scanner of tokens with their positions, and a parser building values.

enum class Tok : uint8_t { word, string, comma, lparen, rparen, equals, end };

struct Token {
  Tok kind = Tok::end;
  std::string text;
  std::size_t begin = 0, end = 0;  // offsets in the statement's text
};

class OperandParser {
 public:
  OperandParser(Statement &s, Diagnostics &diag) : s_(s), diag_(diag) {}

  void parse() {
    advance();
    if (tok_.kind == Tok::end) return;
    for (;;) {
      Value v;
      if (!item(v, 0)) return;
      s_.operands.push_back(std::move(v));
      if (tok_.kind == Tok::end) return;
      if (tok_.kind != Tok::comma) {
        unexpected("a comma between operands");
        return;
      }
      advance();
      if (tok_.kind == Tok::end) return;  // a trailing comma was the last line's continuation
    }
  }

 private:
  Position at(std::size_t offset) const {
    if (s_.positions.empty()) return s_.operation_at;
    return s_.positions[std::min(offset, s_.positions.size() - 1)];
  }

  void advance() {
    const std::string &t = s_.text;
    tok_ = Token{};
    tok_.begin = pos_;
    if (pos_ >= t.size() || t[pos_] == ' ') {  // a blank ends the operands, as on the statement's line
      tok_.kind = Tok::end;
      tok_.end = pos_;
      return;
    }
    const char c = t[pos_];
    switch (c) {
      case ',':
        tok_.kind = Tok::comma;
        ++pos_;
        break;
      case '(':
        tok_.kind = Tok::lparen;
        ++pos_;
        break;
      case ')':
        tok_.kind = Tok::rparen;
        ++pos_;
        break;
      case '=':
        tok_.kind = Tok::equals;
        ++pos_;
        break;
      case '\'': {
        tok_.kind = Tok::string;
        ++pos_;
        for (;;) {
          if (pos_ >= t.size()) {
            diag_.error(at(tok_.begin), Msg::unclosed_quote);
            failed_ = true;
            break;
          }
          if (t[pos_] == '\'') {
            if (pos_ + 1 < t.size() && t[pos_ + 1] == '\'') {
              tok_.text += '\'';
              pos_ += 2;
              continue;
            }
            ++pos_;
            break;
          }
          tok_.text += t[pos_++];
        }
        break;
      }
      default:
        tok_.kind = Tok::word;
        while (pos_ < t.size() && t[pos_] != ',' && t[pos_] != '(' && t[pos_] != ')' && t[pos_] != '=' &&
               t[pos_] != '\'' && t[pos_] != ' ')
          tok_.text += t[pos_++];
    }
    tok_.end = pos_;
  }

  void unexpected(std::string_view expected) {
    if (failed_) return;
    std::string found =
        tok_.kind == Tok::end ? std::string("end of operands") : s_.text.substr(tok_.begin, tok_.end - tok_.begin);
    diag_.error(at(tok_.begin), Msg::unexpected_token, {found, expected});
    failed_ = true;
  }

  // item := WORD '=' item | value
  bool item(Value &v, int depth) {
    if (failed_) return false;
    v.at = at(tok_.begin);
    if (tok_.kind == Tok::word && pos_ < s_.text.size() && s_.text[pos_] == '=') {
      v.keyword = upper(tok_.text);
      advance();  // the keyword
      advance();  // '='
      Value inner;
      if (!item(inner, depth + 1)) return false;
      if (!inner.keyword.empty()) {  // VOL=SER=X: the value is itself KEY=value
        v.items.push_back(std::move(inner));
        v.value_at = v.items.back().at;
        v.source = v.items.back().keyword + "=" + v.items.back().source;
        return true;
      }
      std::string keyword = std::move(v.keyword);
      Position kat = v.at;
      v = std::move(inner);
      v.keyword = std::move(keyword);
      v.at = kat;
      return true;
    }
    return value(v, depth);
  }

  // value := '(' list ')' | atom ['(' list ')'] | nothing
  bool value(Value &v, int depth) {
    if (depth > 16) {
      diag_.error(at(tok_.begin), Msg::nesting_too_deep);
      failed_ = true;
      return false;
    }
    const std::size_t begin = tok_.begin;
    v.value_at = at(begin);
    if (v.keyword.empty()) v.at = v.value_at;
    if (tok_.kind == Tok::word || tok_.kind == Tok::string) {
      v.quoted = tok_.kind == Tok::string;
      v.text = tok_.text;
      advance();
      while (tok_.kind == Tok::word || tok_.kind == Tok::string) {  // &A'&B': the pieces join
        v.text += tok_.text;
        advance();
      }
    }
    if (tok_.kind == Tok::lparen) {
      v.parenthesized = true;
      advance();
      if (!list(v, depth)) return false;
    }
    if (failed_) return false;
    v.source = s_.text.substr(begin, tok_.begin - begin);
    return true;
  }

  bool list(Value &v, int depth) {
    for (;;) {
      Value member;
      if (!item(member, depth + 1)) return false;
      v.items.push_back(std::move(member));
      if (tok_.kind == Tok::rparen) {
        advance();
        return true;
      }
      if (tok_.kind != Tok::comma) {
        if (tok_.kind == Tok::end) {
          if (!failed_) diag_.error(v.value_at, Msg::unbalanced, {"no ')' closes this '('"});
          failed_ = true;
        } else {
          unexpected("a comma or ')'");
        }
        return false;
      }
      advance();
    }
  }

  Statement &s_;
  Diagnostics &diag_;
  Token tok_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 8 || !name_start(name[0])) return false;
  for (char c : name)
    if (!name_char(c)) return false;
  return true;
}

std::vector<Statement> read_statements(std::string_view stream, Diagnostics &diag, std::vector<ListingLine> *listing) {
  return CardReader(stream, diag, listing).read();
}

namespace {

bool substitute_record(std::string &rec, const Symbols &values) {
  if (rec.find('&') == std::string::npos) return false;
  std::string s = rec;
  bool changed = false;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      ++i;
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '&') {  // `&&` is no symbol
      i += 2;
      continue;
    }
    std::size_t j = i + 1;
    while (j < s.size() && name_char(s[j])) ++j;
    const std::string_view name = std::string_view(s).substr(i + 1, j - i - 1);
    const auto found = !name.empty() && name.size() <= 8 && name_start(name[0]) && upper(name) == name
                           ? values.find(name)
                           : values.end();
    if (found == values.end()) {
      i = j;
      continue;
    }
    const std::size_t end = j < s.size() && s[j] == '.' ? j + 1 : j;  // the period that ends it is dropped
    const std::size_t written = end - i;
    const std::string &value = found->second;
    s.replace(i, written, value);
    const std::size_t after = i + value.size();
    std::size_t word_end = s.find(' ', after);
    if (word_end == std::string::npos) word_end = s.size();
    if (value.size() < written) {
      s.insert(word_end, written - value.size(), ' ');
    } else if (value.size() > written) {
      std::size_t blanks_end = word_end;
      while (blanks_end < s.size() && s[blanks_end] == ' ') ++blanks_end;
      const std::size_t run = blanks_end - word_end;
      const std::size_t spare = blanks_end == s.size() ? run : (run > 0 ? run - 1 : 0);
      s.erase(word_end, std::min(value.size() - written, spare));
    }
    changed = true;
    i = after;
  }
  s.resize(std::max<std::size_t>(rec.size(), 80), ' ');
  rec = std::move(s);
  return changed;
}

}  // namespace

std::size_t substitute_data(std::vector<std::string> &records, const Symbols &values) {
  std::size_t changed = 0;
  for (std::string &rec : records) changed += substitute_record(rec, values) ? 1 : 0;
  return changed;
}

void substitute(Statement &s, const Symbols &symbols, Diagnostics &diag) {
  const std::string &t = s.text;
  if (t.find('&') == std::string::npos) return;
  std::string out;
  std::vector<Position> where;
  out.reserve(t.size());
  bool quoted = false, changed = false;
  int depth = 0;
  std::string keyword;  // the operand's keyword, at the top level
  std::size_t segment = 0;
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '\'') quoted = !quoted;
    if (!quoted) {
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (c == ',' && depth == 0) {
        keyword.clear();
        segment = i + 1;
      }
      if (c == '=' && depth == 0 && keyword.empty()) keyword = upper(std::string_view(t).substr(segment, i - segment));
    }
    if (c != '&') {
      out += c;
      where.push_back(s.positions[i]);
      ++i;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] == '&') {  // `&&`: a temporary data set's name, no symbol
      out += "&&";
      where.push_back(s.positions[i]);
      where.push_back(s.positions[i + 1]);
      i += 2;
      continue;
    }
    std::size_t j = i + 1;
    while (j < t.size() && name_char(t[j])) ++j;
    const std::string name = upper(std::string_view(t).substr(i + 1, j - i - 1));
    const bool is_name = !name.empty() && name_start(name[0]);
    const auto found = is_name && name.size() <= 8 ? symbols.find(name) : symbols.end();
    const bool parm =
        keyword == "PARM" || keyword.rfind("PARM.", 0) == 0 || keyword == "ACCT" || keyword.rfind("ACCT.", 0) == 0;
    bool replace = false;
    if (!is_name) {
      replace = false;
    } else if (quoted) {
      replace = parm && found != symbols.end();  // elsewhere apostrophes keep `&` as it is
    } else if (name.size() > 8) {
      diag.error(s.positions[i], Msg::symbol_too_long, {name});
    } else if (found != symbols.end()) {
      replace = true;
    } else {
      // DSN=&NAME of no symbol names a temporary data set, as DSN=&&NAME does.
      const bool whole_name = (keyword == "DSN" || keyword == "DSNAME") && i > 0 && t[i - 1] == '=' &&
                              (j == t.size() || t[j] == ',' || t[j] == '(' || t[j] == ' ');
      if (!whole_name) diag.error(s.positions[i], Msg::symbol_undefined, {name});
    }
    if (!replace) {
      for (std::size_t k = i; k < j; ++k) {
        out += t[k];
        where.push_back(s.positions[k]);
      }
      i = j;
      continue;
    }
    out += found->second;
    where.insert(where.end(), found->second.size(), s.positions[i]);
    changed = true;
    i = j;
    if (i < t.size() && t[i] == '.') ++i;  // the period that ends a symbol is dropped
  }
  if (changed) {
    s.text = std::move(out);
    s.positions = std::move(where);
    s.substituted = true;
  }
}

void parse_operands(Statement &s, Diagnostics &diag) {
  s.operands.clear();
  if (s.op == Operation::if_) return;  // the IF expression has a grammar of its own
  OperandParser(s, diag).parse();
}

std::string symbol_value(const Value &v) {
  if (v.quoted && !v.parenthesized) return v.text;
  std::string out;
  for (std::size_t i = 0; i < v.source.size(); ++i) {
    out += v.source[i];
    if (v.source[i] == '&' && i + 1 < v.source.size() && v.source[i + 1] == '&') ++i;
  }
  return out;
}

std::string statement_line(const Statement &s) {
  std::string line = "//" + s.name;
  line.resize(std::max<std::size_t>(line.size() + 1, 11), ' ');
  line += s.operation;
  if (!s.text.empty()) line += " " + s.text;
  if (s.op == Operation::if_) line += " THEN";
  return line;
}

}  // namespace svc99::jobs
