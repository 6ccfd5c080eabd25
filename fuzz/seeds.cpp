// Writes the seed corpora: DIR/entry and DIR/units, one file per seed request.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "harness.h"
#include "seed_requests.h"

namespace {

void write(const std::filesystem::path &file, const svc99::fuzz::Bytes &bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char **argv) {
  using namespace svc99::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir / "entry");
  std::filesystem::create_directories(dir / "units");
  int n = 0;
  for (const Spec &s : seed_requests()) {
    const Bytes entry = encode_entry(s);
    const Spec back = decode_entry(entry.data(), entry.size());
    if (encode_entry(back) != entry) {
      std::fprintf(stderr, "seed %d does not survive decoding\n", n);
      return 1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "seed-%03d", n++);
    write(dir / "entry" / name, entry);
    write(dir / "units" / name, encode_units(s));
  }
  std::printf("%d seeds in %s\n", n, dir.c_str());
  return 0;
}
