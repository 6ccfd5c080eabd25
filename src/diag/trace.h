// The module as a traceable component of the host's trace facility.
#pragma once

#include <cstdint>

#include "intake/request.h"

namespace svc99::trace {

// Runs the trace set-up on the first request after load (once per load).
void setup_if_first();

// Entry and exit events (event 11 and 99), written when their switch is on and the level is 0.
void entry_event(const Request &r);
void exit_event(const Request &r);

// Serialization events 26 to 29 with the 25-character serialization text.
void serialization_event(int32_t event_id, const char text[25]);

}  // namespace svc99::trace
