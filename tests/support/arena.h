// Request storage below 4 GiB, as a run time keeps its emulated storage. The arena ends at
// a guard page, so a read or write past its last byte faults at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace svc99::test {

class LowArena {
 public:
  explicit LowArena(std::size_t size = 16u << 20);
  ~LowArena();
  LowArena(const LowArena &) = delete;
  LowArena &operator=(const LowArena &) = delete;

  // Zeroed bytes from the arena.
  uint8_t *allocate(std::size_t n, std::size_t align = 8);
  // Bytes placed so that the last one is the last byte before the guard page (the first
  // call; later calls stack below it).
  uint8_t *allocate_at_end(std::size_t n);
  void reset();

  uint8_t *base() const { return base_; }
  std::size_t size() const { return size_; }
  bool contains(const void *p) const {
    auto *b = static_cast<const uint8_t *>(p);
    return b >= base_ && b < base_ + size_;
  }

 private:
  uint8_t *base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
  std::size_t end_ = 0;  // bytes from end_ on were handed out by allocate_at_end
};

inline uint32_t addr32(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
inline uint8_t *from32(uint32_t a) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(a)); }

}  // namespace svc99::test
