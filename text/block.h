// A request laid out in low memory as a mainframe program builds it (register array,
// parameter-list word, request block, pointer list, text units) for one addressing mode and
// call form, submitted through VRNS099.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "language.h"

namespace svc99::cli {

struct CallOptions {
  uint16_t mode = 0x000A;  // X'0004' translated, X'000B' big-endian native, X'000A' native
  int32_t call_form = 0;   // 0: native call, the character-set flag is passed
  bool ebcdic = false;
};

// Storage below 4 GiB for one request at a time; grows when a request needs more.
class LowStorage {
 public:
  LowStorage();
  ~LowStorage();
  LowStorage(const LowStorage &) = delete;
  LowStorage &operator=(const LowStorage &) = delete;

  // Forgets the previous request and makes room for `bytes`; false when no low memory is left.
  bool reset(std::size_t bytes);
  uint8_t *take(std::size_t n);
  uint8_t *base() const { return base_; }
  // The mainframe address of p in mode X'0004' (the translation routine maps it back).
  uint32_t mainframe(const void *p) const;

 private:
  uint8_t *base_ = nullptr;
  std::size_t size_ = 0, used_ = 0;
};

constexpr uint32_t mainframe_origin = 0x00100000;

struct PlacedUnit {
  std::size_t ordinal = 0;  // position of its entry in the pointer list
  uint8_t *at = nullptr;
  std::size_t size = 0;
  const Unit *unit = nullptr;
};

struct Built {
  CallOptions options;
  uint8_t *registers = nullptr;  // 64 bytes
  uint8_t *plist = nullptr;      // the parameter-list word
  uint8_t *block = nullptr;      // S99RB, 20 bytes
  uint8_t *list = nullptr;
  std::size_t entries = 0;  // pointer-list entries, a terminator entry included
  std::vector<PlacedUnit> units;
};

struct Outcome {
  uint32_t r15 = 0;
  uint16_t s99error = 0, s99info = 0;
  int32_t status = 0;  // the entry's function result
};

// Null when no low memory could be had.
bool build(LowStorage &storage, const Request &req, const CallOptions &options, Converter to_ebcdic, Built &out);
// The same with the units already encoded (encode_unit of each unit, in order); `out` keeps
// the room of its unit list from an earlier request.
bool build(LowStorage &storage, const Request &req, const std::vector<Bytes> &encoded, const CallOptions &options,
           Built &out);
Outcome submit(const Built &b);

}  // namespace svc99::cli
