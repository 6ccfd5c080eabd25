// `svc99 import` and `svc99 export` as a user runs them: data into data sets and members and
// out again, as records and as lines, with EBCDIC, and the data that is refused, on each
// catalog engine.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pg_schema.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using svc99::refhost::testing::Backend;
using svc99::refhost::testing::backend_name;
using svc99::refhost::testing::backends;
using svc99::refhost::testing::TestCatalog;

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Ran {
  int status = -1;
  std::string out, err;
};

class DataIo : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/svc99-dataio-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    catalog_ = (dir_ / "catalog.db").string();
    on_ = std::make_unique<TestCatalog>(GetParam(), catalog_);
    if (!on_->skip().empty()) GTEST_SKIP() << on_->skip();
    catalog_ = on_->setting();
  }
  void TearDown() override {
    on_.reset();
    fs::remove_all(dir_);
  }

  std::vector<std::string> command(const std::vector<std::string> &words) const {
    std::vector<std::string> args{SVC99_COMMAND, "--catalog", catalog_, "--data-dir", data().string()};
    args.insert(args.end(), words.begin(), words.end());
    return args;
  }
  // The command with its standard input from `input` (when given), its output in files.
  Ran run(const std::vector<std::string> &words, const std::string *input = nullptr) {
    const fs::path out = dir_ / "stdout", err = dir_ / "stderr", in = dir_ / "stdin";
    if (input) std::ofstream(in, std::ios::binary) << *input;
    const std::vector<std::string> args = command(words);
    const pid_t pid = fork();
    if (pid == 0) {
      if (input) std::freopen(in.c_str(), "r", stdin);
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(err.c_str(), "w", stderr);
      std::vector<char *> argv;
      for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(SVC99_COMMAND, argv.data());
      _exit(126);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return Ran{WIFEXITED(st) ? WEXITSTATUS(st) : -1, slurp(out), slurp(err)};
  }
  std::string put(const std::string &name, const std::string &bytes) const {
    const std::string p = (dir_ / name).string();
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  fs::path data() const { return dir_ / "data"; }
  bool catalogued(const std::string &name) {
    const Ran r = run({"listcat", name});
    return r.out.find("\n" + name + " ") != std::string::npos;
  }

  fs::path dir_;
  std::string catalog_;
  std::unique_ptr<TestCatalog> on_;
};

// Lines into new data sets of each record format, the bytes the data set's file holds, and
// the lines that come back out.
TEST_P(DataIo, LinesRoundTripThroughEveryRecordFormat) {
  const std::string lines = "ONE\nTWO  TWO  \n\nLAST";  // no line end after the last
  struct Case {
    std::vector<std::string> attributes;
    std::vector<std::string> options;
    std::string file;
    std::string back;
  } cases[] = {
      {{},
       {},
       "ONE" + std::string(77, ' ') + "TWO  TWO" + std::string(72, ' ') + std::string(80, ' ') + "LAST" +
           std::string(76, ' '),
       "ONE\nTWO  TWO\n\nLAST\n"},
      {{"recfm(fb)", "lrecl(10)", "blksize(100)"},
       {},
       "ONE       TWO  TWO            LAST      ",
       "ONE\nTWO  TWO\n\nLAST\n"},
      {{"RECFM=VB,LRECL=20"},
       {},
       "\0\x03\0\0ONE\0\x0a\0\0TWO  TWO  \0\0\0\0\0\x04\0\0LAST"s,
       "ONE\nTWO  TWO  \n\nLAST\n"},
      {{"DCB=(RECFM=FB,LRECL=4)"}, {"--codepage", "IBM-1047"}, "\xd6\xd5\xc5\x40\x40\x40\x40\x40\xd3\xc1\xe2\xe3"s, ""},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attributes.empty() ? "default" : c.attributes[0]);
    const std::string name = "USER.LINES" + std::to_string(++n);
    const std::string in = put("in.txt", c.file.size() == 12 ? "ONE\n\nLAST\n" : lines);
    std::vector<std::string> words{"import", in, "'" + name + "'"};
    words.insert(words.end(), c.attributes.begin(), c.attributes.end());
    words.push_back("--text");
    words.insert(words.end(), c.options.begin(), c.options.end());
    const Ran imported = run(words);
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err.find("svc99 import"), std::string::npos) << imported.err;  // quiet off a terminal
    EXPECT_EQ(slurp(data() / name), c.file);
    std::vector<std::string> back{"export", name, "--text"};
    back.insert(back.end(), c.options.begin(), c.options.end());
    const Ran exported = run(back);
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, c.back.empty() ? "ONE\n\nLAST\n" : c.back);
  }
}

