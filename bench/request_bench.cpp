// Requests end to end through VRNS099 against the quiet host, each against the limit of the
// same request: the bytes it must touch, written as plain memset/memcpy (workload.h).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "measure.h"
#include "refhost_charmap.h"
#include "workload.h"

namespace svc99::bench {
namespace {

test::LowArena &arena() {
  static test::LowArena a(256u << 20);
  return a;
}

Workload &workload(Kind kind) {
  static std::map<Kind, std::unique_ptr<Workload>> made;
  auto &w = made[kind];
  if (!w) w = std::make_unique<Workload>(make(arena(), kind));
  return *w;
}

Workload &growth(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Workload>> made;
  auto &w = made[n];
  if (!w) w = std::make_unique<Workload>(make_growth(arena(), n));
  return *w;
}

double request_ns(Workload &w) {
  return best_ns([&w] {
    w.restore();
    benchmark::DoNotOptimize(w.run());
  });
}

// The quiet host for w: EBCDIC requests convert with the reference host's CHARMAP, as users
// run them. False, with the benchmark skipped, when that CHARMAP is not there.
bool install_host_for(benchmark::State &state, Workload &w) {
  CharmapFn *charmap = nullptr;
  if (w.ebcdic() && !(charmap = refhost_charmap())) {
    state.SkipWithError("the reference host's CHARMAP is not built");
    return false;
  }
  install_quiet_host(charmap);
  return true;
}

// One request per iteration; the counters give its outcome and its ratio to its limit,
// the limit measured right before and right after the timed loop. For EBCDIC the
// conversion of the text part is measured by itself too, and the module's share is what
// remains.
void measure_request(benchmark::State &state, Workload &w) {
  if (!install_host_for(state, w)) return;
  const test::Outcome first = w.first_run();
  double limit = best_ns([&w] { w.limit(); });
  const Stopwatch watch;
  for (auto _ : state) {
    w.restore();
    benchmark::DoNotOptimize(w.run());
  }
  const double ns = watch.ns() / static_cast<double>(state.iterations());
  limit = std::min(limit, best_ns([&w] { w.limit(); }));
  state.counters["r15"] = first.r15;
  state.counters["s99error"] = first.s99error;
  state.counters["ns"] = ns;
  state.counters["limit_ns"] = limit;
  state.counters["over_ns"] = ns - limit;
  state.counters["ratio"] = ns / limit;
  if (w.ebcdic()) {
    // To ASCII and back over the same bytes, so every pass converts what the module does.
    std::vector<uint8_t> text = w.text_part();
    const double conversion = best_ns([&text] {
                                convert_to_ascii(text.data(), text.size());
                                convert_to_ebcdic(text.data(), text.size());
                                benchmark::ClobberMemory();
                              }) /
                              2;
    state.counters["conversion_ns"] = conversion;
    state.counters["module_ns"] = ns - conversion;
    state.counters["module_share"] = (ns - conversion) / ns;
  }
}

void limit(benchmark::State &state, Kind kind) {
  Workload &w = workload(kind);
  if (!install_host_for(state, w)) return;
  w.first_run();
  for (auto _ : state) w.limit();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(w.unit_bytes() + limit_record_bytes(w.ebcdic())));
}

void request(benchmark::State &state, Kind kind) { measure_request(state, workload(kind)); }

// n units: the ratio to the limit, and the cost per unit beyond a request without units,
// against the same for 10 units, both measured in the same call.
void grow(benchmark::State &state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Workload &w = growth(n);
  measure_request(state, w);
  install_quiet_host();
  const double empty = request_ns(growth(0));
  const double per_unit = (request_ns(w) - empty) / static_cast<double>(n);
  const double per_unit_10 = (request_ns(growth(10)) - empty) / 10.0;
  state.counters["ns_per_unit"] = per_unit;
  state.counters["per_unit_vs_10"] = per_unit / per_unit_10;
}

BENCHMARK_CAPTURE(limit, limit_ascii, Kind::typical_ascii);
BENCHMARK_CAPTURE(limit, limit_ebcdic, Kind::typical_ebcdic);
BENCHMARK_CAPTURE(request, typical_ascii, Kind::typical_ascii);
BENCHMARK_CAPTURE(request, typical_ebcdic, Kind::typical_ebcdic);
BENCHMARK_CAPTURE(request, rejected_10_faults, Kind::rejected);
BENCHMARK_CAPTURE(request, info_retrieval_10_keys, Kind::info_retrieval);
BENCHMARK_CAPTURE(request, unallocation, Kind::unallocation);
BENCHMARK(grow)->Arg(10)->Arg(100)->Arg(1000)->Arg(32767);
BENCHMARK_CAPTURE(request, dalvlser_255_volumes, Kind::many_volumes);
BENCHMARK_CAPTURE(request, dalssprm_254x67, Kind::many_ssparms);

}  // namespace
}  // namespace svc99::bench
