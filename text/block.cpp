/*
 * Lays out a request in storage below 4 GiB and submits it through VRNS099. One build() encodes
 * the units and passes them to the other, which sizes and resets the storage, takes the pieces
 * from it in turn and links them by 4-byte addresses in the form the mode asks for. submit() then
 * makes the call and reads the results out of the same storage. The next reset() reuses or
 * replaces that storage, so a Built is good only until then.
 */
#include "block.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "svc99/svc99.h"

namespace svc99::cli {
namespace {

// The translation routine receives nothing but the address cell, so reset() leaves the current
// storage here for it. The storage reset last is the one it translates for.
uint8_t *translation_base = nullptr;
std::size_t translation_size = 0;

uint32_t low32(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

void put_be32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
  p[3] = static_cast<uint8_t>(v);
}
void put_le32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8), p[2] = static_cast<uint8_t>(v >> 16),
  p[3] = static_cast<uint8_t>(v >> 24);
}
uint32_t get_be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The caller's translation routine of mode X'0004': a mainframe address is an offset into
// the request storage plus the origin. Anything outside it translates to zero.
int32_t translate(uint8_t cell[4]) {
  // The high-order bit may be the end-of-list flag and is dropped first: X'80100040' becomes
  // X'00100040', which is offset X'40' from the origin.
  const uint32_t mf = get_be32(cell) & 0x7FFFFFFF;
  uint32_t native = 0;
  if (mf >= mainframe_origin && mf - mainframe_origin < translation_size)
    native = low32(translation_base + (mf - mainframe_origin));
  put_le32(cell, native);
  return 0;
}

}  // namespace

LowStorage::LowStorage() = default;

LowStorage::~LowStorage() {
  if (base_) munmap(base_, size_);
}

bool LowStorage::reset(std::size_t bytes) {
  used_ = 0;
  if (bytes > size_) {
    if (base_) munmap(base_, size_);
    // Cleared before the new mapping is tried, so that after a failure the destructor does not
    // unmap the old storage again.
    base_ = nullptr;
    size_ = 0;
    // Sizes are powers of two from 64 KiB up, so 70,000 bytes get 131,072 and slightly larger
    // requests later need no new mapping.
    std::size_t want = std::size_t{1} << 16;
    while (want < bytes) want <<= 1;
    // The request keeps addresses in 4-byte fields, so the mapping has to lie where 32 bits can
    // hold its address.
    void *p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) return false;
    base_ = static_cast<uint8_t *>(p);
    size_ = want;
  }
  std::memset(base_, 0, std::min(size_, bytes));  // as much as take() hands out for this request
  translation_base = base_;
  translation_size = size_;
  return true;
}

// Rounds each piece up to 8 bytes, so 20 bytes use 24 and the next piece stays aligned. It does
// not check the room left: reset() must have been given the rounded total.
uint8_t *LowStorage::take(std::size_t n) {
  uint8_t *p = base_ + used_;
  used_ += (n + 7) & ~std::size_t{7};
  return p;
}

uint32_t LowStorage::mainframe(const void *p) const {
  return mainframe_origin + static_cast<uint32_t>(static_cast<const uint8_t *>(p) - base_);
}

bool build(LowStorage &storage, const Request &req, const CallOptions &options, Converter to_ebcdic, Built &out) {
  std::vector<Bytes> encoded;
  for (const Unit &u : req.units) encoded.push_back(encode_unit(u, options.ebcdic, to_ebcdic));
  out = Built{};
  return build(storage, req, encoded, options, out);
}

bool build(LowStorage &storage, const Request &req, const std::vector<Bytes> &encoded, const CallOptions &options,
           Built &out) {
  // Adds up the rounded pieces: registers 64, parameter word 8, block 24. The list has at most one
  // entry more than there are units, which 8 bytes per unit plus 16 covers, and 8 extra bytes per
  // unit cover its rounding.
  std::size_t need = 64 + 8 + 24 + 8 * (req.units.size() + 2);
  for (const Bytes &e : encoded) need += e.size() + 8;
  if (!storage.reset(need)) return false;

  out.units.clear();
  out.options = options;
  out.registers = storage.take(64);
  out.plist = storage.take(4);
  out.block = storage.take(20);
  // Native addresses are stored without a flag, so that mode ends the list with an entry of its
  // own, as does a request without units. Three units give 4 entries in native mode and 3 in the
  // others, the last one flagged.
  const bool terminator = options.mode == SVC99_MODE_NATIVE || req.units.empty();
  out.entries = req.units.size() + (terminator ? 1 : 0);
  out.list = storage.take(4 * out.entries);

  // How a 4-byte address is stored in the request: per mode, as a mainframe program would.
  auto address = [&](uint8_t *field, const void *target, bool last) {
    const uint32_t flag = last ? 0x80000000u : 0;
    switch (options.mode) {
      case SVC99_MODE_TRANSLATED: put_be32(field, storage.mainframe(target) | flag); break;
      case SVC99_MODE_BIG_ENDIAN_NATIVE: put_be32(field, low32(target) | flag); break;
      default: put_le32(field, low32(target)); break;
    }
  };

  for (std::size_t i = 0; i < req.units.size(); ++i) {
    uint8_t *at = storage.take(encoded[i].size());
    std::memcpy(at, encoded[i].data(), encoded[i].size());
    // Ordinals count from 1. The placed unit points into req, which must therefore outlive out.
    out.units.push_back(PlacedUnit{i + 1, at, encoded[i].size(), &req.units[i]});
    address(out.list + 4 * i, at, !terminator && i + 1 == req.units.size());
  }
  if (terminator) {
    const uint8_t end[4] = {0x80, 0x00, 0x00, 0x00};
    std::memcpy(out.list + 4 * req.units.size(), end, 4);
  }

  out.block[SVC99_RB_S99RBLN] = 20;
  out.block[SVC99_RB_S99VERB] = req.verb;
  address(out.block + SVC99_RB_S99TXTPP, out.list, false);

  // Register 1 and the parameter-list word: native in a native call, else as the mode says,
  // the word carrying the end-of-list flag of a mainframe parameter list.
  if (options.call_form == 0 || options.mode == SVC99_MODE_NATIVE) {
    put_le32(out.registers + 4, low32(out.plist));
    put_le32(out.plist, low32(out.block));
  } else {
    address(out.registers + 4, out.plist, false);
    address(out.plist, out.block, true);
  }
  return true;
}

Outcome submit(const Built &b) {
  const uint8_t mode[2] = {static_cast<uint8_t>(b.options.mode >> 8), static_cast<uint8_t>(b.options.mode)};
  svc99_translate_fn *routine = &translate;
  const int32_t call_form = b.options.call_form;
  const uint8_t charset = b.options.ebcdic ? 1 : 0, option = 1;
  Outcome o;
  o.status = VRNS099(b.registers, mode, &routine, &call_form, &charset, &option, &option);
  // Register 15 is the last of the 16 words, at byte 60, and is read high-order byte first in
  // every mode.
  o.r15 = get_be32(b.registers + 60);
  o.s99error = static_cast<uint16_t>((b.block[SVC99_RB_S99ERROR] << 8) | b.block[SVC99_RB_S99ERROR + 1]);
  o.s99info = static_cast<uint16_t>((b.block[SVC99_RB_S99INFO] << 8) | b.block[SVC99_RB_S99INFO + 1]);
  return o;
}

}  // namespace svc99::cli
