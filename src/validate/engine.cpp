#include "validate/engine.h"

#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/bytes.h"
#include "host/services.h"
#include "validate/charset.h"
#include "validate/judge.h"
#include "validate/moves.h"

namespace svc99::validate {
namespace {

enum class Verdict : uint8_t { accept, reject, accept_nothing };

// ValidatedRequest is made at its first use (in the host's work area or the module's own)
// and stays where it was made; the engine keeps its address from its first unit on.
[[gnu::always_inline]] inline uint8_t *validated_record() {
  static uint8_t *const at = reinterpret_cast<uint8_t *>(records().validated);
  return at;
}

// The steps of a unit are inlined into run(), which every text unit goes through.
[[gnu::always_inline]] inline bool length_ok(LengthKind kind, Range range, const Request &r) {
  const uint16_t n = r.param_length();
  switch (kind) {
    case LengthKind::none: return true;
    case LengthKind::range: return range.holds(n);
    case LengthKind::quoted:
      // Only the first character is looked at: a leading apostrophe allows the closing one.
      if (n > 0 && r.param_value()[0] == code_points(r).apostrophe) range.max = static_cast<uint16_t>(range.max + 2);
      return range.holds(n);
    case LengthKind::member:
      // A relative generation: a sign and up to three digits.
      if (n > 0 && (r.param_value()[0] == code_points(r).plus || r.param_value()[0] == code_points(r).minus))
        range.max = range.max < 4 ? range.max : 4;
      return range.holds(n);
    case LengthKind::one_two_four: return n == 1 || n == 2 || n == 4;
  }
  return false;
}

// Whether value equals the ASCII digits of text written in the caller's set.
bool equals_digits(const uint8_t *value, const char *text, std::size_t n, uint8_t zero) {
  for (std::size_t i = 0; i < n; ++i)
    if (value[i] != static_cast<uint8_t>(zero + (text[i] - '0'))) return false;
  return true;
}

Verdict expiration_date(const Value &v, Request &r) {
  const uint16_t n = r.param_length();
  const uint8_t *value = r.param_value();
  const uint8_t zero = code_points(r).zero;
  static constexpr const char *never5[] = {"99365", "99366", "00000"};
  static constexpr const char *never7[] = {"1999365", "1999366", "0000000"};
  if (n == 5 || n == 7) {
    for (const char *never : n == 5 ? never5 : never7)
      if (equals_digits(value, never, n, zero)) return Verdict::accept_nothing;
  }
  if (n < 3) return Verdict::accept;
  // The day of year against "366", byte by byte in the caller's set.
  const uint8_t limit[3] = {static_cast<uint8_t>(zero + 3), static_cast<uint8_t>(zero + 6),
                            static_cast<uint8_t>(zero + 6)};
  if (std::memcmp(value + n - 3, limit, 3) > 0) {
    diag::reject_date(r, v.first.msg);
    return Verdict::reject;
  }
  return Verdict::accept;
}

[[gnu::always_inline]] inline Verdict value_ok(const Value &v, Request &r) {
  switch (v.kind) {
    case ValueKind::any: return Verdict::accept;
    case ValueKind::byte: {
      const uint16_t x = r.param_value()[0];
      for (const ValueStep *step : {&v.first, &v.second}) {
        if (step->msg && !step->passes(x)) {
          diag::reject_value1(r, step->msg);
          return Verdict::reject;
        }
      }
      return Verdict::accept;
    }
    case ValueKind::halfword: {
      const uint16_t x = load_be16(r.param_value());
      for (const ValueStep *step : {&v.first, &v.second}) {
        if (step->msg && !step->passes(x)) {
          diag::reject_value2(r, step->msg);
          return Verdict::reject;
        }
      }
      return Verdict::accept;
    }
    case ValueKind::ddname: return reserved_ddname(r) ? Verdict::reject : Verdict::accept;
    case ValueKind::expiration_date: return expiration_date(v, r);
  }
  return Verdict::accept;
}

// Records the current parameter (or the unit) as a single-parameter or flag row says.
[[gnu::always_inline]] inline void fill(const Fill &f, Request &r) {
  uint8_t *dst = validated_record() + f.field.offset;
  const uint16_t width = f.field.width;
  switch (f.kind) {
    case FillKind::nothing: return;
    case FillKind::return_unit: r.returned->add(r.unit); return;
    case FillKind::word: store_be32(dst, f.constant); return;
    case FillKind::flag: dst[0] = 0x80; return;
    default: break;
  }
  const uint8_t *value = r.param_value();
  uint16_t n = r.param_length();
  if (n > width) n = width;
  switch (f.kind) {
    case FillKind::text: copy_text(dst, width, value, n, r.blank()); return;
    case FillKind::text_right: copy_short(dst + width - n, value, n); return;
    case FillKind::byte: dst[0] = value[0]; return;
    case FillKind::halfword: std::memcpy(dst, value, 2); return;
    case FillKind::number3:
      dst[0] = 0;
      std::memcpy(dst + 1, value, 3);
      return;
    case FillKind::number_right:
      fill_short(dst, width, 0);
      copy_short(dst + width - n, value, n);
      return;
    default: return;
  }
}

[[gnu::always_inline]] inline void finish(const KeyRule &row, Request &r) {
  switch (row.finish.kind) {
    case FinishKind::record: fill(row.fill, r); return;
    case FinishKind::reject:
    case FinishKind::reject_always: diag::reject_key(r, row.finish.msg); return;
    case FinishKind::warn:
      fill(row.fill, r);
      diag::warn_key(r, row.finish.msg);
      return;
  }
}

// A key with several parameters: each one is length-checked, value-checked and recorded in
// its own entry; a failing parameter is reported by itself and the next one is taken.
void several_parameters(const KeyRule &row, Request &r) {
  const Fill &f = row.fill;
  uint8_t *base = validated_record();
  const uint16_t count = r.count();
  if (f.has_aux() && f.kind != FillKind::joined) store_be32(base + f.aux.offset, count);
  uint8_t *field = base + f.field.offset;
  note_area_written(field);
  uint32_t joined_length = 0;
  bool failed = false;
  for (uint16_t i = 0; i < count; ++i) {
    if (i > 0) r.next_param();
    if (!length_ok(row.length.kind, row.length.first, r)) {
      diag::reject_length(r, diag::msg::VRN0102);
      failed = true;
      continue;
    }
    if (value_ok(row.value, r) == Verdict::reject) {
      failed = true;
      continue;
    }
    const uint16_t n = r.param_length();
    const uint8_t *value = r.param_value();
    switch (f.kind) {
      case FillKind::text_entries:
        if (uint32_t{i + 1u} * f.entry <= f.field.width) copy_text(field + i * f.entry, f.entry, value, n, r.blank());
        break;
      case FillKind::byte_entries:
        if (i < f.field.width) field[i] = value[0];
        break;
      case FillKind::joined:
        if (joined_length + n + 1 <= f.field.width) {
          copy_short(field + joined_length, value, n);
          joined_length += n;
          field[joined_length++] = code_points(r).comma;
        }
        break;
      default: break;
    }
  }
  // The joined length leaves out the last comma.
  if (f.kind == FillKind::joined) store_be32(base + f.aux.offset, joined_length ? joined_length - 1 : 0);
  if (row.finish.kind == FinishKind::reject_always || (!failed && row.finish.kind == FinishKind::reject))
    diag::reject_key(r, row.finish.msg);
}

}  // namespace

const KeyRule *find_elsewhere(const KeyTable &t, uint16_t key) {
  std::size_t lo = 0, hi = t.size;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const uint16_t k = t.rows[mid].key;
    if (k == key) return &t.rows[mid];
    if (k < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

bool reserved_ddname(Request &r) {
  uint8_t check[8];
  uint16_t n = r.param_length();
  if (n > sizeof check) n = sizeof check;
  copy_text(check, sizeof check, r.param_value(), n, 0x20);
  if (r.ebcdic()) host::charmap(host::Direction::to_ascii, check, n);
  uint64_t word;
  std::memcpy(&word, check, sizeof word);
  for (int i = 0; i < 5; ++i) {
    if (word == reserved_words[i]) {
      diag::reject_reserved_ddname(r, reserved_ddnames[i]);
      return true;
    }
  }
  return false;
}

namespace {

// Path::single: count 1, the length, the value, the fill.
[[gnu::noinline]] void run_single(const Plan &p, Request &r) {
  if (r.count() != 1) {
    diag::reject_count(r, diag::msg::VRN0101);
    return;
  }
  const uint16_t n = r.param_length();
  if (p.length_kind == LengthKind::range ? !p.length.holds(n) : !length_ok(p.length_kind, p.length, r)) {
    diag::reject_length(r, diag::msg::VRN0102);
    return;
  }
  const uint8_t *value = r.param_value();
  if (p.value == ValueKind::byte) {
    const uint8_t x = value[0];
    if (((p.bits[x >> 6] >> (x & 63)) & 1) == 0) {
      diag::reject_value1(r, p.msg);
      return;
    }
  } else if (p.value == ValueKind::ddname) {
    if (reserved_ddname(r)) return;
  }
  uint8_t *dst = validated_record() + p.field.offset;
  switch (p.fill) {
    case FillKind::text: copy_text(dst, p.field.width, value, n, r.blank()); return;
    case FillKind::byte: dst[0] = value[0]; return;
    case FillKind::halfword: std::memcpy(dst, value, 2); return;
    case FillKind::number3:
      dst[0] = 0;
      std::memcpy(dst + 1, value, 3);
      return;
    case FillKind::return_unit: r.returned->add(r.unit); return;
    default: return;
  }
}

// Path::flag: count 0, the fill.
[[gnu::noinline]] void run_flag(const Plan &p, Request &r) {
  if (r.count() != 0) {
    diag::reject_count(r, diag::msg::VRN0101);
    return;
  }
  uint8_t *dst = validated_record() + p.field.offset;
  switch (p.fill) {
    case FillKind::flag: dst[0] = 0x80; return;
    case FillKind::word: store_be32(dst, p.constant); return;
    default: return;
  }
}

// How many of the first `room` parameters from param on have the length n. Such parameters
// lie at the fixed stride n + 2, so their length fields are read straight from there; each
// field is read only after every one before it held n, so nothing is read past the first
// parameter of another length, just as a walk parameter by parameter reads.
[[gnu::always_inline]] inline uint16_t leading_of_length(const uint8_t *param, uint16_t room, uint16_t n) {
  const std::size_t stride = std::size_t{n} + 2;
  uint16_t k = 0;
  for (; k + 4 <= room; k += 4) {
    const uint8_t *at = param + k * stride;
    if (load_be16(at) != n) return k;
    if (load_be16(at + stride) != n) return static_cast<uint16_t>(k + 1);
    if (load_be16(at + 2 * stride) != n) return static_cast<uint16_t>(k + 2);
    if (load_be16(at + 3 * stride) != n) return static_cast<uint16_t>(k + 3);
  }
  while (k < room && load_be16(param + k * stride) == n) ++k;
  return k;
}

// k volume serials of six characters from param on (stride 8) into consecutive entries of
// six. Each but the last is moved with one 8-byte store whose last two bytes (the next
// parameter's length field) the next serial overwrites; the last is moved with six bytes,
// so nothing past its entry is written.
[[gnu::always_inline]] inline void place_six_entries(uint8_t *field, const uint8_t *param, uint16_t k) {
  if (k == 0) return;
  std::size_t j = 0;
  for (; j + 5 <= k; j += 4) {
    uint8_t *to = field + 6 * j;
    const uint8_t *from = param + 8 * j + 2;
    std::memcpy(to, from, 8);
    std::memcpy(to + 6, from + 8, 8);
    std::memcpy(to + 12, from + 16, 8);
    std::memcpy(to + 18, from + 24, 8);
  }
  for (; j + 1 < k; ++j) std::memcpy(field + 6 * j, param + 8 * j + 2, 8);
  std::memcpy(field + 6 * j, param + 8 * j + 2, 6);
}

// The same for a length n of more than 16 * L and at most 16 * (L + 1), L the number of
// Leading: each value is moved in L + 1 16-byte moves, the last one ending with the value.
template <std::size_t... Leading>
[[gnu::always_inline]] inline void join_in_chunks(uint8_t *out, const uint8_t *value, uint16_t k, uint16_t n,
                                                  uint8_t comma, std::index_sequence<Leading...>) {
  const std::size_t stride = std::size_t{n} + 2;
  uint16_t j = 0;
#if defined(__SSE2__)
  // A value followed by another parameter takes its comma in its last move: that move reads
  // the byte after the value (the next length field) and puts the comma in its place. The
  // moves then still cover the value when it does not fill its last 16 bytes.
  if (n % 16 != 0) {
    const __m128i keep = _mm_srli_si128(_mm_set1_epi8(-1), 1);
    const __m128i last_comma = _mm_slli_si128(_mm_cvtsi32_si128(comma), 15);
    for (; j + 1 < k; ++j, value += stride, out += n + 1) {
      (std::memcpy(out + 16 * Leading, value + 16 * Leading, 16), ...);
      const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(value + n - 15));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + n - 15), _mm_or_si128(_mm_and_si128(tail, keep), last_comma));
    }
  }
#endif
  for (; j < k; ++j, value += stride, out += n + 1) {
    (std::memcpy(out + 16 * Leading, value + 16 * Leading, 16), ...);
    std::memcpy(out + n - 16, value + n - 16, 16);
    out[n] = comma;
  }
}

#if defined(__x86_64__)
// Asked when the library is loaded; the processor's features are read here first, since
// this may run before the compiler support library's own start-up has read them.
const bool has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
bool wide_moves = has_avx2;

// With AVX2, values of 32 to 95 bytes move 32 bytes at a time: Leading moves from the
// start and one that ends with the comma, as the SSE2 form does with 16. The last value
// is left to the caller, which reads nothing past it; returns how many were joined.
template <std::size_t... Leading>
__attribute__((target("avx2"))) uint16_t join_in_32(uint8_t *out, const uint8_t *value, uint16_t k, uint16_t n,
                                                    uint8_t comma, std::index_sequence<Leading...>) {
  const std::size_t stride = std::size_t{n} + 2;
  const __m256i keep = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0);
  const __m256i last_comma = _mm256_andnot_si256(keep, _mm256_set1_epi8(static_cast<char>(comma)));
  uint16_t j = 0;
  for (; j + 1 < k; ++j, value += stride, out += n + 1) {
    (_mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * Leading),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i *>(value + 32 * Leading))),
     ...);
    const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(value + n - 31));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + n - 31),
                        _mm256_or_si256(_mm256_and_si256(tail, keep), last_comma));
  }
  return j;
}
#endif

