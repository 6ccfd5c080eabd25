#include "utilities/sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace svc99::jobs::sort {
namespace {

struct Result {
  Outcome outcome = Outcome::done;
  Counts counts;
  std::vector<std::string> out;
  std::string why;
};

Result sort_records(const std::vector<std::string> &statements, const std::vector<std::string> &in,
                    const Options &options = {}) {
  Control control;
  Fault fault;
  EXPECT_TRUE(parse_control(statements, &control, &fault)) << fault.text();
  Result r;
  std::size_t next = 0;
  const Source source = [&](std::string &rec) {
    if (next == in.size()) return 0;
    rec = in[next++];
    return 1;
  };
  const Sink sink = [&](std::string_view rec) {
    r.out.emplace_back(rec);
    return true;
  };
  r.outcome = run(control, source, sink, options, &r.counts, &r.why);
  return r;
}

TEST(SortControl, StatementsRead) {
  Control c;
  Fault f;
  ASSERT_TRUE(parse_control(
      {" SORT FIELDS=(1,4,CH,A,10,3,PD,D),EQUALS   the keys", "* a comment",
       " INCLUDE COND=((5,2,CH,EQ,C'AB'),OR,(7,2,ZD,GT,-15),AND,", "               (1,4,CH,NE,9,4,CH))",
       " SUM FIELDS=NONE", " OUTREC FIELDS=(1,4,2X,C'=',X'C1',10,3C'-',12)", " END", " SORT nonsense after END"},
      &c, &f))
      << f.text();
  ASSERT_EQ(c.keys.size(), 2u);
  EXPECT_EQ(c.keys[1].field.position, 10u);
  EXPECT_EQ(c.keys[1].field.format, Format::pd);
  EXPECT_TRUE(c.keys[1].descending);
  ASSERT_EQ(c.condition.kind, Condition::Kind::any);  // OR of (EQ) and (GT AND NE)
  ASSERT_EQ(c.condition.parts.size(), 2u);
  EXPECT_EQ(c.condition.parts[1].kind, Condition::Kind::all);
  EXPECT_EQ(c.condition.parts[1].parts[0].comparison.right.bytes, "15");
  EXPECT_TRUE(c.condition.parts[1].parts[0].comparison.right.negative);
  EXPECT_EQ(c.condition.parts[1].parts[1].comparison.right.kind, Operand::Kind::field);
  EXPECT_TRUE(c.sum_none);
  ASSERT_EQ(c.outrec.size(), 7u);
  EXPECT_EQ(c.outrec[1].bytes, "  ");
  EXPECT_EQ(c.outrec[3].bytes, "\xC1");
  EXPECT_EQ(c.outrec[4].length, 0u);  // 10,3C'-' is the rest from 10, then "---"
  EXPECT_EQ(c.outrec[5].bytes, "---");
  EXPECT_EQ(c.outrec[6].position, 12u);
  EXPECT_EQ(c.shortest(), 12u);

  ASSERT_TRUE(parse_control({" SORT FIELDS=(3,2,A,1,2,D),FORMAT=BI", " INCLUDE COND=(1,1,EQ,X'00'),FORMAT=BI"}, &c, &f))
      << f.text();
  EXPECT_EQ(c.keys[0].field.format, Format::bi);
  EXPECT_EQ(c.condition.comparison.left.format, Format::bi);
  ASSERT_TRUE(parse_control({" OPTION COPY", " OMIT COND=(1,1,CH,EQ,C'*')"}, &c, &f)) << f.text();
  EXPECT_TRUE(c.copy);
  EXPECT_TRUE(c.omit);
  ASSERT_TRUE(parse_control({" SORT FIELDS=COPY"}, &c, &f));
  EXPECT_TRUE(c.copy);
}

TEST(SortControl, FaultsNamePlace) {
  struct Case {
    std::vector<std::string> lines;
    uint32_t line, column;
    std::string token, what;
  };
  const Case cases[] = {
      {{" SORT FIELDS=(1,4,XX,A)"}, 1, 19, "XX", "A (ascending)"},
      {{" SORT FIELDS=(1,4,A)"}, 1, 15, "1", "no FORMAT="},
      {{" SORT FIELDS=(0,4,CH,A)"}, 1, 15, "0", "position is 1 to"},
      {{" SORT FIELDS=(1,4,CH,A", " SUM FIELDS=NONE"}, 1, 23, "", "expected ')'"},
      {{" SORT FIELDS=(1,4,CH,A),", "   FELDS=X"}, 2, 4, "FELDS", "expected FIELDS, FORMAT, EQUALS"},
      {{" SORT FIELDS=(1,40,ZD,A)"}, 1, 15, "1", "ZD field is 1 to 31"},
      {{" MERGE FIELDS=(1,4,CH,A)"}, 1, 2, "MERGE", "not a control statement"},
      {{" INCLUDE COND=(1,4,CH,EQ,5)", " OPTION COPY"}, 1, 16, "1", "number is compared with a ZD"},
      {{" INCLUDE COND=(1,4,ZD,EQ,C'A')", " OPTION COPY"}, 1, 16, "1", "string is compared with a CH or BI"},
      {{" INCLUDE COND=(1,4,CH,EQUAL,C'A')", " OPTION COPY"}, 1, 23, "EQUAL", "expected a comparison"},
      {{" INCLUDE COND=(1,4,CH,EQ,C'A)", " OPTION COPY"}, 1, 26, "C'A)", "no closing apostrophe"},
      {{" INCLUDE COND=(1,4,CH,EQ,X'ABC')", " OPTION COPY"}, 1, 26, "X'ABC'", "even number"},
      {{" SORT FIELDS=(1,4,CH,A)", " SUM FIELDS=(1,4,ZD)"}, 2, 14, "1", "expected NONE"},
      {{" SORT FIELDS=(1,4,CH,A)", " SORT FIELDS=(1,4,CH,A)"}, 2, 2, "SORT", "one SORT"},
      {{" OPTION COPY", " SUM FIELDS=NONE"}, 2, 2, "SUM", "not a copy"},
      {{" OUTREC FIELDS=(1,4,Q)", " OPTION COPY"}, 1, 21, "Q", "expected a field"},
      {{" * not a comment: column 1 is blank"}, 1, 2, "*", "not a control statement"},
      {{}, 1, 1, "", "no SORT statement"},
  };
  for (const Case &k : cases) {
    Control c;
    Fault f;
    EXPECT_FALSE(parse_control(k.lines, &c, &f)) << k.lines[0];
    EXPECT_EQ(f.line, k.line) << f.text();
    EXPECT_EQ(f.column, k.column) << f.text();
    EXPECT_EQ(f.token, k.token) << f.text();
    EXPECT_NE(f.what.find(k.what), std::string::npos) << f.text();
  }
}

// A record of the randomized sort: CH 1-3 from a small alphabet (many ties), ZD 4-8, PD
// 9-11, FI 12-13, BI 14-15, then its input number (not a key: it shows the order of ties).
constexpr uint32_t record_length = 19;

std::string zd(long v, int width, bool gnucobol) {
  std::string s(static_cast<std::size_t>(width), '0');
  long a = std::labs(v);
  for (int i = width - 1; i >= 0; --i, a /= 10) s[static_cast<std::size_t>(i)] = static_cast<char>('0' + a % 10);
  if (v < 0) s.back() = static_cast<char>((gnucobol ? 0x70 : 0xD0) | (s.back() & 0x0F));
  return s;
}

std::string pd(long v, int bytes, bool f_sign) {
  std::string digits = zd(std::labs(v), 2 * bytes - 1, false);
  std::string s;
  for (int i = 0; i < bytes; ++i) {
    const int hi = digits[static_cast<std::size_t>(2 * i)] - '0';
    const int lo = i + 1 < bytes ? digits[static_cast<std::size_t>(2 * i + 1)] - '0'
                                 : (v < 0    ? 0xD
                                    : f_sign ? 0xF
                                             : 0xC);
    s += static_cast<char>(hi << 4 | lo);
  }
  return s;
}

// The reference: each field decoded to a value of its own and compared as such.
long value_of(const std::string &r, uint32_t pos, Format f) {
  const auto *p = reinterpret_cast<const unsigned char *>(r.data()) + pos - 1;
  switch (f) {
    case Format::zd: {
      long v = 0;
      for (int i = 0; i < 5; ++i) v = v * 10 + (p[i] & 0x0F);
      const unsigned zone = p[4] >> 4;
      return zone == 0xD || zone == 0x7 ? -v : v;
    }
    case Format::pd: {
      long v = 0;
      for (int i = 0; i < 3; ++i) v = v * 100 + (p[i] >> 4) * 10 + (i < 2 ? (p[i] & 0x0F) : 0);
      v /= 10;
      return (p[2] & 0x0F) == 0xD ? -v : v;
    }
    case Format::fi: return static_cast<int16_t>(p[0] << 8 | p[1]);
    case Format::bi: return p[0] << 8 | p[1];
    case Format::ch: break;
  }
  return 0;
}

TEST(SortMerge, MatchesStableSortAtEveryBudget) {
  std::mt19937 rng(29);
  const std::pair<uint32_t, Format> fields[] = {
      {1, Format::ch}, {4, Format::zd}, {9, Format::pd}, {12, Format::fi}, {14, Format::bi}};
  const uint32_t lengths[] = {3, 5, 3, 2, 2};
  const std::size_t sizes[] = {0, 1, 2, 7, 400};
  const uint64_t budgets[] = {1, 100, 2000, 64 << 20};
  for (std::size_t n : sizes) {
    for (int round = 0; round < 3; ++round) {
      std::vector<std::string> in;
      const long spread = round == 2 ? 1 : 40;  // round 2: all keys equal
      for (std::size_t i = 0; i < n; ++i) {
        std::string r;
        for (int c = 0; c < 3; ++c) r += "AB"[rng() % (spread > 1 ? 2 : 1)];
        r += zd(static_cast<long>(rng() % (2 * spread)) - spread, 5, rng() % 2);
        r += pd(static_cast<long>(rng() % (2 * spread)) - spread, 3, rng() % 2);
        const auto fi = static_cast<uint16_t>(static_cast<int16_t>(static_cast<long>(rng() % (2 * spread)) - spread));
        r += static_cast<char>(fi >> 8);
        r += static_cast<char>(fi & 0xFF);
        const auto bi = static_cast<uint16_t>(rng() % (spread * 300));
        r += static_cast<char>(bi >> 8);
        r += static_cast<char>(bi & 0xFF);
        r += zd(static_cast<long>(i), 4, false);
        ASSERT_EQ(r.size(), record_length);
        in.push_back(r);
      }
      // Two to four keys in a random order, each ascending or descending.
      std::vector<int> order = {0, 1, 2, 3, 4};
      std::shuffle(order.begin(), order.end(), rng);
      order.resize(2 + rng() % 3);
      std::string statement = " SORT FIELDS=(";
      std::vector<bool> descending;
      static const char *names[] = {"CH", "ZD", "PD", "FI", "BI"};
      for (std::size_t k = 0; k < order.size(); ++k) {
        descending.push_back(rng() % 2);
        statement += (k ? "," : "") + std::to_string(fields[order[k]].first) + "," + std::to_string(lengths[order[k]]) +
                     "," + names[order[k]] + "," + (descending[k] ? "D" : "A");
      }
      statement += ")";
      std::vector<std::string> expected = in;
      std::stable_sort(expected.begin(), expected.end(), [&](const std::string &a, const std::string &b) {
        for (std::size_t k = 0; k < order.size(); ++k) {
          const auto [pos, f] = fields[order[k]];
          int c = 0;
          if (f == Format::ch) {
            c = a.compare(pos - 1, 3, b, pos - 1, 3);
          } else {
            const long x = value_of(a, pos, f), y = value_of(b, pos, f);
            c = x < y ? -1 : x > y ? 1 : 0;
          }
          if (c) return descending[k] ? c > 0 : c < 0;
        }
        return false;
      });
      for (uint64_t budget : budgets) {
        for (unsigned fan_in : {2u, 3u, 64u}) {
          Options o;
          o.memory = budget;
          o.fan_in = fan_in;
          const Result r = sort_records({statement}, in, o);
          ASSERT_EQ(r.outcome, Outcome::done) << r.why;
          ASSERT_EQ(r.out, expected) << statement << " n=" << n << " budget=" << budget << " fan-in=" << fan_in;
          if (budget == 1) {
            EXPECT_GE(r.counts.runs, n);  // every record its own run
          }
        }
      }
    }
  }
}

// Records of many lengths, some longer than the blocks a batch keeps them in, sorted
// through runs and in memory: each comes out whole, in order, equal keys in input order.
TEST(SortMerge, LongAndShortRecordsSurviveTheBatchesBlocks) {
  std::mt19937 rng(7);
  std::vector<std::string> in;
  for (int i = 0; i < 300; ++i) {
    std::string r(1 + rng() % (rng() % 4 ? 200 : 9000), static_cast<char>('a' + i % 26));
    r[0] = "ABC"[rng() % 3];
    in.push_back(r);
  }
  std::vector<std::string> expected = in;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const std::string &a, const std::string &b) { return a[0] < b[0]; });
  for (uint64_t budget : {5000ull, 20000ull, 64ull << 20}) {
    Options o;
    o.memory = budget;
    const Result r = sort_records({" SORT FIELDS=(1,1,CH,A)"}, in, o);
    ASSERT_EQ(r.outcome, Outcome::done) << r.why;
    EXPECT_EQ(r.out, expected) << budget;
  }
}

