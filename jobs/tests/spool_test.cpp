// A SYSOUT file's records printed as lines: fixed records split at LRECL, variable ones at
// their descriptor words, and the ASA control character of RECFM=...A as the line feeds and
// form feeds it stands for.
#include "spool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using svc99::jobs::JobSpool;
using svc99::jobs::printable_output;
using svc99::jobs::RecordCount;

TEST(SpoolOutput, RecordsBecomeLinesAsTheirFormatSays) {
  struct Case {
    std::string data, recfm;
    uint32_t lrecl;
    std::string lines;
  };
  const std::string rdw_a = std::string("\0\x06\0\0", 4) + "1TITLE";
  const std::string rdw_b = std::string("\0\x04\0\0", 4) + " ONE";
  auto fixed = [](std::initializer_list<std::string> records) {
    std::string out;
    for (std::string r : records) out += r.append(8 - r.size(), ' ');
    return out;
  };
  const Case cases[] = {
      {"AB  CD  ", "FB", 4, "AB\nCD\n"},                          // fixed records, trailing blanks removed
      {"line one\nline two\n", "FB", 4, "line one\nline two\n"},  // written as lines: kept as lines
      {fixed({"1TITLE", "0SECOND", "-THIRD", "+OVER"}), "FBA", 8, "TITLE\n\nSECOND\n\n\nTHIRD\rOVER\n"},
      {fixed({" A", "1B"}), "FBA", 8, "A\n\fB\n"},  // a new page after the first line
      {rdw_a + rdw_b, "VBA", 0, "TITLE\nONE\n"},    // variable records at their descriptor words
      {"plain text\n", "", 0, "plain text\n"},
      {"", "FB", 80, ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(printable_output(c.data, c.recfm, c.lrecl), c.lines) << c.recfm << " " << c.data;
}

// OUTLIM counts what `svc99 output` shows as records; the file is fed in pieces, as the
// runner reads it while the program writes, and cut after the limit-th record.
TEST(SpoolOutput, RecordsAreCountedAsPrintedAndCutAfterTheLimit) {
  struct Case {
    std::string data, recfm;
    uint32_t lrecl;
    uint64_t limit;
    uint64_t complete, all;  // records(true), records(false)
    std::string kept;
  };
  const std::string rdw3 = std::string("\0\x03\0\0", 4), rdw0 = std::string("\0\0\0\0", 4);
  const Case cases[] = {
      {"one\ntwo\nthree", "", 0, 2, 2, 3, "one\ntwo\n"},  // lines; the last one not yet whole
      {"one\ntwo\n", "FB", 4, 2, 2, 2, "one\ntwo\n"},     // F written as lines: lines, none over
      {"\n\n\n", "", 0, 1, 3, 3, "\n"},                   // empty lines are records
      {"AAAABBBBCC", "FBA", 4, 1, 2, 3, "AAAA"},          // fixed records by length
      {rdw3 + "ABC" + rdw0 + rdw3 + "DE", "VB", 0, 2, 2, 3, rdw3 + "ABC" + rdw0},  // descriptors; a short last
      {std::string("\0\x03\x01\0abc\n", 8), "VB", 0, 1, 1, 1,
       std::string("\0\x03\x01\0abc\n", 8)},  // no descriptor: lines
  };
  for (const Case &c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.data.size() + 1}) {
      RecordCount count(c.recfm, c.lrecl, c.limit);
      for (std::size_t at = 0; at < c.data.size(); at += piece) count.add(std::string_view(c.data).substr(at, piece));
      EXPECT_EQ(count.records(true), c.complete) << c.recfm << " " << c.data << " in pieces of " << piece;
      EXPECT_EQ(count.records(false), c.all) << c.recfm << " " << c.data << " in pieces of " << piece;
      EXPECT_EQ(c.data.substr(0, count.limit_length()), c.kept)
          << c.recfm << " " << c.data << " in pieces of " << piece;
    }
  }
}

