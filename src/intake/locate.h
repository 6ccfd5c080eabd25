// Locating the request in the caller's storage and reading its pointer list, in the three
// addressing modes and both call forms.
#pragma once

#include <cstdint>
#include <cstring>

#include "intake/request.h"

namespace svc99::intake {

enum class Located { ok, bad_mode, missing_parameter, no_block };

// Options, parameter-list word, request block and terminators (translation calls for
// register 1 and the parameter-list word happen here).
Located locate_block(Request &r, uint8_t *registers, const uint8_t mode[2], svc99_translate_fn *const *translate,
                     const int32_t *call_form, const uint8_t *charset_flag, const uint8_t *option2,
                     const uint8_t *option3);

// S99S99X (when nonzero) and S99TXTPP; false when the pointer list address is zero.
bool locate_list(Request &r);

// Entry ordinal (1-based) of the pointer list, as stored.
inline const uint8_t *list_entry(const Request &r, uint32_t ordinal) { return r.list + 4 * (ordinal - 1); }

// The walk asks these of every entry, so they stay inline.
inline bool is_terminator(const Request &r, uint32_t ordinal) {
  static constexpr uint8_t native_end[4] = {0x00, 0x00, 0x00, 0x80};
  const uint8_t *e = list_entry(r, ordinal);
  return std::memcmp(e, r.terminator, 4) == 0 || (r.second_terminator && std::memcmp(e, native_end, 4) == 0);
}
inline bool is_last_entry(const Request &r, uint32_t ordinal) {
  return r.mode != SVC99_MODE_NATIVE && (list_entry(r, ordinal)[0] & 0x80) != 0;
}

// The text unit of entry ordinal, or null; sets the current unit and parameter.
uint8_t *fetch_unit(Request &r, uint32_t ordinal);

void set_register15(Request &r, uint32_t value);

}  // namespace svc99::intake
