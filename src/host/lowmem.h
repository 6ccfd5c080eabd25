// The module's work area below 4 GiB: every record whose address goes out in 4 bytes lives
// here. One mapping is made when the library loads; rooms carve their records from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace svc99::lowmem {

// Zeroed storage of size bytes in the low work area, aligned to align. Called only while
// the library loads (static initialisation); the area never shrinks.
void *allocate(std::size_t size, std::size_t align = 16);

template <class T>
T *make() {
  return new (allocate(sizeof(T), alignof(T) < 16 ? 16 : alignof(T))) T{};
}

// A native 32-bit address for a pointer into low memory.
inline uint32_t addr32(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The native pointer that a 32-bit address stands for (zero-extended).
inline uint8_t *from32(uint32_t a) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(a)); }

}  // namespace svc99::lowmem