TEST(SortMerge, SelectionSumAndOutrec) {
  const std::vector<std::string> in = {"B01+X", "A02-Y", "B01*Z", "C03+X", "A02+Y", "D04-Q"};
  struct Case {
    std::vector<std::string> statements;
    std::vector<std::string> out;
  };
  const Case cases[] = {
      {{" SORT FIELDS=(1,1,CH,D)"}, {"D04-Q", "C03+X", "B01+X", "B01*Z", "A02-Y", "A02+Y"}},
      {{" SORT FIELDS=(1,3,CH,A)", " SUM FIELDS=NONE"}, {"A02-Y", "B01+X", "C03+X", "D04-Q"}},
      {{" SORT FIELDS=(2,2,ZD,D)", " INCLUDE COND=(4,1,CH,EQ,C'+',OR,5,1,CH,EQ,C'Z')"},
       {"C03+X", "A02+Y", "B01+X", "B01*Z"}},
      {{" OPTION COPY", " OMIT COND=((2,2,ZD,GE,2),AND,(2,2,ZD,LE,+3))"}, {"B01+X", "B01*Z", "D04-Q"}},
      {{" OPTION COPY", " INCLUDE COND=(2,1,CH,EQ,3,1,CH)"}, {}},
      {{" OPTION COPY", " INCLUDE COND=(5,1,CH,EQ,C'XYZ')"}, {"B01+X", "C03+X"}},  // constant cut to the field
      {{" SORT FIELDS=(5,1,CH,A)", " OUTREC FIELDS=(5,1,C': ',1,3,2X,X'2A',4)"},
       {"Q: D04  *-Q", "X: B01  *+X", "X: C03  *+X", "Y: A02  *-Y", "Y: A02  *+Y", "Z: B01  **Z"}},
  };
  for (const Case &c : cases) {
    const Result r = sort_records(c.statements, in);
    ASSERT_EQ(r.outcome, Outcome::done) << r.why;
    EXPECT_EQ(r.out, c.out) << c.statements.back();
  }
  // Zero is one value whatever its sign; numbers are compared with numbers.
  const Result signs = sort_records(
      {" OPTION COPY", " INCLUDE COND=(1,2,PD,EQ,0,OR,3,2,FI,LT,-1)"},
      {std::string("\x00\x0D\x00\x00", 4), std::string("\x00\x1C\xFF\xFE", 4), std::string("\x00\x1C\xFF\xFF", 4)});
  EXPECT_EQ(signs.out.size(), 2u);
}

