/*
 * Builds the requests that the benchmarks time, supplies host services that do almost nothing, and
 * measures the least memory work each request could cost. A request is assembled as a list of
 * units, laid out by the builder and wrapped in a Workload, which keeps copies of the units that a
 * run overwrites. The quiet host has to be installed first; then first_run() is called once, and
 * restore() comes before each later run. For EBCDIC, first_run() also records where text lies in
 * the validated text part, and limit() relies on that. The current conversion, the capture pointer
 * and limit()'s buffers are shared by all workloads, so runs must not overlap on several threads.
 */
#include "workload.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "execute/records.h"
#include "host/bytes.h"
#include "svc99/host.h"
#include "svc99/svc99.h"

namespace svc99::bench {
namespace {

using test::Bytes;

// ---- The quiet host -------------------------------------------------------------------

struct CodeTables {
  uint8_t to_ascii[256];
  uint8_t to_ebcdic[256];
};

// Derives both directions from the one function test::ebcdic_of(), so the two tables cannot drift
// apart. If two characters gave the same EBCDIC code, the higher one would win in to_ascii; a code
// that no character gives stays 0.
const CodeTables &code_tables() {
  static const CodeTables t = [] {
    CodeTables c{};
    for (int a = 0; a < 256; ++a) {
      const uint8_t e = test::ebcdic_of(static_cast<char>(a));
      c.to_ebcdic[a] = e;
      c.to_ascii[e] = static_cast<uint8_t>(a);
    }
    return c;
  }();
  return t;
}

extern "C" int32_t quiet_vrnmsg(const char *, const uint8_t *, const uint8_t *, const uint8_t *, const uint8_t *) {
  return 0;
}

// The first control byte picks the direction: 0 converts to ASCII, anything else to EBCDIC. The
// length arrives as four big-endian bytes, and the data is converted in place.
extern "C" int32_t table_charmap(const uint8_t control[8], const uint8_t length[4], uint8_t *data) {
  if (control[0] == 0)
    table_to_ascii(data, load_be32(length));
  else
    table_to_ebcdic(data, load_be32(length));
  return 0;
}

// Both the CHARMAP service and convert() call through this pointer, so a conversion timed by
// itself is the same function that a request uses.
CharmapFn *conversion = table_charmap;
// Where the next conversion of a whole text part to ASCII is copied before it is converted.
std::vector<uint8_t> *capture = nullptr;

extern "C" int32_t quiet_charmap(const uint8_t control[8], const uint8_t length[4], uint8_t *data) {
  // Conversion happens in place, so the EBCDIC bytes have to be copied before it. The length test
  // skips conversions of other sizes, and clearing the pointer makes the capture happen once per
  // first_run().
  if (capture && control[0] == 0 && load_be32(length) == validated_text_size) {
    capture->assign(data, data + validated_text_size);
    capture = nullptr;
  }
  return conversion(control, length, data);
}

// Calls the conversion directly instead of going through quiet_charmap(), so it can never set off
// a pending capture.
void convert(uint8_t direction, uint8_t *data, std::size_t n) {
  const uint8_t control[8] = {direction};
  uint8_t length[4];
  store_be32(length, static_cast<uint32_t>(n));
  conversion(control, length, data);
}

extern "C" int32_t quiet_allocsrv(int32_t function, void *record) {
  // Only the century is filled in; the other fields of the record keep what the caller put there.
  if (function == SVC99_RM_JOBSTEP_INFO) std::memcpy(static_cast<JobStepInfo *>(record)->century, "20", 2);
  return 0;
}

extern "C" int32_t quiet_runsrv(int32_t, void *) { return 0; }

extern "C" int32_t quiet_dslocate(const char *, uint8_t *, uint8_t *, char *, uint8_t status[4]) {
  store_be32(status, SVC99_CATALOG_FOUND);
  return 0;
}

extern "C" int32_t quiet_tracer_get(int32_t, const char *, int32_t *handle) {
  *handle = 1;
  return 0;
}

extern "C" int32_t quiet_property_get(int32_t, const int32_t *, const char *, int32_t, int32_t *value) {
  *value = 0;
  return 0;
}

extern "C" int32_t quiet_level_get(int32_t, const int32_t *, int32_t *level) {
  *level = 0;
  return 0;
}

extern "C" int32_t quiet_notify(int32_t, const uint32_t *) { return 0; }
extern "C" int32_t quiet_trace(int32_t, const int32_t *, const uint32_t *) { return 0; }

// A name that is not in the table resolves to null, so a service the module newly asks for needs
// an entry here.
void *quiet_resolve(const char *name) {
  struct Service {
    const char *name;
    void *fn;
  };
  static const Service services[] = {
      {"VRNMSG", reinterpret_cast<void *>(quiet_vrnmsg)},
      {"CHARMAP", reinterpret_cast<void *>(quiet_charmap)},
      {"ALLOCSRV", reinterpret_cast<void *>(quiet_allocsrv)},
      {"RUNSRV", reinterpret_cast<void *>(quiet_runsrv)},
      {"DSLOCATE", reinterpret_cast<void *>(quiet_dslocate)},
      {"HXT_TRACER_GET", reinterpret_cast<void *>(quiet_tracer_get)},
      {"HXT_COMP_PROPERTY_GET", reinterpret_cast<void *>(quiet_property_get)},
      {"HXT_TRACER_LEVEL_GET", reinterpret_cast<void *>(quiet_level_get)},
      {"HXT_TRACER_NOTIFY", reinterpret_cast<void *>(quiet_notify)},
      {"HXT_TRACE", reinterpret_cast<void *>(quiet_trace)},
  };
  for (const Service &s : services)
    if (std::strcmp(s.name, name) == 0) return s.fn;
  return nullptr;
}

// ---- Request contents -----------------------------------------------------------------

// One text unit as the builder lays it out: key, count, then each parameter.
struct Unit {
  uint16_t key;
  uint16_t count;
  std::vector<Bytes> params;
  bool returned = false;

