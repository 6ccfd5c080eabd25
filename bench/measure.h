// Timing helpers for ratios taken inside one benchmark: a stopwatch around a timed loop and
// the best per-call time of a short calibration run. The stopwatch counts the thread's own
// processor time, so that time the pinned core spends on other work on a shared machine is
// not counted (it reads a clock of about a microsecond's cost; every loop it times runs for
// milliseconds).
#pragma once

#include <time.h>

#include <cstddef>

namespace svc99::bench {

class Stopwatch {
 public:
  Stopwatch() : start_(now()) {}
  double ns() const { return now() - start_; }

 private:
  static double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
  }
  double start_;
};

// The best of five rounds of about 2 ms each, in nanoseconds per call of fn.
template <class Fn>
double best_ns(Fn fn) {
  std::size_t calls = 1;
  for (;;) {
    const Stopwatch w;
    for (std::size_t i = 0; i < calls; ++i) fn();
    if (w.ns() > 2e6 || calls >= (std::size_t{1} << 30)) break;
    calls *= 2;
  }
  double best = 1e300;
  for (int round = 0; round < 5; ++round) {
    const Stopwatch w;
    for (std::size_t i = 0; i < calls; ++i) fn();
    const double per = w.ns() / static_cast<double>(calls);
    if (per < best) best = per;
  }
  return best;
}

}  // namespace svc99::bench