// A job's spool directory is made beneath the data directory without following a symbolic
// link on the way: a link where one of its directories belongs is refused, naming it, and
// nothing is made where it points.
TEST(SpoolDirectory, IsMadeBeneathTheDataDirectoryAndRefusesLinks) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/svc99-spool-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path top = tmpl, elsewhere = top / "elsewhere";
  struct Case {
    const char *link;  // the directory that is a link to `elsewhere`, "" for none
    const char *file;  // the directory that is a plain file, "" for none
    const char *fault;
  };
  const Case cases[] = {
      {"", "", nullptr},
      {".spool", "", "/.spool is a symbolic link"},
      {".spool/jobs", "", "/.spool/jobs is a symbolic link"},
      {".spool/jobs/JOB00001", "", "/JOB00001 is a symbolic link"},
      {".spool/jobs/JOB00001/.scratch", "", "/.scratch is a symbolic link"},
      {"", ".spool/jobs", "/.spool/jobs is not a directory"},
  };
  for (const Case &c : cases) {
    const fs::path data = top / "data";
    fs::remove_all(data);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(data);
    if (*c.link) {
      fs::create_directories((data / c.link).parent_path());
      fs::create_directory_symlink(elsewhere, data / c.link);
    }
    if (*c.file) {
      fs::create_directories((data / c.file).parent_path());
      std::ofstream(data / c.file) << "x";
    }
    const std::string dir = (data / ".spool" / "jobs" / "JOB00001").string();
    std::string error;
    const bool made = JobSpool::make(dir, &error);
    if (!c.fault) {
      EXPECT_TRUE(made) << error;
      EXPECT_TRUE(fs::is_directory(dir + "/.scratch"));
    } else {
      EXPECT_FALSE(made) << c.link << c.file;
      EXPECT_NE(error.find(c.fault), std::string::npos) << error;
      EXPECT_TRUE(fs::is_empty(elsewhere)) << c.link;
    }
  }
  // The data directory itself may be a link: it is the directory as configured.
  fs::remove_all(top / "data");
  fs::remove_all(elsewhere);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, top / "data");
  std::string error;
  EXPECT_TRUE(JobSpool::make((top / "data" / ".spool" / "jobs" / "JOB00002").string(), &error)) << error;
  EXPECT_TRUE(fs::is_directory(elsewhere / ".spool" / "jobs" / "JOB00002"));
  fs::remove_all(top);
}

// A record that cannot be written whole (here its file is the full device) is said so, and the
// record before stays for `svc99 jobs` and `output`, not an empty file.
TEST(JobSpool, ARecordThatCannotBeWrittenLeavesTheOneBefore) {
  namespace fs = std::filesystem;
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to write to";
  char tmpl[] = "/tmp/svc99-record-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  JobSpool spool(dir.string());
  svc99::jobs::JobRecord r;
  r.id = "JOB00001";
  r.status = "running";
  std::string error;
  ASSERT_TRUE(spool.save(r, &error)) << error;
  fs::create_symlink("/dev/full", dir / ".job.json.tmp");
  r.status = "ended";
  EXPECT_FALSE(spool.save(r, &error));
  EXPECT_NE(error.find("job.json: No space left on device"), std::string::npos) << error;
  const std::optional<svc99::jobs::JobRecord> kept = svc99::jobs::load_job(dir.string());
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->status, "running");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / ".job.json.tmp")));

  // A line of the log that cannot be written is remembered, the first one's cause.
  EXPECT_EQ(spool.write_error(), "");
  spool.append("messages", "kept\n");
  fs::create_symlink("/dev/full", dir / "log");
  spool.append("log", "lost\n");
  spool.append("messages", "kept too\n");
  EXPECT_NE(spool.write_error().find((dir / "log").string() + ": "), std::string::npos) << spool.write_error();
  std::ifstream messages(dir / "messages");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(messages), {}), "kept\nkept too\n");
  fs::remove_all(dir);
}

}  // namespace
