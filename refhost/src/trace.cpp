// The trace facility: component properties and level from the settings, one line per event
// in the trace file, and the component's callback called when a setting changes.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "internal.h"
#include "svc99/host.h"
#include "svc99/svc99.h"

namespace svc99::refhost {
namespace {

constexpr int32_t handle_value = 1;
constexpr int32_t rc_no_such_property = 4;
constexpr int32_t rc_bad_handle = 8;
constexpr uint32_t max_item_bytes = 65536;

struct Facility {
  std::mutex lock;
  std::map<std::string, int32_t> properties;  // upper-case names
  int32_t level = 0;
  int fd = -1;
  // What the module registered: it sets its tracing up once per load, so both outlive a
  // reinstallation of the host.
  std::string component;             // as the module asked for it, up to its NUL
  uint32_t callback_descriptor = 0;  // the entry descriptor's address
};

Facility &facility() {
  static Facility f;
  return f;
}

std::string upper_trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\0')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\0')) --e;
  std::string out(s.substr(b, e - b));
  for (char &c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return out;
}

// "ENTRY=1,ENQ=1" (blanks and semicolons also separate; a name alone means 1).
bool parse_properties(const std::string &text, std::map<std::string, int32_t> *out, std::string *error) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find_first_of(",; ", i);
    if (j == std::string::npos) j = text.size();
    std::string item = text.substr(i, j - i);
    i = j + 1;
    if (item.empty()) continue;
    std::size_t eq = item.find('=');
    std::string name = upper_trimmed(item.substr(0, eq));
    long value = 1;
    if (eq != std::string::npos) {
      std::string v = item.substr(eq + 1);
      char *end = nullptr;
      value = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0') {
        *error = "trace property " + item + " has no numeric value (SVC99_TRACE_PROPS)";
        return false;
      }
    }
    if (name != "ALL" && name != "ENTRY" && name != "ENQ") {
      *error = "trace property " + item + " is not one of ALL, ENTRY, ENQ (SVC99_TRACE_PROPS)";
      return false;
    }
    (*out)[name] = static_cast<int32_t>(value);
  }
  return true;
}

const char hex_digits[] = "0123456789ABCDEF";

void append_hex(std::string &line, const uint8_t *p, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    line += hex_digits[p[i] >> 4];
    line += hex_digits[p[i] & 15];
  }
}

const uint8_t *low_pointer(uint32_t a) { return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(a)); }

// Calls the component's callback through its entry descriptor, outside the facility's lock.
void notify(int32_t reason, const uint8_t *record) {
  uint32_t descriptor;
  {
    Facility &f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    descriptor = f.callback_descriptor;
  }
  if (!descriptor) return;
  svc99_callback_fn *fn;
  std::memcpy(&fn, low_pointer(descriptor), sizeof fn);
  if (fn) fn(nullptr, &reason, record);
}

}  // namespace

void set_trace_property(const std::string &name, int value) {
  std::string key = upper_trimmed(name);
  if (key.empty() || key.size() > 10) return;
  {
    Facility &f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    f.properties[key] = value;
  }
  // Notification record: word 8 the name's length, word 16 the value, word 20 the name's
  // native 32-bit address; the name itself lies in low memory after the record.
  uint8_t *area = detail::lowarea_notify_area();
  if (!area) return;
  std::memset(area, 0, 64);
  std::memcpy(area + 32, key.data(), key.size());
  uint32_t length = static_cast<uint32_t>(key.size());
  int32_t v = value;
  uint32_t name_addr = detail::addr32(area + 32);
  std::memcpy(area + 8, &length, 4);
  std::memcpy(area + 16, &v, 4);
  std::memcpy(area + 20, &name_addr, 4);
  notify(SVC99_TRACE_REASON_PROPERTY, area);
}

