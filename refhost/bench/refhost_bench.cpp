// Allocate+free cycles against the reference host with a large catalog, and the code page
// conversion. The resource manager is called in the order the module calls it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/arena.h"
#include "support/builder.h"
#include "svc99/host.h"
#include "svc99/refhost.h"

namespace {

namespace fs = std::filesystem;
using namespace svc99::refhost;

// One catalog per size, made once: names PAYROLL.Dnnnnnnn.DATA, with files for a spread
// of 1,024 of them.
struct Setup {
  std::string root;
  std::vector<std::string> with_files;
  // Installs the host on a fresh directory under /tmp, loads the names, then makes the files. The
  // host stays installed until the destructor runs.
  explicit Setup(long entries) {
    char pattern[] = "/tmp/svc99-refhost-bench-XXXXXX";
    root = mkdtemp(pattern);
    Config c;
    c.catalog = root + "/catalog.db";
    c.data_dir = root + "/data";
    c.codepage = "IBM-1047";
    c.echo_messages = false;
    std::string error;
    if (!install(c, &error)) std::fprintf(stderr, "install: %s\n", error.c_str());
    std::vector<CatalogEntry> batch;
    for (long i = 0; i < entries; ++i) {
      char name[48];
      // Seven digits make D0000042 exactly 8 characters, the longest qualifier the name rules
      // allow, so `entries` can go up to 10,000,000.
      std::snprintf(name, sizeof name, "PAYROLL.D%07ld.DATA", i);
      batch.push_back({.name = name, .space_unit = "TRK", .primary_qty = 1});
      // Each batch is one transaction: 1,000,000 entries go in as 20 batches. The second test
      // flushes a short last batch, as with one entry, where i = 0 already ends the load.
      if (batch.size() == 50000 || i + 1 == entries) {
        if (!catalog_define_many(batch, &error)) std::fprintf(stderr, "catalog: %s\n", error.c_str());
        batch.clear();
      }
    }
    // The fixed seed draws the same names in every run. Draws may repeat: such a name is listed
    // twice and its empty file just opened again.
    std::mt19937 rng(1);
    for (int k = 0; k < 1024; ++k) {
      char name[48];
      std::snprintf(name, sizeof name, "PAYROLL.D%07ld.DATA", static_cast<long>(rng() % entries));
      std::string path = c.data_dir + "/" + name;
      if (FILE *f = std::fopen(path.c_str(), "w")) std::fclose(f);
      with_files.push_back(name);
    }
  }
  ~Setup() {
    // The job step ends and the catalog closes before their directory goes. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    uninstall();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Setup *current = nullptr;
long current_size = 0;

// The host is one per process, so the old Setup must go first: its destructor calls uninstall(),
// which would otherwise take down the host just installed. A repeated size keeps the catalog,
// which matters because the library may call a benchmark several times to settle its iteration
// count.
void use_catalog(long entries) {
  if (current_size == entries) return;
  delete current;
  current = new Setup(entries);
  current_size = entries;
}

// The request record holds 32-bit addresses of the other two areas, so all three come from the low
// arena, which must outlive the pointers.
struct Records {
  svc99::test::LowArena arena{1 << 16};
  svc99_resource_request *rr;
  svc99_resource_request_ext *ext;
  char *dsname;
  Records() {
    rr = reinterpret_cast<svc99_resource_request *>(arena.allocate(sizeof *rr, 16));
    ext = reinterpret_cast<svc99_resource_request_ext *>(arena.allocate(sizeof *ext, 16));
    dsname = reinterpret_cast<char *>(arena.allocate(48, 16));
  }
  // Refills the same storage for each request, wiping what the last one left. `dd` may have at
  // most 8 characters and `dsn` at most 47, which keeps a closing NUL.
  void build(const std::string &dd, const std::string &dsn, uint8_t status, uint8_t disp) {
    std::memset(rr, 0, sizeof *rr);
    std::memset(ext, 0, sizeof *ext);
    rr->length = SVC99_RESOURCE_REQUEST_SIZE;
    rr->version = 2;
    rr->ext_ptr = svc99::test::addr32(ext);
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
    rr->dsname_ptr = svc99::test::addr32(dsname);
    rr->status = status;
    rr->normal_disp = disp;
  }
};

auto *allocsrv = reinterpret_cast<decltype(&ALLOCSRV)>(service("ALLOCSRV"));

// A step runs only while rc is 0, but the last two calls are made either way. If prepare answers
// 20003, the next two steps are skipped and 20003 is returned.
int32_t allocate(Records &r) {
  int32_t rc = allocsrv(SVC99_RM_ALLOC_PREPARE, r.rr);
  if (rc == 0) rc = allocsrv(SVC99_RM_ALLOCATE, r.rr);
  if (rc == 0) rc = allocsrv(SVC99_RM_ALLOC_COMPLETE, r.rr);
  allocsrv(SVC99_RM_ALLOC_FINISH, r.rr);
  allocsrv(SVC99_RM_END_REQUEST, r.rr);
  return rc;
}

// When FIND_DD answers 4 (nothing found), both unallocation calls are skipped, yet the request is
// still ended.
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
  // Loading happens before the loop over `state`, so it is not timed.
  use_catalog(state.range(0));
  Records r;
  std::size_t k = 0;
  for (auto _ : state) {
    const std::string &name = current->with_files[k++ % current->with_files.size()];
    r.build("INPUT1", name, 0x08, 0);
    if (allocate(r) != 0 || unallocate(r, "INPUT1") != 0) state.SkipWithError("refused");
  }
  state.SetItemsProcessed(state.iterations());
}

// NEW with CATLG, then DELETE: file made and removed, catalog entry added and removed.
void BM_NewCatalogDelete(benchmark::State &state) {
  use_catalog(state.range(0));
  Records r;
  for (auto _ : state) {
    r.build("OUTPUT1", "PAYROLL.NEW.DATA", 0x04, 0x02);
    if (allocate(r) != 0) state.SkipWithError("refused");
    // Starts a second request that identifies the allocation by its DD name alone.
    r.build("OUTPUT1", "", 0, 0);
    allocsrv(SVC99_RM_FIND_DD, r.rr);
    // Replaces the CATLG given at allocation, and must reach the DD before UNALLOCATE acts on it.
    // The next iteration asks for the same name as NEW, so it has to be gone by then.
    r.rr->normal_disp = 0x04;
    allocsrv(SVC99_RM_UPDATE_DD, r.rr);
    if (allocsrv(SVC99_RM_UNALLOCATE, r.rr) != 0) state.SkipWithError("not freed");
    allocsrv(SVC99_RM_END_REQUEST, r.rr);
  }
  state.SetItemsProcessed(state.iterations());
}

// Whole requests through the module: DALDDNAM, DALDSNAM, DALSTATS SHR, DALRTDSN, then
// the unallocation by DD name.
void BM_ModuleShrAllocateFree(benchmark::State &state) {
  use_catalog(state.range(0));
  svc99::test::LowArena arena(1 << 20);
  std::vector<svc99::test::Built> allocations;
  // The requests are built ahead, so the loop times the module and not the builder.
  for (std::size_t k = 0; k < 64; ++k)
    allocations.push_back(svc99::test::RequestBuilder(arena, 1)
                              .text_unit(0x0001, {"INPUT1"})
                              .text_unit(0x0002, {current->with_files[k]})
                              .unit(0x0004, {svc99::test::byte(0x08)})
                              .return_unit(0x0056, 44)
                              .build());
  svc99::test::Built free = svc99::test::RequestBuilder(arena, 2).text_unit(0x0001, {"INPUT1"}).build();
  std::size_t k = 0;
  for (auto _ : state) {
    svc99::test::Built &b = allocations[k++ % allocations.size()];
    // Byte 5 is the low half of the unit's big-endian length, after the 2-byte key and 2-byte
    // count. A 21-character name such as PAYROLL.D0000042.DATA leaves 21 there, which would be the
    // room offered at this request's next turn.
    b.unit(4)[5] = 44;  // the returned name's room again: the last run wrote its length there
    svc99::test::Outcome a = b.run();
    svc99::test::Outcome f = free.run();
    if (a.s99error || f.s99error) {
      std::fprintf(stderr, "%04X %04X %04X %04X\n", a.s99error, a.s99info, f.s99error, f.s99info);
      for (auto &m : take_messages()) std::fprintf(stderr, "%s\n", m.text.c_str());
      state.SkipWithError("refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// A catalog lookup alone, as DALLIKE makes it.
void BM_Locate(benchmark::State &state) {
  use_catalog(state.range(0));
  svc99::test::LowArena arena(1 << 16);
  auto *rec = arena.allocate(SVC99_CATALOG_RECORD_SIZE);
  auto *dslocate = reinterpret_cast<decltype(&DSLOCATE)>(service("DSLOCATE"));
  uint8_t area[8] = {}, status[4];
  char names[260];
  std::mt19937 rng(2);
  for (auto _ : state) {
    char name[48];
    // The remainder is below the number of entries, so the name drawn is a catalogued one and a
    // nonzero status is an error.
    int n = std::snprintf(name, sizeof name, "PAYROLL.D%07ld.DATA", static_cast<long>(rng() % state.range(0)));
    std::memset(rec, ' ', 52);
    std::memcpy(rec, name, static_cast<std::size_t>(n));
    dslocate("GU  ", area, rec, names, status);
    // The status is a big-endian fullword; the documented values (0, 8, 16, 20) fit in its last
    // byte.
    if (status[3] != 0) state.SkipWithError("not found");
  }
  state.SetItemsProcessed(state.iterations());
}

// CHARMAP over 64 KiB of blanks and of random bytes.
void BM_Charmap(benchmark::State &state) {
  // One entry is enough: the conversion needs only an installed host with its code page tables.
  use_catalog(1);
  std::vector<uint8_t> data(64 << 10, 0x40);
  if (state.range(0)) {
    std::mt19937 rng(3);
    for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
  }
  for (auto _ : state) {
    to_ascii(data.data(), data.size());
    to_ebcdic(data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  // Each iteration converts the buffer twice, 131,072 bytes in all.
  state.SetBytesProcessed(2 * state.iterations() * static_cast<int64_t>(data.size()));
}

BENCHMARK(BM_ShrAllocateFree)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewCatalogDelete)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModuleShrAllocateFree)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Locate)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Charmap)->ArgName("random")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Removes the last catalog's directory and ends the job step; when no benchmark ran, the pointer
  // is null and this does nothing.
  delete current;
  return 0;
}
