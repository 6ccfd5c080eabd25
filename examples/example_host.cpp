// A minimal host: it exports the services the module calls, submits a few requests built
// in low memory, and prints what each one ended with.
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "svc99/host.h"
#include "svc99/svc99.h"

extern "C" {
// Prints the id and each insert that is present. An insert starts with a two-byte big-endian
// length, so 00 06 and then INPUT1 prints as [INPUT1]; the counts in the formats mean that no
// string needs a terminator.
int32_t VRNMSG(const char id[7], const uint8_t *, const uint8_t *i1, const uint8_t *i2, const uint8_t *i3) {
  std::printf("  %.7s", id);
  for (const uint8_t *in : {i1, i2, i3})
    if (in) std::printf(" [%.*s]", (in[0] << 8) | in[1], reinterpret_cast<const char *>(in + 2));
  std::printf("\n");
  return 0;
}
int32_t CHARMAP(const uint8_t *, const uint8_t *, uint8_t *) { return 0; }
int32_t ALLOCSRV(int32_t function, void *) { return function == SVC99_RM_DD_OF_DSN ? 1 : 0; }
int32_t RUNSRV(int32_t, void *) { return 0; }
// The status is four bytes, big-endian, so the code goes into the last one. The return value stays
// 0 even though nothing is found.
int32_t DSLOCATE(const char *, uint8_t *, uint8_t *, char *, uint8_t status[4]) {
  std::memset(status, 0, 4);
  status[3] = SVC99_CATALOG_NOT_FOUND;
  return 0;
}
int32_t HXT_TRACER_GET(int32_t, const char *, int32_t *handle) {
  *handle = 1;
  return 0;
}
// The non-zero result goes with a value cell left untouched: no property is handed back.
int32_t HXT_COMP_PROPERTY_GET(int32_t, const int32_t *, const char *, int32_t, int32_t *) { return 4; }
int32_t HXT_TRACER_LEVEL_GET(int32_t, const int32_t *, int32_t *level) {
  *level = 0;
  return 0;
}
int32_t HXT_TRACER_NOTIFY(int32_t, const uint32_t *) { return 0; }
int32_t HXT_TRACE(int32_t, const int32_t *, const uint32_t *) { return 0; }
}

namespace {

uint8_t *arena = nullptr;
std::size_t used = 0;

// Hands out zeroed storage in steps of 8 bytes: a request for 20 moves used by 24. All that one
// request takes must fit in the 64 KiB that main maps.
uint8_t *take(std::size_t n) {
  uint8_t *p = arena + used;
  used += (n + 7) & ~std::size_t{7};
  std::memset(p, 0, n);
  return p;
}

// Keeps the low 32 bits only, which loses nothing because main maps the arena with MAP_32BIT.
uint32_t low(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
void be16(uint8_t *p, uint16_t v) { p[0] = v >> 8, p[1] = v & 0xFF; }
void le32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

struct Unit {
  uint16_t key;
  std::vector<std::string> params;
};

// One ASCII request in native addressing mode, its list ending with a terminator entry.
void submit(const char *title, uint8_t verb, const std::vector<Unit> &units) {
  // Each request reuses the arena from its start, so nothing from an earlier request may be kept.
  used = 0;
  uint8_t *regs = take(64), *word = take(4), *rb = take(20), *list = take(4 * (units.size() + 1));
  rb[0] = 20;
  rb[1] = verb;
  le32(rb + 8, low(list));
  for (std::size_t i = 0; i < units.size(); ++i) {
    // Four bytes hold key and count, then each parameter adds a two-byte length and its text:
    // INPUT1 alone gives 4 + 2 + 6 = 12.
    std::size_t n = 4;
    for (const auto &p : units[i].params) n += 2 + p.size();
    uint8_t *u = take(n);
    be16(u, units[i].key);
    be16(u + 2, static_cast<uint16_t>(units[i].params.size()));
    uint8_t *q = u + 4;
    for (const auto &p : units[i].params) {
      be16(q, static_cast<uint16_t>(p.size()));
      std::memcpy(q + 2, p.data(), p.size());
      q += 2 + p.size();
    }
    le32(list + 4 * i, low(u));
  }
  // Given as bytes, since le32 of 0x80000000 would store 00 00 00 80 instead.
  const uint8_t end[4] = {0x80, 0, 0, 0};
  std::memcpy(list + 4 * units.size(), end, 4);
  le32(word, low(rb));
  le32(regs + 4, low(word));

  std::printf("%s\n", title);
  const uint8_t mode[2] = {0x00, 0x0A};
  svc99_translate_fn *translate = nullptr;
  const int32_t native_call = 0;
  const uint8_t ascii = 0, one = 1;
  VRNS099(regs, mode, &translate, &native_call, &ascii, &one, &one);
  // Register 15 occupies bytes 60 to 63 in big-endian order, so regs[63] is its low byte.
  std::printf("  -> register 15 = %u, S99ERROR = X'%02X%02X', S99INFO = X'%02X%02X'\n\n", regs[63], rb[4], rb[5], rb[6],
              rb[7]);
}

}  // namespace

int main() {
  void *p = mmap(nullptr, 1 << 16, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) return 1;
  arena = static_cast<uint8_t *>(p);
  submit("allocate DD INPUT1 to 'PROD.DATA', SHR", SVC99_VERB_ALLOCATE,
         {{0x0001, {"INPUT1"}}, {0x0002, {"'PROD.DATA'"}}, {0x0004, {"\x08"}}});
  submit("information retrieval for DD INPUT1", SVC99_VERB_INFO_RETRIEVAL, {{0x0001, {"INPUT1"}}});
  submit("unallocate DD INPUT1", SVC99_VERB_UNALLOCATE, {{0x0001, {"INPUT1"}}});
  submit("a request with an unknown verb", 9, {});
  return 0;
}
