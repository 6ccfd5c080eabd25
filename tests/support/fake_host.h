// A recording fake host: every service of the module's interface, installed through the
// resolver. It keeps each message with its inserts, each service call with copies of its
// records, and lets a test choose the results.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/builder.h"
#include "svc99/host.h"

namespace svc99::test {

struct Message {
  std::string id;
  Bytes control;                     // the 3-byte message control field
  std::vector<Bytes> raw;            // each insert as passed: length halfword and text
  std::vector<std::string> inserts;  // each insert's text
};

struct RmCall {
  int32_t function = 0;
  Bytes record;  // JobStepInfo (4,416 bytes) for function 1, else the 252-byte record
  Bytes ext;     // the 368-byte extension that ext_ptr addressed, when nonzero
};

struct RunCall {
  int32_t function = 0;
  Bytes record;
};

struct CatalogCall {
  std::string function;
  Bytes area;
  Bytes record_in;  // the catalog record as the module passed it
  std::string names;
};

struct CharmapCall {
  uint8_t direction = 0;
  Bytes control;  // the 8-byte control area
  uint32_t length = 0;
  Bytes before;
  Bytes after;
};

struct TraceEvent {
  int32_t flags = -1;
  int32_t handle = 0;
  uint32_t params[8] = {};
  int32_t event_id = 0;
  std::vector<int32_t> types;
  std::vector<Bytes> items;
};

// One call of a trace-facility service, with the arguments that are not records.
struct TraceCall {
  std::string service;
  int32_t flags = -1;
  const int32_t *handle = nullptr;  // the handle cell as passed
  int32_t handle_value = 0;         // its value at the call (after it for HXT_TRACER_GET)
  int32_t zero = -1;                // fourth argument of HXT_COMP_PROPERTY_GET
};

struct FakeHost {
  // Results chosen by the test. ALLOCSRV: by default 0, and nonzero for RM_DD_OF_DSN.
  std::function<int32_t(int32_t function, void *record)> allocsrv;
  std::function<int32_t(int32_t function, void *record)> runsrv;
  // Fills the catalog record and returns the status to store (big-endian) into status.
  std::function<uint32_t(uint8_t *record)> dslocate;
  // Runs inside each DSLOCATE call after it is recorded, with the two areas that the module
  // keeps for the service, so that a test can leave bytes there as a service would.
  std::function<void(uint8_t area[8], char names[260])> dslocate_areas;
  int32_t vrnmsg_result = 0;
  int32_t charmap_result = 0;

  // Trace facility.
  int32_t tracer_get_result = 0;
  int32_t tracer_handle = 0x1234;
  std::map<std::string, int32_t> properties;  // name (trimmed) -> value; absent = result 8
  int32_t level_get_result = 0;
  int32_t level = 0;
  int32_t notify_result = 0;
  std::function<void()> on_trace;  // runs inside each HXT_TRACE call

  // What the module did.
  std::vector<Message> messages;
  std::vector<RmCall> rm_calls;
  std::vector<RunCall> run_calls;
  std::vector<CatalogCall> catalog_calls;
  std::vector<CharmapCall> charmap_calls;
  std::vector<std::string> property_gets;  // 10-character names as passed
  std::vector<TraceEvent> events;
  std::vector<TraceCall> trace_calls;  // every trace-facility call, in order
  uint32_t notify_block[3] = {};
  std::string tracer_component;  // 16 bytes as passed
  int32_t tracer_get_flags = -1;
  std::vector<std::string> calls;  // service names (ALLOCSRV:n, RUNSRV:n) in call order

  // Services that resolve to nothing.
  std::vector<std::string> missing;
  // Every name the module asked the resolver for, in order.
  std::vector<std::string> lookups;

  void reset();
  std::vector<std::string> message_ids() const;
  std::vector<int32_t> rm_functions() const;
};

FakeHost &fake();

// Installs the fake host through svc99_set_resolver, with its recording emptied.
void install_fake_host();

}  // namespace svc99::test