// k parameters of length n from param on (stride n + 2), each followed by comma, into the
// joined string at out; returns the bytes written.
[[gnu::always_inline]] inline uint32_t join_equal(uint8_t *out, const uint8_t *param, uint16_t k, uint16_t n,
                                                  uint8_t comma) {
  const std::size_t stride = std::size_t{n} + 2;
  const uint8_t *value = param + 2;
  const uint32_t joined = uint32_t{k} * (n + 1u);
#if defined(__x86_64__)
  if (wide_moves && n >= 32 && n < 96) {
    const uint16_t done = n < 64 ? join_in_32(out, value, k, n, comma, std::make_index_sequence<1>{})
                                 : join_in_32(out, value, k, n, comma, std::make_index_sequence<2>{});
    out += done * (n + 1u);
    value += done * stride;
    k = static_cast<uint16_t>(k - done);
  }
#endif
  switch (n <= 16 ? 1 : (n + 15) / 16) {
    case 2: join_in_chunks(out, value, k, n, comma, std::make_index_sequence<1>{}); break;
    case 3: join_in_chunks(out, value, k, n, comma, std::make_index_sequence<2>{}); break;
    case 4: join_in_chunks(out, value, k, n, comma, std::make_index_sequence<3>{}); break;
    case 5: join_in_chunks(out, value, k, n, comma, std::make_index_sequence<4>{}); break;
    default:
      for (uint16_t j = 0; j < k; ++j, value += stride, out += n + 1) {
        copy_short(out, value, n);
        out[n] = comma;
      }
  }
  return joined;
}

