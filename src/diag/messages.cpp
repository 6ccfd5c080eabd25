#include "diag/messages.h"

#include <cstring>

#include "host/bytes.h"
#include "host/services.h"

namespace svc99::diag {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

Insert with_length(std::size_t n) {
  Insert in{};
  store_be16(in.bytes, static_cast<uint16_t>(n));
  return in;
}

void counted(Request &r, const char *id, const Insert &a, const Insert *b = nullptr, const Insert *c = nullptr) {
  host::message(id, a.bytes, b ? b->bytes : nullptr, c ? c->bytes : nullptr);
  ++r.error_count;
}

}  // namespace

Insert decimal_insert(uint32_t value, std::size_t digits) {
  Insert in = with_length(digits);
  for (std::size_t i = digits; i-- > 0;) {
    in.bytes[2 + i] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  }
  return in;
}

Insert hex_insert(const uint8_t *data, std::size_t n) {
  Insert in = with_length(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    in.bytes[2 + 2 * i] = static_cast<uint8_t>(hex_digits[data[i] >> 4]);
    in.bytes[3 + 2 * i] = static_cast<uint8_t>(hex_digits[data[i] & 0x0F]);
  }
  return in;
}

Insert text_insert(const char *text, std::size_t n) {
  Insert in = with_length(n);
  std::memcpy(in.bytes + 2, text, n);
  return in;
}

Insert count_insert(const Request &r) { return decimal_insert(r.count(), 5); }
Insert length_insert(const Request &r) { return decimal_insert(r.param_length(), 5); }
Insert ordinal_insert(const Request &r) { return decimal_insert(r.ordinal, 9); }
Insert key_insert(const Request &r) { return hex_insert(r.unit, 2); }

Insert value1_insert(const Request &r) {
  Insert in = hex_insert(r.param_value(), 1);
  store_be16(in.bytes, 4);
  in.bytes[4] = ' ';
  in.bytes[5] = ' ';
  return in;
}

Insert value2_insert(const Request &r) { return hex_insert(r.param_value(), 2); }

Insert date_insert(const Request &r) { return hex_insert(r.param_value(), r.param_length() == 7 ? 7 : 5); }

Insert verb_insert(const Request &r) { return hex_insert(r.block + SVC99_RB_S99VERB, 1); }

Insert error_count_insert(const Request &r) { return decimal_insert(r.error_count % 100000000u, 8); }

void reject_count(Request &r, const char *id) {
  Insert a = count_insert(r), b = ordinal_insert(r), c = key_insert(r);
  counted(r, id, a, &b, &c);
}

void reject_length(Request &r, const char *id) {
  Insert a = length_insert(r), b = ordinal_insert(r), c = key_insert(r);
  counted(r, id, a, &b, &c);
}

void reject_value1(Request &r, const char *id) {
  Insert a = value1_insert(r), b = ordinal_insert(r), c = key_insert(r);
  counted(r, id, a, &b, &c);
}

void reject_value2(Request &r, const char *id) {
  Insert a = value2_insert(r), b = ordinal_insert(r), c = key_insert(r);
  counted(r, id, a, &b, &c);
}

void reject_key(Request &r, const char *id) {
  Insert a = ordinal_insert(r), b = key_insert(r);
  counted(r, id, a, &b);
}

void reject_date(Request &r, const char *id) {
  Insert a = date_insert(r), b = ordinal_insert(r), c = key_insert(r);
  counted(r, id, a, &b, &c);
}

void reject_reserved_ddname(Request &r, const char ddname[8]) { counted(r, msg::VRN0126, text_insert(ddname, 8)); }

void warn_key(Request &r, const char *id) {
  Insert a = ordinal_insert(r), b = key_insert(r);
  host::message(id, a.bytes, b.bytes);
}

void unknown_verb(Request &r) {
  Insert a = verb_insert(r);
  host::message(msg::VRN0124, a.bytes);
}

void rejected(Request &r) {
  Insert a = error_count_insert(r);
  host::message(msg::VRN0127, a.bytes);
}

void not_performed(Request &, const char desc[31]) {
  Insert a = text_insert(desc, 31);
  host::message(msg::VRN0132, a.bytes);
}

}  // namespace svc99::diag
