// The SORT step over a step of plain files: a cancelled job stops a sort that is reading or
// writing within a few thousand records, with the cause on SYSOUT and code 16.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "utilities/utilities.h"

namespace {

using namespace svc99::jobs;
namespace fs = std::filesystem;

TEST(SortStep, ACancelledJobStopsTheSortReadingOrWriting) {
  char tmpl[] = "/tmp/svc99-sort-step-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  constexpr int records = 50000;
  {
    std::ofstream in(dir / "in", std::ios::binary);
    for (int i = 0; i < records; ++i) {
      char rec[81];
      std::snprintf(rec, sizeof rec, "%-80d", (i * 7919) % records);
      in.write(rec, 80);
    }
    std::ofstream(dir / "sysin") << "  SORT FIELDS=(1,8,CH,A)" << std::string(56, ' ');
  }
  std::map<std::string, std::vector<UtilityDd>> dds;
  const auto dd = [&](const std::string &name, const fs::path &path, const std::string &recfm) {
    UtilityDd d;
    d.ddname = name;
    d.path = path.string();
    d.recfm = recfm;
    d.lrecl = 80;
    dds[name] = {d};
  };
  dd("SORTIN", dir / "in", "FB");
  dd("SYSIN", dir / "sysin", "FB");
  dd("SORTOUT", dir / "out", "FB");
  dd("SYSOUT", dir / "sysout", "");

  // Cancelled while the input is read (its first poll: nothing written), and while the
  // output is written (the first poll after the input's: less than a poll's worth written).
  for (const int cancel_at : {1, records / 4096 + 1}) {
    SCOPED_TRACE(cancel_at);
    fs::remove(dir / "out");
    fs::remove(dir / "sysout");
    int polls = 0;
    UtilityStep step;
    step.program = "SORT";
    step.dd = [&](const std::string &name) { return dds.count(name) ? dds[name] : std::vector<UtilityDd>{}; };
    step.scratch = [&] { return dir.string(); };
    step.cancelled = [&] { return ++polls >= cancel_at; };
    EXPECT_EQ(sort_program(step), 16u);
    std::ifstream s(dir / "sysout");
    const std::string sysout((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
    EXPECT_NE(sysout.find("the job was cancelled"), std::string::npos) << sysout;
    const uintmax_t written = fs::exists(dir / "out") ? fs::file_size(dir / "out") : 0;
    if (cancel_at == 1)
      EXPECT_EQ(written, 0u);
    else
      EXPECT_LT(written, uintmax_t{80} * 4096);
  }
  fs::remove_all(dir);
}

}  // namespace
