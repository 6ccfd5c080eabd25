#include "diag/trace.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "host/bytes.h"
#include "host/lowmem.h"
#include "host/services.h"
#include "svc99/host.h"

namespace svc99::trace {
namespace {

constexpr int32_t tracer_get_flags = 0x40000000;
constexpr int32_t property_get_flags = 1;
constexpr std::size_t property_width = 10;
constexpr std::size_t max_items = 5;
constexpr uint32_t item_binary = 0;
constexpr uint32_t item_text = 1;

// The component's properties in the order the set-up reads them, each with the switches it
// drives; the first blank entry ends every search. "ALL" drives both switches.
struct Property {
  char name[property_width];
  uint32_t switches;
};
constexpr Property properties[10] = {
    {{'A', 'L', 'L', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, switch_entry_exit | switch_serialization},
    {{'E', 'N', 'T', 'R', 'Y', ' ', ' ', ' ', ' ', ' '}, switch_entry_exit},
    {{'E', 'N', 'Q', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, switch_serialization},
    {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0},
    {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0},
    {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0},
    {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0},
    {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0},
    {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0},
    {{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, 0},
};

bool is_blank(const Property &p) {
  for (char c : p.name)
    if (c != ' ') return false;
  return true;
}

// Component name: the text, a NUL byte and three blanks.
constexpr char component_name[16] = {'K', 'Z', '.', 'M', 'V', 'S', '.', 'S', 'V', 'C', '9', '9', '\0', ' ', ' ', ' '};

// Trace block offsets.
constexpr std::size_t tb_plist_word = 0;
constexpr std::size_t tb_terminator48 = 4;
constexpr std::size_t tb_terminator48_again = 8;
constexpr std::size_t tb_terminator = 12;
constexpr std::size_t tb_terminator_native = 16;
constexpr std::size_t tb_return_code = 20;
constexpr std::size_t tb_charset_flag = 24;
constexpr std::size_t tb_option2 = 25;
constexpr std::size_t tb_option3 = 26;

constexpr uint8_t mainframe_end[4] = {0x80, 0x00, 0x00, 0x00};
constexpr uint8_t native_end[4] = {0x00, 0x00, 0x00, 0x80};

// TraceEventParams words (0-based).
constexpr std::size_t ep_word2 = 1;
constexpr std::size_t ep_event_id = 2;
constexpr std::size_t ep_word4 = 3;
constexpr std::size_t ep_item_count = 4;
constexpr std::size_t ep_lengths = 5;
constexpr std::size_t ep_types = 6;
constexpr std::size_t ep_addresses = 7;

// Everything whose address the facility receives in 4 bytes lives here, below 4 GiB.
struct TraceState {
  // The entry descriptor of the callback: the cell that TraceNotifyBlock word 3 addresses.
  svc99_callback_fn *callback_entry;
  bool first_call;
  int32_t handle;
  int32_t trace_level;
  uint32_t trace_flags;
  char component[16];
  uint32_t notify_block[3];
  uint32_t event_params[8];
  uint32_t item_lengths[max_items];
  uint32_t item_types[max_items];
  uint32_t item_addresses[max_items];
  uint8_t trace_block[SVC99_TRACE_BLOCK_SIZE];
  char serialization_text[SVC99_SERIALIZE_TEXT_SIZE];
};

// TraceEventParams words 6 to 8: the three item arrays.
void point_at_items(TraceState &s) {
  s.event_params[ep_lengths] = lowmem::addr32(s.item_lengths);
  s.event_params[ep_types] = lowmem::addr32(s.item_types);
  s.event_params[ep_addresses] = lowmem::addr32(s.item_addresses);
}

void load_state(TraceState &s) {
  std::memset(static_cast<void *>(&s), 0, sizeof s);
  s.callback_entry = svc99_trace_callback;
  s.first_call = true;
  std::memcpy(s.component, component_name, sizeof s.component);
  point_at_items(s);
}

TraceState &state() {
  static TraceState *s = [] {
    TraceState *p = lowmem::make<TraceState>();
    load_state(*p);
    return p;
  }();
  return *s;
}

// The callback may change the level and the switches at any time, from any thread; each is
// one word, read and written whole.
std::atomic_ref<int32_t> level_cell() { return std::atomic_ref<int32_t>(state().trace_level); }
std::atomic_ref<uint32_t> flags_cell() { return std::atomic_ref<uint32_t>(state().trace_flags); }

void apply(const Property &p, int32_t value) {
  if (value != 0)
    flags_cell().fetch_or(p.switches, std::memory_order_relaxed);
  else
    flags_cell().fetch_and(~p.switches, std::memory_order_relaxed);
}

bool enabled(uint32_t which) {
  return (flags_cell().load(std::memory_order_relaxed) & which) != 0 &&
         level_cell().load(std::memory_order_relaxed) == 0;
}

// The failed operation and its result on the console, then the end of the run.
[[noreturn]] void fail(const char *text, int32_t result) {
  char shown[10];
  shown[0] = result < 0 ? '-' : '+';
  uint32_t magnitude = result < 0 ? 0u - static_cast<uint32_t>(result) : static_cast<uint32_t>(result);
  for (std::size_t i = 9; i >= 1; --i) {
    shown[i] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  }
  host::display(text, static_cast<int32_t>(std::strlen(text)), false);
  host::display(shown, sizeof shown, false);
  host::display(")", 1, true);
  host::stop_run(result);
}

struct Item {
  uint32_t length;
  uint32_t type;
  const void *data;
};

// One call of HXT_TRACE; its result is not examined, and the general status cell comes out
// exactly as it went in.
void write_event(int32_t event_id, std::initializer_list<Item> items) {
  TraceState &s = state();
  const int32_t saved = host::general_status();
  s.event_params[ep_word2] = 0;
  s.event_params[ep_event_id] = static_cast<uint32_t>(event_id);
  s.event_params[ep_word4] = 0;
  s.event_params[ep_item_count] = static_cast<uint32_t>(items.size());
  std::size_t i = 0;
  for (const Item &item : items) {
    s.item_lengths[i] = item.length;
    s.item_types[i] = item.type;
    s.item_addresses[i] = lowmem::addr32(item.data);
    ++i;
  }
  host::trace(0, &s.handle, s.event_params);
  host::general_status() = saved;
}

void request_event(int32_t event_id, const Request &r) {
  const TraceState &s = state();
  write_event(event_id, {{r.block[SVC99_RB_S99RBLN], item_binary, r.block},
                         {SVC99_TRACE_BLOCK_SIZE, item_binary, s.trace_block}});
}

// Blank-padded comparison of a property entry with a name of n bytes.
bool same_name(const Property &p, const uint8_t *name, uint32_t n) {
  const uint32_t width = n > property_width ? n : static_cast<uint32_t>(property_width);
  for (uint32_t i = 0; i < width; ++i) {
    const char a = i < property_width ? p.name[i] : ' ';
    const char b = i < n ? static_cast<char>(name[i]) : ' ';
    if (a != b) return false;
  }
  return true;
}

}  // namespace

void setup_if_first() {
  TraceState &s = state();
  if (!s.first_call) return;
  s.first_call = false;

  int32_t rc = host::tracer_get(tracer_get_flags, s.component, &s.handle);
  if (rc != 0) fail("HXT_TRACER_GET (rc = ", rc);

  for (const Property &p : properties) {
    if (is_blank(p)) break;
    int32_t value = 0;
    if (host::comp_property_get(property_get_flags, &s.handle, p.name, 0, &value) == 0) apply(p, value);
  }

  rc = host::tracer_level_get(0, &s.handle, &s.trace_level);
  if (rc != 0) fail("HXU_TRACER_LEVEL_GET (rc = ", rc);

  s.notify_block[0] = 0;
  s.notify_block[1] = static_cast<uint32_t>(s.handle);
  s.notify_block[2] = lowmem::addr32(&s.callback_entry);
  rc = host::tracer_notify(0, s.notify_block);
  if (rc != 0) fail("HXT_TRACER_NOTIFY (rc = ", rc);

  std::memset(s.event_params, 0, sizeof s.event_params);
  point_at_items(s);
}

void entry_event(const Request &r) {
  uint8_t *tb = state().trace_block;
  store_le32(tb + tb_plist_word, r.plist_word_addr);
  if (r.block[SVC99_RB_S99RBLN] == 48) {
    std::memcpy(tb + tb_terminator48, r.block + SVC99_RB_TERMINATOR, 4);
    std::memcpy(tb + tb_terminator48_again, r.block + SVC99_RB_TERMINATOR, 4);
  } else if (r.block[SVC99_RB_S99RBLN] == 32) {
    std::memcpy(tb + tb_terminator, r.block + SVC99_RB_TERMINATOR, 4);
    std::memcpy(tb + tb_terminator_native, r.block + SVC99_RB_TERMINATOR, 4);
  } else {
    std::memcpy(tb + tb_terminator, mainframe_end, 4);
    std::memcpy(tb + tb_terminator_native, r.mode == SVC99_MODE_NATIVE ? native_end : mainframe_end, 4);
  }
  tb[tb_charset_flag] = r.charset_flag;
  tb[tb_option2] = r.option2;
  tb[tb_option3] = r.option3;

  if (enabled(switch_entry_exit)) request_event(SVC99_TRACE_EVENT_ENTRY, r);
}

void exit_event(const Request &r) {
  if (!enabled(switch_entry_exit)) return;
  store_be32(state().trace_block + tb_return_code, r.return_code);
  request_event(SVC99_TRACE_EVENT_EXIT, r);
}

void serialization_event(int32_t event_id, const char text[SVC99_SERIALIZE_TEXT_SIZE]) {
  if (!enabled(switch_serialization)) return;
  TraceState &s = state();
  std::memcpy(s.serialization_text, text, sizeof s.serialization_text);
  write_event(event_id, {{SVC99_SERIALIZE_TEXT_SIZE, item_text, s.serialization_text}});
}

int32_t level() { return level_cell().load(std::memory_order_relaxed); }
uint32_t flags() { return flags_cell().load(std::memory_order_relaxed); }
const uint8_t *trace_block() { return state().trace_block; }

void reset_for_tests() { load_state(state()); }

}  // namespace svc99::trace

// The trace facility's change notification: a new level (reason 1) or a property's new value
// (reason 0). Any other reason changes nothing. The result is the general status cell.
extern "C" SVC99_API int32_t svc99_trace_callback(const void *, const int32_t *reason, const uint8_t *record) {
  using namespace svc99;
  using namespace svc99::trace;
  if (reason == nullptr || record == nullptr) return host::general_status();
  if (*reason == SVC99_TRACE_REASON_LEVEL) {
    level_cell().store(static_cast<int32_t>(load_le32(record)), std::memory_order_relaxed);
  } else if (*reason == SVC99_TRACE_REASON_PROPERTY) {
    const uint32_t length = load_le32(record + 8);
    const auto value = static_cast<int32_t>(load_le32(record + 16));
    const uint8_t *name = lowmem::from32(load_le32(record + 20));
    if (name != nullptr || length == 0) {
      for (const Property &p : properties) {
        if (is_blank(p)) break;
        if (same_name(p, name, length)) {
          apply(p, value);
          break;
        }
      }
    }
  }
  return host::general_status();
}

// The name under which the trace facility finds the callback: not a C identifier, so it is
// an assembler alias of the same code.
asm(".globl \"svc99-hxt-trace-notif-call-back\"\n"
    ".type \"svc99-hxt-trace-notif-call-back\", @function\n"
    ".set \"svc99-hxt-trace-notif-call-back\", svc99_trace_callback\n");
