// A run time that embeds the installed reference host: it installs the host on a catalog and
// data directory of its own, allocates a DUMMY DD through VRNS099 and finds it in the job
// step's DD table.
#include <svc99/host.h>
#include <svc99/refhost.h>
#include <svc99/svc99.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
void put_le32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t low(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  namespace rh = svc99::refhost;
  rh::Config config = rh::Config::from_environment();
  config.catalog = std::string(argv[1]) + "/catalog.db";
  config.data_dir = std::string(argv[1]) + "/data";
  config.echo_messages = false;
  std::string error;
  if (!rh::install(config, &error)) {
    std::fprintf(stderr, "install: %s\n", error.c_str());
    return 1;
  }
  auto *mem = static_cast<uint8_t *>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0));
  if (mem == MAP_FAILED) return 1;
  uint8_t *regs = mem, *word = mem + 64, *rb = mem + 128, *list = mem + 192, *units = mem + 256;
  // DALDDNAM SYSUT1 and DALDUMMY in ASCII, a native list ending with a terminator entry.
  const uint8_t ddname[] = {0x00, 0x01, 0x00, 0x01, 0x00, 0x06, 'S', 'Y', 'S', 'U', 'T', '1'};
  const uint8_t dummy[] = {0x00, 0x24, 0x00, 0x00};
  std::memcpy(units, ddname, sizeof ddname);
  std::memcpy(units + 32, dummy, sizeof dummy);
  rb[0] = 20;
  rb[1] = SVC99_VERB_ALLOCATE;
  put_le32(rb + 8, low(list));
  put_le32(list, low(units));
  put_le32(list + 4, low(units + 32));
  const uint8_t end[4] = {0x80, 0, 0, 0};
  std::memcpy(list + 8, end, 4);
  put_le32(word, low(rb));
  put_le32(regs + 4, low(word));

  const uint8_t mode[2] = {0x00, 0x0A};
  svc99_translate_fn *translate = nullptr;
  const int32_t call_form = 0;
  const uint8_t ascii = 0, one = 1;
  VRNS099(regs, mode, &translate, &call_form, &ascii, &one, &one);
  const unsigned r15 = regs[63];
  const unsigned s99error = (rb[4] << 8) | rb[5];
  const auto dd = rh::find_dd("SYSUT1");
  std::printf("r15=%u s99error=%04X dd=%s kind=%02X\n", r15, s99error, dd ? dd->ddname.c_str() : "-",
              dd ? dd->alloc_kind : 0);
  const bool ok = r15 == 0 && s99error == 0 && dd && dd->alloc_kind == 0x40;
  rh::uninstall();
  return ok ? 0 : 1;
}
