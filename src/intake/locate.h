// Locating the request in the caller's storage and reading its pointer list, in the three
// addressing modes and both call forms.
#pragma once

#include <cstdint>

#include "intake/request.h"

namespace svc99::intake {

enum class Located { ok, bad_mode, no_block };

// Options, parameter-list word, request block and terminators (translation calls for
// register 1 and the parameter-list word happen here).
Located locate_block(Request &r, uint8_t *registers, const uint8_t mode[2], svc99_translate_fn *const *translate,
                     const int32_t *call_form, const uint8_t *charset_flag, const uint8_t *option2,
                     const uint8_t *option3);

// S99S99X (when nonzero) and S99TXTPP; false when the pointer list address is zero.
bool locate_list(Request &r);

bool is_terminator(const Request &r, uint32_t ordinal);
// The text unit of entry ordinal, or null; sets the current unit and parameter.
uint8_t *fetch_unit(Request &r, uint32_t ordinal);
bool is_last_entry(const Request &r, uint32_t ordinal);

void set_register15(Request &r, uint32_t value);

}  // namespace svc99::intake
