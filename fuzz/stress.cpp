// A long run of the entry in one process: mixed requests of every verb (the seed requests,
// mutated copies of them and random bytes), each checked by the harness, with the resident
// memory measured after a warm-up and at the end, and every heap allocation made while
// VRNS099 runs counted.
//
//   svc99_stress [requests]                (default 1,000,000)
//   svc99_stress --replay entry|units DIR   each file of a corpus once, with the same tally
#include <malloc.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "harness.h"
#include "seed_requests.h"

extern "C" void *__libc_malloc(std::size_t);
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);

namespace {

bool in_entry = false;
uint64_t entry_allocations = 0;

void entry_hook(bool entering) { in_entry = entering; }

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

// Allocations are counted while the module runs; the harness may allocate between requests.
extern "C" void *malloc(std::size_t n) {
  if (in_entry) ++entry_allocations;
  return __libc_malloc(n);
}
extern "C" void *calloc(std::size_t n, std::size_t m) {
  if (in_entry) ++entry_allocations;
  return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, std::size_t n) {
  if (in_entry) ++entry_allocations;
  return __libc_realloc(p, n);
}

void print_stats() {
  const svc99::fuzz::Stats &st = svc99::fuzz::stats();
  std::printf("requests %" PRIu64 " (entries of VRNS099, repeats included)\n", st.requests);
  std::printf("executed %" PRIu64 ", returned values written in %" PRIu64 "\n", st.executed, st.values_written);
  std::printf("register 15: 0 x %" PRIu64 ", 4 x %" PRIu64 ", 12 x %" PRIu64 "\n", st.by_r15[0], st.by_r15[1],
              st.by_r15[2]);
}

int replay(const char *form, const char *dir) {
  using namespace svc99::fuzz;
  const bool units = std::strcmp(form, "units") == 0;
  for (const auto &file : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(file.path(), std::ios::binary);
    const Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    run(units ? decode_units(input.data(), input.size()) : decode_entry(input.data(), input.size()));
  }
  print_stats();
  return 0;
}

int main(int argc, char **argv) {
  using namespace svc99::fuzz;
  if (argc == 4 && std::strcmp(argv[1], "--replay") == 0) return replay(argv[2], argv[3]);
  const uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const uint64_t warm_up = total / 10, middle = (total + warm_up) / 2;
  set_entry_hook(entry_hook);

  std::vector<Bytes> seeds;
  for (const Spec &s : seed_requests()) seeds.push_back(encode_entry(s));
  std::mt19937_64 rng(99);
  Bytes input;
  uint64_t by_verb[9] = {};
  long rss_warm = 0, rss_middle = 0;

  for (uint64_t i = 0; i < total; ++i) {
    if (i == warm_up || i == middle) {
      malloc_trim(0);
      (i == warm_up ? rss_warm : rss_middle) = resident_kib();
    }
    const uint64_t pick = rng();
    if (pick % 8 == 0) {
      // Random bytes.
      input.resize(28 + rng() % 400);
      for (uint8_t &b : input) b = static_cast<uint8_t>(rng());
    } else {
      // A seed, whole or with a few bytes changed.
      input = seeds[rng() % seeds.size()];
      const int changes = pick % 8 < 3 ? 0 : static_cast<int>(1 + rng() % 4);
      for (int c = 0; c < changes; ++c) input[rng() % input.size()] = static_cast<uint8_t>(rng());
    }
    const Spec spec = decode_entry(input.data(), input.size());
    ++by_verb[spec.verb < 9 ? spec.verb : 0];
    run(spec);
  }
  malloc_trim(0);
  const long rss_end = resident_kib();

  print_stats();
  std::printf("verbs:");
  for (int v = 0; v < 9; ++v) std::printf(" %d:%" PRIu64, v, by_verb[v]);
  std::printf(" (0 and 8: unknown)\n");
  std::printf("heap allocations inside VRNS099: %" PRIu64 "\n", entry_allocations);
  std::printf("resident memory after %" PRIu64 " requests: %ld KiB; after %" PRIu64 ": %ld KiB; after %" PRIu64
              ": %ld KiB; growth %ld KiB\n",
              warm_up, rss_warm, middle, rss_middle, total, rss_end, rss_end - rss_warm);
  const bool grew = rss_end - rss_warm > 1024;
  if (grew) std::printf("FAILED: resident memory grew\n");
  if (entry_allocations) std::printf("FAILED: the module allocated on the heap\n");
  return grew || entry_allocations ? 1 : 0;
}
