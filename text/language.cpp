#include "language.h"

#include <algorithm>
#include <cctype>
#include <map>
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
  bits,        // names or numbers, combined by OR into one code (`pathopts(ordwr,ocreat)`)
  ddlist,      // one DD name per request: `free fi(a,b)` is two requests
  reuse,       // no unit: the DD is freed first when the job step has it
  all,         // no unit: every DD of the job step is freed, one request each
  ignored,     // accepted for BPXWDYN strings; builds nothing (`msg(2)`)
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
    {1, "da|dsn|dataset|dsname|ds", Form::dsn_member, 0x0002, 0x0003},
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
    {1, "vol|volume|volser", Form::list, 0x0010},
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
    {1, "blksize|blk", Form::one, 0x0030},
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
    {1, "storclas|storclass", Form::one, 0x8004},
    {1, "mgmtclas|mgmtclass", Form::one, 0x8005},
    {1, "dataclas|dataclass", Form::one, 0x8006},
    {1, "recorg", Form::one, 0x800B},
    {1, "keyoff", Form::one, 0x800C},
    {1, "refdd", Form::one, 0x800D},
    {1, "like", Form::one, 0x800F},
    {1, "avgrec", Form::one, 0x8010},
    {1, "dsntype|dsnt", Form::one, 0x8012},
    {1, "spin", Form::one, 0x8013},
    {1, "path", Form::one, 0x8017},
    {1, "pathopts|popt", Form::bits, 0x8018},
    {1, "pathmode|pmode", Form::bits, 0x8019},
    {1, "pathdisp", Form::pair, 0x801A, 0x801B},
    {1, "reuse", Form::reuse, 0},
    {1, "msg", Form::ignored, 0},
    // unallocation
    {2, "fi|dd|file|ddname", Form::ddlist, 0x0001},
    {2, "da|dsn|dataset|dsname|ds", Form::dsn_member, 0x0002, 0x0003},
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
    {2, "all", Form::all, 0},
    {2, "msg", Form::ignored, 0},
    // concatenation, deconcatenation, removal of the in-use attribute, DD-name allocation
    {3, "ddlist", Form::list, 0x0001},
    {3, "permc|perm", Form::flag, 0x0004},
    {3, "msg", Form::ignored, 0},
    {4, "fi|dd|file|ddname", Form::one, 0x0001},
    {4, "msg", Form::ignored, 0},
    {5, "tcb", Form::one, 0x0001},
    {5, "current|curnt", Form::flag, 0x0002},
    {5, "msg", Form::ignored, 0},
    {6, "fi|dd|file|ddname", Form::one, 0x0001},
    {6, "rtdummy|rtdum", Form::ret, 0x0002},
    {6, "msg", Form::ignored, 0},
    // information retrieval
    {7, "fi|dd|file|ddname", Form::one, 0x0001},
    {7, "da|dsn|dataset|dsname|ds", Form::one, 0x0002},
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
    {7, "msg", Form::ignored, 0},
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
  enum Form { bare, quoted, hex, room, star, empty } form = empty;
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
  void skip_one() { ++pos_; }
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
    } else if (c == '*' && (peek_at(1) == ')' || peek_at(1) == ',')) {
      ++pos_;
      a.form = Arg::star;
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
        Scanner::fail_at(a.column, std::string("'").append(letters).append("' is not a record format of ") + owner +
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
    case Arg::star:
      Scanner::fail_at(a.column, "'*' alone is the job's message class in sysout(*) and the terminal in da(*); in " +
                                     owner + " write '*' in apostrophes for the character, or *n for n bytes of room");
    default: break;
  }
  const Kind kind = info ? info->kind : Kind::text;
  if (a.form == Arg::quoted) {
    if (kind == Kind::dsname) return text_param(std::string("'").append(upper_text(a.text)).append("'"));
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

// ---- The request ----------------------------------------------------------------------------

// Keys whose units exclude each other when keywords build them.
struct Exclusive {
  uint8_t verb;
  uint16_t keys[4];
  std::string_view why;
};
constexpr Exclusive exclusive[] = {
    {1, {0x0007, 0x0008, 0x0009}, "space is given in tracks, cylinders or blocks"},
    {1, {0x0004, 0x0018}, "a SYSOUT data set has no status"},
    {1, {0x0018, 0x0024}, "an allocation is SYSOUT or DUMMY"},
    {1, {0x0028, 0x0002, 0x0018, 0x0024}, "a terminal allocation has no data set, SYSOUT or DUMMY"},
    {1, {0x0022, 0x006D, 0x0023}, "a data set has one expiration date or one retention period"},
    {2, {0x000A, 0x0059}, "SYSOUT is held or not held"},
};

// Short forms that TSO users type and that several keywords begin with.
struct ShortForm {
  std::string_view word;
  std::string_view keyword;  // the keyword's first name
};
constexpr ShortForm short_forms[] = {{"f", "fi"}, {"sp", "space"}};

std::string lower_text(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool begins(std::string_view name, std::string_view word) {
  return word.size() <= name.size() && same_word(name.substr(0, word.size()), word);
}

std::vector<std::string_view> names_of(std::string_view names) {
  std::vector<std::string_view> out;
  while (!names.empty()) {
    const std::size_t bar = names.find('|');
    out.push_back(names.substr(0, bar));
    if (bar == std::string_view::npos) break;
    names.remove_prefix(bar + 1);
  }
  return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (upper(a[i - 1]) == upper(b[j - 1]) ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

class Parser {
 public:
  Parser(std::string_view line, const ParseOptions &options) : line_(line), sc_(line), options_(options) {}

  Request run() {
    sc_.skip_blanks();
    if (sc_.at_end()) sc_.fail("expected a verb: alloc, free, concat, decat, riu, ddalloc, info or X'nn'");
    verb();
    separator(true);
    for (;;) {
      if (sc_.at_end()) break;
      item();
      if (!sc_.at_end() && sc_.peek() != ' ' && sc_.peek() != '\t' && sc_.peek() != ',')
        sc_.fail("expected a blank or a comma before the next keyword, found " + sc_.found());
      separator(false);
    }
    for (const Unit &u : req_.units) {
      if (u.params.size() > 65535) Scanner::fail_at(u.column, "a text unit has at most 65535 parameters");
      for (const Param &p : u.params)
        if (p.bytes.size() > 65535) Scanner::fail_at(u.column, "a parameter is at most 65535 bytes long");
    }
    finish();
    return std::move(req_);
  }

 private:
  struct Origin {
    std::size_t column = 0;
    std::string text;  // the keyword as written
    std::vector<Param> params;
  };

  // Blanks, or one comma with blanks around it, between keywords.
  void separator(bool after_verb) {
    sc_.skip_blanks();
    if (sc_.peek() != ',') return;
    const std::size_t comma = sc_.column();
    sc_.skip_one();
    sc_.skip_blanks();
    if (sc_.at_end() || sc_.peek() == ',')
      Scanner::fail_at(comma, "expected a " + std::string(after_verb ? "first " : "") + "keyword after the comma");
  }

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
    // A unique abbreviation of a verb word.
    uint8_t found = 0;
    for (const VerbWord &v : verb_words)
      for (std::string_view n : names_of(v.names))
        if (begins(n, w) && found != v.verb) found = found == 0 ? v.verb : 0xFF;
    if (found != 0 && found != 0xFF) {
      req_.verb = found;
      return;
    }
    std::string near;
    for (const VerbWord &v : verb_words)
      if (edit_distance(lower_text(w), first_name(v.names)) <= 2 && near.empty()) near = first_name(v.names);
    Scanner::fail_at(col, "'" + w + "' is not a verb" + (found == 0xFF ? " (it begins several)" : "") +
                              (near.empty() ? std::string{} : ": did you mean " + near + "?") +
                              " (expected alloc, free, concat, decat, riu, ddalloc, info or X'nn')");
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
    const std::vector<const Keyword *> candidates = abbreviated(w);
    if (candidates.size() == 1) return keyword(*candidates.front(), w, col);
    if (candidates.size() > 1) {
      std::string list;
      for (const Keyword *k : candidates) list += (list.empty() ? "" : ", ") + first_name(k->names);
      Scanner::fail_at(col, "'" + w + "' is an abbreviation of several keywords of " + std::string(verb_name()) + ": " +
                                list + "; write more of the one meant");
    }
    const std::string near = suggestions(w);
    Scanner::fail_at(col, "'" + w + "' is neither a keyword of " + std::string(verb_name()) +
                              " nor a text-unit mnemonic: " +
                              (near.empty() ? std::string("expected a keyword") : "did you mean " + near + "?") +
                              " ('svc99 help " + std::string(verb_name()) +
                              "' lists the keywords; a mnemonic such as DALDDNAM or X'key' writes a unit)");
  }

  // The keywords of the verb that a word abbreviates: one keyword, several, or none.
  std::vector<const Keyword *> abbreviated(const std::string &w) const {
    std::vector<const Keyword *> out;
    for (const Keyword &k : keywords) {
      if (k.verb != req_.verb) continue;
      for (std::string_view n : names_of(k.names))
        if (begins(n, w)) {
          out.push_back(&k);
          break;
        }
    }
    if (out.size() > 1)
      for (const ShortForm &f : short_forms)
        if (same_word(f.word, w))
          for (const Keyword *k : out)
            if (first_name(k->names) == f.keyword) return {k};
    return out;
  }

  // The nearest few keyword names by edit distance, as "a, b or c".
  std::string suggestions(const std::string &w) const {
    struct Near {
      std::size_t distance;
      std::string name;
    };
    std::vector<Near> near;
    const std::size_t limit = std::max<std::size_t>(1, std::min<std::size_t>(3, w.size() / 2));
    for (const Keyword &k : keywords) {
      if (k.verb != req_.verb) continue;
      std::size_t best = limit + 1;
      std::string_view best_name;
      for (std::string_view n : names_of(k.names))
        if (const std::size_t d = edit_distance(lower_text(w), n); d < best) best = d, best_name = n;
      if (best <= limit) near.push_back(Near{best, std::string(best_name)});
    }
    std::stable_sort(near.begin(), near.end(), [](const Near &a, const Near &b) { return a.distance < b.distance; });
    if (near.size() > 3) near.resize(3);
    std::string out;
    for (std::size_t i = 0; i < near.size(); ++i)
      out += (i == 0 ? "" : i + 1 == near.size() ? " or " : ", ") + near[i].name;
    return out;
  }

  std::string_view verb_name() const {
    const std::string_view w = verb_word(req_.verb);
    return w.empty() ? std::string_view{"this verb"} : w;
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

  // A unit a keyword builds: the same key again with the same meaning adds nothing; with
  // another meaning, or beside a key it excludes, the request contradicts itself.
  void add(Unit u) {
    if (u.info && u.info->kind == Kind::room) {
      req_.units.push_back(std::move(u));
      return;
    }
    if (auto it = seen_.find(u.key); it != seen_.end()) {
      const bool same = it->second.params.size() == u.params.size() &&
                        std::equal(u.params.begin(), u.params.end(), it->second.params.begin(),
                                   [](const Param &a, const Param &b) { return a.bytes == b.bytes; });
      if (same) return;
      Scanner::fail_at(current_.column, contradiction(it->second, "both give " + unit_label(u.key)));
    }
    for (const Exclusive &e : exclusive) {
      if (e.verb != req_.verb || std::find(std::begin(e.keys), std::end(e.keys), u.key) == std::end(e.keys)) continue;
      for (uint16_t other : e.keys)
        if (other != 0 && other != u.key)
          if (auto it = seen_.find(other); it != seen_.end())
            Scanner::fail_at(current_.column, contradiction(it->second, std::string(e.why)));
    }
    seen_[u.key] = Origin{current_.column, current_.text, u.params};
    req_.units.push_back(std::move(u));
  }

  std::string contradiction(const Origin &earlier, const std::string &why) const {
    if (earlier.text == current_.text) return "'" + current_.text + "' is given twice with different meanings: " + why;
    return "'" + current_.text + "' contradicts '" + earlier.text + "' (column " + std::to_string(earlier.column) +
           "): " + why;
  }

  std::string unit_label(uint16_t key) const {
    const KeyInfo *info = key_of(key);
    return info ? std::string(info->name) : key_text(key);
  }

  void keyword(const Keyword &k, const std::string &w, std::size_t col) {
    std::vector<Arg> args;
    const bool has_args = sc_.peek() == '(';
    if (has_args) args = sc_.args(w);
    current_ = Origin{col, std::string(line_.substr(col - 1, sc_.column() - col)), {}};
    const std::string owner = w;
    auto need = [&](std::size_t lo, std::size_t hi, const char *what) {
      if (args.size() < lo || args.size() > hi) Scanner::fail_at(col, w + " " + what);
    };
    switch (k.form) {
      case Form::flag:
        if (has_args) Scanner::fail_at(col, w + " takes no parameters");
        add(unit_for(k.key, col));
        break;
      case Form::fixed: {
        if (has_args) Scanner::fail_at(col, w + " takes no parameters");
        Unit u = unit_for(k.key, col);
        u.params.push_back(number_param(k.value, 1));
        add(std::move(u));
        break;
      }
      case Form::one:
        need(1, 1, "takes one parameter in parentheses");
        one(k.key, args[0], owner, col);
        break;
      case Form::ddlist:
        need(1, 65535, "takes one or more DD names in parentheses");
        one(k.key, args[0], owner, col);
        for (std::size_t i = 1; i < args.size(); ++i)
          further_ddnames_.push_back(to_param(key_of(k.key), args[i], owner));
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
        if (!args.empty()) u.params.push_back(class_or_param(u.info, args[0], owner));
        add(std::move(u));
        break;
      }
      case Form::list: {
        need(1, 65535, "takes one or more parameters in parentheses");
        Unit u = unit_for(k.key, col);
        if (u.info && u.info->kind == Kind::recfm &&
            std::all_of(args.begin(), args.end(), [](const Arg &a) { return a.form == Arg::bare; })) {
          uint8_t v = 0;
          for (const Arg &a : args) v |= recfm_letters(a, a.text, owner);
          u.params.push_back(number_param(v, 1));
        } else {
          for (const Arg &a : args) u.params.push_back(to_param(u.info, a, owner));
        }
        add(std::move(u));
        break;
      }
      case Form::bits: {
        need(1, 65535, "takes one or more names or numbers in parentheses");
        Unit u = unit_for(k.key, col);
        const unsigned width = u.info ? u.info->width : 4;
        u.params.push_back(number_param(bits_of(u.info, args, owner), width));
        add(std::move(u));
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
        add(std::move(u));
        break;
      }
      case Form::reuse:
        if (has_args) Scanner::fail_at(col, w + " takes no parameters");
        reuse_column_ = col;
        break;
      case Form::all:
        if (has_args) Scanner::fail_at(col, w + " takes no parameters");
        all_column_ = col;
        break;
      case Form::ignored:
        // Messages always come back with the request's report (and go to the message log).
        break;
    }
  }

  // `pathopts(ordwr,ocreat)`: each name or number, combined by OR.
  uint64_t bits_of(const KeyInfo *info, const std::vector<Arg> &args, const std::string &owner) const {
    const unsigned width = info ? info->width : 4;
    uint64_t v = 0;
    for (const Arg &a : args) {
      const Param p = to_param(info, a, owner);
      if (p.bytes.size() > width)
        Scanner::fail_at(a.column, "a value of " + owner + " has at most " + std::to_string(width) + " bytes");
      uint64_t one_value = 0;
      for (uint8_t b : p.bytes) one_value = (one_value << 8) | b;
      v |= one_value;
    }
    return v;
  }

  // `sysout(*)`: the job's message class; any other parameter as written.
  Param class_or_param(const KeyInfo *info, const Arg &a, const std::string &owner) const {
    if (a.form == Arg::star && info && info->key == 0x0018)
      return text_param(std::string(1, upper(options_.message_class)));
    return to_param(info, a, owner);
  }

  void one(uint16_t key, const Arg &a, const std::string &owner, std::size_t col) {
    Unit u = unit_for(key, col);
    u.params.push_back(class_or_param(u.info, a, owner));
    add(std::move(u));
  }

  // `da(prod.pds(mem))` or `da('prod.pds(mem)')`: the name, then the member in its own unit;
  // `da(*)`: the terminal.
  void dsn_member(const Keyword &k, Arg a, const std::string &owner, std::size_t col) {
    if (a.form == Arg::star) {
      if (req_.verb == 1) return add(unit_for(0x0028, col));
      Scanner::fail_at(a.column, "da(*) is the terminal, which only an allocation can ask for");
    }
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
      add(std::move(u));
    }
  }

  // The forms that stand for more than one request.
  void finish() {
    if (all_column_) {
      if (!req_.units.empty())
        Scanner::fail_at(all_column_, "free all frees every DD of the job step: it takes no other keyword");
      req_.free_all = true;
    }
    if (reuse_column_) {
      auto dd = seen_.find(0x0001);
      if (dd == seen_.end() || dd->second.params.empty())
        Scanner::fail_at(reuse_column_, "reuse frees the DD first: it needs fi(ddname)");
      const Bytes &name = dd->second.params.front().bytes;
      req_.reuse_ddname.assign(name.begin(), name.end());
    }
    if (!further_ddnames_.empty()) {
      const Request first = req_;
      for (const Param &p : further_ddnames_) {
        Request next = first;
        for (Unit &u : next.units)
          if (u.key == 0x0001 && !u.params.empty()) u.params.front() = p;
        req_.then.push_back(std::move(next));
      }
    }
  }

  std::string_view line_;
  Scanner sc_;
  ParseOptions options_;
  Request req_;
  Origin current_;
  std::map<uint16_t, Origin> seen_;
  std::vector<Param> further_ddnames_;
  std::size_t reuse_column_ = 0, all_column_ = 0;
};

}  // namespace

ParseResult parse_request(std::string_view line) { return parse_request(line, ParseOptions{}); }

ParseResult parse_request(std::string_view line, const ParseOptions &options) {
  try {
    return Parser(line, options).run();
  } catch (const Failure &f) {
    return f.error;
  }
}

Request free_request(const std::string &ddname, std::size_t column) {
  Request r;
  r.verb = 2;
  r.units.push_back(Unit{0x0001, find_key(2, 0x0001), {text_param(upper_text(ddname))}, column, {}});
  return r;
}

Bytes encode_unit(const Unit &u, bool ebcdic, Converter to_ebcdic) {
  Bytes out;
  encode_unit(u, ebcdic, to_ebcdic, out);
  return out;
}

void encode_unit(const Unit &u, bool ebcdic, Converter to_ebcdic, Bytes &out) {
  out.assign({static_cast<uint8_t>(u.key >> 8), static_cast<uint8_t>(u.key), static_cast<uint8_t>(u.params.size() >> 8),
              static_cast<uint8_t>(u.params.size())});
  for (const Param &p : u.params) {
    out.push_back(static_cast<uint8_t>(p.bytes.size() >> 8));
    out.push_back(static_cast<uint8_t>(p.bytes.size()));
    const std::size_t at = out.size();
    out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    if (p.text && ebcdic && !p.bytes.empty()) to_ebcdic(out.data() + at, p.bytes.size());
  }
}

std::vector<std::string_view> keywords_of(uint8_t verb) {
  std::vector<std::string_view> out;
  for (const Keyword &k : keywords)
    if (k.verb == verb) out.push_back(k.names);
  return out;
}

std::vector<KeywordKeys> keyword_keys(uint8_t verb) {
  std::vector<KeywordKeys> out;
  for (const Keyword &k : keywords) {
    if (k.verb != verb) continue;
    KeywordKeys e{k.names, {}};
    switch (k.form) {
      case Form::reuse:
      case Form::all:
      case Form::ignored: break;
      case Form::pair:
      case Form::date: e.keys = {k.key, k.value}; break;
      case Form::dsn_member:
        e.keys = {k.key, k.value};
        if (verb == 1) e.keys.push_back(0x0028);  // da(*)
        break;
      case Form::triple: e.keys = {k.key, k.value, k.key3}; break;
      default: e.keys = {k.key}; break;
    }
    out.push_back(std::move(e));
  }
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
