// Counts the heap allocations made while VRNS099 serves requests: after a few warm-up
// requests of each kind, further requests of that kind must allocate nothing. Global
// operator new is replaced here, and in builds without a sanitizer malloc and its
// relatives as well, so that allocations made by the library are seen too.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "workload.h"
#if SVC99_HEAP_TEXT
#include <string>
#include <vector>

#include "language.h"
#include "svc99/text.h"
#endif

namespace {

bool counting = false;
long allocations = 0;

void *counted(std::size_t n) {
  if (counting) ++allocations;
  return std::malloc(n ? n : 1);
}

void *counted_aligned(std::size_t n, std::size_t align) {
  if (counting) ++allocations;
  void *p = nullptr;
  if (posix_memalign(&p, align < sizeof(void *) ? sizeof(void *) : align, n ? n : 1) != 0) return nullptr;
  return p;
}

}  // namespace

void *operator new(std::size_t n) {
  if (void *p = counted(n)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
  if (void *p = counted(n)) return p;
  throw std::bad_alloc();
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void *operator new(std::size_t n, std::align_val_t a) {
  if (void *p = counted_aligned(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n, std::align_val_t a) {
  if (void *p = counted_aligned(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_ADDRESS__)
// The C allocator, counted and forwarded to the C library's own.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
void __libc_free(void *);

void *malloc(std::size_t n) {
  if (counting) ++allocations;
  return __libc_malloc(n);
}
void *calloc(std::size_t n, std::size_t size) {
  if (counting) ++allocations;
  return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t n) {
  if (counting) ++allocations;
  return __libc_realloc(p, n);
}
void *aligned_alloc(std::size_t align, std::size_t n) {
  if (counting) ++allocations;
  return __libc_memalign(align, n);
}
void *memalign(std::size_t align, std::size_t n) {
  if (counting) ++allocations;
  return __libc_memalign(align, n);
}
int posix_memalign(void **out, std::size_t align, std::size_t n) {
  if (counting) ++allocations;
  void *p = __libc_memalign(align, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void *p) { __libc_free(p); }
}
#endif

int main() {
  using namespace svc99;
  using namespace svc99::bench;
  test::LowArena arena(64u << 20);
  struct Case {
    const char *name;
    Workload w;
  };
  Case cases[] = {
      {"typical_ascii", make(arena, Kind::typical_ascii)},
      {"typical_ebcdic", make(arena, Kind::typical_ebcdic)},
      {"rejected_10_faults", make(arena, Kind::rejected)},
      {"info_retrieval_10_keys", make(arena, Kind::info_retrieval)},
      {"unallocation", make(arena, Kind::unallocation)},
      {"dalvlser_255_volumes", make(arena, Kind::many_volumes)},
      {"dalssprm_254x67", make(arena, Kind::many_ssparms)},
      {"growth_1000", make_growth(arena, 1000)},
  };
  install_quiet_host();

  constexpr int warm_up = 3, measured = 200;
  int failures = 0;
  for (Case &c : cases) {
    for (int i = 0; i < warm_up; ++i) {
      c.w.restore();
      c.w.run();
    }
    allocations = 0;
    test::Outcome last;
    for (int i = 0; i < measured; ++i) {
      c.w.restore();
      counting = true;
      last = c.w.run();
      counting = false;
    }
    const long seen = allocations;
    std::printf("%-24s r15=%u s99error=%04X heap allocations in %d requests: %ld\n", c.name, last.r15, last.s99error,
                measured, seen);
    if (seen != 0) ++failures;
  }
#if SVC99_HEAP_TEXT
  // The program entry with texts it has seen before: the parse, the layout and the answer
  // are kept, so a repeated request allocates nothing, its messages included.
  const std::string texts[] = {
      "alloc fi(input1) da(prod.payroll.master) shr keep conddisp(keep) unit(sysda) vol(vol001) rtdsn rtorg rtvol",
      "free fi(input1)",
      "info fi(input1) rtdsn rtorg rtsta",
      "alloc fi(input2) dummy DALSTATS(X'03') DALSTATS(X'05')",
  };
  for (const std::string &t : texts) {
    svc99::TextResult<4, 4, 512> r;
    for (int i = 0; i < warm_up; ++i) r.run(t);
    allocations = 0;
    int32_t rc = 0;
    for (int i = 0; i < measured; ++i) {
      counting = true;
      rc = r.run(t);
      counting = false;
    }
    std::printf("svc99_text %-13.13s rc=%d heap allocations in %d requests: %ld\n", t.c_str(), rc, measured,
                allocations);
    if (allocations != 0) ++failures;
  }

  // New texts in every call, each request kind in turn: an allocation of a new DD name with
  // DALRTDSN, its free, and a rejected request with messages. The answer, its messages and
  // the layout reuse their storage; what allocates is the reading of each new text alone,
  // counted here by reading the same texts once more.
  {
    const char *forms[] = {
        "alloc fi(n%05d) da(prod.payroll.master) shr rtdsn",
        "free fi(n%05d)",
        "alloc fi(r%05d) da(prod.payroll.master) shr DALSTATS(X'03') DALSTATS(X'05')",
    };
    auto text = [&forms](int i) {
      char t[128];
      std::snprintf(t, sizeof t, forms[i % 3], i / 3);
      return std::string(t);
    };
    svc99::TextResult<4, 4, 512> r;
    constexpr int new_warm_up = 3 * 8 * 4;  // every kept reading, each kind several times
    int32_t codes[3] = {};
    for (int i = 0; i < new_warm_up; ++i) r.run(text(i));
    std::vector<std::string> measured_texts;
    for (int i = 0; i < measured; ++i) measured_texts.push_back(text(new_warm_up + i));
    allocations = 0;
    for (int i = 0; i < measured; ++i) {
      counting = true;
      codes[i % 3] = r.run(measured_texts[static_cast<std::size_t>(i)]);
      counting = false;
    }
    const long entry = allocations;
    allocations = 0;
    for (const std::string &t : measured_texts) {
      counting = true;
      const svc99::cli::ParseResult reading = svc99::cli::parse_request(t);
      counting = false;
    }
    const long reading = allocations;
    std::printf(
        "svc99_text new texts    rc=%d,%d,%d heap allocations in %d requests: %ld, of which reading the texts: %ld\n",
        codes[0], codes[1], codes[2], measured, entry, reading);
    if (codes[0] != 0 || codes[1] != 0 || codes[2] == 0 || entry != reading) ++failures;
  }
#endif
  if (failures) std::printf("FAILED: %d request kinds allocate on the heap\n", failures);
  return failures ? 1 : 0;
}
