// A work area that the host hands over before the first request: refused when unsuitable,
// taken once, and where every record the module hands out then lies. Its own process, so
// that no request has made the module's records before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdlib>

#include "host/lowmem.h"
#include "support/fake_host.h"

namespace svc99::test {
namespace {

TEST(WorkArea, HostAreaIsTakenBeforeTheFirstRequestAndHoldsEveryRecord) {
  void *p =
      mmap(nullptr, 2 * SVC99_WORK_AREA_MIN, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto *area = static_cast<uint8_t *>(p);
  void *high = std::aligned_alloc(16, SVC99_WORK_AREA_MIN);  // the heap lies above 4 GiB
  ASSERT_GT(reinterpret_cast<uintptr_t>(high), uintptr_t{0xFFFFFFFF});

  EXPECT_EQ(svc99_set_work_area(nullptr, SVC99_WORK_AREA_MIN), -1);
  EXPECT_EQ(svc99_set_work_area(area, SVC99_WORK_AREA_MIN - 1), -1);
  EXPECT_EQ(svc99_set_work_area(area + 8, SVC99_WORK_AREA_MIN), -1);
  EXPECT_EQ(svc99_set_work_area(high, SVC99_WORK_AREA_MIN), -1);
  std::free(high);
  std::memset(area, 0xEE, SVC99_WORK_AREA_MIN);
  ASSERT_EQ(svc99_set_work_area(area, SVC99_WORK_AREA_MIN), 0);
  EXPECT_EQ(svc99_set_work_area(area, SVC99_WORK_AREA_MIN), -1);

  auto inside = [&](const void *q) { return q >= area && q < area + SVC99_WORK_AREA_MIN; };
  install_fake_host();
  fake().properties = {{"ENTRY", 1}, {"ENQ", 1}};
  std::vector<const void *> records;
  fake().allocsrv = [&](int32_t fn, void *record) {
    records.push_back(record);
    return fn == SVC99_RM_DD_OF_DSN ? 1 : 0;
  };
  LowArena arena{1 << 16};
  // Every verb that is performed, an allocation with a model data set and a returned name.
  Built alloc = RequestBuilder(arena, 1)
                    .text_unit(0x0001, {"INPUT1"})
                    .text_unit(0x0002, {"PROD.DATA"})
                    .text_unit(0x800F, {"MODEL.DATA"})
                    .return_unit(0x0056, 44)
                    .build();
  fake().dslocate = [](uint8_t *) { return uint32_t{0}; };
  EXPECT_EQ(alloc.run().r15, 0u);
  EXPECT_EQ(Bytes(alloc.unit(4) + 4, alloc.unit(4) + 15), (Bytes{0, 9, 'P', 'R', 'O', 'D', '.', 'D', 'A', 'T', 'A'}));
  for (uint8_t verb : {2, 6, 7}) RequestBuilder(arena, verb).text_unit(0x0001, {"INPUT1"}).build().run();

  EXPECT_GE(records.size(), 10u);
  for (const void *record : records) EXPECT_TRUE(inside(record));
  ASSERT_EQ(fake().catalog_calls.size(), 1u);
  EXPECT_TRUE(inside(from32(fake().notify_block[2])));  // the callback's entry descriptor
  ASSERT_FALSE(fake().events.empty());
  EXPECT_TRUE(inside(from32(fake().events[0].params[5])));  // the trace item arrays
  EXPECT_LE(lowmem::used(), std::size_t{SVC99_WORK_AREA_MIN});
}

}  // namespace
}  // namespace svc99::test