TEST(SortMerge, FaultsEndTheSort) {
  // A record shorter than the keys need.
  Result r = sort_records({" SORT FIELDS=(3,4,CH,A)"}, {"ABCDEF", "ABC"});
  EXPECT_EQ(r.outcome, Outcome::short_record);
  EXPECT_NE(r.why.find("record 2 is 3 bytes"), std::string::npos) << r.why;
  // A scratch directory that cannot hold runs.
  Options o;
  o.memory = 1;
  o.scratch = "/nonexistent/scratch";
  r = sort_records({" SORT FIELDS=(1,1,CH,A)"}, {"B", "A"}, o);
  EXPECT_EQ(r.outcome, Outcome::scratch_failed);
  EXPECT_NE(r.why.find("/nonexistent/scratch"), std::string::npos) << r.why;
}

// The report is told each stage as the sort comes to it, with counts that only grow, and
// the last report's counts are the sort's: every record read, merged through every pass
// and written.
TEST(SortMerge, ReportsEachStageWithItsCounts) {
  std::vector<std::string> in;
  for (int i = 0; i < 20000; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "%05d", i * 7919 % 20000);
    in.emplace_back(key);
  }
  struct Case {
    uint64_t memory;
    std::vector<Stage> stages;
    bool merged;
  };
  const Case cases[] = {
      {64ull << 20, {Stage::reading, Stage::writing}, false},              // in memory
      {64 << 10, {Stage::reading, Stage::merging, Stage::writing}, true},  // runs merged in passes
  };
  for (const Case &c : cases) {
    Options o;
    o.memory = c.memory;
    o.fan_in = 4;
    std::vector<Stage> stages;
    Counts last;
    bool grew = true;
    o.report = [&](Stage stage, const Counts &counts) {
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
      grew = grew && counts.read >= last.read && counts.merged >= last.merged && counts.written >= last.written;
      last = counts;
    };
    const Result r = sort_records({" SORT FIELDS=(1,5,CH,A)"}, in, o);
    ASSERT_EQ(r.outcome, Outcome::done) << r.why;
    EXPECT_EQ(stages, c.stages) << c.memory;
    EXPECT_TRUE(grew);
    EXPECT_EQ(last.read, in.size());
    EXPECT_GE(last.written, in.size() - 4096);  // told every 4096 records
    if (c.merged) {
      EXPECT_GT(r.counts.runs, 4u);
      EXPECT_GE(r.counts.merged, 2 * in.size());  // an intermediate pass, then the last
    } else {
      EXPECT_EQ(r.counts.merged, 0u);
    }
  }
}

