// Runs one benchmark request many times, for instruction counts under callgrind:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*serve_requests*'
//            build/bench/bench/svc99_profile grow 1000 100
// The count per request is the total divided by the repetitions.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "workload.h"

namespace {

using namespace svc99;

[[gnu::noinline]] void serve_requests(bench::Workload &w, long repetitions) {
  for (long i = 0; i < repetitions; ++i) {
    w.restore();
    (void)w.run();
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: svc99_profile KIND [REPETITIONS]\n       svc99_profile grow UNITS [REPETITIONS]\n");
    for (int k = 0; k <= static_cast<int>(bench::Kind::many_ssparms); ++k)
      std::fprintf(stderr, "  %s\n", bench::kind_name(static_cast<bench::Kind>(k)));
    return 2;
  }
  test::LowArena arena(256u << 20);
  const bool grow = std::strcmp(argv[1], "grow") == 0;
  int kind = -1;
  for (int k = 0; k <= static_cast<int>(bench::Kind::many_ssparms); ++k)
    if (std::strcmp(argv[1], bench::kind_name(static_cast<bench::Kind>(k))) == 0) kind = k;
  if (!grow && kind < 0) {
    std::fprintf(stderr, "svc99_profile: unknown request %s\n", argv[1]);
    return 2;
  }
  const int rest = grow ? 3 : 2;
  const long units = grow && argc > 2 ? std::atol(argv[2]) : 0;
  const long repetitions = argc > rest ? std::atol(argv[rest]) : 1000;
  bench::install_quiet_host();
  bench::Workload w = grow ? bench::make_growth(arena, static_cast<std::size_t>(units))
                           : bench::make(arena, static_cast<bench::Kind>(kind));
  serve_requests(w, 10);  // warm-up: trace set-up, service look-ups
  serve_requests(w, repetitions);
  std::printf("%ld requests\n", repetitions + 10);
  return 0;
}
