#include "host/lowmem.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>

namespace svc99::lowmem {
namespace {

constexpr std::size_t area_size = 1 << 20;

struct Area {
  uint8_t *base = nullptr;
  std::size_t used = 0;
};

Area &area() {
  static Area a = [] {
    Area fresh;
    void *p = mmap(nullptr, area_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) {
      std::fputs("svc99: cannot map the work area below 4 GiB\n", stderr);
      std::abort();
    }
    fresh.base = static_cast<uint8_t *>(p);
    return fresh;
  }();
  return a;
}

}  // namespace

void *allocate(std::size_t size, std::size_t align) {
  Area &a = area();
  std::size_t start = (a.used + align - 1) & ~(align - 1);
  if (start + size > area_size) {
    std::fputs("svc99: work area exhausted\n", stderr);
    std::abort();
  }
  a.used = start + size;
  return a.base + start;
}

}  // namespace svc99::lowmem
