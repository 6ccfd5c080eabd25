// A program's request written as text (svc99_text: parse, lay out in low memory, VRNS099,
// answer handed back) against the same request prebuilt as a block and passed to VRNS099,
// in the same run and against the same quiet host. Its "limit" is the prebuilt request, so
// the ratio says what the text layer adds to the module's own cost.
#if SVC99_BENCH_TEXT
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string_view>

#include "measure.h"
#include "svc99/text.h"
#include "workload.h"

namespace svc99::bench {
namespace {

// The typical allocation of workload.cpp, as a program writes it.
constexpr std::string_view typical_text =
    "alloc fi(input1) da(prod.payroll.master) shr keep conddisp(keep) unit(sysda) vol(vol001) rtdsn rtorg rtvol";

test::LowArena &arena() {
  static test::LowArena a(16u << 20);
  return a;
}

// `new_names`: a DD name of its own in every call ("input1" becomes i00000, i00001, ...), so
// that no call finds its text read before.
void text(benchmark::State &state, std::string_view typical, bool new_names) {
  install_quiet_host();
  static Workload prebuilt = make(arena(), Kind::typical_ascii);
  prebuilt.first_run();
  svc99::TextResult<8, 4, 1024> result;
  char request_text[256];
  const std::size_t length = std::min(typical.size(), sizeof request_text);
  std::copy_n(typical.data(), length, request_text);
  const std::string_view request(request_text, length);
  char *digits = request_text + typical.find("input1") + 1;
  unsigned next = 0;
  const auto one_text = [&] {
    if (new_names) {
      unsigned n = next++ % 100000;
      for (int i = 4; i >= 0; --i, n /= 10) digits[i] = static_cast<char>('0' + n % 10);
    }
    benchmark::DoNotOptimize(result.run(request));
  };
  const auto one_block = [&] {
    prebuilt.restore();
    benchmark::DoNotOptimize(prebuilt.run());
  };
  const int32_t first = result.run(request);
  double block_ns = best_ns(one_block);
  const Stopwatch watch;
  for (auto _ : state) one_text();
  const double ns = watch.ns() / static_cast<double>(state.iterations());
  block_ns = std::min(block_ns, best_ns(one_block));
  state.counters["result"] = first;
  state.counters["values"] = static_cast<double>(result.value_count);
  state.counters["ns"] = ns;
  state.counters["limit_ns"] = block_ns;
  state.counters["over_ns"] = ns - block_ns;
  state.counters["ratio"] = ns / block_ns;
}

BENCHMARK_CAPTURE(text, typical_ascii, typical_text, false);
BENCHMARK_CAPTURE(text, typical_ascii_new, typical_text, true);

}  // namespace
}  // namespace svc99::bench
#endif
