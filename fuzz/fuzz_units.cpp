// Text units as a caller lays them out, one after another, in a sound envelope: the input
// picks the verb, addressing mode, character set and host results, and the rest of it is
// the text units themselves.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  svc99::fuzz::run(svc99::fuzz::decode_units(data, size));
  return 0;
}
