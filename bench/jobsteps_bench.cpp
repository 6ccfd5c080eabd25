// SHR allocate+free through VRNS099 by 1, 4 and 8 job steps side by side on one catalog and
// data set, each job step a process of its own let loose on every core (whatever the
// benchmark's own pinning): the throughput of all of them together, and the count of
// conflicts, which must be 0 (shared never conflicts with shared).
#include <benchmark/benchmark.h>

#if defined(SVC99_BENCH_REFHOST)

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "svc99/host.h"
#include "svc99/refhost.h"
#include "workload.h"

namespace svc99::bench {
namespace {

namespace fs = std::filesystem;

constexpr long cycles_per_step = 2000;

struct StepResult {
  long conflicts = 0, failures = 0;
};

// One job step: installs the host, says it is ready, waits for the go, runs its cycles
// and writes what it saw. Runs in a child process and never returns.
[[noreturn]] void job_step(const refhost::Config &config, int ready, int go, int result) {
  cpu_set_t all;
  CPU_ZERO(&all);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
  sched_setaffinity(0, sizeof all, &all);
  StepResult r;
  std::string error;
  const bool installed = refhost::install(config, &error);
  test::LowArena arena{1u << 20};
  test::RequestBuilder a(arena, SVC99_VERB_ALLOCATE);
  a.text_unit(0x0001, {"SIDEDD"}).text_unit(0x0002, {"SIDE.BY.SIDE"}).unit(0x0004, {{0x08}});
  test::Built alloc = a.build();
  test::RequestBuilder f(arena, SVC99_VERB_UNALLOCATE);
  f.text_unit(0x0001, {"SIDEDD"});
  test::Built free = f.build();
  char byte = 'r';
  [[maybe_unused]] ssize_t n = write(ready, &byte, 1);
  n = read(go, &byte, 1);
  for (long i = 0; installed && i < cycles_per_step; ++i) {
    const test::Outcome o = alloc.run();
    if (o.s99error == 0x0210) {
      ++r.conflicts;
      continue;
    }
    if (o.r15 != 0 || free.run().r15 != 0) ++r.failures;
  }
  if (!installed) r.failures = cycles_per_step;
  n = write(result, &r, sizeof r);
  refhost::uninstall();
  _exit(0);
}

void shr_side_by_side(benchmark::State &state) {
  const int steps = static_cast<int>(state.range(0));
  // A job step of this process would share its locks with the children it forks.
  refhost::uninstall();
  char tmpl[] = "/tmp/svc99-side-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("no scratch directory");
    return;
  }
  const fs::path dir = tmpl;
  refhost::Config config;
  config.catalog = (dir / "catalog.db").string();
  config.data_dir = (dir / "data").string();
  config.echo_messages = false;
  std::string error;
  refhost::CatalogEntry entry;
  entry.name = "SIDE.BY.SIDE";
  if (!refhost::install(config, &error) || !refhost::catalog_define(entry, &error)) {
    state.SkipWithError(("reference host: " + error).c_str());
    return;
  }
  std::ofstream(refhost::dataset_path(entry.name)) << "data\n";
  refhost::uninstall();

  StepResult total;
  for (auto _ : state) {
    int ready[2], go[2], result[2];
    if (pipe(ready) || pipe(go) || pipe(result)) std::abort();
    std::vector<pid_t> pids;
    for (int k = 0; k < steps; ++k) {
      pid_t pid = fork();
      if (pid == 0) job_step(config, ready[1], go[0], result[1]);
      pids.push_back(pid);
    }
    char byte;
    for (int k = 0; k < steps; ++k) [[maybe_unused]] ssize_t n = read(ready[0], &byte, 1);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < steps; ++k) [[maybe_unused]] ssize_t n = write(go[1], "g", 1);
    for (int k = 0; k < steps; ++k) {
      StepResult r;
      if (read(result[0], &r, sizeof r) == sizeof r) {
        total.conflicts += r.conflicts;
        total.failures += r.failures;
      }
    }
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1], result[0], result[1]}) close(fd);
  }
  state.SetItemsProcessed(state.iterations() * steps * cycles_per_step);
  state.counters["job_steps"] = steps;
  state.counters["conflicts"] = static_cast<double>(total.conflicts);
  state.counters["failures"] = static_cast<double>(total.failures);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

BENCHMARK(shr_side_by_side)->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace svc99::bench

#endif
