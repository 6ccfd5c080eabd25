// Serialization of the job step's allocation work through the execution manager, with its
// trace text "CTdddddddddd RCrrrrrrrrrr" (depth and last RUNSRV result, 10 digits each).
#include <cstring>

#include "diag/trace.h"
#include "execute/execute.h"
#include "execute/execute_internal.h"
#include "host/lowmem.h"
#include "host/services.h"

namespace svc99::execute {
namespace {

constexpr uint8_t serializing_environment = 13;

uint32_t depth = 0;

// The trace text lives in the low work area: trace items go out as 32-bit addresses.
char *trace_text() {
  static char *text = [] {
    auto *t = static_cast<char *>(lowmem::allocate(SVC99_SERIALIZE_TEXT_SIZE));
    std::memcpy(t, "CT0000000000 RC0000000000", SVC99_SERIALIZE_TEXT_SIZE);
    return t;
  }();
  return text;
}

void put_digits(char *at, uint32_t value) {
  for (int i = 9; i >= 0; --i) {
    at[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Depth, and the result as its 32-bit pattern read unsigned (always 10 digits).
void set_text(uint32_t d, int32_t result) {
  put_digits(trace_text() + 2, d);
  put_digits(trace_text() + 15, static_cast<uint32_t>(result));
}

bool in_force() { return records().jobstep->environment == serializing_environment; }

}  // namespace

void reset() { depth = 0; }

uint32_t serialize_depth() { return depth; }

void acquire() {
  if (!in_force()) return;
  int32_t result = 0;
  set_text(depth, result);
  trace::serialization_event(SVC99_TRACE_EVENT_BEFORE_ACQUIRE, trace_text());
  if (depth == 0) {
    result = host::runsrv(SVC99_EM_SERIALIZE, records().request);
    // Not held: the depth stays one above the open pairs, so no later pair calls RUNSRV.
    if (result != 0) depth = 1;
  }
  ++depth;
  set_text(depth, result);
  trace::serialization_event(SVC99_TRACE_EVENT_AFTER_ACQUIRE, trace_text());
}

void release() {
  if (!in_force()) return;
  int32_t result = 0;
  set_text(depth, result);
  trace::serialization_event(SVC99_TRACE_EVENT_BEFORE_RELEASE, trace_text());
  --depth;
  if (depth == 0) result = host::runsrv(SVC99_EM_RELEASE, records().request);
  set_text(depth, result);
  trace::serialization_event(SVC99_TRACE_EVENT_AFTER_RELEASE, trace_text());
}

}  // namespace svc99::execute
