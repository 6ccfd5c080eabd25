// A host program that knows only the installed headers and library: it exports the
// services the module calls, builds one request in low memory and runs it.
#include <svc99/host.h>
#include <svc99/svc99.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {
// The exit check expects exactly two calls, so an additional or a lost message fails the run.
int messages = 0;
// One byte longer than an id and zeroed at start, so the seven bytes copied in stay NUL-terminated
// for printf and strcmp.
char last_id[8] = {};
}  // namespace

extern "C" {
int32_t VRNMSG(const char id[7], const uint8_t *, const uint8_t *, const uint8_t *, const uint8_t *) {
  ++messages;
  std::memcpy(last_id, id, 7);
  return 0;
}
int32_t CHARMAP(const uint8_t *, const uint8_t *, uint8_t *) { return 0; }
// Answers 1 to the DD-of-DSN query and 0 to every other function, the same replies the fake host
// gives in the blank-text test.
int32_t ALLOCSRV(int32_t function, void *) { return function == SVC99_RM_DD_OF_DSN ? 1 : 0; }
int32_t RUNSRV(int32_t, void *) { return 0; }
int32_t DSLOCATE(const char *, uint8_t *, uint8_t *, char *, uint8_t status[4]) {
  status[3] = 16;
  return 0;
}
int32_t HXT_TRACER_GET(int32_t, const char *, int32_t *handle) {
  *handle = 1;
  return 0;
}
int32_t HXT_COMP_PROPERTY_GET(int32_t, const int32_t *, const char *, int32_t, int32_t *) { return 4; }
int32_t HXT_TRACER_LEVEL_GET(int32_t, const int32_t *, int32_t *level) {
  *level = 0;
  return 0;
}
int32_t HXT_TRACER_NOTIFY(int32_t, const uint32_t *) { return 0; }
int32_t HXT_TRACE(int32_t, const int32_t *, const uint32_t *) { return 0; }
}

static void put_le32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
// Drops the upper half of the address, which is lossless only for memory mapped below 4 GiB.
static uint32_t low(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

int main() {
  // MAP_32BIT keeps the page reachable through 32-bit pointers, and an anonymous mapping starts
  // zeroed, so request fields not set below are zero.
  auto *mem = static_cast<uint8_t *>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
  if (mem == MAP_FAILED) return 1;
  uint8_t *regs = mem, *word = mem + 64, *rb = mem + 128, *list = mem + 192, *unit = mem + 256;
  // One text unit of an unknown key, a native list ending with a terminator entry.
  const uint8_t tu[] = {0x7F, 0xFF, 0x00, 0x00};
  std::memcpy(unit, tu, sizeof tu);
  rb[0] = 20;
  rb[1] = SVC99_VERB_ALLOCATE;
  put_le32(rb + 8, low(list));
  put_le32(list, low(unit));
  const uint8_t end[4] = {0x80, 0, 0, 0};
  // The end mark is the first byte in memory, so it is copied as bytes; put_le32 of 0x80000000
  // would place it in the fourth.
  std::memcpy(list + 4, end, 4);
  put_le32(word, low(rb));
  // Completes the chain the module follows: second register slot, pointer word, request block,
  // list, unit.
  put_le32(regs + 4, low(word));

  const uint8_t mode[2] = {0x00, 0x0A};
  svc99_translate_fn *translate = nullptr;
  const int32_t call_form = 0;
  const uint8_t ascii = 0, one = 1;
  VRNS099(regs, mode, &translate, &call_form, &ascii, &one, &one);
  const unsigned r15 = regs[63];
  // The error code is stored high byte first, unlike the pointers: 03 6C reads as 0x036C.
  const unsigned error = (rb[4] << 8) | rb[5];
  std::printf("r15=%u s99error=%04X messages=%d last=%s\n", r15, error, messages, last_id);
  return r15 == 12 && error == 0x036C && messages == 2 && std::strcmp(last_id, "VRN0127") == 0 ? 0 : 1;
}
