// The walk's judge of text units: what a whole pointer list shares (the verb's table, the
// record, the return list, the caller's code points) is held once, so that a unit of a
// common shape (a flag; one parameter with a length range, any value, one set of bytes or
// an ASCII DD-name check; a list of text entries with one parameter present) is judged and
// recorded in the walk itself, without a call.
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

// run(), or run_row() for a unit whose row is found, then the verb's table again: a host
// service called meanwhile (a message, CHARMAP) may have seen the caller's storage.
const KeyTable &run_in_full(const KeyTable &t, Request &r);
const KeyTable &run_row_in_full(const KeyRule &row, Request &r);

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
    uint8_t *const unit = r.unit;
    const uint16_t key = load_be16(unit);
    const uint8_t at = table_->index[index_pages.of[key >> 8]][key & 0xFF];
    if (__builtin_expect(at != 0, 1)) {
      const KeyRule &row = table_->rows[at - 1];
      if (__builtin_expect(accepted(row.plan, unit), 1)) return;
      table_ = &run_row_in_full(row, r);
    } else if (key != 0) {
      table_ = &run_in_full(*table_, r);
    }
  }

  // True when unit, of the row whose plan is p, takes the row's walk form, passes every
  // check and is now recorded; false, with nothing written, otherwise.
  [[gnu::always_inline]] bool accepted(const Plan &p, uint8_t *unit) {
    if (load_be16(unit + 2) != p.walk_count) return false;
    uint8_t *const dst = validated_ + p.field.offset;
    // A flag unit may end at its count: only the single-parameter forms read a parameter.
    if (p.walk < WalkForm::single_nothing) {
      if (p.walk == WalkForm::flag_x80)
        dst[0] = 0x80;
      else if (p.walk == WalkForm::flag_word)
        store_be32(dst, p.constant);
      return p.walk != WalkForm::none;
    }
    const uint16_t n = load_be16(unit + 4);
    const uint8_t *const value = unit + 6;
    if (!passes(p, n, value)) return false;
    switch (p.walk) {
      case WalkForm::single_text8:
        if (n >= 1 && n <= 8) {
          const uint64_t text = short_word(value, n) | blanks_after(blank_, n);
          std::memcpy(dst, &text, 8);
        } else {
          copy_text(dst, 8, value, n, blank_);
        }
        return true;
      case WalkForm::single_text: copy_text(dst, p.field.width, value, n, blank_); return true;
      case WalkForm::single_byte: dst[0] = value[0]; return true;
      case WalkForm::single_halfword: std::memcpy(dst, value, 2); return true;
      case WalkForm::single_number3:
        dst[0] = 0;
        std::memcpy(dst + 1, value, 3);
        return true;
      case WalkForm::single_return_unit: returned_->add(unit); return true;
      case WalkForm::one_text_entry:
        if (p.aux.offset != 0xFFFF) store_be32(validated_ + p.aux.offset, 1);
        // Noted once per field and list: nothing blanks the area again while the walk lasts.
        if (dst != noted_) {
          note_area_written(dst);
          noted_ = dst;
        }
        // A value that fills its entry (a volume serial of six characters) needs no blanks.
        if (n == p.entry)
          copy_short(dst, value, n);
        else
          copy_text(dst, p.entry, value, n, blank_);
        return true;
      default: return true;
    }
  }

 private:
  // The single parameter's checks: its length, then those of p.walk_checks.
  [[gnu::always_inline]] bool passes(const Plan &p, uint16_t n, const uint8_t *value) const {
    uint16_t max = p.length.max;
    if (__builtin_expect(p.walk_checks != 0, 0)) {
      if (p.walk_checks & walk_check_leading) {
        if (p.length_kind == LengthKind::quoted) {
          if (n > 0 && value[0] == apostrophe_) max = static_cast<uint16_t>(max + 2);
        } else if (n > 0 && (value[0] == plus_ || value[0] == minus_)) {
          max = max < 4 ? max : 4;
        }
      }
      if (n < p.length.min || n > max) return false;
      if (p.walk_checks & walk_check_bytes) {
        const uint8_t x = value[0];
        return ((p.bits[x >> 6] >> (x & 63)) & 1) != 0;
      }
      if (p.walk_checks & walk_check_ddname) {
        // EBCDIC names are converted by the host first.
        if (blank_ != 0x20 || n == 0 || n > 8) return false;
        const uint8_t first = value[0];
        if (first == 'J' || first == 'S' || first == ' ') {
          const uint64_t name = short_word(value, n) | blanks_after(0x20, n);
          for (const uint64_t reserved : reserved_words)
            if (name == reserved) return false;
        }
      }
      return true;
    }
    return n >= p.length.min && n <= max;
  }

  const KeyTable *table_;
  uint8_t *validated_;
  ReturnedUnitList *returned_;
  uint8_t blank_, apostrophe_, plus_, minus_;
  const uint8_t *noted_ = nullptr;  // the entry field last noted as written
};

}  // namespace svc99::validate
