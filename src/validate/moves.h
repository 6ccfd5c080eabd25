// Short moves and fills of record fields, without library calls for the common sizes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace svc99::validate {

// Moves of a few bytes without a library call: overlapping pairs of fixed-size moves cover
// every length below 32, and nothing outside [src, src + n) is read or outside
// [dst, dst + n) written. Most values are short (a DD name, a unit, a volume serial);
// longer ones go to memcpy.
template <std::size_t K>
[[gnu::always_inline]] inline void move_pair(uint8_t *dst, const uint8_t *src, std::size_t n) {
  uint8_t head[K], tail[K];
  std::memcpy(head, src, K);
  std::memcpy(tail, src + n - K, K);
  std::memcpy(dst, head, K);
  std::memcpy(dst + n - K, tail, K);
}

[[gnu::always_inline]] inline void copy_short(uint8_t *dst, const uint8_t *src, std::size_t n) {
  if (n >= 16) {
    if (n > 256) {
      std::memcpy(dst, src, n);
      return;
    }
    for (std::size_t i = 0; i + 16 < n; i += 16) std::memcpy(dst + i, src + i, 16);
    std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    move_pair<8>(dst, src, n);
  } else if (n >= 4) {
    move_pair<4>(dst, src, n);
  } else if (n >= 2) {
    move_pair<2>(dst, src, n);
  } else if (n == 1) {
    dst[0] = src[0];
  }
}

// Fills width bytes with blank, likewise.
[[gnu::always_inline]] inline void fill_short(uint8_t *dst, std::size_t width, uint8_t blank) {
  if (width >= 16) {
    if (width > 64) {
      std::memset(dst, blank, width);
      return;
    }
    // Up to four 16-byte stores, the last one ending at the field's end.
    uint8_t pattern[16];
    std::memset(pattern, blank, sizeof pattern);
    std::memcpy(dst, pattern, 16);
    if (width > 32) {
      std::memcpy(dst + 16, pattern, 16);
      if (width > 48) std::memcpy(dst + 32, pattern, 16);
    }
    std::memcpy(dst + width - 16, pattern, 16);
  } else if (width >= 8) {
    const uint64_t pattern = uint64_t{blank} * 0x0101010101010101u;
    std::memcpy(dst, &pattern, 8);
    std::memcpy(dst + width - 8, &pattern, 8);
  } else if (width >= 4) {
    const uint32_t pattern = uint32_t{blank} * 0x01010101u;
    std::memcpy(dst, &pattern, 4);
    std::memcpy(dst + width - 4, &pattern, 4);
  } else {
    for (std::size_t i = 0; i < width; ++i) dst[i] = blank;
  }
}

// A text field: the value left-aligned, the rest blank (the value cut to the field).
[[gnu::always_inline]] inline void copy_text(uint8_t *dst, std::size_t width, const uint8_t *value, std::size_t n,
                                             uint8_t blank) {
  if (n > width) n = width;
  fill_short(dst, width, blank);
  copy_short(dst, value, n);
}

// Up to eight bytes of a value (n from 1 to 8) as one word in memory order, the positions
// after them zero; nothing outside [value, value + n) is read.
[[gnu::always_inline]] inline uint64_t short_word(const uint8_t *value, unsigned n) {
  constexpr bool little = std::endian::native == std::endian::little;
  // The shift that puts a byte at position i of the word.
  auto at = [](unsigned i) { return little ? 8 * i : 56 - 8 * i; };
  if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, value, 4);
    std::memcpy(&tail, value + n - 4, 4);
    return little ? (head | uint64_t{tail} << at(n - 4)) : (uint64_t{head} << 32 | uint64_t{tail} << (at(n - 4) - 24));
  }
  return uint64_t{value[0]} << at(0) | uint64_t{value[n >> 1]} << at(n >> 1) | uint64_t{value[n - 1]} << at(n - 1);
}

// blank in positions n to 7 of a word in memory order (n from 1 to 8), zero before.
[[gnu::always_inline]] inline uint64_t blanks_after(uint8_t blank, unsigned n) {
  const uint64_t pattern = uint64_t{blank} * 0x0101010101010101u;
  if (n >= 8) return 0;
  return std::endian::native == std::endian::little ? pattern << (8 * n) : pattern >> (8 * n);
}

}  // namespace svc99::validate