  std::size_t size() const {
    std::size_t n = 4;
    for (const Bytes &p : params) n += 2 + p.size();
    return n;
  }
};

Unit text(const test::RequestBuilder &b, uint16_t key, std::string_view value) { return {key, 1, {b.text(value)}}; }
Unit number(uint16_t key, Bytes value) { return {key, 1, {std::move(value)}}; }
// The parameter is filled with blanks for its whole length, so its length field offers `room`
// bytes for the answer. The flag makes build() list the unit among those to be restored.
Unit answer(const test::RequestBuilder &b, uint16_t key, uint16_t room) {
  return {key, 1, {b.text(std::string(room, ' '))}, true};
}

// DALDDNAM, DALDSNAM, DALSTATS, DALNDISP, DALCDISP, DALUNIT, DALVLSER; DALRTDSN, DALRTORG,
// DALRTVOL.
std::vector<Unit> typical_units(const test::RequestBuilder &b) {
  return {
      text(b, 0x0001, "INPUT1"), text(b, 0x0002, "PROD.PAYROLL.MASTER"),
      number(0x0004, {0x08}),    number(0x0005, {0x08}),
      number(0x0006, {0x08}),    text(b, 0x0015, "SYSDA"),
      text(b, 0x0010, "VOL001"), answer(b, 0x0056, 44),
      answer(b, 0x0057, 2),      answer(b, 0x005D, 6),
  };
}

// Positions in `returned` count from 1, as Workload looks units up. All units must be in the
// builder before the Workload is made, because its constructor completes the block.
Workload build(test::RequestBuilder &b, const std::vector<Unit> &units) {
  std::vector<std::size_t> returned;
  for (std::size_t i = 0; i < units.size(); ++i) {
    b.unit_with_count(units[i].key, units[i].count, units[i].params);
    if (units[i].returned) returned.push_back(i + 1);
  }
  return Workload(b, std::move(returned));
}

}  // namespace

void table_to_ascii(uint8_t *data, std::size_t n) {
  const uint8_t *t = code_tables().to_ascii;
  for (std::size_t i = 0; i < n; ++i) data[i] = t[data[i]];
}

void table_to_ebcdic(uint8_t *data, std::size_t n) {
  const uint8_t *t = code_tables().to_ebcdic;
  for (std::size_t i = 0; i < n; ++i) data[i] = t[data[i]];
}

// Passing null selects the table loop. The tables are built here so that their construction does
// not fall into the first timed conversion.
void install_quiet_host(CharmapFn *charmap) {
  (void)code_tables();
  conversion = charmap ? charmap : table_charmap;
  svc99_set_resolver(quiet_resolve);
}

void convert_to_ascii(uint8_t *data, std::size_t n) { convert(0, data, n); }
void convert_to_ebcdic(uint8_t *data, std::size_t n) { convert(1, data, n); }

// Unit pointers refer to the laid-out request itself, not to copies, so the arena behind it must
// outlive the Workload. A request without units leaves all the lists empty.
Workload::Workload(test::RequestBuilder &builder, std::vector<std::size_t> return_entries) : built_(builder.build()) {
  for (std::size_t k = 1; k <= built_.units.size(); ++k) {
    const uint8_t *u = built_.unit(k);
    units_.push_back(u);
  }
  // Each unit ends where the next one starts (the builder lays them out in order, 2-aligned);
  // the last one's size comes from its own fields.
  for (std::size_t i = 0; i < units_.size(); ++i) {
    std::size_t n;
    if (i + 1 < units_.size()) {
      // The difference includes any padding: a unit with a single one-byte value takes 4 + 2 + 1 =
      // 7 bytes, but the next starts at 8, so 8 is recorded.
      n = static_cast<std::size_t>(units_[i + 1] - units_[i]);
    } else {
      const uint8_t *p = units_[i] + 4;
      // Steps over each parameter's two-byte length and its bytes. A final unit with one 6-byte
      // value gives 4 + 2 + 6 = 12, and a count of 0 leaves just the 4 bytes of key and count.
      for (uint16_t c = load_be16(units_[i] + 2); c > 0; --c) p += 2 + load_be16(p);
      n = static_cast<std::size_t>(p - units_[i]);
    }
    sizes_.push_back(n);
    unit_bytes_ += n;
  }
  for (std::size_t k : return_entries) {
    uint8_t *u = built_.unit(k);
    // Copied before any run, while the length fields still state the room offered and not the
    // length of an answer.
    saved_.push_back({u, std::vector<uint8_t>(u, u + sizes_[k - 1])});
  }
}

test::Outcome Workload::run() { return built_.run(); }

// For EBCDIC, captures the text part during the run and splits it into stretches of non-blank
// bytes, stored as offset and length. Bytes 40 C1 C2 40 give the single pair (1, 2). limit()
// copies exactly these stretches, so it must come after this call.
test::Outcome Workload::first_run() {
  restore();
  if (!ebcdic()) return run();
  capture = &text_part_;
  const test::Outcome outcome = run();
  // If the run made no conversion of that size, the pointer is still set; left so, a later
  // request's conversion would write into this object's text part.
  capture = nullptr;
  texts_.clear();
  for (std::size_t i = 0; i < text_part_.size();) {
    if (text_part_[i] == 0x40) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text_part_.size() && text_part_[end] != 0x40) ++end;
    texts_.emplace_back(i, end - i);
    i = end;
  }
  return outcome;
}

