// Data set names, relative generations and expiration dates as the resource manager takes them.
#include <chrono>
#include <cstring>

#include "execute/execute_internal.h"
#include "host/daynumber.h"
#include "host/lowmem.h"

namespace svc99::execute {
namespace {

constexpr std::size_t name_field = 46;
// Characters the buffer holds before its NUL.
constexpr std::size_t name_room = SVC99_DSNAME_BUFFER_SIZE - 1;

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

bool all_digits(const uint8_t *p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!is_digit(p[i])) return false;
  return true;
}

uint32_t decimal(const uint8_t *p, std::size_t n) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (p[i] & 0x0F);
  return v;
}

void put_decimal(char *at, std::size_t n, uint32_t v) {
  for (std::size_t i = n; i-- > 0;) {
    at[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

char *dsname_buffer() {
  static char *buffer = static_cast<char *>(lowmem::allocate(SVC99_DSNAME_BUFFER_SIZE));
  return buffer;
}

void resolve_dsname(const uint8_t (&name)[name_field]) {
  char *buffer = dsname_buffer();
  const bool quoted = name[0] == '\'';
  const uint8_t *from = quoted ? name + 1 : name;
  std::size_t n = quoted ? name_field - 1 : name_field;
  if (n > name_room) n = name_room;
  std::memcpy(buffer, from, n);
  // The closing apostrophe becomes a blank; what follows it stays.
  if (quoted)
    if (void *close = std::memchr(buffer, '\'', n)) *static_cast<char *>(close) = ' ';
  while (n > 1 && buffer[n - 1] == ' ') --n;
  buffer[n] = '\0';
  records().request->dsname_ptr = lowmem::addr32(buffer);
}

bool resolve_member(Request &r) {
  const uint8_t *m = records().validated->member;
  ResourceRequest &rq = *records().request;
  if (is_blank(records().validated->member)) return true;
  const uint8_t sign = m[0];
  if (sign != '+' && sign != '-' && sign != '0') {
    std::memcpy(rq.member, m, sizeof rq.member);
    return true;
  }

  rq.generation_given = 0x80;
  uint32_t generation = 0;
  bool valid;
  if (sign == '0') {
    valid = (m[1] == '0' || m[1] == ' ') && (m[2] == '0' || m[2] == ' ');
  } else {
    // "+n", "+nn" or "+nnn": the digits end at the first blank after them.
    const std::size_t digits = m[2] == ' ' ? 1 : m[3] == ' ' ? 2 : 3;
    valid = all_digits(m + 1, digits);
    if (valid) generation = decimal(m + 1, digits);
  }
  if (!valid || generation > 255) {
    invalid_value(r);
    return false;
  }
  rq.generation = static_cast<int16_t>(sign == '-' ? -static_cast<int32_t>(generation) : generation);
  return true;
}

bool convert_expiration_date(Request &r) {
  using namespace std::chrono;
  ResourceRequest &rq = *records().request;
  std::memcpy(rq.expiration_date, "00000000", sizeof rq.expiration_date);

  uint8_t date[7];
  std::memcpy(date, records().validated->expiration_date, sizeof date);
  // A 2-digit year stands in the last five characters: the job step supplies the century.
  if (date[2] != ' ' && date[0] == ' ') std::memcpy(date, records().jobstep->century, 2);
  if (date[0] == ' ') return true;

  // Only digits are a date; the year lies in 2000-2155 and the day in 001-366.
  const uint32_t y = decimal(date, 4), day = decimal(date + 4, 3);
  bool valid = all_digits(date, sizeof date) && y >= 2000 && y <= 2155 && day >= 1 && day <= 366;
  year_month_day ymd{};
  if (valid) {
    const year yr{static_cast<int>(y)};
    ymd = host::date_of(host::day_number(yr / January / 1) + static_cast<int32_t>(day) - 1);
    valid = ymd.year() == yr;  // day 366 of a year of 365 days is no date
  }
  if (!valid) {
    invalid_value(r);
    return false;
  }
  put_decimal(rq.expiration_date, 4, static_cast<uint32_t>(static_cast<int>(ymd.year())));
  put_decimal(rq.expiration_date + 4, 2, static_cast<unsigned>(ymd.month()));
  put_decimal(rq.expiration_date + 6, 2, static_cast<unsigned>(ymd.day()));
  return true;
}

}  // namespace svc99::execute
