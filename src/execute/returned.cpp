// The answers written into the caller's return text units: key, count, then the first
// parameter's length halfword and value. No value is ever written past the room that the
// caller's length field gives; a longer value is cut to that room.
#include <cstring>
#include <iterator>

#include "execute/execute_internal.h"
#include "host/bytes.h"
#include "host/lowmem.h"
#include "host/services.h"

namespace svc99::execute {
namespace {

enum class Value : uint8_t {
  ddname,
  dsname,
  member,
  dummy,
  status,
  normal_disp,
  cond_disp,
  dsorg,
  volser,
  limit,
  attributes,
  type,
  blanks26,
  blanks8,
  dataclass,
  recorg,
  keyoff,
  security_model,
  avgrec,
  dsntype,
  spin,
  segment,
};

struct ReturnRule {
  uint16_t key;
  Value value;
};

constexpr ReturnRule rules[] = {
    {0x0055, Value::ddname},    {0x0004, Value::ddname},         {0x0056, Value::dsname},
    {0x0005, Value::dsname},    {0x0006, Value::member},         {0x0002, Value::dummy},
    {0x0007, Value::status},    {0x0008, Value::normal_disp},    {0x0009, Value::cond_disp},
    {0x0057, Value::dsorg},     {0x000A, Value::dsorg},          {0x005D, Value::volser},
    {0x000B, Value::limit},     {0x000C, Value::attributes},     {0x000E, Value::type},
    {0xC003, Value::blanks26},  {0xC004, Value::blanks8},        {0xC005, Value::blanks8},
    {0xC006, Value::dataclass}, {0xC00B, Value::recorg},         {0xC00C, Value::keyoff},
    {0xC00D, Value::blanks26},  {0xC00E, Value::security_model}, {0xC010, Value::avgrec},
    {0xC012, Value::dsntype},   {0xC013, Value::spin},           {0xC014, Value::segment},
};

// The rule of each key, found with one look-up: Value + 1 for the keys X'00nn' and
// X'C0nn' (0: no rule). Every rule's key is on one of the two pages and has one rule.
struct RuleIndex {
  uint8_t value[2][256] = {};
};

constexpr int rule_page(uint16_t key) { return key >> 8 == 0x00 ? 0 : key >> 8 == 0xC0 ? 1 : -1; }

constexpr RuleIndex index_rules() {
  RuleIndex index;
  for (const ReturnRule &rule : rules)
    index.value[rule_page(rule.key)][rule.key & 0xFF] = static_cast<uint8_t>(static_cast<uint8_t>(rule.value) + 1);
  return index;
}

constexpr bool rules_indexable() {
  for (std::size_t i = 0; i < std::size(rules); ++i) {
    if (rule_page(rules[i].key) < 0) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (rules[j].key == rules[i].key) return false;
  }
  return true;
}
static_assert(rules_indexable(), "every return rule has a key of its own on page X'00' or X'C0'");

constexpr RuleIndex rule_index = index_rules();

struct OrgRow {
  char text[5];
  uint16_t code;
};
constexpr OrgRow org_codes[] = {
    {"VSAM", 0x0008}, {"PO  ", 0x0200}, {"POU ", 0x0300}, {"DA  ", 0x2000}, {"DAU ", 0x2100},
    {"PS  ", 0x4000}, {"PSU ", 0x4100}, {"PDSM", 0x0200}, {"GDG ", 0x4000},
};

// The rows by their first character (A to Z), so that an organisation is compared with the
// few rows that can match it; every text is a row's own.
struct OrgIndex {
  uint8_t first[26] = {};                   // position of the first row of each letter + 1 (0: none)
  uint8_t next[std::size(org_codes)] = {};  // position of the next row of the same letter + 1
};
constexpr OrgIndex index_orgs() {
  OrgIndex index;
  for (std::size_t i = std::size(org_codes); i-- > 0;) {
    uint8_t &head = index.first[org_codes[i].text[0] - 'A'];
    index.next[i] = head;
    head = static_cast<uint8_t>(i + 1);
  }
  return index;
}
constexpr OrgIndex org_index = index_orgs();

uint16_t organisation_code(const char dsorg[4]) {
  const unsigned letter = static_cast<unsigned char>(dsorg[0]) - unsigned{'A'};
  if (letter >= 26) return 0;
  uint32_t text;
  std::memcpy(&text, dsorg, 4);
  for (uint8_t at = org_index.first[letter]; at != 0; at = org_index.next[at - 1]) {
    uint32_t row_text;
    std::memcpy(&row_text, org_codes[at - 1].text, 4);
    if (text == row_text) return org_codes[at - 1].code;
  }
  return 0;
}

uint8_t attribute_bits(const ResourceRequest &rq) {
  uint8_t bits = 0;
  if (rq.wait_flags & 0x80) bits |= 0x08;
  if (rq.host_attr_flag == 0x80) bits |= 0x80;
  if (rq.dynamic == 0x80) bits |= 0x40;
  if (rq.convertible == 0x80) bits |= 0x10;
  if (rq.permanent == 0x80) bits |= 0x20;
  return bits;
}

uint8_t type_byte(const ResourceRequest &rq) {
  uint8_t type = 0x00;
  if (rq.alloc_kind == 0x40) type = 0x80;
  if (rq.alloc_kind == 0x10) type = 0x40;
  if (rq.alloc_kind == 0x20) type = 0x10;
  if (rq.sysin_flag == 0x80) type = 0x20;
  return type;
}

uint8_t recorg_byte(const char recfm[4]) {
  if (std::memcmp(recfm, "KS  ", 4) == 0) return 0x80;
  if (std::memcmp(recfm, "ES  ", 4) == 0) return 0x40;
  if (std::memcmp(recfm, "RR  ", 4) == 0) return 0x20;
  if (std::memcmp(recfm, "LS  ", 4) == 0) return 0x10;
  return 0x00;
}

std::size_t trimmed_length(const char *text, std::size_t n) {
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

// The first parameter of one return unit and the request's character set.
class Target {
 public:
  Target(uint8_t *unit, bool ebcdic) : param_(unit + 4), room_(load_be16(unit + 4)), ebcdic_(ebcdic) {}

  // A value whose length is written: the length field says how many bytes were placed.
  void text(const void *ascii, std::size_t n) { store_be16(param_, static_cast<uint16_t>(place_text(ascii, n))); }
  void bytes(const void *value, std::size_t n) { store_be16(param_, static_cast<uint16_t>(place(value, n))); }
  void blanks(std::size_t n) {
    n = cut(n);
    fill_blank(value(), n, ebcdic_ ? 0x40 : 0x20);
    store_be16(param_, static_cast<uint16_t>(n));
  }
  void length(uint16_t n) { store_be16(param_, n); }

  // A value of the length that validation demanded: the length field is kept.
  void kept_text(const void *ascii, std::size_t n) { place_text(ascii, n); }
  void kept_bytes(const void *value, std::size_t n) { place(value, n); }

  uint8_t *value() const { return param_ + 2; }
  std::size_t room() const { return room_; }

 private:
  std::size_t cut(std::size_t n) const { return n < room_ ? n : room_; }
  // The whole value when it fits, so that a value of fixed length is one fixed-size copy.
  std::size_t place(const void *src, std::size_t n) {
    if (n <= room_) {
      std::memcpy(value(), src, n);
      return n;
    }
    std::memcpy(value(), src, room_);
    return room_;
  }
  std::size_t place_text(const void *ascii, std::size_t n) {
    n = place(ascii, n);
    if (ebcdic_ && n) host::charmap(host::Direction::to_ebcdic, value(), static_cast<uint32_t>(n));
    return n;
  }

  uint8_t *param_;
  std::size_t room_;
  bool ebcdic_;
};

void write_value(Value what, Target &t, const ResourceRequest &rq, const ResourceRequestExt &ext) {
  uint8_t word[4];
  switch (what) {
    case Value::ddname: t.text(rq.ddname, trimmed_length(rq.ddname, sizeof rq.ddname)); break;
    case Value::member: t.text(rq.member, trimmed_length(rq.member, sizeof rq.member)); break;
    case Value::dsname: {
      t.length(0);
      if (rq.dsname_ptr == 0) break;
      const auto *name = reinterpret_cast<const char *>(lowmem::from32(rq.dsname_ptr));
      // Only the bytes that can fit in the room are looked at.
      if (const std::size_t n = strnlen(name, t.room())) t.text(name, n);
      break;
    }
    case Value::dummy: {
      const uint8_t b = rq.alloc_kind == 0x40 ? 0x80 : 0x00;
      t.bytes(&b, 1);
      break;
    }
    case Value::status: t.kept_bytes(&rq.status, 1); break;
    case Value::normal_disp: t.kept_bytes(&rq.normal_disp, 1); break;
    case Value::cond_disp: t.kept_bytes(&rq.cond_disp, 1); break;
    case Value::dsorg:
      store_be16(word, organisation_code(rq.dsorg));
      t.kept_bytes(word, 2);
      break;
    case Value::volser: {
      char volser[6];
      std::memcpy(volser, "MVSX01", 6);
      if (ext.volser_ptr) std::memcpy(volser, lowmem::from32(ext.volser_ptr), 6);
      t.kept_text(volser, 6);
      break;
    }
    case Value::limit:
      store_be16(word, 0);
      t.kept_bytes(word, 2);
      break;
    case Value::attributes: {
      const uint8_t b = attribute_bits(rq);
      t.kept_bytes(&b, 1);
      break;
    }
    case Value::type: {
      const uint8_t b = type_byte(rq);
      t.kept_bytes(&b, 1);
      break;
    }
    case Value::blanks26: t.blanks(26); break;
    case Value::blanks8: t.blanks(8); break;
    case Value::dataclass: t.text(rq.dataclass, sizeof rq.dataclass); break;
    case Value::recorg: {
      const uint8_t b = recorg_byte(rq.recfm);
      t.bytes(&b, 1);
      break;
    }
    case Value::keyoff:
      store_be32(word, rq.keyoff);
      t.bytes(word, 4);
      break;
    case Value::security_model:
      // Length 0, and the first value byte cleared where the caller gave room for it.
      t.length(0);
      if (t.room() > 0) t.value()[0] = 0x00;
      break;
    case Value::avgrec: {
      const uint8_t b = 0x80;
      t.bytes(&b, 1);
      break;
    }
    case Value::dsntype: {
      const bool po = std::memcmp(rq.dsorg, "PO  ", 4) == 0 || std::memcmp(rq.dsorg, "POU ", 4) == 0;
      const uint8_t b = po ? 0x40 : 0x00;
      t.bytes(&b, 1);
      break;
    }
    case Value::spin: {
      const uint8_t b = ext.spin == 0x80 ? 0x80 : 0x40;
      t.bytes(&b, 1);
      break;
    }
    case Value::segment:
      store_be32(word, 99999);
      t.bytes(word, 4);
      break;
  }
}

}  // namespace

void write_returned_values(Request &r) {
  const ReturnedUnitList &list = *r.returned;
  if (list.count == 0) return;
  const ResourceRequest &rq = *records().request;
  const ResourceRequestExt &ext = *records().ext;
  const bool ebcdic = r.ebcdic();
  for (uint32_t i = 0; i < list.count; ++i) {
    uint8_t *unit = list.units[i];
    // A unit without a parameter has no room for an answer.
    if (load_be16(unit + 2) == 0) continue;
    const uint16_t key = load_be16(unit);
    const int page = rule_page(key);
    if (page < 0) continue;
    if (const uint8_t code = rule_index.value[page][key & 0xFF]) {
      Target t(unit, ebcdic);
      write_value(static_cast<Value>(code - 1), t, rq, ext);
    }
  }
}

}  // namespace svc99::execute
