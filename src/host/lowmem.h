// The module's work area below 4 GiB: every record whose address goes out in 4 bytes lives
// here. Rooms carve their records from it when they first use them; the area is the host's
// (svc99_set_work_area) or one mapping the module makes at that first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace svc99::lowmem {

// Zeroed storage of size bytes in the low work area, aligned to align. Called once per
// record, when it is first used; the area never shrinks.
void *allocate(std::size_t size, std::size_t align = 16);

// Bytes of the area handed out so far.
std::size_t used();

template <class T>
T *make() {
  return new (allocate(sizeof(T), alignof(T) < 16 ? 16 : alignof(T))) T{};
}

// A native 32-bit address for a pointer into low memory.
inline uint32_t addr32(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The native pointer that a 32-bit address stands for (zero-extended).
inline uint8_t *from32(uint32_t a) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(a)); }

}  // namespace svc99::lowmem
