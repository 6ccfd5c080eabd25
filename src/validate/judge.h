// The walk's judge of text units: what a whole pointer list shares (the verb's table, the
// record, the return list, the caller's code points) is held once, so that a unit of a
// common shape (a flag, or one parameter with a length range, any value, one set of bytes
// or an ASCII DD-name check) is judged and recorded in the walk itself, without a call.
// Every other unit, and every unit that fails a check, goes to run() with nothing done,
// so it meets exactly the steps and messages it always met.
#pragma once

#include <cstdint>
#include <cstring>

#include "execute/records.h"
#include "host/bytes.h"
#include "intake/request.h"
#include "validate/charset.h"
#include "validate/engine.h"
#include "validate/moves.h"
#include "validate/validate.h"

namespace svc99::validate {

// The verb's table as the request block holds it now, as unit() finds it.
inline const KeyTable &table_of(const Request &r) {
  const uint8_t verb = r.verb();
  const KeyTable *t = verb < 8 ? verb_tables[verb] : nullptr;
  return t ? *t : no_keys;
}

// run(), then the verb's table again: a host service called meanwhile (a message, CHARMAP)
// may have seen the caller's storage.
const KeyTable &run_in_full(const KeyTable &t, Request &r);

class UnitJudge {
 public:
  explicit UnitJudge(const Request &r)
      : table_(&table_of(r)),
        validated_(reinterpret_cast<uint8_t *>(records().validated)),
        returned_(r.returned),
        blank_(r.blank()),
        apostrophe_(code_points(r).apostrophe),
        plus_(code_points(r).plus),
        minus_(code_points(r).minus) {}

  // Judges the current unit of r as validate::unit() does.
  [[gnu::always_inline]] void unit(Request &r) {
    if (__builtin_expect(accepted(r.unit), 1)) return;
    table_ = &run_in_full(*table_, r);
  }

  // True when unit is of a common shape, passes every check and is now recorded (key 0
  // too, which passes with nothing to record); false, with nothing written, otherwise.
  [[gnu::always_inline]] bool accepted(uint8_t *unit) const {
    const uint16_t key = load_be16(unit);
    const uint8_t at = table_->index[index_pages.of[key >> 8]][key & 0xFF];
    if (at == 0) return key == 0;
    const Plan &p = table_->rows[at - 1].plan;
    const uint16_t count = load_be16(unit + 2);
    uint8_t *const dst = validated_ + p.field.offset;
    if (p.path == Path::flag) {
      if (count != 0) return false;
      if (p.fill == FillKind::flag)
        dst[0] = 0x80;
      else if (p.fill == FillKind::word)
        store_be32(dst, p.constant);
      return true;
    }
    if (p.path != Path::single || count != 1) return false;
    const uint16_t n = load_be16(unit + 4);
    const uint8_t *const value = unit + 6;
    uint16_t max = p.length.max;
    if (p.length_kind == LengthKind::quoted) {
      if (n > 0 && value[0] == apostrophe_) max = static_cast<uint16_t>(max + 2);
    } else if (p.length_kind == LengthKind::member) {
      if (n > 0 && (value[0] == plus_ || value[0] == minus_)) max = max < 4 ? max : 4;
    }
    if (n < p.length.min || n > max) return false;
    if (p.value == ValueKind::byte) {
      const uint8_t x = value[0];
      if (((p.bits[x >> 6] >> (x & 63)) & 1) == 0) return false;
    } else if (p.value == ValueKind::ddname) {
      // EBCDIC names are converted by the host first.
      if (blank_ != 0x20 || n == 0 || n > 8) return false;
      const uint8_t first = value[0];
      if (first == 'J' || first == 'S' || first == ' ') {
        const uint64_t name = short_word(value, n) | blanks_after(0x20, n);
        for (const uint64_t reserved : reserved_words)
          if (name == reserved) return false;
      }
    }
    switch (p.fill) {
      case FillKind::text:
        if (p.field.width == 8 && n >= 1 && n <= 8) {
          const uint64_t text = short_word(value, n) | blanks_after(blank_, n);
          std::memcpy(dst, &text, 8);
        } else {
          copy_text(dst, p.field.width, value, n, blank_);
        }
        return true;
      case FillKind::byte: dst[0] = value[0]; return true;
      case FillKind::halfword: std::memcpy(dst, value, 2); return true;
      case FillKind::number3:
        dst[0] = 0;
        std::memcpy(dst + 1, value, 3);
        return true;
      case FillKind::return_unit: returned_->add(unit); return true;
      default: return true;
    }
  }

 private:
  const KeyTable *table_;
  uint8_t *validated_;
  ReturnedUnitList *returned_;
  uint8_t blank_, apostrophe_, plus_, minus_;
};

}  // namespace svc99::validate
