#include "diag/trace.h"

namespace svc99::trace {

void setup_if_first() {}
void entry_event(const Request &) {}
void exit_event(const Request &) {}
void serialization_event(int32_t, const char *) {}

}  // namespace svc99::trace

extern "C" int32_t svc99_trace_callback(const void *, const int32_t *, const uint8_t *) { return 0; }
