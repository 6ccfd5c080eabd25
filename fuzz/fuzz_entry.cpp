// The whole entry: every field of the request's layout, the entry parameters, the trace
// settings and the host's results come from the input.
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  svc99::fuzz::run(svc99::fuzz::decode_entry(data, size));
  return 0;
}
