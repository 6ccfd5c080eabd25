#include "language.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace svc99::cli {
namespace {

// ---- Keywords -----------------------------------------------------------------------------

enum class Form : uint8_t {
  flag,        // no argument; a unit with no parameter
  fixed,       // no argument; a unit with one fixed code byte (`shr`)
  one,         // one argument, one parameter
  optional,    // no argument (count 0) or one
  list,        // one parameter per argument
  dsn_member,  // a data set name with an optional (member)
  pair,        // up to two arguments, each its own key (`space(p,s)`)
  triple,      // up to three arguments, each its own key (`disp(shr,keep,delete)`)
  ret,         // a return unit: optional room or name
  date,        // one date: 5 characters (yyddd) to the key, 7 (yyyyddd) to the second key
};

struct Keyword {
  uint8_t verb;
  std::string_view names;  // '|'-separated
  Form form;
  uint16_t key;
  uint16_t value = 0;  // fixed: the code; pair/triple/dsn_member: the second key
  uint16_t key3 = 0;   // triple: the third key
};

constexpr Keyword keywords[] = {
    // allocation by data set name
    {1, "fi|dd|file|ddname", Form::one, 0x0001},
    {1, "da|dsn|dataset|dsname", Form::dsn_member, 0x0002, 0x0003},
    {1, "member|mem", Form::one, 0x0003},
    {1, "old", Form::fixed, 0x0004, 0x01},
    {1, "mod", Form::fixed, 0x0004, 0x02},
    {1, "new", Form::fixed, 0x0004, 0x04},
    {1, "shr", Form::fixed, 0x0004, 0x08},
    {1, "uncatalog|uncatlg", Form::fixed, 0x0005, 0x01},
    {1, "catalog|catlg", Form::fixed, 0x0005, 0x02},
    {1, "delete", Form::fixed, 0x0005, 0x04},
    {1, "keep", Form::fixed, 0x0005, 0x08},
    {1, "disp", Form::triple, 0x0004, 0x0005, 0x0006},
    {1, "normdisp", Form::one, 0x0005},
    {1, "conddisp", Form::one, 0x0006},
    {1, "tracks|trk", Form::flag, 0x0007},
    {1, "cyl|cylinders", Form::flag, 0x0008},
    {1, "block|blklen|avblock", Form::one, 0x0009},
    {1, "space", Form::pair, 0x000A, 0x000B},
    {1, "dir|dirblks", Form::one, 0x000C},
    {1, "release|rlse", Form::flag, 0x000D},
    {1, "spform", Form::one, 0x000E},
    {1, "round", Form::flag, 0x000F},
    {1, "vol|volume", Form::list, 0x0010},
    {1, "unit", Form::one, 0x0015},
    {1, "sysout", Form::optional, 0x0018},
    {1, "writer", Form::one, 0x0019},
    {1, "forms", Form::one, 0x001A},
    {1, "outlim", Form::one, 0x001B},
    {1, "close|freeclose", Form::flag, 0x001C},
    {1, "copies", Form::one, 0x001D},
    {1, "label", Form::one, 0x001E},
    {1, "expdt", Form::date, 0x0022, 0x006D},
    {1, "retpd", Form::one, 0x0023},
    {1, "dummy", Form::flag, 0x0024},
    {1, "terminal", Form::flag, 0x0028},
    {1, "blksize", Form::one, 0x0030},
    {1, "bufno", Form::one, 0x0034},
    {1, "dsorg", Form::one, 0x003C},
    {1, "keylen", Form::one, 0x0040},
    {1, "lrecl", Form::one, 0x0042},
    {1, "recfm", Form::list, 0x0049},
    {1, "perm|permanent", Form::flag, 0x0052},
    {1, "convertible", Form::flag, 0x0053},
    {1, "rtddn", Form::ret, 0x0055},
    {1, "rtdsn", Form::ret, 0x0056},
    {1, "rtorg|rtdsorg", Form::ret, 0x0057},
    {1, "dest", Form::one, 0x0058},
    {1, "hold", Form::flag, 0x0059},
    {1, "rtvol", Form::ret, 0x005D},
    {1, "subsys", Form::optional, 0x005F},
    {1, "userid", Form::one, 0x0063},
    {1, "expdl", Form::one, 0x006D},
    {1, "storclas", Form::one, 0x8004},
    {1, "mgmtclas", Form::one, 0x8005},
    {1, "dataclas", Form::one, 0x8006},
    {1, "recorg", Form::one, 0x800B},
    {1, "keyoff", Form::one, 0x800C},
    {1, "refdd", Form::one, 0x800D},
    {1, "like", Form::one, 0x800F},
    {1, "avgrec", Form::one, 0x8010},
    {1, "dsntype|dsnt", Form::one, 0x8012},
    {1, "spin", Form::one, 0x8013},
    {1, "path", Form::one, 0x8017},
    {1, "pathopts", Form::one, 0x8018},
    {1, "pathmode", Form::one, 0x8019},
    {1, "pathdisp", Form::pair, 0x801A, 0x801B},
    // unallocation
    {2, "fi|dd|file|ddname", Form::one, 0x0001},
    {2, "da|dsn|dataset|dsname", Form::dsn_member, 0x0002, 0x0003},
    {2, "member|mem", Form::one, 0x0003},
    {2, "uncatalog|uncatlg", Form::fixed, 0x0005, 0x01},
    {2, "catalog|catlg", Form::fixed, 0x0005, 0x02},
    {2, "delete", Form::fixed, 0x0005, 0x04},
    {2, "keep", Form::fixed, 0x0005, 0x08},
    {2, "unalc|unalloc", Form::flag, 0x0007},
    {2, "remove", Form::flag, 0x0008},
    {2, "nohold", Form::flag, 0x000A},
    {2, "sysout", Form::one, 0x0018},
    {2, "dest", Form::one, 0x0058},
    {2, "hold", Form::flag, 0x0059},
    {2, "userid", Form::one, 0x0063},
    {2, "spin", Form::one, 0x8013},
    {2, "path", Form::one, 0x8017},
    {2, "pathdisp", Form::one, 0x801A},
    // concatenation, deconcatenation, removal of the in-use attribute, DD-name allocation
    {3, "ddlist", Form::list, 0x0001},
    {3, "permc|perm", Form::flag, 0x0004},
    {4, "fi|dd|file|ddname", Form::one, 0x0001},
    {5, "tcb", Form::one, 0x0001},
    {5, "current|curnt", Form::flag, 0x0002},
    {6, "fi|dd|file|ddname", Form::one, 0x0001},
    {6, "rtdummy|rtdum", Form::ret, 0x0002},
    // information retrieval
    {7, "fi|dd|file|ddname", Form::one, 0x0001},
    {7, "da|dsn|dataset|dsname", Form::one, 0x0002},
    {7, "inrtddn|rtddn", Form::ret, 0x0004},
    {7, "inrtdsn|rtdsn", Form::ret, 0x0005},
    {7, "inrtmem|rtmem|rtmember", Form::ret, 0x0006},
    {7, "inrtsta|rtsta|rtstatus", Form::ret, 0x0007},
    {7, "inrtndp|rtndp|rtnormdisp", Form::ret, 0x0008},
    {7, "inrtcdp|rtcdp|rtconddisp", Form::ret, 0x0009},
    {7, "inrtorg|rtorg|rtdsorg", Form::ret, 0x000A},
    {7, "inrtlim|rtlim", Form::ret, 0x000B},
    {7, "inrtatt|rtatt", Form::ret, 0x000C},
    {7, "inrtlst|rtlst", Form::ret, 0x000D},
    {7, "inrttyp|rttyp|rttype", Form::ret, 0x000E},
    {7, "inrelno|relno", Form::one, 0x000F},
    {7, "inrtvol|rtvol", Form::ret, 0x0010},
    {7, "path", Form::one, 0x8017},
    {7, "rtcntl", Form::ret, 0xC003},
    {7, "rtstorclas|rtstcl", Form::ret, 0xC004},
    {7, "rtmgmtclas|rtmgcl", Form::ret, 0xC005},
    {7, "rtdataclas|rtdacl", Form::ret, 0xC006},
    {7, "rtrecorg|rtreco", Form::ret, 0xC00B},
    {7, "rtkeyoff|rtkeyo", Form::ret, 0xC00C},
    {7, "rtrefdd|rtrefd", Form::ret, 0xC00D},
    {7, "rtsecmodel|rtsecm", Form::ret, 0xC00E},
    {7, "rtlike", Form::ret, 0xC00F},
    {7, "rtavgrec|rtavgr", Form::ret, 0xC010},
    {7, "rtdsntype|rtdsnt", Form::ret, 0xC012},
    {7, "rtspin", Form::ret, 0xC013},
    {7, "rtsegment|rtsegm", Form::ret, 0xC014},
    {7, "rtpath", Form::ret, 0xC017},
    {7, "rtpathopts|rtpopt", Form::ret, 0xC018},
    {7, "rtpathmode|rtpmde", Form::ret, 0xC019},
    {7, "rtpathdisp|rtpnds", Form::ret, 0xC01A},
    {7, "rtpcds", Form::ret, 0xC01B},
};

struct VerbWord {
  std::string_view names;
  uint8_t verb;
};
constexpr VerbWord verb_words[] = {
    {"alloc|allocate", 1},   {"free|unalloc", 2}, {"concat", 3},       {"decat|deconcat", 4},
    {"riu|remove-inuse", 5}, {"ddalloc", 6},      {"info|inforet", 7},
};

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

bool among(std::string_view names, std::string_view word) {
  while (!names.empty()) {
    const std::size_t bar = names.find('|');
    if (same_word(names.substr(0, bar), word)) return true;
    if (bar == std::string_view::npos) break;
    names.remove_prefix(bar + 1);
  }
  return false;
}

std::string first_name(std::string_view names) { return std::string(names.substr(0, names.find('|'))); }

const Keyword *find_keyword(uint8_t verb, std::string_view word) {
  for (const Keyword &k : keywords)
    if (k.verb == verb && among(k.names, word)) return &k;
  return nullptr;
}

std::string key_text(uint16_t v) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s = "X'0000'";
  for (int i = 0; i < 4; ++i) s[2 + i] = digits[(v >> (12 - 4 * i)) & 0xF];
  return s;
}

