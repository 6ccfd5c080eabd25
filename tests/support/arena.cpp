#include "support/arena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace svc99::test {

LowArena::LowArena(std::size_t size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  size_ = (size + page - 1) / page * page;
  void *p = mmap(nullptr, size_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("cannot map a low-memory arena");
  base_ = static_cast<uint8_t *>(p);
  mprotect(base_ + size_, page, PROT_NONE);
  end_ = size_;
}

LowArena::~LowArena() {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  munmap(base_, size_ + page);
}

uint8_t *LowArena::allocate(std::size_t n, std::size_t align) {
  std::size_t start = (used_ + align - 1) / align * align;
  if (start + n > end_) throw std::runtime_error("low-memory arena exhausted");
  used_ = start + n;
  std::memset(base_ + start, 0, n);
  return base_ + start;
}

uint8_t *LowArena::allocate_at_end(std::size_t n) {
  if (used_ + n > end_) throw std::runtime_error("low-memory arena exhausted");
  end_ -= n;
  uint8_t *p = base_ + end_;
  std::memset(p, 0, n);
  return p;
}

void LowArena::reset() {
  std::memset(base_, 0, size_);
  used_ = 0;
  end_ = size_;
}

}  // namespace svc99::test
