#include "host/services.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "host/bytes.h"
#include "host/serial.h"
#include "svc99/svc99.h"

namespace svc99::host {
namespace {

enum Service : int {
  s_vrnmsg,
  s_charmap,
  s_allocsrv,
  s_runsrv,
  s_dslocate,
  s_tracer_get,
  s_comp_property_get,
  s_tracer_level_get,
  s_tracer_notify,
  s_trace,
  s_display,
  s_stop_run,
  service_count
};

constexpr const char *service_names[service_count] = {"VRNMSG",
                                                      "CHARMAP",
                                                      "ALLOCSRV",
                                                      "RUNSRV",
                                                      "DSLOCATE",
                                                      "HXT_TRACER_GET",
                                                      "HXT_COMP_PROPERTY_GET",
                                                      "HXT_TRACER_LEVEL_GET",
                                                      "HXT_TRACER_NOTIFY",
                                                      "HXT_TRACE",
                                                      "HOST_DISPLAY",
                                                      "HOST_STOP_RUN"};

struct Entry {
  void *fn = nullptr;
  bool looked_up = false;
  bool reported = false;
};

struct Table {
  svc99_resolve_fn *resolve = nullptr;
  svc99_service_resolve_fn *resolve_service = nullptr;
  Entry entries[service_count];
};

Table table;

// Looks the service up once; quiet = a missing service is not reported (console fallbacks).
void *lookup(Service s, bool quiet = false) {
  Entry &e = table.entries[s];
  if (!e.looked_up) {
    e.looked_up = true;
    const char *name = service_names[s];
    if (table.resolve_service)
      e.fn = reinterpret_cast<void *>(table.resolve_service(name));
    else
      e.fn = table.resolve ? table.resolve(name) : dlsym(RTLD_DEFAULT, name);
  }
  if (!e.fn && !e.reported && !quiet) {
    e.reported = true;
    std::fprintf(stderr, "svc99: host service %s not found\n", service_names[s]);
  }
  return e.fn;
}

template <class Fn>
Fn *get(Service s, bool quiet = false) {
  return reinterpret_cast<Fn *>(lookup(s, quiet));
}

int32_t status_cell = 0;

// Set up once at load: the message control field and one CHARMAP control area per direction.
constexpr uint8_t message_control[3] = {0x00, 0x00, 0x20};
constexpr uint8_t control_to_ascii[8] = {0};
constexpr uint8_t control_to_ebcdic[8] = {1};
uint8_t length_cell[4];

}  // namespace

int32_t &general_status() { return status_cell; }

void message(const char id[7], const uint8_t *insert1, const uint8_t *insert2, const uint8_t *insert3) {
  auto *fn = get<decltype(VRNMSG)>(s_vrnmsg);
  status_cell = fn ? fn(id, message_control, insert1, insert2, insert3) : -1;
}

void charmap(Direction direction, uint8_t *data, uint32_t length) {
  auto *fn = get<decltype(CHARMAP)>(s_charmap);
  store_be32(length_cell, length);
  const uint8_t *control = direction == Direction::to_ascii ? control_to_ascii : control_to_ebcdic;
  status_cell = fn ? fn(control, length_cell, data) : -1;
}

int32_t allocsrv(int32_t function, void *record) {
  auto *fn = get<decltype(ALLOCSRV)>(s_allocsrv);
  return fn ? fn(function, record) : -1;
}

int32_t runsrv(int32_t function, void *record) {
  auto *fn = get<decltype(RUNSRV)>(s_runsrv);
  return fn ? fn(function, record) : -1;
}

int32_t dslocate(const char function[4], uint8_t area[8], uint8_t *catalog_record, char names[260], uint8_t status[4]) {
  auto *fn = get<decltype(DSLOCATE)>(s_dslocate);
  status_cell = fn ? fn(function, area, catalog_record, names, status) : -1;
  return status_cell;
}

int32_t tracer_get(int32_t flags, const char component[16], int32_t *handle) {
  auto *fn = get<decltype(HXT_TRACER_GET)>(s_tracer_get);
  return fn ? fn(flags, component, handle) : -1;
}

int32_t comp_property_get(int32_t flags, const int32_t *handle, const char property[10], int32_t zero, int32_t *value) {
  auto *fn = get<decltype(HXT_COMP_PROPERTY_GET)>(s_comp_property_get);
  return fn ? fn(flags, handle, property, zero, value) : -1;
}

int32_t tracer_level_get(int32_t flags, const int32_t *handle, int32_t *level) {
  auto *fn = get<decltype(HXT_TRACER_LEVEL_GET)>(s_tracer_level_get);
  return fn ? fn(flags, handle, level) : -1;
}

int32_t tracer_notify(int32_t flags, const uint32_t block[3]) {
  auto *fn = get<decltype(HXT_TRACER_NOTIFY)>(s_tracer_notify);
  return fn ? fn(flags, block) : -1;
}

int32_t trace(int32_t flags, const int32_t *handle, const uint32_t params[8]) {
  auto *fn = get<decltype(HXT_TRACE)>(s_trace);
  return fn ? fn(flags, handle, params) : -1;
}

void display(const char *text, int32_t length, bool end_line) {
  if (auto *fn = get<decltype(HOST_DISPLAY)>(s_display, true)) {
    fn(text, length, end_line ? 1 : 0);
    return;
  }
  std::fwrite(text, 1, static_cast<std::size_t>(length), stderr);
  if (end_line) std::fputc('\n', stderr);
}

void stop_run(int32_t status) {
  // A host that ends only a task from inside HOST_STOP_RUN (a longjmp, a thread exit) must
  // find the module free for the next request.
  if (serving_on_this_thread()) release();
  if (auto *fn = get<decltype(HOST_STOP_RUN)>(s_stop_run, true)) fn(status);
  std::fflush(stderr);
  std::exit(status);
}

}  // namespace svc99::host

namespace svc99::host {
namespace {

// Installs one of the two resolver forms (the other is cleared) and forgets every lookup.
// A host service may do this while its thread serves a request; other threads wait.
void install(svc99_resolve_fn *resolve, svc99_service_resolve_fn *resolve_service) {
  const bool nested = serving_on_this_thread();
  if (!nested) acquire();
  table.resolve = resolve;
  table.resolve_service = resolve_service;
  for (auto &e : table.entries) e = Entry{};
  if (!nested) release();
}

}  // namespace
}  // namespace svc99::host

extern "C" void svc99_set_resolver(svc99_resolve_fn *resolve) { svc99::host::install(resolve, nullptr); }

extern "C" void svc99_set_service_resolver(svc99_service_resolve_fn *resolve) {
  svc99::host::install(nullptr, resolve);
}

namespace svc99::host {
namespace {

// The resolver in force, read while no other thread can be installing one.
template <class Field>
Field installed(Field Table::*field) {
  const bool nested = serving_on_this_thread();
  if (!nested) acquire();
  const Field value = table.*field;
  if (!nested) release();
  return value;
}

}  // namespace
}  // namespace svc99::host

extern "C" svc99_resolve_fn *svc99_resolver(void) { return svc99::host::installed(&svc99::host::Table::resolve); }

extern "C" svc99_service_resolve_fn *svc99_service_resolver(void) {
  return svc99::host::installed(&svc99::host::Table::resolve_service);
}