// ---- Words and arguments ------------------------------------------------------------------

struct Arg {
  enum Form { bare, quoted, hex, room, empty } form = empty;
  std::string text;  // bare word or quoted content (apostrophes undoubled)
  Bytes bytes;       // hex
  uint32_t room_size = 0;
  std::string inner;       // bare word followed by (...): what stands inside
  bool has_inner = false;  // `prod.pds(mem)`
  std::size_t column = 0;
};

struct Failure {
  ParseError error;
};

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '@' || c == '#' || c == '$'; }
bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '@' || c == '#' || c == '$' || c == '_' || c == '-';
}
bool bare_char(char c) { return c != ' ' && c != '\t' && c != ',' && c != '(' && c != ')' && c != '\''; }

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  std::size_t column() const { return pos_ + 1; }
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return at_end() ? '\0' : s_[pos_]; }
  char peek_at(std::size_t ahead) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }
  void skip_blanks() {
    while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }

  [[noreturn]] void fail(std::string message) const { fail_at(column(), std::move(message)); }
  [[noreturn]] static void fail_at(std::size_t col, std::string message) {
    throw Failure{ParseError{col, std::move(message)}};
  }

  std::string found() const {
    if (at_end()) return "the end of the request";
    return std::string("'") + s_[pos_] + "'";
  }

  // X'...' at the current position.
  bool at_hex() const { return (peek() == 'X' || peek() == 'x') && peek_at(1) == '\''; }

  Bytes hex() {
    const std::size_t start = column();
    pos_ += 2;
    std::string digits;
    while (!at_end() && s_[pos_] != '\'') {
      const char c = s_[pos_];
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        fail("expected a hexadecimal digit or the closing apostrophe of X'...', found " + found());
      digits += c;
      ++pos_;
    }
    if (at_end()) fail_at(start, "X'... is not closed: expected an apostrophe after the hexadecimal digits");
    ++pos_;
    if (digits.size() % 2 != 0) fail_at(start, "X'" + digits + "' has an odd number of hexadecimal digits");
    Bytes out;
    for (std::size_t i = 0; i < digits.size(); i += 2)
      out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
  }

  std::string quoted() {
    const std::size_t start = column();
    ++pos_;
    std::string out;
    for (;;) {
      if (at_end()) fail_at(start, "the quoted string is not closed: expected an apostrophe");
      if (s_[pos_] == '\'') {
        if (peek_at(1) == '\'') {
          out += '\'';
          pos_ += 2;
          continue;
        }
        ++pos_;
        return out;
      }
      out += s_[pos_++];
    }
  }

  Arg empty_arg() const {
    Arg a;
    a.column = column();
    return a;
  }

  std::string name() {
    std::string out;
    while (!at_end() && name_char(s_[pos_])) out += s_[pos_++];
    return out;
  }

  // The arguments inside (...), the opening parenthesis at the current position.
  std::vector<Arg> args(const std::string &owner) {
    const std::size_t open = column();
    ++pos_;
    std::vector<Arg> out;
    skip_blanks();
    if (peek() == ')') {
      ++pos_;
      return out;
    }
    bool after_comma = true;  // an argument may begin here
    for (;;) {
      skip_blanks();
      if (at_end()) fail_at(open, "the parameters of " + owner + " are not closed: expected ')'");
      const char c = peek();
      if (c == ')') {
        if (after_comma) out.push_back(empty_arg());
        ++pos_;
        return out;
      }
      if (c == ',') {
        if (after_comma) out.push_back(empty_arg());
        after_comma = true;
        ++pos_;
        continue;
      }
      out.push_back(arg(owner));
      after_comma = false;
    }
  }

 private:
  Arg arg(const std::string &owner) {
    Arg a;
    a.column = column();
    const char c = peek();
    if (at_hex()) {
      a.form = Arg::hex;
      a.bytes = hex();
    } else if (c == '\'') {
      a.form = Arg::quoted;
      a.text = quoted();
    } else if (c == '*') {
      ++pos_;
      std::string digits;
      while (std::isdigit(static_cast<unsigned char>(peek()))) digits += s_[pos_++];
      if (digits.empty() || digits.size() > 5 || std::stoul(digits) > 65535)
        fail_at(a.column, "expected a room of 0 to 65535 bytes after '*' in the parameters of " + owner);
      a.form = Arg::room;
      a.room_size = static_cast<uint32_t>(std::stoul(digits));
    } else if (c == '(') {
      fail("expected a parameter of " + owner + ", found '('");
    } else {
      a.form = Arg::bare;
      while (!at_end() && bare_char(s_[pos_])) a.text += s_[pos_++];
      if (peek() == '\'') fail("unexpected apostrophe inside the word '" + a.text + "': quote the whole parameter");
    }
    if (peek() == '(') {
      if (a.form != Arg::bare && a.form != Arg::quoted) fail("unexpected '(' after the parameter of " + owner);
      if (a.form == Arg::quoted) fail("unexpected '(' after a quoted parameter of " + owner);
      const std::size_t open = column();
      ++pos_;
      while (!at_end() && s_[pos_] != ')') {
        if (!bare_char(s_[pos_]) && s_[pos_] != ' ')
          fail("expected ')' to end '" + a.text + "(" + a.inner + "', found " + found());
        a.inner += s_[pos_++];
      }
      if (at_end()) fail_at(open, "expected ')' to end '" + a.text + "(" + a.inner + "'");
      ++pos_;
      a.has_inner = true;
    }
    if (!at_end() && peek() != ',' && peek() != ')' && peek() != ' ' && peek() != '\t')
      fail("expected ',' or ')' after a parameter of " + owner + ", found " + found());
    return a;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

// ---- From arguments to parameters ---------------------------------------------------------

std::string upper_text(std::string s) {
  for (char &c : s) c = upper(c);
  return s;
}

Param text_param(const std::string &s) { return Param{Bytes(s.begin(), s.end()), true}; }

Param number_param(uint64_t v, unsigned width) {
  Param p;
  for (unsigned i = 0; i < width; ++i) p.bytes.push_back(static_cast<uint8_t>(v >> (8 * (width - 1 - i))));
  return p;
}

std::optional<uint64_t> decimal(const std::string &s) {
  if (s.empty() || s.size() > 10 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return std::stoull(s);
}

Param fitting_number(const Arg &a, uint64_t v, unsigned width, const std::string &owner) {
  if (width < 8 && v >> (8 * width) != 0)
    Scanner::fail_at(a.column, a.text + " does not fit the " + std::to_string(width) + "-byte value of " + owner +
                                   "; write the bytes as X'...'");
  return number_param(v, width);
}

std::string code_names(Decode d) {
  std::string out;
  for (const CodeName &c : codes_of(d)) out += (out.empty() ? "" : ", ") + std::string(c.name);
  return out;
}

uint8_t recfm_letters(const Arg &a, std::string_view letters, const std::string &owner) {
  uint8_t v = 0;
  for (char c : letters) {
    switch (upper(c)) {
      case 'F': v |= 0x80; break;
      case 'V': v |= 0x40; break;
      case 'U': v |= 0xC0; break;
      case 'T': v |= 0x20; break;
      case 'B': v |= 0x10; break;
      case 'S': v |= 0x08; break;
      case 'A': v |= 0x04; break;
      case 'M': v |= 0x02; break;
      default:
        Scanner::fail_at(a.column, "'" + std::string(letters) + "' is not a record format of " + owner +
                                       ": expected the letters F, V, U, T, B, S, A, M or X'..'");
    }
  }
  return v;
}

// One argument as a parameter of a key of the given kind (null: a key the command does not know).
Param to_param(const KeyInfo *info, const Arg &a, const std::string &owner) {
  if (a.has_inner) Scanner::fail_at(a.column, "unexpected '(' in the parameter '" + a.text + "' of " + owner);
  switch (a.form) {
    case Arg::empty: return Param{{}, true};
    case Arg::hex: return Param{a.bytes, false};
    case Arg::room: return Param{Bytes(a.room_size, 0x00), false};
    default: break;
  }
  const Kind kind = info ? info->kind : Kind::text;
  if (a.form == Arg::quoted) {
    if (kind == Kind::dsname) return text_param("'" + upper_text(a.text) + "'");
    return text_param(a.text);
  }
  switch (kind) {
    case Kind::path: return text_param(a.text);
    case Kind::number: {
      const auto v = decimal(a.text);
      if (!v)
        Scanner::fail_at(a.column, "expected a decimal number or X'...' for " + owner + ", found '" + a.text + "'");
      return fitting_number(a, *v, info->width, owner);
    }
    case Kind::code: {
      for (const CodeName &c : codes_of(info->decode))
        if (same_word(c.name, a.text)) return number_param(c.value, info->width);
      const auto v = decimal(a.text);
      if (!v)
        Scanner::fail_at(a.column, "'" + a.text + "' is not a value of " + owner + ": expected " +
                                       code_names(info->decode) + ", a decimal number or X'..'");
      return fitting_number(a, *v, info->width, owner);
    }
    case Kind::recfm: {
      if (const auto v = decimal(a.text)) return fitting_number(a, *v, 1, owner);
      return number_param(recfm_letters(a, a.text, owner), 1);
    }
    case Kind::room: {
      const auto v = decimal(a.text);
      if (!v || *v > 65535)
        Scanner::fail_at(a.column, "expected the room for the value of " + owner +
                                       " (a number of bytes, or *n), found '" + a.text + "'");
      return Param{Bytes(*v, 0x00), false};
    }
    default: return text_param(upper_text(a.text));
  }
}

// ---- The request --------------------------------------------------------------------------

class Parser {
 public:
  explicit Parser(std::string_view line) : sc_(line) {}

  Request run() {
    sc_.skip_blanks();
    if (sc_.at_end()) sc_.fail("expected a verb: alloc, free, concat, decat, riu, ddalloc, info or X'nn'");
    verb();
    for (;;) {
      sc_.skip_blanks();
      if (sc_.at_end()) break;
      item();
      if (!sc_.at_end() && sc_.peek() != ' ' && sc_.peek() != '\t')
        sc_.fail("expected a blank before the next keyword, found " + sc_.found());
    }
    for (const Unit &u : req_.units) {
      if (u.params.size() > 65535) Scanner::fail_at(u.column, "a text unit has at most 65535 parameters");
      for (const Param &p : u.params)
        if (p.bytes.size() > 65535) Scanner::fail_at(u.column, "a parameter is at most 65535 bytes long");
    }
    return std::move(req_);
  }

 private:
  void verb() {
    const std::size_t col = sc_.column();
    if (sc_.at_hex()) {
      const Bytes b = sc_.hex();
      if (b.size() != 1) Scanner::fail_at(col, "a verb code is one byte: expected X'nn'");
      req_.verb = b[0];
      return;
    }
    if (!name_start(sc_.peek())) sc_.fail("expected a verb: alloc, free, concat, decat, riu, ddalloc, info or X'nn'");
    const std::string w = sc_.name();
    for (const VerbWord &v : verb_words)
      if (among(v.names, w)) {
        req_.verb = v.verb;
        return;
      }
    Scanner::fail_at(col,
                     "'" + w + "' is not a verb: expected alloc, free, concat, decat, riu, ddalloc, info or X'nn'");
  }

  void item() {
    const std::size_t col = sc_.column();
    if (sc_.at_hex()) {
      const Bytes b = sc_.hex();
      if (b.size() != 2) Scanner::fail_at(col, "a text-unit key is two bytes: expected X'nnnn'");
      const uint16_t key = static_cast<uint16_t>((b[0] << 8) | b[1]);
      explicit_unit(key, find_key(req_.verb, key), key_text(key), col);
      return;
    }
    if (!name_start(sc_.peek()))
      sc_.fail("expected a keyword of " + std::string(verb_name()) + ", a text-unit mnemonic or X'key', found " +
               sc_.found());
    const std::string w = sc_.name();
    if (const Keyword *k = find_keyword(req_.verb, w)) return keyword(*k, w, col);
    if (const KeyInfo *info = find_mnemonic(w)) {
      explicit_unit(info->key, info, std::string(info->name), col);
      return;
    }
    if (same_word(w, "reuse"))
      Scanner::fail_at(col, "reuse has no text unit: free the DD first (free fi(dd)), then allocate it");
    Scanner::fail_at(col, "'" + w + "' is neither a keyword of " + std::string(verb_name()) +
                              " nor a text-unit mnemonic: expected a keyword (" + keyword_list() +
                              "), a mnemonic such as DALDDNAM, or X'key'");
  }

  std::string_view verb_name() const {
    const std::string_view w = verb_word(req_.verb);
    return w.empty() ? std::string_view{"this verb"} : w;
  }

  std::string keyword_list() const {
    std::string out;
    for (const Keyword &k : keywords)
      if (k.verb == req_.verb) out += (out.empty() ? "" : ", ") + first_name(k.names);
    return out.empty() ? "none" : out;
  }

  // A text unit written by mnemonic or key: exactly the parameters given.
  void explicit_unit(uint16_t key, const KeyInfo *info, const std::string &owner, std::size_t col) {
    Unit u{key, info, {}, col, {}};
    if (sc_.peek() == '(')
      for (const Arg &a : sc_.args(owner)) u.params.push_back(to_param(info, a, owner));
    req_.units.push_back(std::move(u));
  }

  const KeyInfo *key_of(uint16_t key) const { return find_key(req_.verb, key); }

  Unit unit_for(uint16_t key, std::size_t col) const { return Unit{key, key_of(key), {}, col, {}}; }

  void keyword(const Keyword &k, const std::string &w, std::size_t col) {
    std::vector<Arg> args;
    const bool has_args = sc_.peek() == '(';
    if (has_args) args = sc_.args(w);
    const std::string owner = w;
    auto need = [&](std::size_t lo, std::size_t hi, const char *what) {
      if (args.size() < lo || args.size() > hi) Scanner::fail_at(col, w + " " + what);
    };
    switch (k.form) {
      case Form::flag:
        if (has_args) Scanner::fail_at(col, w + " takes no parameters");
        req_.units.push_back(unit_for(k.key, col));
        break;
      case Form::fixed: {
        if (has_args) Scanner::fail_at(col, w + " takes no parameters");
        Unit u = unit_for(k.key, col);
        u.params.push_back(number_param(k.value, 1));
        req_.units.push_back(std::move(u));
        break;
      }
      case Form::one:
        need(1, 1, "takes one parameter in parentheses");
        one(k.key, args[0], owner, col);
        break;
      case Form::date: {
        need(1, 1, "takes one date in parentheses (yyddd or yyyyddd)");
        const bool long_form = (args[0].form == Arg::bare || args[0].form == Arg::quoted) && args[0].text.size() == 7;
        one(long_form ? k.value : k.key, args[0], owner, col);
        break;
      }
      case Form::optional: {
        need(0, 1, "takes at most one parameter");
        Unit u = unit_for(k.key, col);
        if (!args.empty()) u.params.push_back(to_param(u.info, args[0], owner));
        req_.units.push_back(std::move(u));
        break;
      }
      case Form::list: {
        need(1, 65535, "takes one or more parameters in parentheses");
        Unit u = unit_for(k.key, col);
        if (u.info && u.info->kind == Kind::recfm) {
          uint8_t v = 0;
          for (const Arg &a : args) {
            if (a.form != Arg::bare) return list_params(u, args, owner);
            v |= recfm_letters(a, a.text, owner);
          }
          u.params.push_back(number_param(v, 1));
        } else {
          for (const Arg &a : args) u.params.push_back(to_param(u.info, a, owner));
        }
        req_.units.push_back(std::move(u));
        break;
      }
      case Form::dsn_member: {
        need(1, 1, "takes one data set name in parentheses");
        dsn_member(k, args[0], owner, col);
        break;
      }
      case Form::pair:
        need(1, 2, "takes one or two parameters");
        for (std::size_t i = 0; i < args.size(); ++i)
          if (args[i].form != Arg::empty) one(i == 0 ? k.key : k.value, args[i], owner, col);
        break;
      case Form::triple:
        need(1, 3, "takes up to three parameters");
        for (std::size_t i = 0; i < args.size(); ++i)
          if (args[i].form != Arg::empty) one(i == 0 ? k.key : i == 1 ? k.value : k.key3, args[i], owner, col);
        break;
      case Form::ret: {
        need(0, 1, "takes at most one parameter: the room for the value or a name for it");
        Unit u = unit_for(k.key, col);
        const uint16_t room = u.info ? u.info->room : 1;
        if (args.empty() || args[0].form == Arg::empty) {
          u.params.push_back(Param{Bytes(room, 0x00), false});
        } else if (args[0].form == Arg::bare && !decimal(args[0].text) && name_start(args[0].text[0])) {
          u.label = args[0].text;
          u.params.push_back(Param{Bytes(room, 0x00), false});
        } else {
          u.params.push_back(to_param(u.info, args[0], owner));
        }
        req_.units.push_back(std::move(u));
        break;
      }
    }
  }

  void list_params(Unit &u, const std::vector<Arg> &args, const std::string &owner) {
    for (const Arg &a : args) u.params.push_back(to_param(u.info, a, owner));
    req_.units.push_back(std::move(u));
  }

  void one(uint16_t key, const Arg &a, const std::string &owner, std::size_t col) {
    Unit u = unit_for(key, col);
    u.params.push_back(to_param(u.info, a, owner));
    req_.units.push_back(std::move(u));
  }

  // `da(prod.pds(mem))` or `da('prod.pds(mem)')`: the name, then the member in its own unit.
  void dsn_member(const Keyword &k, Arg a, const std::string &owner, std::size_t col) {
    std::string member;
    bool has_member = false;
    if (a.form == Arg::bare && a.has_inner) {
      member = a.inner;
      has_member = true;
      a.has_inner = false;
    } else if (a.form == Arg::quoted && !a.text.empty() && a.text.back() == ')') {
      const std::size_t open = a.text.find('(');
      if (open != std::string::npos) {
        member = a.text.substr(open + 1, a.text.size() - open - 2);
        a.text.resize(open);
        has_member = true;
      }
    }
    one(k.key, a, owner, col);
    if (has_member) {
      if (member.empty()) Scanner::fail_at(a.column, "expected a member name inside the parentheses of " + owner);
      Unit u = unit_for(k.value, col);
      u.params.push_back(text_param(upper_text(member)));
      req_.units.push_back(std::move(u));
    }
  }

  Scanner sc_;
  Request req_;
};

}  // namespace

ParseResult parse_request(std::string_view line) {
  try {
    return Parser(line).run();
  } catch (const Failure &f) {
    return f.error;
  }
}

Bytes encode_unit(const Unit &u, bool ebcdic, Converter to_ebcdic) {
  Bytes out{static_cast<uint8_t>(u.key >> 8), static_cast<uint8_t>(u.key), static_cast<uint8_t>(u.params.size() >> 8),
            static_cast<uint8_t>(u.params.size())};
  for (const Param &p : u.params) {
    out.push_back(static_cast<uint8_t>(p.bytes.size() >> 8));
    out.push_back(static_cast<uint8_t>(p.bytes.size()));
    const std::size_t at = out.size();
    out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    if (p.text && ebcdic && !p.bytes.empty()) to_ebcdic(out.data() + at, p.bytes.size());
  }
  return out;
}

std::vector<std::string_view> keywords_of(uint8_t verb) {
  std::vector<std::string_view> out;
  for (const Keyword &k : keywords)
    if (k.verb == verb) out.push_back(k.names);
  return out;
}

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string w;
    int depth = 0;
    bool quoted = false;
    while (i < line.size() && (quoted || depth > 0 || (line[i] != ' ' && line[i] != '\t'))) {
      const char c = line[i++];
      if (c == '\'') quoted = !quoted;
      if (!quoted && c == '(') ++depth;
      if (!quoted && c == ')' && depth > 0) --depth;
      w += c;
    }
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace svc99::cli