// Path::several: each parameter length-checked by itself and recorded in its own entry.
// The loops keep the current parameter and the plan's figures in locals (the stores into
// the record could otherwise alias them) and hand the parameter back to the request
// before a message, which reads it, and at the end.
[[gnu::noinline]] void run_several(const Plan &p, Request &r) {
  const uint16_t count = r.count();
  if (!p.count.holds(count)) {
    diag::reject_count(r, diag::msg::VRN0101);
    return;
  }
  uint8_t *const validated = validated_record();
  if (p.aux.offset != 0xFFFF && p.fill != FillKind::joined) store_be32(validated + p.aux.offset, count);
  uint8_t *const field = validated + p.field.offset;
  note_area_written(field);
  const uint16_t width = p.field.width;
  const Range length = p.length;
  const uint8_t *param = r.param;
  auto reject = [&r](const uint8_t *at) {
    r.param = const_cast<uint8_t *>(at);
    diag::reject_length(r, diag::msg::VRN0102);
  };
  switch (p.fill) {
    case FillKind::text_entries: {
      const uint8_t blank = r.blank();
      const uint16_t entry = p.entry;
      uint16_t i = 0;
      // The leading run of six-character values into entries of six (the volume serials
      // of a usual request) is checked and moved many at a time; from the first parameter
      // of another length on, one by one.
      if (entry == 6 && length.holds(6)) {
        const uint16_t room = count < width / 6 ? count : static_cast<uint16_t>(width / 6);
        i = leading_of_length(param, room, 6);
        place_six_entries(field, param, i);
        if (i > 0) param += 8 * (i - 1);
      }
      for (; i < count; ++i) {
        if (i > 0) param += 2 + load_be16(param);
        const uint16_t n = load_be16(param);
        if (!length.holds(n)) {
          reject(param);
          continue;
        }
        if (uint32_t{i + 1u} * entry > width) continue;
        // A value that fills its entry (a volume serial of six characters) needs no blanks.
        if (n == entry)
          copy_short(field + i * entry, param + 2, n);
        else
          copy_text(field + i * entry, entry, param + 2, n, blank);
      }
      break;
    }
    case FillKind::byte_entries:
      for (uint16_t i = 0; i < count; ++i) {
        if (i > 0) param += 2 + load_be16(param);
        if (!length.holds(load_be16(param))) {
          reject(param);
          continue;
        }
        if (i < width) field[i] = param[2];
      }
      break;
    case FillKind::joined: {
      const uint8_t comma = code_points(r).comma;
      uint32_t joined_length = 0;
      uint16_t i = 0;
      // The leading run of parameters as long as the first (a usual request) is checked
      // and joined without a test per parameter; from the first of another length on, one
      // by one. The run stops where the string would no longer hold it.
      if (const uint16_t n = count ? load_be16(param) : 0; count && length.holds(n)) {
        const uint16_t fit = static_cast<uint16_t>(width / (n + 1u));
        i = leading_of_length(param, count < fit ? count : fit, n);
        joined_length = join_equal(field, param, i, n, comma);
        if (i > 0) param += (std::size_t{n} + 2) * (i - 1);
      }
      for (; i < count; ++i) {
        if (i > 0) param += 2 + load_be16(param);
        const uint16_t n = load_be16(param);
        if (!length.holds(n)) {
          reject(param);
          continue;
        }
        if (joined_length + n + 1 <= width) {
          copy_short(field + joined_length, param + 2, n);
          joined_length += n;
          field[joined_length++] = comma;
        }
      }
      // The joined length leaves out the last comma.
      store_be32(validated + p.aux.offset, joined_length ? joined_length - 1 : 0);
      break;
    }
    default: break;
  }
  r.param = const_cast<uint8_t *>(param);
}

}  // namespace