void set_trace_level(int level) {
  {
    Facility &f = facility();
    std::lock_guard<std::mutex> guard(f.lock);
    f.level = level;
  }
  uint8_t record[24] = {};  // the first word is read; the rest as a property change lays it out
  int32_t v = level;
  std::memcpy(record, &v, 4);
  notify(SVC99_TRACE_REASON_LEVEL, record);
}

namespace detail {

bool trace_start(const Config &config, std::string *error) {
  Facility &f = facility();
  std::lock_guard<std::mutex> guard(f.lock);
  f.properties.clear();
  f.level = config.trace_level;
  if (!parse_properties(config.trace_properties, &f.properties, error)) return false;
  if (!config.trace_file.empty()) {
    f.fd = ::open(config.trace_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (f.fd < 0) {
      *error = "cannot open the trace file " + config.trace_file + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void trace_stop() {
  Facility &f = facility();
  std::lock_guard<std::mutex> guard(f.lock);
  if (f.fd >= 0) ::close(f.fd);
  f.fd = -1;
}

int32_t tracer_get(int32_t, const char component[16], int32_t *handle) {
  if (!component || !handle) return rc_bad_handle;
  Facility &f = facility();
  std::lock_guard<std::mutex> guard(f.lock);
  f.component.assign(component, strnlen(component, 16));
  *handle = handle_value;
  return 0;
}

int32_t comp_property_get(int32_t, const int32_t *handle, const char property[10], int32_t, int32_t *value) {
  if (!handle || *handle != handle_value || !property || !value) return rc_bad_handle;
  Facility &f = facility();
  std::lock_guard<std::mutex> guard(f.lock);
  auto it = f.properties.find(upper_trimmed(std::string_view(property, 10)));
  if (it == f.properties.end()) return rc_no_such_property;
  *value = it->second;
  return 0;
}

int32_t tracer_level_get(int32_t, const int32_t *handle, int32_t *level) {
  if (!handle || *handle != handle_value || !level) return rc_bad_handle;
  Facility &f = facility();
  std::lock_guard<std::mutex> guard(f.lock);
  *level = f.level;
  return 0;
}

int32_t tracer_notify(int32_t, const uint32_t block[3]) {
  if (!block || static_cast<int32_t>(block[1]) != handle_value || block[2] == 0) return rc_bad_handle;
  Facility &f = facility();
  std::lock_guard<std::mutex> guard(f.lock);
  f.callback_descriptor = block[2];
  return 0;
}

// One line per event: the process, the event id, then each item's type, length and bytes.
int32_t trace(int32_t, const int32_t *handle, const uint32_t params[8]) {
  if (!handle || *handle != handle_value || !params) return rc_bad_handle;
  Facility &f = facility();
  std::lock_guard<std::mutex> guard(f.lock);
  if (f.fd < 0) return 0;
  uint32_t items = params[4] > 5 ? 5 : params[4];
  std::string line = std::to_string(::getpid()) + " " + f.component + " event " + std::to_string(params[2]) +
                     " items " + std::to_string(items);
  uint32_t lengths[5] = {}, types[5] = {}, addrs[5] = {};
  if (items) {
    if (!params[5] || !params[6] || !params[7]) return rc_bad_handle;
    std::memcpy(lengths, low_pointer(params[5]), 4 * items);
    std::memcpy(types, low_pointer(params[6]), 4 * items);
    std::memcpy(addrs, low_pointer(params[7]), 4 * items);
  }
  for (uint32_t i = 0; i < items; ++i) {
    uint32_t n = lengths[i] > max_item_bytes ? max_item_bytes : lengths[i];
    line += " | type " + std::to_string(types[i]) + " length " + std::to_string(lengths[i]) + " ";
    if (addrs[i] && n) append_hex(line, low_pointer(addrs[i]), n);
  }
  line += '\n';
  // One write per line, so that lines of several processes never interleave.
  ssize_t w = ::write(f.fd, line.data(), line.size());
  return w == static_cast<ssize_t>(line.size()) ? 0 : 12;
}

}  // namespace detail
}  // namespace svc99::refhost
