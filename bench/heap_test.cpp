// Counts the heap allocations made while VRNS099 serves requests: after a few warm-up
// requests of each kind, further requests of that kind must allocate nothing. Global
// operator new is replaced here, and in builds without a sanitizer malloc and its
// relatives as well, so that allocations made by the library are seen too.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "workload.h"
#if SVC99_HEAP_TEXT
#include <cctype>
#include <string>
#include <string_view>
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
  // The program entry with texts it has seen before: the reading, the layout and the answer
  // are kept, so a repeated request allocates nothing after its first call, its messages
  // included.
  const std::string texts[] = {
      "alloc fi(input1) da(prod.payroll.master) shr keep conddisp(keep) unit(sysda) vol(vol001) rtdsn rtorg rtvol",
      "free fi(input1)",
      "info fi(input1) rtdsn rtorg rtsta",
      "alloc fi(input2) dummy DALSTATS(X'03') DALSTATS(X'05')",
  };
  for (const std::string &t : texts) {
    svc99::TextResult<4, 4, 512> r;
    r.run(t);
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

  // New texts in every call. After one call of each shape, a mix of texts never sent
  // before (other DD and data set names, of other lengths; keywords in other orders; rejected
  // requests with messages; parse errors of several kinds; returned values, through both
  // entries) allocates nothing. The host is the test's quiet host, which allocates nothing
  // itself, so every allocation counted is the entries' own: reading the text, laying it out,
  // gathering the answer and handing it back. With the reference host its own services
  // allocate (catalog look-ups, lock-file paths, its DD table and message log), and setting
  // DD_<ddname> grows the C library's environment: those are not the entries' and not
  // counted here.
  {
    enum Outcome { done, rejected, not_parsed };
    struct Shape {
      const char *form;  // a DD name, a data set name, the DD name again
      Outcome outcome;
      bool by_reference;  // through SVC99TXT, with one return area per return keyword
    };
    const Shape shapes[] = {
        {"alloc fi(%s) da(%s) shr rtdsn", done, false},
        {"alloc da(%2$s) rtddn shr fi(%1$s) rtorg rtdsn", done, false},
        {"alloc fi(%s) da('%s(mem1)') old keep vol(vol001,vol002) unit(sysda) rtvol", done, false},
        // Refused with the quiet host: a free of a DD by its data set name, and an
        // information retrieval.
        {"free fi(%s) da(%s)", rejected, false},
        {"free fi(%1$s,ZZ) keep", done, false},  // one free per DD
        {"info fi(%s) dsn(%s) rtdsn rtorg", rejected, false},
        {"alloc fi(%s) da(%s) shr rtddn rtdsn", done, true},
        {"alloc fi(%s) da(%s) shr DALSTATS(X'03') DALSTATS(X'05')", rejected, false},
        {"alloc fi(%s) da(%s) shr old", not_parsed, false},
        {"alloc fi(%s) da(%s) shrr", not_parsed, false},
        {"alloc fi(%s) da('%s", not_parsed, false},
        {"allco fi(%s) da(%s)", not_parsed, false},
        {"alloc fi(%s) X'00' da(%s)", not_parsed, false},
        {"alloc fi(%s) da(%s) rtdsn blksize(%s)", not_parsed, true},
        // `reuse` asks for the job step's DDs first (the quiet host shows none), and `free
        // all` needs them: refused with a host of the program's own.
        {"alloc fi(%s) da(%s) shr reuse rtdsn", done, false},
        {"free all", not_parsed, false},
    };
    constexpr std::size_t shape_count = sizeof shapes / sizeof shapes[0];
    // Names grow from call to call: the first call of each shape has the shortest.
    auto text = [&](std::size_t shape, unsigned n) {
      char dd[16], dsn[64], t[256];
      std::snprintf(dd, sizeof dd, "D%u", n % 10000000u);
      std::snprintf(dsn, sizeof dsn, "%s.N%u", n % 2 ? "PROD.PAYROLL.MASTER.HISTORY.YEAR" : "A", n);
      std::snprintf(t, sizeof t, shapes[shape].form, dd, dsn, dd);
      return std::string(t);
    };
    struct Call {
      std::size_t shape;
      std::string text, dsn, dd;
      std::vector<uint8_t> request;  // SVC99TXT's: halfword length, then the text
    };
    auto call_of = [&](std::size_t shape, unsigned n) {
      Call c{shape, text(shape, n), {}, "D" + std::to_string(n % 10000000u), {}};
      const std::size_t from = c.text.find("da(") + 3, to = c.text.find_first_of(")'(", from + 1);
      c.dsn = c.text.substr(from, to - from);
      c.request = {static_cast<uint8_t>(c.text.size() >> 8), static_cast<uint8_t>(c.text.size())};
      c.request.insert(c.request.end(), c.text.begin(), c.text.end());
      return c;
    };
    svc99::TextResult<4, 4, 512> r;
    uint8_t areas[2][2 + 44];
    // Each call also asks for its DD's file, which the quiet host, not being the reference
    // host, does not give.
    char file[256];
    int paths_given = 0;
    auto run = [&](Call &c) {
      if (svc99_dd_path(c.dd.c_str(), file, sizeof file) != -1) ++paths_given;
      if (!shapes[c.shape].by_reference) return r.run(c.text);
      for (auto &a : areas) a[0] = 0, a[1] = 44;
      return SVC99TXT(c.request.data(), areas[0], areas[1]);
    };
    // What a call must answer: its outcome, and the data set name it gave back as DALRTDSN.
    auto answered = [&](const Call &c, int32_t rc) {
      const Outcome o = rc == 0 ? done : rc > 0 ? rejected : not_parsed;
      if (o != shapes[c.shape].outcome) return false;
      if (o != done || c.text.find("rtdsn") == std::string::npos) return true;
      std::string dsn = c.dsn;
      for (char &ch : dsn) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      std::string got;
      if (shapes[c.shape].by_reference) {
        got.assign(reinterpret_cast<const char *>(areas[1] + 2), areas[1][1]);
      } else {
        for (std::size_t i = 0; i < r.values_kept(); ++i)
          if (std::string_view(r.values[i].keyword) == "DALRTDSN" ||
              std::string_view(r.values[i].keyword) == "DINRTDSN")
            got.assign(reinterpret_cast<const char *>(r.values[i].bytes), r.values[i].length);
      }
      while (!got.empty() && (got.back() == ' ' || got.back() == '\0')) got.pop_back();
      return got == dsn;
    };

    int wrong = 0;
    for (std::size_t k = 0; k < shape_count; ++k) {
      Call first = call_of(k, static_cast<unsigned>(k));
      if (!answered(first, run(first))) ++wrong;
    }
    std::vector<Call> calls;
    uint32_t state = 12345;
    for (unsigned i = 0; i < 3 * measured; ++i) {
      state = state * 1103515245u + 12345u;
      calls.push_back(call_of((state >> 16) % shape_count, 1000u + i * 7919u));
    }
    std::vector<int32_t> codes(calls.size());
    allocations = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      counting = true;
      codes[i] = run(calls[i]);
      counting = false;
      if (!answered(calls[i], codes[i])) ++wrong;
    }
    wrong += paths_given;
    std::printf("svc99_text new texts    %zu shapes, %d wrong answers, heap allocations in %zu requests: %ld\n",
                shape_count, wrong, calls.size(), allocations);
    if (wrong != 0 || allocations != 0) ++failures;
  }
#endif
  if (failures) std::printf("FAILED: %d request kinds allocate on the heap\n", failures);
  return failures ? 1 : 0;
}
