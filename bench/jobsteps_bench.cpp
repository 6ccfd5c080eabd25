// SHR allocate+free through VRNS099 by 1, 4 and 8 job steps side by side on one catalog and
// data set, each job step a process of its own let loose on every core (whatever the
// benchmark's own pinning): the throughput of all of them together, and the count of
// conflicts, which must be 0 (shared never conflicts with shared). The same, and NEW with
// CATLG then DELETE (each job step on a name of its own), on a PostgreSQL catalog over a
// Unix socket beside the SQLite file, with the catalog server's round trips per allocation
// and per unallocation. The PostgreSQL cases need $SVC99_BENCH_POSTGRES, a connection string
// (scripts/bench starts a private server and sets it); without it they are skipped.
#include <benchmark/benchmark.h>

#if defined(SVC99_BENCH_REFHOST)

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Runs SQL on the server with psql (the benchmark links no client of its own).
bool psql(const std::string &sql) {
  std::string cmd = "psql -X -q -v ON_ERROR_STOP=1 \"$SVC99_BENCH_POSTGRES\" -c '" + sql + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

struct StepResult {
  long conflicts = 0, failures = 0;
  uint64_t alloc_trips = 0, free_trips = 0;  // catalog server round trips
};

enum Kind { shr_free = 0, new_delete = 1 };
enum Engine { sqlite = 0, postgresql = 1 };

// One job step: installs the host, says it is ready, waits for the go, runs its cycles
// and writes what it saw. Runs in a child process and never returns.
[[noreturn]] void job_step(const refhost::Config &config, Kind kind, int k, int ready, int go, int result) {
  cpu_set_t all;
  CPU_ZERO(&all);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &all);
  sched_setaffinity(0, sizeof all, &all);
  StepResult r;
  std::string error;
  const bool installed = refhost::install(config, &error);
  test::LowArena arena{1u << 20};
  test::RequestBuilder a(arena, SVC99_VERB_ALLOCATE);
  test::RequestBuilder f(arena, SVC99_VERB_UNALLOCATE);
  const std::string own = "SIDE.NEW" + std::to_string(k);
  if (kind == shr_free) {
    a.text_unit(0x0001, {"SIDEDD"}).text_unit(0x0002, {"SIDE.BY.SIDE"}).unit(0x0004, {{0x08}});
    f.text_unit(0x0001, {"SIDEDD"});
  } else {  // NEW, CATLG, one track; freed with DELETE
    a.text_unit(0x0001, {"SIDEDD"}).text_unit(0x0002, {own}).unit(0x0004, {{0x04}}).unit(0x0005, {{0x02}});
    a.unit(0x0007, {}).unit(0x000A, {{0x00, 0x00, 0x01}});
    f.text_unit(0x0001, {"SIDEDD"}).unit(0x0005, {{0x04}});
  }
  test::Built alloc = a.build();
  test::Built free = f.build();
  char byte = 'r';
  [[maybe_unused]] ssize_t n = write(ready, &byte, 1);
  n = read(go, &byte, 1);
  for (long i = 0; installed && i < cycles_per_step; ++i) {
    const uint64_t before = refhost::catalog_round_trips();
    const test::Outcome o = alloc.run();
    const uint64_t allocated = refhost::catalog_round_trips();
    r.alloc_trips += allocated - before;
    if (o.s99error == 0x0210) {
      ++r.conflicts;
      continue;
    }
    if (o.r15 != 0 || free.run().r15 != 0) ++r.failures;
    r.free_trips += refhost::catalog_round_trips() - allocated;
  }
  if (!installed) r.failures = cycles_per_step;
  n = write(result, &r, sizeof r);
  refhost::uninstall();
  _exit(0);
}

void side_by_side(benchmark::State &state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const Engine engine = static_cast<Engine>(state.range(1));
  const int steps = static_cast<int>(state.range(2));
  const char *server = std::getenv("SVC99_BENCH_POSTGRES");
  if (engine == postgresql && (!server || !*server)) {
    state.SkipWithError("no PostgreSQL server: set SVC99_BENCH_POSTGRES (scripts/bench does)");
    return;
  }
  // A job step of this process would share its locks with the children it forks.
  refhost::uninstall();
  char tmpl[] = "/tmp/svc99-side-XXXXXX";
  if (!mkdtemp(tmpl)) {
    state.SkipWithError("no scratch directory");
    return;
  }
  const fs::path dir = tmpl;
  refhost::Config config;
  // PostgreSQL: a schema of this run's own in the server's database, dropped at the end.
  const std::string schema =
      "bench_" + std::to_string(getpid()) + "_" + std::to_string(kind) + "_" + std::to_string(steps);
  config.catalog =
      engine == postgresql ? std::string(server) + " options=-csearch_path=" + schema : (dir / "catalog.db").string();
  if (engine == postgresql && !psql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema)) {
    state.SkipWithError("cannot make a schema on the PostgreSQL server");
    return;
  }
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
      if (pid == 0) job_step(config, kind, k, ready[1], go[0], result[1]);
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
        total.alloc_trips += r.alloc_trips;
        total.free_trips += r.free_trips;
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
  const double requests = static_cast<double>(state.iterations() * steps * cycles_per_step);
  state.counters["trips_alloc"] = static_cast<double>(total.alloc_trips) / requests;
  state.counters["trips_free"] = static_cast<double>(total.free_trips) / requests;
  if (engine == postgresql) psql("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void side_by_side_cases(benchmark::internal::Benchmark *b) {
  b->ArgNames({"kind", "engine", "steps"});
  for (int kind : {shr_free, new_delete})
    for (int engine : {sqlite, postgresql})
      for (int steps : {1, 4, 8}) b->Args({kind, engine, steps});
}

BENCHMARK(side_by_side)->Apply(side_by_side_cases)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace svc99::bench

#endif
