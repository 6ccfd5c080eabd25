// Reads the reference host's trace file: one line per event of the module, each item as
// hexadecimal bytes. Names the events, decodes the request block and the entry/exit trace
// block field by field and shows the serialization texts as text (docs/trace.md).
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace svc99::cli {

struct TraceEvent {
  std::string text;             // one line for people
  nlohmann::ordered_json json;  // the same, every field present
};

// The event's name: "entry", "exit", "enq-acquire", ...; empty for an id the module
// does not write.
std::string_view trace_event_name(uint32_t id);

// One line of a trace file, decoded; an error text when the line is not an event line.
struct TraceLine {
  std::optional<TraceEvent> event;
  std::string error;
};
TraceLine read_trace_line(std::string_view line);

// The trace properties the module reads (ALL, ENTRY, ENQ), as "ENTRY=1,ENQ=1" is written;
// an error text naming the first property that is not one of them or has no numeric value.
std::optional<std::string> check_trace_properties(std::string_view properties);

}  // namespace svc99::cli
