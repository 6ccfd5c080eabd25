// CHARMAP: EBCDIC/ASCII conversion in place through two 256-byte tables, built once from
// iconv for the selected code page. The ASCII side is ISO-8859-1 (the code pages offered
// are all permutations of it; IBM-1140's euro sign takes the place of the currency sign).
#include <iconv.h>

#include <cctype>
#include <cstring>

#include "internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace svc99::refhost {
namespace {

struct Tables {
  uint8_t to_ascii[256];
  uint8_t to_ebcdic[256];
  uint8_t ebcdic_blank = 0x40;
};

Tables tables = [] {
  Tables t{};
  for (int i = 0; i < 256; ++i) t.to_ascii[i] = t.to_ebcdic[i] = static_cast<uint8_t>(i);
  return t;
}();

// "IBM-1047", "ibm1047", "1047" -> "IBM1047"; "" when the code page is not offered.
std::string iconv_name(const std::string &name) {
  std::string digits;
  for (char c : name)
    if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  std::string prefix;
  for (char c : name)
    if (std::isalpha(static_cast<unsigned char>(c))) prefix += static_cast<char>(std::toupper(c));
  if (!prefix.empty() && prefix != "IBM" && prefix != "CP") return "";
  if (digits == "1047" || digits == "037" || digits == "37" || digits == "1140")
    return "IBM" + std::string(digits == "37" ? "037" : digits);
  return "";
}

// One byte through iconv; -1 when it has no equivalent.
int convert_byte(iconv_t cd, uint8_t in) {
  char src = static_cast<char>(in), dst[8];
  char *ip = &src, *op = dst;
  std::size_t il = 1, ol = sizeof dst;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || ol != sizeof dst - 1) return -1;
  return static_cast<uint8_t>(dst[0]);
}

// Converts n bytes through table; runs of blank_in become blank_out 16 bytes at a time.
void convert_scalar(const uint8_t *table, uint8_t blank_in, uint8_t blank_out, uint8_t *data, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i in = _mm_set1_epi8(static_cast<char>(blank_in));
  const __m128i out = _mm_set1_epi8(static_cast<char>(blank_out));
  while (i + 16 <= n) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, in)) == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(data + i), out);
    } else {
      for (std::size_t k = 0; k < 16; ++k) data[i + k] = table[data[i + k]];
    }
    i += 16;
  }
#endif
  for (; i < n; ++i) data[i] = table[data[i]];
}

#if defined(__x86_64__)
// 32 bytes at a time: the table as sixteen 16-byte rows, each looked up with a byte shuffle;
// runs of blank_in become blank_out at once.
__attribute__((target("avx2"))) void convert_avx2(const uint8_t *table, uint8_t blank_in, uint8_t blank_out,
                                                  uint8_t *data, std::size_t n) {
  __m256i rows[16];
  for (int h = 0; h < 16; ++h)
    rows[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(table + 16 * h)));
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i in = _mm256_set1_epi8(static_cast<char>(blank_in));
  const __m256i out = _mm256_set1_epi8(static_cast<char>(blank_out));
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    auto *p = reinterpret_cast<__m256i *>(data + i);
    const __m256i v = _mm256_loadu_si256(p);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, in)) == -1) {
      _mm256_storeu_si256(p, out);
      continue;
    }
    // Every row looked up by the low nibble, then the high nibble's bits choose among the
    // sixteen results, bit 0 first (blendv reads bit 7 of each byte, so each bit is shifted
    // there). Unrolled, so that the results stay in registers.
    const __m256i lo = _mm256_and_si256(v, nibble);
    __m256i pick[16];
#pragma GCC unroll 16
    for (int h = 0; h < 16; ++h) pick[h] = _mm256_shuffle_epi8(rows[h], lo);
#pragma GCC unroll 4
    for (int bit = 0, width = 16; bit < 4; ++bit, width /= 2) {
      const __m256i select = _mm256_slli_epi16(v, 3 - bit);
      // The inner bound is a constant only once the outer loop is unrolled: an unoptimised
      // build does not unroll, and g++ warns of the annotation there.
#if defined(__OPTIMIZE__)
#pragma GCC unroll 8
#endif
      for (int h = 0; h < width / 2; ++h) pick[h] = _mm256_blendv_epi8(pick[2 * h], pick[2 * h + 1], select);
    }
    const __m256i r = pick[0];
    _mm256_storeu_si256(p, r);
  }
  convert_scalar(table, blank_in, blank_out, data + i, n - i);
}

const bool has_avx2 = __builtin_cpu_supports("avx2");
#endif

void convert(const uint8_t *table, uint8_t blank_in, uint8_t blank_out, uint8_t *data, std::size_t n) {
#if defined(__x86_64__)
  if (has_avx2) return convert_avx2(table, blank_in, blank_out, data, n);
#endif
  convert_scalar(table, blank_in, blank_out, data, n);
}

}  // namespace

void to_ascii(uint8_t *data, size_t n) { convert(tables.to_ascii, tables.ebcdic_blank, 0x20, data, n); }
void to_ebcdic(uint8_t *data, size_t n) { convert(tables.to_ebcdic, 0x20, tables.ebcdic_blank, data, n); }

namespace detail {

bool codepage_start(const std::string &name, std::string *error) {
  std::string cp = iconv_name(name);
  if (cp.empty()) {
    *error = "code page " + name + " is not offered (IBM-1047, IBM-037, IBM-1140)";
    return false;
  }
  iconv_t latin1 = iconv_open("ISO-8859-1", cp.c_str());
  iconv_t latin9 = iconv_open("ISO-8859-15", cp.c_str());
  if (latin1 == reinterpret_cast<iconv_t>(-1) || latin9 == reinterpret_cast<iconv_t>(-1)) {
    if (latin1 != reinterpret_cast<iconv_t>(-1)) iconv_close(latin1);
    if (latin9 != reinterpret_cast<iconv_t>(-1)) iconv_close(latin9);
    *error = "iconv cannot convert " + cp;
    return false;
  }
  Tables t{};
  bool taken[256] = {};
  bool mapped[256] = {};
  for (int e = 0; e < 256; ++e) {
    int a = convert_byte(latin1, static_cast<uint8_t>(e));
    if (a < 0) a = convert_byte(latin9, static_cast<uint8_t>(e));  // the euro sign
    if (a < 0 || taken[a]) continue;
    t.to_ascii[e] = static_cast<uint8_t>(a);
    taken[a] = mapped[e] = true;
  }
  iconv_close(latin1);
  iconv_close(latin9);
  // Whatever iconv left unpaired is paired in order, so that the two tables stay inverses.
  int a = 0;
  for (int e = 0; e < 256; ++e) {
    if (mapped[e]) continue;
    while (taken[a]) ++a;
    t.to_ascii[e] = static_cast<uint8_t>(a);
    taken[a] = true;
  }
  for (int e = 0; e < 256; ++e) t.to_ebcdic[t.to_ascii[e]] = static_cast<uint8_t>(e);
  t.ebcdic_blank = t.to_ebcdic[0x20];
  tables = t;
  return true;
}

int32_t charmap(const uint8_t control[8], const uint8_t length[4], uint8_t *data) {
  std::size_t n =
      (std::size_t{length[0]} << 24) | (std::size_t{length[1]} << 16) | (std::size_t{length[2]} << 8) | length[3];
  if (n == 0) return 0;
  if (!data) return 8;
  if (control[0] == 0) {
    to_ascii(data, n);
  } else if (control[0] == 1) {
    to_ebcdic(data, n);
  } else {
    return 4;
  }
  return 0;
}

}  // namespace detail
}  // namespace svc99::refhost
