// A second job step for the tests. Each argument is one step; each step prints one line.
//   alloc:DD:DSN:STATUS:DISP[:COND]
//                              allocation through the resource manager; prints its result
//   wait:PATH                  waits until PATH exists; prints "go"
//   hold                       prints "held" and waits to be killed
//   free:DD[:DISP]             unallocation; prints its result
//   locate:DSN                 prints the catalog status
//   serialize, release         EM_SERIALIZE, EM_RELEASE; print their result
//   submit:DD:DSN:STATUS:DISP  allocation through the module; prints S99ERROR in hex
//   generation:DD:BASE:REL:STATUS:DISP
//                              allocation of a relative generation through the module; prints
//                              S99ERROR in hex and the data set name returned
//   stress:COUNT:SEED:SECONDS:NAME,NAME,...
//                              allocates and frees the names at random through the module, at most COUNT times
//                              and SECONDS long; prints "stress N" with the cycles done
// The settings come from the environment.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.h"

using namespace svc99::refhost;
using namespace svc99::refhost::testing;

namespace {

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

// Random requests through the module on a few shared names: NEW with CATLG freed with
// DELETE, or SHR and OLD of what is catalogued freed as they are (OLD now and then with
// DELETE). Refusals (held elsewhere X'0210', not catalogued X'1708', already catalogued
// X'03F6') are expected; anything else ends the run with a message.
int stress(long count, unsigned seed, long seconds, const std::vector<std::string> &names) {
  static svc99::test::LowArena arena(1 << 20);
  std::mt19937 rng(seed);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  long done = 0, performed = 0;
  for (; done < count && std::chrono::steady_clock::now() < deadline; ++done) {
    const std::string &name = names[rng() % names.size()];
    int op = static_cast<int>(rng() % 3);
    Request q;
    q.dd = "STRESS";
    q.dsn = name;
    q.status = op == 0 ? 0x04 : op == 1 ? 0x08 : 0x01;
    q.disp = op == 0 ? 0x02 : 0;
    arena.reset();
    ModuleOutcome o = submit(arena, q);
    if (o.s99error == 0x0210 || o.s99error == 0x1708 || o.s99error == 0x03F6) continue;
    if (o.s99error != 0) {
      std::printf("stress allocate %s status %d: %04X %04X\n", name.c_str(), q.status, o.s99error, o.s99info);
      return 1;
    }
    Request f;
    f.verb = 2;
    f.dd = "STRESS";
    f.disp = (op == 0 || (op == 2 && rng() % 4 == 0)) ? 0x04 : 0;
    arena.reset();
    o = submit(arena, f);
    if (o.s99error != 0) {
      std::printf("stress free %s: %04X %04X\n", name.c_str(), o.s99error, o.s99info);
      return 1;
    }
    ++performed;
  }
  std::printf("stress %ld performed %ld\n", done, performed);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each step's line at once, for a reader waiting on it
  std::string error;
  if (!install(Config::from_environment(), &error)) {
    std::printf("install failed: %s\n", error.c_str());
    return 2;
  }
  LowRecords low;
  int rc = 0;
  for (int i = 1; i < argc && rc == 0; ++i) {
    std::vector<std::string> f = split(argv[i], ':');
    if (f.empty()) continue;
    if (f[0] == "alloc" && (f.size() == 5 || f.size() == 6)) {
      Alloc a;
      a.dd = f[1];
      a.dsn = f[2];
      a.status = status_code(f[3]);
      a.disp = disp_code(f[4]);
      if (f.size() == 6) a.cond = disp_code(f[5]);
      std::printf("%d\n", allocate(low, a));
    } else if (f[0] == "free" && f.size() >= 2) {
      std::printf("%d\n", unallocate(low, f[1], f.size() > 2 ? disp_code(f[2]) : 0));
    } else if (f[0] == "submit" && f.size() == 5) {
      static svc99::test::LowArena arena(1 << 20);
      arena.reset();
      Request q;
      q.dd = f[1];
      q.dsn = f[2];
      q.status = status_code(f[3]);
      q.disp = disp_code(f[4]);
      std::printf("%04X\n", submit(arena, q).s99error);
    } else if (f[0] == "generation" && f.size() == 6) {
      static svc99::test::LowArena arena(1 << 20);
      arena.reset();
      Request q;
      q.dd = f[1];
      q.dsn = f[2];
      q.member = f[3];
      q.status = status_code(f[4]);
      q.disp = disp_code(f[5]);
      q.returns = {0x0056};
      ModuleOutcome o = submit(arena, q);
      std::printf("%04X %s\n", o.s99error, o.returned.empty() ? "" : o.returned[0].c_str());
    } else if (f[0] == "wait" && f.size() == 2) {
      while (!std::filesystem::exists(f[1])) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::printf("go\n");
    } else if (f[0] == "hold") {
      std::printf("held\n");
      std::fflush(stdout);
      for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    } else if (f[0] == "serialize" || f[0] == "release") {
      std::printf("%d\n", em(f[0] == "serialize" ? SVC99_EM_SERIALIZE : SVC99_EM_RELEASE, low.rr));
    } else if (f[0] == "locate" && f.size() == 2) {
      std::printf("%u\n", locate(f[1]));
    } else if (f[0] == "stress" && f.size() == 5) {
      rc = stress(std::atol(f[1].c_str()), static_cast<unsigned>(std::atol(f[2].c_str())), std::atol(f[3].c_str()),
                  split(f[4], ','));
    } else {
      std::printf("unknown step %s\n", argv[i]);
      rc = 2;
    }
  }
  uninstall();
  return rc;
}
