#include "host/lowmem.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "svc99/svc99.h"

namespace svc99::lowmem {
namespace {

struct Area {
  uint8_t *base = nullptr;
  std::size_t size = 0;
  std::size_t used = 0;
};

// Records are made on first use, which the trace callback may reach from another thread
// than a request's: creation and the host's set-up take turns.
std::mutex area_lock;
Area area;

bool below_4gib(const void *p, std::size_t size) {
  const auto start = reinterpret_cast<uintptr_t>(p);
  return start + size >= start && start + size <= (uintptr_t{1} << 32);
}

void map_default() {
  void *p = mmap(nullptr, SVC99_WORK_AREA_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) {
    std::fputs("svc99: cannot map the work area below 4 GiB\n", stderr);
    std::abort();
  }
  area.base = static_cast<uint8_t *>(p);
  area.size = SVC99_WORK_AREA_SIZE;
}

}  // namespace

void *allocate(std::size_t size, std::size_t align) {
  std::lock_guard<std::mutex> guard(area_lock);
  if (area.base == nullptr) map_default();
  std::size_t start = (area.used + align - 1) & ~(align - 1);
  if (start + size > area.size) {
    std::fputs("svc99: work area exhausted\n", stderr);
    std::abort();
  }
  area.used = start + size;
  return area.base + start;
}

std::size_t used() {
  std::lock_guard<std::mutex> guard(area_lock);
  return area.used;
}

}  // namespace svc99::lowmem

extern "C" int svc99_set_work_area(void *base, size_t size) {
  using namespace svc99::lowmem;
  std::lock_guard<std::mutex> guard(area_lock);
  if (area.base != nullptr || base == nullptr || size < SVC99_WORK_AREA_MIN || !below_4gib(base, size) ||
      reinterpret_cast<uintptr_t>(base) % 16 != 0)
    return -1;
  std::memset(base, 0, size);
  area.base = static_cast<uint8_t *>(base);
  area.size = size;
  return 0;
}