TEST(SortProgram, MessagesAndCodes) {
  std::vector<std::string> in = {"B", "A", "B"};
  std::vector<std::string> out;
  std::size_t next = 0;
  const Source source = [&](std::string &rec) {
    if (next == in.size()) return next == 99 ? -1 : 0;
    rec = in[next++];
    return 1;
  };
  const Sink sink = [&](std::string_view rec) {
    out.emplace_back(rec);
    return out.size() < 10;
  };
  auto says = [](const std::string &s) { return [s] { return s; }; };
  std::string sysout;
  // A scratch directory of the test's own: other sorts of the same machine leave runs in the
  // shared temporary directory while they work.
  std::string dir_template = ::testing::TempDir() + "svc99-sort-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template.data()), nullptr);
  const std::string scratch = dir_template;
  Options o;
  o.memory = 1;
  o.scratch = scratch;
  EXPECT_EQ(run_program({" SORT FIELDS=(1,1,CH,A)", " SUM FIELDS=NONE"}, source, sink, o, says(""), says(""), sysout),
            0);
  EXPECT_EQ(out, (std::vector<std::string>{"A", "B"}));
  EXPECT_NE(sysout.find("VSR0002I SORT DONE: RECORDS IN 3, OMITTED 0, SUMMED 1, OUT 2\n"), std::string::npos) << sysout;
  EXPECT_NE(sysout.find("VSR0003I RUNS WRITTEN TO SCRATCH SPACE: 3\n"), std::string::npos) << sysout;
  EXPECT_NE(sysout.find("VSR0009I END OF SORT: RETURN CODE 0\n"), std::string::npos) << sysout;
  for (const auto &e : std::filesystem::directory_iterator(scratch))
    EXPECT_NE(e.path().filename().string().rfind("svc99-sort-", 0), 0u) << "a run was left: " << e.path();

  sysout.clear();
  EXPECT_EQ(run_program({" SORT FIELDS=(1,1,CH,X)"}, source, sink, o, says(""), says(""), sysout), 16);
  EXPECT_NE(sysout.find("VSR0020E CONTROL STATEMENT ERROR: line 1, column 22, at 'X'"), std::string::npos) << sysout;

  sysout.clear();
  in.assign(20, "C");
  out.clear();
  next = 0;
  EXPECT_EQ(run_program({" OPTION COPY"}, source, sink, o, says(""), says("disk full"), sysout), 16);
  EXPECT_NE(sysout.find("VSR0023E SORTOUT CANNOT BE WRITTEN AT RECORD 10: disk full"), std::string::npos) << sysout;
  std::filesystem::remove_all(scratch);
}

TEST(SortSetting, MemoryBudget) {
  const struct {
    const char *value;
    uint64_t bytes;
  } cases[] = {{"4096", 4096}, {"64K", 64 << 10}, {"2m", 2 << 20}, {"1G", 1ull << 30}, {"", 7}, {"0", 7}, {"12Q", 7}};
  for (const auto &c : cases) {
    ::setenv("SVC99_SORT_MEMORY", c.value, 1);
    EXPECT_EQ(memory_setting(7), c.bytes) << c.value;
  }
  ::unsetenv("SVC99_SORT_MEMORY");
}

}  // namespace
}  // namespace svc99::jobs::sort