void use_wide_moves(bool on) {
#if defined(__x86_64__)
  wide_moves = on && has_avx2;
#else
  (void)on;
#endif
}

[[gnu::noinline]] void run_steps(const KeyRule &rule, Request &r) {
  const KeyRule *row = &rule;
  if (row->count.shape == Shape::unchecked) {
    finish(*row, r);
    return;
  }
  const uint16_t count = r.count();
  if (!row->count.range.holds(count)) {
    diag::reject_count(r, diag::msg::VRN0101);
    // A key that always ends unsupported says so after a bad count too.
    if (row->finish.kind == FinishKind::reject_always) diag::reject_key(r, row->finish.msg);
    return;
  }
  switch (row->count.shape) {
    case Shape::flag: finish(*row, r); return;
    case Shape::optional:
      if (count == 0) return;
      [[fallthrough]];
    case Shape::single: {
      if (!length_ok(row->length.kind, row->length.first, r)) {
        diag::reject_length(r, diag::msg::VRN0102);
        return;
      }
      const Verdict v = value_ok(row->value, r);
      if (v == Verdict::accept) finish(*row, r);
      return;
    }
    case Shape::several: several_parameters(*row, r); return;
    case Shape::pair:
      if (!length_ok(row->length.kind, row->length.first, r)) {
        diag::reject_length(r, diag::msg::VRN0102);
        return;
      }
      if (count == 2) {
        r.next_param();
        if (!row->length.second.holds(r.param_length())) {
          diag::reject_length(r, diag::msg::VRN0102);
          return;
        }
      }
      finish(*row, r);
      return;
    case Shape::unchecked: return;
  }
}

// Each path is a function of its own, so that this dispatch stays small for every unit.
void run(const KeyTable &t, Request &r) {
  const uint16_t key = r.key();
  if (key == 0) return;
  const KeyRule *row = find(t, key);
  if (!row) {
    diag::reject_key(r, diag::msg::VRN0111);
    return;
  }
  run_row(*row, r);
}

void run_row(const KeyRule &row, Request &r) {
  const Plan &p = row.plan;
  switch (p.path) {
    case Path::single: run_single(p, r); return;
    case Path::flag: run_flag(p, r); return;
    case Path::several: run_several(p, r); return;
    case Path::steps: run_steps(row, r); return;
  }
}

[[gnu::noinline]] const KeyTable &run_in_full(const KeyTable &t, Request &r) {
  run(t, r);
  return table_of(r);
}

[[gnu::noinline]] const KeyTable &run_row_in_full(const KeyRule &row, Request &r) {
  run_row(row, r);
  return table_of(r);
}

}  // namespace svc99::validate
