// Several threads calling VRNS099 at once: each call is served whole, one at a time, and
// every request gets its own outcome and returned values.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/bytes.h"
#include "support/fake_host.h"

namespace svc99::test {
namespace {

constexpr int thread_count = 4;
constexpr int rounds = 150;

struct Failures {
  std::atomic<int> outcome{0};
  std::atomic<int> returned{0};
};

// One thread's requests, in the thread's addressing mode: an allocation whose DALRTDDN must
// come back with the thread's own DD name, a rejected request and an unknown verb. They
// are built before the threads start, in one arena (the test translation routine knows
// one arena).
struct Work {
  Built allocation, rejected, unknown;
  Bytes expected;
};

Work build(LowArena &arena, int t) {
  static constexpr uint16_t modes[] = {SVC99_MODE_NATIVE, SVC99_MODE_BIG_ENDIAN_NATIVE, SVC99_MODE_TRANSLATED};
  const uint16_t mode = modes[t % 3];
  const std::string ddname = "THREAD" + std::to_string(t);
  Work w{RequestBuilder(arena, 1).mode(mode).text_unit(0x0001, {ddname}).return_unit(0x0055, 8).build(),
         RequestBuilder(arena, 2).mode(mode).unit(0x7FF5).unit(0x7FF6).build(),
         RequestBuilder(arena, 9).mode(mode).unit(0x0001).build(), be16(static_cast<uint16_t>(ddname.size()))};
  w.expected.insert(w.expected.end(), ddname.begin(), ddname.end());
  w.expected.resize(2 + 8, 'X');  // the name's bytes only; the rest of the room is untouched
  return w;
}

void submit(Work &w, Failures &failures) {
  for (int i = 0; i < rounds; ++i) {
    uint8_t *room = w.allocation.unit(2) + 4;
    store_be16(room, 8);
    std::memset(room + 2, 'X', 8);
    const Outcome a = w.allocation.run();
    const Outcome r = w.rejected.run();
    const Outcome u = w.unknown.run();
    if (a.r15 != 0 || a.s99error != 0 || r.r15 != 12 || r.s99error != 0x036C || u.r15 != 12 || u.s99error != 0x036C)
      ++failures.outcome;
    if (Bytes(room, room + 10) != w.expected) ++failures.returned;
  }
}

TEST(Threads, ConcurrentRequestsAreServedOneAtATime) {
  install_fake_host();
  LowArena arena{1 << 20};
  std::vector<Work> work;
  for (int t = 0; t < thread_count; ++t) work.push_back(build(arena, t));
  Failures failures;
  std::vector<std::thread> threads;
  for (Work &w : work) threads.emplace_back(submit, std::ref(w), std::ref(failures));
  // The resolver installed again meanwhile: each request sees one resolver or the other.
  threads.emplace_back([] {
    for (int i = 0; i < rounds; ++i) svc99_set_resolver(svc99_resolver());
  });
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures.outcome.load(), 0);
  EXPECT_EQ(failures.returned.load(), 0);

  // Each rejected request gave two VRN0111 and one VRN0127, each unknown verb one VRN0124.
  std::size_t unknown_key = 0, summary = 0, unknown_verb = 0;
  for (const Message &m : fake().messages) {
    unknown_key += m.id == "VRN0111";
    summary += m.id == "VRN0127";
    unknown_verb += m.id == "VRN0124";
  }
  EXPECT_EQ(fake().messages.size(), std::size_t{thread_count * rounds * 4});
  EXPECT_EQ(unknown_key, std::size_t{thread_count * rounds * 2});
  EXPECT_EQ(summary, std::size_t{thread_count * rounds});
  EXPECT_EQ(unknown_verb, std::size_t{thread_count * rounds});
}

}  // namespace
}  // namespace svc99::test