// Whole records in and out: F as its bytes, V with the platform's descriptor words (--rdw)
// or the data set's own, byte for byte.
TEST_P(DataIo, RecordsRoundTripByteForByte) {
  const std::string fixed = "\x00\x01\x02\x0c\n\r\xff\x40"s;
  ASSERT_EQ(run({"import", put("f.bin", fixed), "'USER.FIXED'", "recfm(f)", "lrecl(4)"}).status, 0);
  EXPECT_EQ(slurp(data() / "USER.FIXED"), fixed);
  Ran out = run({"export", "'USER.FIXED'"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, fixed);

  const std::string platform = "\0\x07\0\0ABC\0\x04\0\0\0\x05\0\0\n"s;
  const std::string own = "\0\x03\0\0ABC\0\0\0\0\0\x01\0\0\n"s;
  ASSERT_EQ(run({"import", put("v.bin", platform), "'USER.VAR'", "recfm(vb)", "lrecl(84)", "--rdw"}).status, 0);
  EXPECT_EQ(slurp(data() / "USER.VAR"), own);
  const std::string back = (dir_ / "back.bin").string();
  ASSERT_EQ(run({"export", "'USER.VAR'", back, "--rdw"}).status, 0);
  EXPECT_EQ(slurp(back), platform);
  ASSERT_EQ(run({"export", "'USER.VAR'", back}).status, 0);
  EXPECT_EQ(slurp(back), own);
  // Standard input in, standard output out.
  ASSERT_EQ(run({"import", "-", "'USER.VAR'", "--replace"}, &own).status, 0);
  EXPECT_EQ(run({"export", "'USER.VAR'", "-"}).out, own);
}

// Data that cannot become the data set's records is refused with where it fails, and a
// refused import leaves no data set behind, or the one there as it was.
TEST_P(DataIo, DataThatDoesNotFitIsRefusedAndLeavesNothing) {
  struct Case {
    std::vector<std::string> words;
    std::string input;
    std::string error;
  } cases[] = {
      {{"--text"},
       "SHORT\n" + std::string(81, 'X') + "\n",
       "line 2: the line is 81 characters long, and a record of RECFM FB LRECL 80 holds 80; nothing was imported"},
      {{"lrecl(4)"}, "ABCDEFG", "the file ends inside a record: record 2 at byte 4 has 3 of its 4 bytes"},
      {{"recfm(vb)", "lrecl(20)"}, "\0\x02\0\0AB\0\x09\0"s, "inside a record descriptor word: record 2 at byte 6"},
      {{"recfm(vb)", "lrecl(8)"}, "\0\x05\0\0ABCDE"s, "is 5 bytes long, and those of RECFM VB LRECL 8 hold at most 4"},
      {{"recfm(vb)", "lrecl(20)", "--rdw"},
       "\0\x02\0\0"s,
       "no record descriptor word at byte 0 (record 1): X'00020000'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> words{"import", put("bad", c.input), "'USER.BAD'"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const Ran r = run(words);
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_FALSE(catalogued("USER.BAD"));
    EXPECT_FALSE(fs::exists(data() / "USER.BAD"));
  }
  // An existing data set keeps its records.
  ASSERT_EQ(run({"import", put("good", "KEEP\n"), "'USER.KEPT'", "--text"}).status, 0);
  const std::string before = slurp(data() / "USER.KEPT");
  EXPECT_EQ(run({"import", put("bad", std::string(90, 'X')), "'USER.KEPT'", "--text", "--replace"}).status, 8);
  EXPECT_EQ(run({"import", put("bad", std::string(90, 'X')), "'USER.KEPT'", "--text", "--append"}).status, 8);
  EXPECT_EQ(slurp(data() / "USER.KEPT"), before);
  for (const fs::directory_entry &e : fs::directory_iterator(data()))
    EXPECT_EQ(e.path().filename().string().find("KEPT.svc99-"), std::string::npos) << e.path();
  // A record whose line would be two.
  ASSERT_EQ(run({"import", put("nl", "A\nB\n"), "'USER.NL'", "lrecl(4)"}).status, 0);
  const Ran nl = run({"export", "'USER.NL'", "--text"});
  EXPECT_EQ(nl.status, 8);
  EXPECT_NE(nl.err.find("USER.NL, record 1: holds a line feed"), std::string::npos) << nl.err;
}

TEST_P(DataIo, ExistingDataSetsAreReplacedOrAppendedOnlyWhenAsked) {
  const std::string one = put("one", "ONE\n"), two = put("two", "TWO\n");
  ASSERT_EQ(run({"import", one, "'USER.SEQ'", "--text"}).status, 0);
  Ran r = run({"import", two, "'USER.SEQ'", "--text"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("USER.SEQ exists: --replace writes it anew, --append adds"), std::string::npos) << r.err;
  ASSERT_EQ(run({"import", two, "'USER.SEQ'", "--text", "--append"}).status, 0);
  EXPECT_EQ(run({"export", "'USER.SEQ'", "--text"}).out, "ONE\nTWO\n");
  ASSERT_EQ(run({"import", one, "'USER.SEQ'", "--text", "--replace"}).status, 0);
  EXPECT_EQ(run({"export", "'USER.SEQ'", "--text"}).out, "ONE\n");
  r = run({"import", two, "'USER.SEQ'", "lrecl(100)", "--text", "--replace"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the attributes are for a new data set"), std::string::npos) << r.err;
  r = run({"import", two, "'USER.NEW'", "bogus(1)"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("'bogus(1)' is not an attribute"), std::string::npos) << r.err;
  r = run({"export", "'USER.NONE'"});
  EXPECT_EQ(r.status, 12);
  EXPECT_NE(r.err.find("S99ERROR X'1708'"), std::string::npos) << r.err;
}

TEST_P(DataIo, MembersAndGenerations) {
  const std::string src = put("src", "       IDENTIFICATION DIVISION.\n");
  Ran r = run({"import", src, "'USER.CBL(PROG1)'", "--text"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("USER.CBL is not catalogued: a new library needs its directory"), std::string::npos) << r.err;
  ASSERT_EQ(run({"import", src, "'USER.CBL(PROG1)'", "--text", "dir(5)"}).status, 0) << r.err;
  ASSERT_EQ(run({"import", src, "'USER.CBL(PROG2)'", "--text"}).status, 0);
  EXPECT_EQ(slurp(data() / "USER.CBL" / "PROG2").size(), 80u);
  EXPECT_EQ(run({"export", "'USER.CBL(PROG2)'", "--text"}).out, "       IDENTIFICATION DIVISION.\n");
  EXPECT_EQ(run({"import", src, "'USER.CBL(PROG2)'", "--text"}).status, 2);
  EXPECT_EQ(run({"import", src, "'USER.CBL(PROG2)'", "--text", "--append"}).status, 2);
  EXPECT_EQ(run({"import", src, "'USER.CBL(PROG2)'", "--text", "--replace"}).status, 0);
  r = run({"export", "'USER.CBL'"});
  EXPECT_EQ(r.status, 12);
  EXPECT_NE(r.err.find("USER.CBL is a library: name the member to export"), std::string::npos) << r.err;
  r = run({"import", src, "'USER.CBL'", "--text", "--replace"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("USER.CBL is a library: name the member to write"), std::string::npos) << r.err;
  r = run({"export", "'USER.CBL(NONE)'"});
  EXPECT_EQ(r.status, 12);
  EXPECT_NE(r.err.find("USER.CBL(NONE) has no such member"), std::string::npos) << r.err;
  ASSERT_EQ(run({"import", src, "'USER.SEQ'", "--text"}).status, 0);
  r = run({"import", src, "'USER.SEQ(MEM)'", "--text"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("USER.SEQ is a sequential data set"), std::string::npos) << r.err;

  ASSERT_EQ(run({"define", "gdg(USER.GEN)", "limit(2)"}).status, 0);
  ASSERT_EQ(run({"import", put("g1", "FIRST\n"), "'USER.GEN(+1)'", "--text"}).status, 0);
  ASSERT_EQ(run({"import", put("g2", "SECOND\n"), "'USER.GEN(+1)'", "--text"}).status, 0);
  EXPECT_EQ(run({"export", "'USER.GEN(0)'", "--text"}).out, "SECOND\n");
  EXPECT_EQ(run({"export", "'USER.GEN(-1)'", "--text"}).out, "FIRST\n");
  r = run({"import", put("g3", "THIRD\n"), "'USER.GEN(0)'", "--text", "--replace", "lrecl(90)"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the attributes are for a new data set, and USER.GEN(0) is there"), std::string::npos) << r.err;
}

// On a terminal the import says what it moved; off one it says nothing (the test above).
TEST_P(DataIo, JsonGivesOneRecordOfWhatMoved) {
  using nlohmann::json;
  ASSERT_EQ(run({"define", "gdg(USER.GEN)", "limit(2)"}).status, 0);
  const std::string lines = put("lines", "ONE\nTWO\n"), back = (dir_ / "back").string();
  struct Case {
    std::vector<std::string> words;
    int status;
    json data_set, records;
    std::string error;  // in the record's error, "" for none
  };
  const std::vector<Case> cases = {
      {{"import", lines, "'USER.GEN(+1)'", "--text"}, 0, "USER.GEN.G0001V00", 2, ""},
      {{"export", "'USER.GEN(0)'", back, "--text"}, 0, "USER.GEN.G0001V00", 2, ""},
      {{"import", lines, "'USER.LIB(M1)'", "--text", "dir(5)"}, 0, "USER.LIB(M1)", 2, ""},
      {{"import", put("long", std::string(81, 'X') + "\n"), "'USER.SHORT'", "--text"},
       8,
       "USER.SHORT",
       nullptr,
       "line 1"},
      {{"export", "'USER.NONE'", back}, 12, nullptr, nullptr, "not in the catalog"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> words = {"--json"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(c.words[0] + " " + c.words[c.words[0] == "import" ? 2 : 1]);
    const Ran r = run(words);
    EXPECT_EQ(r.status, c.status) << r.err;
    const json doc = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(doc.is_array() && doc.size() == 1) << r.out;
    const json &j = doc[0];
    EXPECT_EQ(j["command"], c.words[0]);
    EXPECT_EQ(j["status"], c.status);
    EXPECT_EQ(j["data_set"], c.data_set);
    EXPECT_EQ(j["records"], c.records);
    EXPECT_EQ(j["text"], std::find(c.words.begin(), c.words.end(), "--text") != c.words.end());
    if (c.error.empty())
      EXPECT_TRUE(j["error"].is_null()) << j;
    else
      EXPECT_NE(j["error"].get<std::string>().find(c.error), std::string::npos) << j;
  }
  EXPECT_EQ(slurp(back), "ONE\nTWO\n");
  // Standard output holds the document, so an export names its file.
  const Ran to_stdout = run({"--json", "export", "'USER.GEN(0)'"});
  EXPECT_EQ(to_stdout.status, 2);
  EXPECT_EQ(json::parse(to_stdout.out, nullptr, false)[0]["failure"], "usage") << to_stdout.out;
}

TEST_P(DataIo, ATerminalSeesTheProgress) {
  std::string lines;
  for (int i = 0; i < 1000; ++i) lines += "LINE " + std::to_string(i) + "\n";
  const std::string in = put("many", lines);
  const std::vector<std::string> args = command({"import", in, "'USER.MANY'", "--text"});
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(SVC99_COMMAND, argv.data());
    _exit(126);
  }
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  int st = 0;
  waitpid(pid, &st, 0);
  close(master);
  EXPECT_EQ(WEXITSTATUS(st), 0) << seen;
  EXPECT_NE(seen.find("svc99 import: 1000 records, 80000 bytes, "), std::string::npos) << seen;
  EXPECT_NE(seen.find(" MB/s"), std::string::npos) << seen;
}

INSTANTIATE_TEST_SUITE_P(Each, DataIo, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

}  // namespace