// Without this, a second run would find the answer's length where the room should be.
void Workload::restore() {
  for (const Saved &s : saved_) std::memcpy(s.at, s.bytes.data(), s.bytes.size());
}

// Clears the records, blanks the text part and copies every unit once. The buffers are static, so
// their allocation is not paid in each call; scratch grows only for a request larger than 1 MiB.
void Workload::limit() {
  alignas(64) static uint8_t validated[sizeof(ValidatedRequest)];
  alignas(64) static uint8_t host_records[SVC99_RESOURCE_REQUEST_SIZE + SVC99_RESOURCE_REQUEST_EXT_SIZE];
  static std::vector<uint8_t> scratch(1u << 20);
  if (scratch.size() < unit_bytes_) scratch.resize(unit_bytes_);

  std::memset(validated, 0, validated_text_offset);
  std::memset(validated + validated_text_offset, ebcdic() ? 0x40 : 0x20, validated_text_size);
  std::memset(host_records, 0, sizeof host_records);
  uint8_t *to = scratch.data();
  for (std::size_t i = 0; i < units_.size(); ++i) {
    std::memcpy(to, units_[i], sizes_[i]);
    to += sizes_[i];
  }
  if (ebcdic()) {
    uint8_t *text = validated + validated_text_offset;
    // Copies only the stretches that hold text, then converts the whole part, blanks included, as
    // the captured call does.
    for (const auto &[at, n] : texts_) std::memcpy(text + at, text_part_.data() + at, n);
    convert_to_ascii(text, validated_text_size);
  }
  // Nothing reads these buffers afterwards, so without this barrier the compiler could drop the
  // writes being measured.
  asm volatile("" : : "r"(validated), "r"(host_records), "r"(scratch.data()) : "memory");
}

// For EBCDIC the text part counts a second time, because limit() passes over it again to convert
// it.
std::size_t limit_record_bytes(bool ebcdic) {
  return sizeof(ValidatedRequest) + SVC99_RESOURCE_REQUEST_SIZE + SVC99_RESOURCE_REQUEST_EXT_SIZE +
         (ebcdic ? validated_text_size : 0);
}

