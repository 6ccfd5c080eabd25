#include "intake/locate.h"

#include <cstring>

#include "host/bytes.h"
#include "host/lowmem.h"
#include "host/services.h"

namespace svc99::intake {
namespace {

constexpr uint8_t mainframe_end[4] = {0x80, 0x00, 0x00, 0x00};

// Calls the caller's routine on a big-endian mainframe address; the cell comes back native.
uint32_t translate(Request &r, const uint8_t as_stored[4]) {
  uint8_t cell[4];
  std::memcpy(cell, as_stored, 4);
  host::general_status() = r.translate(cell);
  return load_le32(cell);
}

// S99TXTPP and S99S99X: translated as stored, byte-swapped, or used unchanged.
uint32_t block_address(Request &r, const uint8_t *field) {
  switch (r.mode) {
    case SVC99_MODE_TRANSLATED: return translate(r, field);
    case SVC99_MODE_BIG_ENDIAN_NATIVE: return load_be32(field);
    default: return load_le32(field);
  }
}

}  // namespace

Located locate_block(Request &r, uint8_t *registers, const uint8_t mode[2], svc99_translate_fn *const *translate_p,
                     const int32_t *call_form, const uint8_t *charset_flag, const uint8_t *option2,
                     const uint8_t *option3) {
  r.registers = registers;
  r.mode = load_be16(mode);
  r.block = r.extension = r.list = nullptr;
  r.charset_flag = r.option2 = r.option3 = 1;
  // With a mode the module does not handle, no other parameter is read.
  if (r.mode != SVC99_MODE_TRANSLATED && r.mode != SVC99_MODE_BIG_ENDIAN_NATIVE && r.mode != SVC99_MODE_NATIVE)
    return Located::bad_mode;

  // The translation routine is read only in the mode that uses it; a parameter that the
  // call needs and that is absent ends the call before anything else is read.
  r.translate = nullptr;
  if (r.mode == SVC99_MODE_TRANSLATED) {
    if (translate_p == nullptr || *translate_p == nullptr) return Located::missing_parameter;
    r.translate = *translate_p;
  }
  if (call_form == nullptr) return Located::missing_parameter;
  r.native_call = *call_form == 0;
  if (r.native_call) {
    if (charset_flag == nullptr || option2 == nullptr || option3 == nullptr) return Located::missing_parameter;
    r.charset_flag = *charset_flag;
    r.option2 = *option2;
    r.option3 = *option3;
  }

  const uint8_t *reg1 = registers + 4;
  uint32_t word_addr = 0, block = 0;
  if (r.native_call || r.mode == SVC99_MODE_NATIVE) {
    word_addr = load_le32(reg1);
    if (word_addr != 0) block = load_le32(lowmem::from32(word_addr));
  } else if (r.mode == SVC99_MODE_TRANSLATED) {
    word_addr = translate(r, reg1);
    if (word_addr != 0) {
      uint8_t word[4];
      std::memcpy(word, lowmem::from32(word_addr), 4);
      word[0] &= 0x7F;
      block = translate(r, word);
    }
  } else {
    word_addr = load_be32(reg1);
    if (word_addr != 0) block = load_be32(lowmem::from32(word_addr)) & 0x7FFFFFFF;
  }
  r.plist_word_addr = word_addr;
  if (word_addr == 0 || block == 0) return Located::no_block;
  r.block = lowmem::from32(block);

  const uint8_t rbln = r.block[SVC99_RB_S99RBLN];
  if (rbln == 48 || rbln == 32) {
    std::memcpy(r.terminator, r.block + SVC99_RB_TERMINATOR, 4);
    r.second_terminator = false;
  } else {
    std::memcpy(r.terminator, mainframe_end, 4);
    r.second_terminator = r.mode == SVC99_MODE_NATIVE;
  }
  return Located::ok;
}

bool locate_list(Request &r) {
  const uint8_t *s99x = r.block + SVC99_RB_S99S99X;
  if (load_be32(s99x) != 0) r.extension = lowmem::from32(block_address(r, s99x));
  const uint32_t list = block_address(r, r.block + SVC99_RB_S99TXTPP);
  r.list = list ? lowmem::from32(list) : nullptr;
  return r.list != nullptr;
}

uint8_t *fetch_unit(Request &r, uint32_t ordinal) {
  const uint8_t *e = list_entry(r, ordinal);
  uint32_t addr = 0;
  if (r.mode == SVC99_MODE_NATIVE) {
    addr = load_le32(e);
  } else {
    uint8_t cleared[4];
    std::memcpy(cleared, e, 4);
    cleared[0] &= 0x7F;
    addr = load_be32(cleared);
    if (addr != 0 && r.mode == SVC99_MODE_TRANSLATED) addr = translate(r, cleared);
  }
  if (addr == 0) return nullptr;
  r.unit = lowmem::from32(addr);
  r.param = r.unit + 4;
  return r.unit;
}

void set_register15(Request &r, uint32_t value) { store_be32(r.registers + 60, value); }

}  // namespace svc99::intake
