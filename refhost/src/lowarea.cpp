// Low memory of the host: the data set names that RM_FIND_DD and RM_DD_OF_DSN hand back
// through dsname_ptr, and the trace notification record, all below 4 GiB.
#include <sys/mman.h>

#include "internal.h"

namespace svc99::refhost::detail {
namespace {

constexpr std::size_t slot_size = 64;
constexpr std::size_t notify_size = 64;

uint8_t *area = nullptr;
std::size_t area_size = 0;
std::size_t slots = 0;

}  // namespace

uint32_t addr32(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

bool lowarea_start(std::size_t dd_slots, std::string *error) {
  lowarea_stop();
  std::size_t size = notify_size + dd_slots * slot_size;
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) {
    *error = "cannot map the host's storage below 4 GiB";
    return false;
  }
  area = static_cast<uint8_t *>(p);
  area_size = size;
  slots = dd_slots;
  return true;
}

void lowarea_stop() {
  if (area) munmap(area, area_size);
  area = nullptr;
  area_size = slots = 0;
}

uint8_t *lowarea_dd_slot(std::size_t index) { return index < slots ? area + notify_size + index * slot_size : nullptr; }

uint8_t *lowarea_notify_area() { return area; }

}  // namespace svc99::refhost::detail
