// Byte helpers: the only place that swaps bytes. Caller data is big-endian, host records
// are native little-endian; every access goes through memcpy so alignment never matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace svc99 {

inline uint16_t load_be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t load_be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void store_be16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline void store_be32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline uint32_t load_le32(const uint8_t *p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void store_le32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Fill a fixed-width text field with one blank code point.
inline void fill_blank(void *dst, std::size_t width, uint8_t blank = 0x20) { std::memset(dst, blank, width); }

// Copy up to width bytes of src into a fixed-width field, padding with blank.
inline void copy_padded(void *dst, std::size_t width, const void *src, std::size_t n, uint8_t blank = 0x20) {
  if (n > width) n = width;
  std::memcpy(dst, src, n);
  std::memset(static_cast<uint8_t *>(dst) + n, blank, width - n);
}

// Copy a C string literal into a fixed-width ASCII field, blank-padded.
inline void copy_text(void *dst, std::size_t width, const char *text) {
  copy_padded(dst, width, text, std::strlen(text));
}

}  // namespace svc99
