#include "support/fake_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/bytes.h"
#include "svc99/svc99.h"

namespace svc99::test {
namespace {

Bytes copy(const void *p, std::size_t n) {
  auto *b = static_cast<const uint8_t *>(p);
  return Bytes(b, b + n);
}

std::string trimmed(const char *p, std::size_t n) {
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

extern "C" int32_t fake_vrnmsg(const char id[7], const uint8_t control[3], const uint8_t *i1, const uint8_t *i2,
                               const uint8_t *i3) {
  Message m;
  m.id.assign(id, 7);
  m.control = copy(control, 3);
  for (const uint8_t *in : {i1, i2, i3}) {
    if (!in) break;
    const uint16_t n = load_be16(in);
    m.raw.push_back(copy(in, 2u + n));
    m.inserts.emplace_back(reinterpret_cast<const char *>(in + 2), n);
  }
  fake().messages.push_back(std::move(m));
  fake().calls.push_back("VRNMSG");
  return fake().vrnmsg_result;
}

extern "C" int32_t fake_charmap(const uint8_t control[8], const uint8_t length[4], uint8_t *data) {
  CharmapCall c;
  c.direction = control[0];
  c.control = copy(control, 8);
  c.length = load_be32(length);
  c.before = copy(data, c.length);
  for (uint32_t i = 0; i < c.length; ++i) {
    if (c.direction == 0) {
      std::string a = to_ascii(data + i, 1);
      data[i] = static_cast<uint8_t>(a[0]);
    } else {
      data[i] = ebcdic_of(static_cast<char>(data[i]));
    }
  }
  c.after = copy(data, c.length);
  fake().charmap_calls.push_back(std::move(c));
  fake().calls.push_back("CHARMAP");
  return fake().charmap_result;
}

extern "C" int32_t fake_allocsrv(int32_t function, void *record) {
  RmCall c;
  c.function = function;
  if (function == SVC99_RM_JOBSTEP_INFO) {
    c.record = copy(record, SVC99_JOBSTEP_INFO_SIZE);
  } else {
    c.record = copy(record, SVC99_RESOURCE_REQUEST_SIZE);
    const uint32_t ext = load_le32(static_cast<const uint8_t *>(record) + 36);
    if (ext) c.ext = copy(from32(ext), SVC99_RESOURCE_REQUEST_EXT_SIZE);
  }
  fake().rm_calls.push_back(std::move(c));
  fake().calls.push_back("ALLOCSRV:" + std::to_string(function));
  if (fake().allocsrv) return fake().allocsrv(function, record);
  return function == SVC99_RM_DD_OF_DSN ? 1 : 0;
}

extern "C" int32_t fake_runsrv(int32_t function, void *record) {
  fake().run_calls.push_back({function, copy(record, SVC99_RESOURCE_REQUEST_SIZE)});
  fake().calls.push_back("RUNSRV:" + std::to_string(function));
  return fake().runsrv ? fake().runsrv(function, record) : 0;
}

extern "C" int32_t fake_dslocate(const char function[4], uint8_t area[8], uint8_t *record, char names[260],
                                 uint8_t status[4]) {
  fake().catalog_calls.push_back(
      {std::string(function, 4), copy(area, 8), copy(record, SVC99_CATALOG_RECORD_SIZE), std::string(names, 260)});
  fake().calls.push_back("DSLOCATE");
  if (fake().dslocate_areas) fake().dslocate_areas(area, names);
  store_be32(status, fake().dslocate ? fake().dslocate(record) : SVC99_CATALOG_NOT_FOUND);
  return 0;
}

extern "C" int32_t fake_tracer_get(int32_t flags, const char component[16], int32_t *handle) {
  fake().tracer_get_flags = flags;
  fake().tracer_component.assign(component, 16);
  fake().calls.push_back("HXT_TRACER_GET");
  *handle = fake().tracer_handle;
  fake().trace_calls.push_back({"HXT_TRACER_GET", flags, handle, *handle, -1});
  return fake().tracer_get_result;
}

extern "C" int32_t fake_property_get(int32_t flags, const int32_t *handle, const char property[10], int32_t zero,
                                     int32_t *value) {
  fake().property_gets.emplace_back(property, 10);
  fake().trace_calls.push_back({"HXT_COMP_PROPERTY_GET", flags, handle, *handle, zero});
  fake().calls.push_back("HXT_COMP_PROPERTY_GET");
  auto it = fake().properties.find(trimmed(property, 10));
  if (it == fake().properties.end()) return 8;
  *value = it->second;
  return 0;
}

extern "C" int32_t fake_level_get(int32_t flags, const int32_t *handle, int32_t *level) {
  fake().trace_calls.push_back({"HXT_TRACER_LEVEL_GET", flags, handle, *handle, -1});
  fake().calls.push_back("HXT_TRACER_LEVEL_GET");
  *level = fake().level;
  return fake().level_get_result;
}

extern "C" int32_t fake_notify(int32_t flags, const uint32_t block[3]) {
  fake().trace_calls.push_back({"HXT_TRACER_NOTIFY", flags, nullptr, 0, -1});
  std::memcpy(fake().notify_block, block, sizeof fake().notify_block);
  fake().calls.push_back("HXT_TRACER_NOTIFY");
  return fake().notify_result;
}

extern "C" int32_t fake_trace(int32_t flags, const int32_t *handle, const uint32_t params[8]) {
  fake().trace_calls.push_back({"HXT_TRACE", flags, handle, *handle, -1});
  TraceEvent e;
  e.flags = flags;
  e.handle = *handle;
  std::memcpy(e.params, params, sizeof e.params);
  e.event_id = static_cast<int32_t>(params[2]);
  const uint8_t *lengths = from32(params[5]), *types = from32(params[6]), *addrs = from32(params[7]);
  for (uint32_t i = 0; i < params[4] && i < 5; ++i) {
    const uint32_t len = load_le32(lengths + 4 * i);
    e.types.push_back(static_cast<int32_t>(load_le32(types + 4 * i)));
    e.items.push_back(copy(from32(load_le32(addrs + 4 * i)), len));
  }
  fake().events.push_back(std::move(e));
  fake().calls.push_back("HXT_TRACE");
  if (fake().on_trace) fake().on_trace();
  return 0;
}

extern "C" int32_t fake_display(const char *text, int32_t length, int32_t end_line) {
  std::fwrite(text, 1, static_cast<std::size_t>(length), stderr);
  if (end_line) std::fputc('\n', stderr);
  return 0;
}

extern "C" void fake_stop_run(int32_t status) {
  std::fflush(stderr);
  std::_Exit(status);
}

void *fake_resolve(const char *name) {
  const std::string n = name;
  fake().lookups.push_back(n);
  const auto &missing = fake().missing;
  if (std::find(missing.begin(), missing.end(), n) != missing.end()) return nullptr;
  static const std::map<std::string, void *> services = {
      {"VRNMSG", reinterpret_cast<void *>(fake_vrnmsg)},
      {"CHARMAP", reinterpret_cast<void *>(fake_charmap)},
      {"ALLOCSRV", reinterpret_cast<void *>(fake_allocsrv)},
      {"RUNSRV", reinterpret_cast<void *>(fake_runsrv)},
      {"DSLOCATE", reinterpret_cast<void *>(fake_dslocate)},
      {"HXT_TRACER_GET", reinterpret_cast<void *>(fake_tracer_get)},
      {"HXT_COMP_PROPERTY_GET", reinterpret_cast<void *>(fake_property_get)},
      {"HXT_TRACER_LEVEL_GET", reinterpret_cast<void *>(fake_level_get)},
      {"HXT_TRACER_NOTIFY", reinterpret_cast<void *>(fake_notify)},
      {"HXT_TRACE", reinterpret_cast<void *>(fake_trace)},
      {"HOST_DISPLAY", reinterpret_cast<void *>(fake_display)},
      {"HOST_STOP_RUN", reinterpret_cast<void *>(fake_stop_run)},
  };
  auto it = services.find(n);
  return it == services.end() ? nullptr : it->second;
}

}  // namespace

FakeHost &fake() {
  static FakeHost host;
  return host;
}

void FakeHost::reset() { *this = FakeHost{}; }

std::vector<std::string> FakeHost::message_ids() const {
  std::vector<std::string> ids;
  for (const Message &m : messages) ids.push_back(m.id);
  return ids;
}

std::vector<int32_t> FakeHost::rm_functions() const {
  std::vector<int32_t> fns;
  for (const RmCall &c : rm_calls) fns.push_back(c.function);
  return fns;
}

void install_fake_host() {
  fake().reset();
  translated_cells().clear();
  svc99_set_resolver(fake_resolve);
}

}  // namespace svc99::test
