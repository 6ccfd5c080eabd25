// The reference host: CHARMAP throughput; allocate+free cycles through VRNS099 against
// catalogs of 100,000 and 1,000,000 data sets; and the same host work called directly, in
// the order the module calls the resource manager.
#include <benchmark/benchmark.h>

#if defined(SVC99_BENCH_REFHOST)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "execute/records.h"
#include "measure.h"
#include "refhost_charmap.h"
#include "svc99/host.h"
#include "svc99/refhost.h"
#include "workload.h"

namespace svc99::bench {
namespace {

namespace fs = std::filesystem;

// A scratch directory for the catalogs and data sets of this run, removed at exit. The
// path lives until the exit handler has used it (a static path would be destroyed first).
const fs::path &scratch() {
  static const fs::path *dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "svc99-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    auto *path = new fs::path(tmpl);
    std::atexit([] {
      refhost::uninstall();
      std::error_code ec;
      fs::remove_all(*dir, ec);
      delete dir;
    });
    return path;
  }();
  return *dir;
}

refhost::Config config_for(long entries) {
  refhost::Config c;
  const std::string name = "catalog" + std::to_string(entries);
  c.catalog = (scratch() / (name + ".db")).string();
  c.data_dir = (scratch() / (name + "-data")).string();
  c.echo_messages = false;
  return c;
}

std::string dataset_name(long i) {
  char name[48];
  std::snprintf(name, sizeof name, "PAYROLL.D%07ld.DATA", i % 10000000);
  return name;
}

// The data sets of a catalog that also have their files: a spread of 1,024 of them.
struct Catalog {
  std::vector<std::string> with_files;
};

// Installs the reference host on the catalog of that many data sets, building it (once
// per run) first. Null, with the benchmark skipped, when that fails.
const Catalog *use_catalog(long entries, benchmark::State &state) {
  static std::map<long, Catalog> built;
  std::string error;
  if (!refhost::install(config_for(entries), &error)) {
    state.SkipWithError(("reference host: " + error).c_str());
    return nullptr;
  }
  auto it = built.find(entries);
  if (it != built.end()) return &it->second;
  std::vector<refhost::CatalogEntry> batch;
  for (long i = 0; i < entries; ++i) {
    batch.push_back({.name = dataset_name(i), .space_unit = "TRK", .primary_qty = 1});
    if (batch.size() == 50000 || i + 1 == entries) {
      if (!refhost::catalog_define_many(batch, &error)) {
        state.SkipWithError(("catalog: " + error).c_str());
        return nullptr;
      }
      batch.clear();
    }
  }
  Catalog c;
  std::mt19937 rng(1);
  for (int k = 0; k < 1024; ++k) {
    const std::string name = dataset_name(static_cast<long>(rng() % static_cast<unsigned long>(entries)));
    if (FILE *f = std::fopen(refhost::dataset_path(name).c_str(), "w")) std::fclose(f);
    c.with_files.push_back(name);
  }
  return &built.emplace(entries, std::move(c)).first->second;
}

// ---- CHARMAP --------------------------------------------------------------------------

// Each iteration converts a text part to ASCII and back, so that every pass sees the same
// bytes; the ratio compares with the plain table loop over the same bytes.
void charmap(benchmark::State &state, bool blanks) {
  if (!use_catalog(1, state)) return;
  std::vector<uint8_t> text(validated_text_size, 0x40);
  if (!blanks) {
    std::mt19937 random(99);
    for (uint8_t &b : text) b = static_cast<uint8_t>(random());
  }
  std::vector<uint8_t> plain = text;
  const double plain_ns = best_ns([&] {
    table_to_ascii(plain.data(), plain.size());
    table_to_ebcdic(plain.data(), plain.size());
    benchmark::ClobberMemory();
  });
  const Stopwatch watch;
  for (auto _ : state) {
    refhost::to_ascii(text.data(), text.size());
    refhost::to_ebcdic(text.data(), text.size());
    benchmark::ClobberMemory();
  }
  const double ns = watch.ns() / static_cast<double>(state.iterations());
  const auto bytes = static_cast<int64_t>(2 * text.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  state.counters["GB_per_s"] = static_cast<double>(bytes) / ns;
  state.counters["ratio"] = ns / plain_ns;
}

BENCHMARK_CAPTURE(charmap, refhost_charmap_blanks, true);
BENCHMARK_CAPTURE(charmap, refhost_charmap_random, false);

// ---- Allocate and free through VRNS099 ------------------------------------------------

// DALDDNAM CYCLEDD, DALDSNAM, DALSTATS SHR, DALRTDSN for each data set with a file;
// DUNDDNAM CYCLEDD.
struct Cycle {
  test::LowArena arena{4u << 20};
  std::vector<test::Built> allocations;
  test::Built free;
  std::size_t next = 0;

  explicit Cycle(const Catalog &c) {
    for (const std::string &name : c.with_files) {
      test::RequestBuilder b(arena, SVC99_VERB_ALLOCATE);
      b.text_unit(0x0001, {"CYCLEDD"}).text_unit(0x0002, {name}).unit(0x0004, {{0x08}}).return_unit(0x0056, 44);
      allocations.push_back(b.build());
    }
    test::RequestBuilder b(arena, SVC99_VERB_UNALLOCATE);
    b.text_unit(0x0001, {"CYCLEDD"});
    free = b.build();
  }

  // One allocate+free cycle; the outcome of the first request that failed, else r15 0.
  test::Outcome run() {
    test::Built &b = allocations[next];
    b.unit(4)[5] = 44;  // the returned name's room again: the last run wrote its length there
    const test::Outcome a = b.run();
    next = (next + 1) % allocations.size();
    const test::Outcome f = free.run();
    return a.r15 != 0 ? a : f;
  }
};

Cycle &cycle_for(long entries, const Catalog &c) {
  static std::map<long, std::unique_ptr<Cycle>> made;
  auto &cycle = made[entries];
  if (!cycle) cycle = std::make_unique<Cycle>(c);
  return *cycle;
}

// Cycles against a catalog of state.range(0) data sets; vs_100000 compares with the same
// cycle against 100,000 data sets, measured in the same call.
void refhost_cycle(benchmark::State &state) {
  const long entries = state.range(0);
  const Catalog *c = use_catalog(entries, state);
  if (!c) return;
  Cycle &cycle = cycle_for(entries, *c);
  const test::Outcome first = cycle.run();
  if (first.r15 != 0) {
    char text[96];
    std::snprintf(text, sizeof text, "the cycle failed: r15 %u S99ERROR %04X S99INFO %04X", first.r15, first.s99error,
                  first.s99info);
    state.SkipWithError(text);
    return;
  }
  const Stopwatch watch;
  for (auto _ : state) benchmark::DoNotOptimize(cycle.run());
  const double ns = watch.ns() / static_cast<double>(state.iterations());
  double base = ns;
  if (entries != 100000) {
    const Catalog *small = use_catalog(100000, state);
    if (!small) return;
    Cycle &other = cycle_for(100000, *small);
    base = best_ns([&other] { benchmark::DoNotOptimize(other.run()); });
  }
  state.counters["vs_100000"] = ns / base;
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(refhost_cycle)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// ---- The same host work, called directly ----------------------------------------------

struct Records {
  test::LowArena arena{1 << 16};
  svc99_resource_request *rr;
  svc99_resource_request_ext *ext;
  char *dsname;
  Records() {
    rr = reinterpret_cast<svc99_resource_request *>(arena.allocate(sizeof *rr, 16));
    ext = reinterpret_cast<svc99_resource_request_ext *>(arena.allocate(sizeof *ext, 16));
    dsname = reinterpret_cast<char *>(arena.allocate(48, 16));
  }
  void build(const std::string &dd, const std::string &dsn, uint8_t status, uint8_t disp) {
    std::memset(rr, 0, sizeof *rr);
    std::memset(ext, 0, sizeof *ext);
    rr->length = SVC99_RESOURCE_REQUEST_SIZE;
    rr->version = 2;
    rr->ext_ptr = test::addr32(ext);
    std::memset(rr->ddname, ' ', 8);
    std::memcpy(rr->ddname, dd.data(), dd.size());
    std::memset(rr->member, ' ', 8);
    std::memset(rr->dataclass, ' ', 8);
    std::memcpy(rr->space_unit, "TRK ", 4);
    rr->primary_qty = 1;
    std::memcpy(rr->dsorg, "?   ", 4);
    std::memcpy(rr->recfm, "?   ", 4);
    std::memset(dsname, 0, 48);
    std::memcpy(dsname, dsn.data(), dsn.size());
    rr->dsname_ptr = test::addr32(dsname);
    rr->status = status;
    rr->normal_disp = disp;
  }
};

auto *allocsrv = reinterpret_cast<decltype(&ALLOCSRV)>(refhost::service("ALLOCSRV"));

int32_t allocate(Records &r) {
  int32_t rc = allocsrv(SVC99_RM_ALLOC_PREPARE, r.rr);
  if (rc == 0) rc = allocsrv(SVC99_RM_ALLOCATE, r.rr);
  if (rc == 0) rc = allocsrv(SVC99_RM_ALLOC_COMPLETE, r.rr);
  allocsrv(SVC99_RM_ALLOC_FINISH, r.rr);
  allocsrv(SVC99_RM_END_REQUEST, r.rr);
  return rc;
}

int32_t unallocate(Records &r, const std::string &dd) {
  std::memset(r.rr->ddname, ' ', 8);
  std::memcpy(r.rr->ddname, dd.data(), dd.size());
  int32_t rc = allocsrv(SVC99_RM_FIND_DD, r.rr);
  if (rc == 0) rc = allocsrv(SVC99_RM_UNALLOCATE, r.rr);
  if (rc == 0) allocsrv(SVC99_RM_UNALLOC_COMPLETE, r.rr);
  allocsrv(SVC99_RM_END_REQUEST, r.rr);
  return rc;
}

// SHR of a catalogued data set, then its unallocation (KEEP): catalog lookup, ENQ, DD table.
void BM_ShrAllocateFree(benchmark::State &state) {
  const Catalog *c = use_catalog(state.range(0), state);
  if (!c) return;
  Records r;
  std::size_t k = 0;
  for (auto _ : state) {
    const std::string &name = c->with_files[k++ % c->with_files.size()];
    r.build("INPUT1", name, 0x08, 0);
    if (allocate(r) != 0 || unallocate(r, "INPUT1") != 0) state.SkipWithError("refused");
  }
  state.SetItemsProcessed(state.iterations());
}

// NEW with CATLG, then DELETE: file made and removed, catalog entry added and removed.
void BM_NewCatalogDelete(benchmark::State &state) {
  if (!use_catalog(state.range(0), state)) return;
  Records r;
  for (auto _ : state) {
    r.build("OUTPUT1", "PAYROLL.NEW.DATA", 0x04, 0x02);
    if (allocate(r) != 0) state.SkipWithError("refused");
    r.build("OUTPUT1", "", 0, 0);
    allocsrv(SVC99_RM_FIND_DD, r.rr);
    r.rr->normal_disp = 0x04;
    allocsrv(SVC99_RM_UPDATE_DD, r.rr);
    if (allocsrv(SVC99_RM_UNALLOCATE, r.rr) != 0) state.SkipWithError("not freed");
    allocsrv(SVC99_RM_END_REQUEST, r.rr);
  }
  state.SetItemsProcessed(state.iterations());
}

// A catalog lookup alone, as DALLIKE makes it.
void BM_Locate(benchmark::State &state) {
  if (!use_catalog(state.range(0), state)) return;
  test::LowArena arena(1 << 16);
  auto *rec = arena.allocate(SVC99_CATALOG_RECORD_SIZE);
  auto *dslocate = reinterpret_cast<decltype(&DSLOCATE)>(refhost::service("DSLOCATE"));
  uint8_t area[8] = {}, status[4];
  char names[260];
  std::mt19937 rng(2);
  for (auto _ : state) {
    const std::string name = dataset_name(static_cast<long>(rng() % static_cast<unsigned long>(state.range(0))));
    std::memset(rec, ' ', 52);
    std::memcpy(rec, name.data(), name.size());
    dslocate("GU  ", area, rec, names, status);
    if (status[3] != 0) state.SkipWithError("not found");
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ShrAllocateFree)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewCatalogDelete)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Locate)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

CharmapFn *refhost_charmap() {
  static CharmapFn *const fn = []() -> CharmapFn * {
    std::string error;
    if (!refhost::install(config_for(1), &error)) {
      std::fprintf(stderr, "reference host: %s\n", error.c_str());
      return nullptr;
    }
    return reinterpret_cast<CharmapFn *>(refhost::service("CHARMAP"));
  }();
  return fn;
}

}  // namespace svc99::bench

#else

#include "refhost_charmap.h"

svc99::bench::CharmapFn *svc99::bench::refhost_charmap() { return nullptr; }

#endif
