// Timing helpers for ratios taken inside one benchmark: a stopwatch around a timed loop and
// the best per-call time of a short calibration run.
#pragma once

#include <chrono>
#include <cstddef>

namespace svc99::bench {

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double ns() const {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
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