const char *kind_name(Kind kind) {
  switch (kind) {
    case Kind::typical_ascii: return "typical_ascii";
    case Kind::typical_ebcdic: return "typical_ebcdic";
    case Kind::rejected: return "rejected_10_faults";
    case Kind::info_retrieval: return "info_retrieval_10_keys";
    case Kind::unallocation: return "unallocation";
    case Kind::many_volumes: return "dalvlser_255_volumes";
    case Kind::many_ssparms: return "dalssprm_254x67";
  }
  return "?";
}

Workload make(test::LowArena &arena, Kind kind) {
  const bool ebcdic = kind == Kind::typical_ebcdic;
  const uint8_t verb = kind == Kind::info_retrieval ? SVC99_VERB_INFO_RETRIEVAL
                       : kind == Kind::unallocation ? SVC99_VERB_UNALLOCATE
                                                    : SVC99_VERB_ALLOCATE;
  test::RequestBuilder b(arena, verb);
  // Set before any unit is made, since the units take their text from this builder.
  b.ebcdic(ebcdic);
  std::vector<Unit> units;
  switch (kind) {
    case Kind::typical_ascii:
    case Kind::typical_ebcdic: units = typical_units(b); break;
    case Kind::rejected:
      // Bad values, bad counts, bad lengths and unknown keys, two or three of each.
      units = {
          number(0x0004, {0x03}),
          number(0x0005, {0x10}),
          number(0x0006, {0x11}),
          {0x0004, 2, {{0x08}, {0x08}}},
          {0x0005, 0, {}},
          {0x0001, 1, {b.text("TOOLONGDDNAME")}},
          {0x0002, 1, {b.text(std::string(50, 'A'))}},
          text(b, 0x0015, "UNITNAME9"),
          number(0x7F01, {0x00}),
          number(0x7F02, {0x00}),
      };
      break;
    case Kind::info_retrieval:
      units = {text(b, 0x0001, "INPUT1"), answer(b, 0x0004, 8), answer(b, 0x0005, 44), answer(b, 0x0006, 8),
               answer(b, 0x0007, 1),      answer(b, 0x0008, 1), answer(b, 0x0009, 1),  answer(b, 0x000A, 2),
               answer(b, 0x000B, 2),      answer(b, 0x000C, 1), answer(b, 0x000E, 1)};
      // Replaces the blanks that answer() put in with zeros, at the same lengths. It starts at 1
      // to leave the DD name alone.
      for (std::size_t i = 1; i < units.size(); ++i) units[i].params[0] = Bytes(units[i].params[0].size(), 0x00);
      break;
    case Kind::unallocation: units = {text(b, 0x0001, "INPUT1")}; break;
    case Kind::many_volumes: {
      Unit vol{0x0010, 255, {}};
      for (int i = 0; i < 255; ++i) {
        char name[7];
        std::snprintf(name, sizeof name, "V%05d", i);
        vol.params.push_back(b.text(name));
      }
      units = {text(b, 0x0001, "INPUT1"), text(b, 0x0002, "PROD.PAYROLL.MASTER"), number(0x0004, {0x08}),
               std::move(vol)};
      break;
    }
    case Kind::many_ssparms: {
      Unit ss{0x0060, 254, {}};
      for (int i = 0; i < 254; ++i) {
        std::string p(67, 'P');
        // Writes seven characters and a terminating null at p[7]; the next line replaces that
        // null. For i = 7 the value is PARM007X followed by 59 P's, 67 in all.
        std::snprintf(p.data(), 8, "PARM%03d", i);
        p[7] = 'X';
        ss.params.push_back(b.text(p));
      }
      units = {text(b, 0x0001, "SYSUT2"), text(b, 0x0018, "A"), std::move(ss)};
      break;
    }
  }
  return build(b, units);
}

// Repeats the ten typical units in order until there are n, so 10, 100 and 1,000 units have the
// same mix and their cost per unit can be compared. With n = 0 the request has no units and serves
// as the baseline.
Workload make_growth(test::LowArena &arena, std::size_t n) {
  // The last entry carries the end flag (mode X'000B'), so that 32,767 units need no
  // terminator entry after them.
  test::RequestBuilder b(arena, SVC99_VERB_ALLOCATE);
  b.mode(SVC99_MODE_BIG_ENDIAN_NATIVE);
  const std::vector<Unit> typical = typical_units(b);
  std::vector<Unit> units;
  units.reserve(n);
  for (std::size_t i = 0; i < n; ++i) units.push_back(typical[i % typical.size()]);
  return build(b, units);
}

}  // namespace svc99::bench
