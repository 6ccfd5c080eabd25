// Generation data groups through the module: job steps writing (+1) and reading (0) and (-1),
// roll-off at the limit, the per-step rule, two job steps asking (+1) at once, and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "support.h"

namespace svc99::refhost::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t OLD = 0x01, MOD = 0x02, NEW = 0x04, SHR = 0x08;
constexpr uint8_t CATLG = 0x02, DELETE = 0x04, KEEP = 0x08;
constexpr uint16_t DALRTDSN = 0x0056;

class Generations : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    start_step();
  }
  void TearDown() override { uninstall(); }

  // One process is one job step: a new step is a new installation on the same catalog.
  void start_step() {
    uninstall();
    std::string error;
    ASSERT_TRUE(install(s.config, &error)) << error;
  }
  void define(const std::string &base, unsigned limit, bool scratch = false, bool empty = false) {
    std::string error;
    ASSERT_TRUE(gdg_define({base, limit, scratch, empty}, &error)) << error;
  }
  // Allocates a relative generation of PROD.DAILY; the name returned, or "Xnnnn" when refused.
  std::string alloc(const std::string &dd, const std::string &relative, uint8_t status, uint8_t disp = 0,
                    const std::string &base = "PROD.DAILY", uint8_t cond = 0) {
    arena.reset();
    ModuleOutcome o = submit(arena, {.dd = dd,
                                     .dsn = base,
                                     .member = relative,
                                     .status = status,
                                     .disp = disp,
                                     .cond = cond,
                                     .returns = {DALRTDSN}});
    if (o.s99error) {
      char code[8];
      std::snprintf(code, sizeof code, "X%04X", o.s99error);
      return code;
    }
    return o.returned.at(0);
  }
  void free(const std::string &dd, uint8_t disp = 0) {
    arena.reset();
    ModuleOutcome o = submit(arena, {.verb = 2, .dd = dd, .disp = disp});
    EXPECT_EQ(o.s99error, 0) << dd;
  }
  std::string path(const std::string &name) { return s.config.data_dir + "/" + name; }
  std::string contents(const std::string &name) {
    std::ifstream in(path(name));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> generations(const std::string &base = "PROD.DAILY") {
    auto g = gdg_find(base);
    return g ? g->generations : std::vector<std::string>{"no base"};
  }

  Scratch s{GetParam()};
  test::LowArena arena{1 << 20};
};

TEST_P(Generations, JobStreamWritesPlusOneAndReadsZeroAndMinusOne) {
  define("PROD.DAILY", 5);
  for (int day = 1; day <= 4; ++day) {
    start_step();
    if (day > 1) {
      std::string today = alloc("IN0", "0", SHR), yesterday = alloc("IN1", "-1", SHR);
      EXPECT_EQ(contents(today), "day " + std::to_string(day - 1)) << today;
      if (day > 2)
        EXPECT_EQ(contents(yesterday), "day " + std::to_string(day - 2)) << yesterday;
      else
        EXPECT_EQ(yesterday, "X1708");  // one generation so far: (-1) names none
    }
    std::string out = alloc("OUT", "+1", NEW, CATLG);
    char expected[32];
    std::snprintf(expected, sizeof expected, "PROD.DAILY.G%04dV00", day);
    ASSERT_EQ(out, expected);
    std::ofstream(path(out)) << "day " << day;
    // Information retrieval shows the absolute name too.
    arena.reset();
    ModuleOutcome info = submit(arena, {.verb = 7, .dd = "OUT", .returns = {0x0005}});
    EXPECT_EQ(info.returned, std::vector<std::string>{out});
  }
  start_step();
  EXPECT_EQ(generations(), (std::vector<std::string>{"PROD.DAILY.G0001V00", "PROD.DAILY.G0002V00",
                                                     "PROD.DAILY.G0003V00", "PROD.DAILY.G0004V00"}));
  // An absolute name is an ordinary data set name.
  EXPECT_EQ(alloc("ABS", "", OLD, 0, "PROD.DAILY.G0002V00"), "PROD.DAILY.G0002V00");
  EXPECT_EQ(contents("PROD.DAILY.G0002V00"), "day 2");
  EXPECT_TRUE(dataset_enqueued("PROD.DAILY.G0002V00"));
  EXPECT_FALSE(dataset_enqueued("PROD.DAILY"));
}

TEST_P(Generations, WithinAStepPlusOneAndZeroKeepTheirFirstMeaning) {
  define("PROD.DAILY", 10);
  for (int i = 0; i < 3; ++i) {
    start_step();
    alloc("OUT", "+1", NEW, CATLG);
  }
  start_step();
  EXPECT_EQ(alloc("NEW1", "+1", NEW, CATLG), "PROD.DAILY.G0004V00");
  free("NEW1");
  // G0004 is catalogued now, yet (0) is still what was newest when the step first named the base.
  EXPECT_EQ(alloc("IN0", "0", SHR), "PROD.DAILY.G0003V00");
  EXPECT_EQ(alloc("AGAIN", "+1", SHR), "PROD.DAILY.G0004V00");
  EXPECT_EQ(alloc("NEW2", "+2", NEW, CATLG), "PROD.DAILY.G0005V00");
  EXPECT_EQ(alloc("IN2", "-2", SHR), "PROD.DAILY.G0001V00");
  EXPECT_EQ(alloc("DUP", "+1", NEW, CATLG), "X03F6");  // (+1) exists: it was made in this step
  start_step();
  EXPECT_EQ(alloc("IN0", "0", SHR), "PROD.DAILY.G0005V00");
  EXPECT_EQ(alloc("NEXT", "+1", NEW, CATLG), "PROD.DAILY.G0006V00");
}

// (+1) made again in the step that made it names the same generation: made anew while it is
// still the group's newest (after the step deleted it), refused once another job step has
// made a later one and rolled it off, so that nothing comes back behind the newest to roll
// off with its data at its own disposition.
TEST_P(Generations, PlusOneMadeAgainInItsStepIsNeverAnOldGenerationBack) {
  define("PROD.DAILY", 1, true);
  EXPECT_EQ(alloc("OUT", "+1", NEW, CATLG), "PROD.DAILY.G0001V00");
  free("OUT", DELETE);
  EXPECT_EQ(alloc("OUT", "+1", NEW, CATLG), "PROD.DAILY.G0001V00");  // still the newest number
  std::ofstream(path("PROD.DAILY.G0001V00")) << "first";
  free("OUT");
  EXPECT_EQ(run_worker(s.config, {"generation:OUT:PROD.DAILY:+1:NEW:CATLG"}),
            std::vector<std::string>{"0000 PROD.DAILY.G0002V00"});
  EXPECT_EQ(generations(), std::vector<std::string>{"PROD.DAILY.G0002V00"});  // G0001 rolled off
  EXPECT_EQ(alloc("AGAIN", "+1", NEW, CATLG), "X03F6");
  EXPECT_EQ(last_cause(),
            "NEW of PROD.DAILY(+1): this job step made it already as PROD.DAILY.G0001V00, and the group has "
            "numbered PROD.DAILY.G0002V00 since, so it is not made again behind the newest");
  EXPECT_FALSE(fs::exists(path("PROD.DAILY.G0001V00")));
  EXPECT_EQ(generations(), std::vector<std::string>{"PROD.DAILY.G0002V00"});
  start_step();
  EXPECT_EQ(alloc("NEXT", "+1", NEW, CATLG), "PROD.DAILY.G0003V00");  // a new step: a new generation
}

TEST_P(Generations, FreeByARelativeGenerationFreesTheGenerationItNames) {
  define("PROD.DAILY", 5);
  alloc("OUT", "+1", NEW, CATLG);
  start_step();
  ASSERT_EQ(alloc("IN", "0", SHR), "PROD.DAILY.G0001V00");
  ASSERT_EQ(alloc("OUT", "+1", NEW, CATLG), "PROD.DAILY.G0002V00");
  struct Case {
    const char *relative, *dd;
    uint16_t s99error;
  } cases[] = {{"-1", "", 0x0440}, {"+2", "", 0x0440}, {"+1", "OUT", 0}, {"0", "IN", 0}, {"0", "", 0x0440}};
  for (const Case &c : cases) {
    arena.reset();
    ModuleOutcome o = submit(arena, {.verb = 2, .dsn = "PROD.DAILY", .member = c.relative});
    EXPECT_EQ(o.s99error, c.s99error) << c.relative;
    if (*c.dd) {
      EXPECT_FALSE(find_dd(c.dd)) << c.relative;
    }
  }
  EXPECT_TRUE(dd_table().empty());
  EXPECT_EQ(generations(), (std::vector<std::string>{"PROD.DAILY.G0001V00", "PROD.DAILY.G0002V00"}));
}

TEST_P(Generations, TheAbsoluteNameIsWhatIsEnqueuedAndEbcdicCallersNameItAlike) {
  define("PROD.DAILY", 5);
  arena.reset();
  ModuleOutcome o = submit(arena, {.dd = "OUT",
                                   .dsn = "PROD.DAILY",
                                   .member = "+1",
                                   .status = NEW,
                                   .disp = CATLG,
                                   .ebcdic = true,
                                   .returns = {DALRTDSN}});
  ASSERT_EQ(o.s99error, 0);
  EXPECT_EQ(o.returned, std::vector<std::string>{"PROD.DAILY.G0001V00"});
  // Catalogued at once, so another job step's (0) names it, and meets this step's ENQ.
  EXPECT_EQ(run_worker(s.config, {"generation:IN:PROD.DAILY:0:SHR:-", "generation:NEXT:PROD.DAILY:+1:NEW:CATLG"}),
            (std::vector<std::string>{"0210", "0000 PROD.DAILY.G0002V00"}));
  free("OUT");
  EXPECT_EQ(run_worker(s.config, {"generation:IN:PROD.DAILY:-1:SHR:-"}),
            std::vector<std::string>{"0000 PROD.DAILY.G0001V00"});
}

TEST_P(Generations, AFailedPlusOneLeavesNoGapAndNoMemory) {
  define("PROD.DAILY", 3);
  arena.reset();
  // NEW without space (and no default space) is refused after the number was taken; the
  // number is given back.
  uninstall();
  Config none = s.config;
  none.default_space = "NONE";
  ASSERT_TRUE(install(none, nullptr));
  ModuleOutcome o =
      submit(arena, {.dd = "OUT", .dsn = "PROD.DAILY", .member = "+1", .status = NEW, .disp = CATLG, .space = false});
  EXPECT_EQ(o.s99error, 0x03F6);
  EXPECT_EQ(alloc("IN", "+1", SHR), "X1708");
  EXPECT_EQ(alloc("OUT", "+1", NEW, CATLG), "PROD.DAILY.G0001V00");
}

TEST_P(Generations, RollOffScratchesOrOnlyUncataloguesTheOldest) {
  define("SCR.DAILY", 2, /*scratch=*/true);
  define("KEEP.DAILY", 2, /*scratch=*/false);
  define("ALL.DAILY", 2, /*scratch=*/true, /*empty=*/true);
  for (int i = 0; i < 3; ++i) {
    start_step();
    for (std::string base : {"SCR.DAILY", "KEEP.DAILY", "ALL.DAILY"})
      EXPECT_EQ(alloc(base.substr(0, 3), "+1", NEW, CATLG, base), base + ".G000" + std::to_string(i + 1) + "V00");
  }
  start_step();
  EXPECT_EQ(generations("SCR.DAILY"), (std::vector<std::string>{"SCR.DAILY.G0002V00", "SCR.DAILY.G0003V00"}));
  EXPECT_FALSE(fs::exists(path("SCR.DAILY.G0001V00")));
  EXPECT_FALSE(catalog_find("SCR.DAILY.G0001V00"));
  EXPECT_EQ(generations("KEEP.DAILY"), (std::vector<std::string>{"KEEP.DAILY.G0002V00", "KEEP.DAILY.G0003V00"}));
  EXPECT_TRUE(fs::exists(path("KEEP.DAILY.G0001V00")));
  EXPECT_FALSE(catalog_find("KEEP.DAILY.G0001V00"));
  // EMPTY: reaching the limit rolled off both older generations at once.
  EXPECT_EQ(generations("ALL.DAILY"), std::vector<std::string>{"ALL.DAILY.G0003V00"});
  EXPECT_FALSE(fs::exists(path("ALL.DAILY.G0001V00")));
  EXPECT_FALSE(fs::exists(path("ALL.DAILY.G0002V00")));
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
}

TEST_P(Generations, ARolledOffGenerationIsNotScratchedUnderItsHolder) {
  define("PROD.DAILY", 1, /*scratch=*/true);
  alloc("OUT", "+1", NEW, CATLG);
  start_step();
  ASSERT_EQ(alloc("IN", "0", SHR), "PROD.DAILY.G0001V00");
  // Another job step adds G0002: G0001 rolls off while this step reads it.
  EXPECT_EQ(run_worker(s.config, {"generation:OUT:PROD.DAILY:+1:NEW:CATLG"}),
            std::vector<std::string>{"0000 PROD.DAILY.G0002V00"});
  EXPECT_EQ(generations(), std::vector<std::string>{"PROD.DAILY.G0002V00"});
  EXPECT_TRUE(fs::exists(path("PROD.DAILY.G0001V00")));
  EXPECT_EQ(gdg_find("PROD.DAILY")->awaiting_scratch, std::vector<std::string>{"PROD.DAILY.G0001V00"});
  // This step's new generation joins at once and rolls the others off when it is disposed
  // of; the one this step still holds stays until it lets go.
  EXPECT_EQ(alloc("OUT", "+1", NEW, CATLG), "PROD.DAILY.G0003V00");
  EXPECT_EQ(generations(), (std::vector<std::string>{"PROD.DAILY.G0002V00", "PROD.DAILY.G0003V00"}));
  free("OUT");
  EXPECT_EQ(generations(), std::vector<std::string>{"PROD.DAILY.G0003V00"});
  EXPECT_FALSE(fs::exists(path("PROD.DAILY.G0002V00")));
  EXPECT_TRUE(fs::exists(path("PROD.DAILY.G0001V00")));
  free("IN");
  EXPECT_FALSE(fs::exists(path("PROD.DAILY.G0001V00")));
  EXPECT_TRUE(gdg_find("PROD.DAILY")->awaiting_scratch.empty());
}

TEST_P(Generations, AnAbnormalEndRollsNothingOff) {
  define("PROD.DAILY", 1, /*scratch=*/true);
  alloc("OUT", "+1", NEW, CATLG);
  start_step();
  ASSERT_EQ(alloc("OUT", "+1", NEW, CATLG, "PROD.DAILY", DELETE), "PROD.DAILY.G0002V00");
  abend();  // the conditional DELETE: the new generation goes, the old one stays
  start_step();
  EXPECT_EQ(generations(), std::vector<std::string>{"PROD.DAILY.G0001V00"});
  EXPECT_TRUE(fs::exists(path("PROD.DAILY.G0001V00")));
  EXPECT_FALSE(fs::exists(path("PROD.DAILY.G0002V00")));
  EXPECT_EQ(alloc("IN", "0", SHR), "PROD.DAILY.G0001V00");
}

TEST_P(Generations, JobStepsAskingPlusOneAtOnceNeverGetTheSameGeneration) {
  define("RACE.DAILY", 255);
  constexpr int steps = 12;
  std::string cmd;
  for (int w = 0; w < steps; ++w) {
    cmd.push_back('(');
    cmd.append(worker_command(s.config, {"generation:OUT:RACE.DAILY:+1:NEW:CATLG", "free:OUT"}));
    cmd.append(" > '").append(s.root).append("/w").append(std::to_string(w)).append("') & ");
  }
  cmd += "wait";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::multiset<std::string> made;
  for (int w = 0; w < steps; ++w) {
    std::ifstream in(s.root + "/w" + std::to_string(w));
    std::string code, name, freed;
    in >> code >> name >> freed;
    // A conflict would be a refusal; the numbering never lets two steps make one name.
    EXPECT_EQ(code, "0000") << "worker " << w;
    EXPECT_EQ(freed, "0") << "worker " << w;
    if (code == "0000") made.insert(name);
  }
  std::vector<std::string> g = generations("RACE.DAILY");
  EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
  EXPECT_EQ(std::multiset<std::string>(g.begin(), g.end()), made);
  for (const std::string &name : made) EXPECT_TRUE(fs::exists(path(name))) << name;
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
}

TEST_P(Generations, RefusalsMapToClearOutcomes) {
  define("PROD.DAILY", 3);
  ASSERT_TRUE(catalog_define({.name = "PLAIN.DATA"}, nullptr));
  struct Case {
    const char *what, *dd, *base, *relative;
    uint8_t status;
    const char *outcome, *cause;
  } cases[] = {
      {"no such base", "A", "NO.SUCH", "+1", NEW, "X1708",
       "no generation data group NO.SUCH is defined in the catalog"},
      {"an ordinary data set", "B", "PLAIN.DATA", "0", SHR, "X1708",
       "no generation data group PLAIN.DATA is defined in the catalog"},
      {"(0) of an empty base", "C", "PROD.DAILY", "0", SHR, "X1708",
       "PROD.DAILY(0) names no generation: the group had 0 when this job step first named it"},
      {"(+2) before (+1)", "D", "PROD.DAILY", "+2", NEW, "X0368",
       "PROD.DAILY(+2) needs PROD.DAILY(+1) created first in the same job step"},
      {"(+1) read before it is made", "E", "PROD.DAILY", "+1", OLD, "X1708",
       "PROD.DAILY(+1) names no generation yet: this job step has not created it"},
      {"(0) as NEW", "F", "PROD.DAILY", "0", NEW, "X0368",
       "PROD.DAILY(0) names an existing generation: a new one is (+1)"},
      {"(-1) as MOD", "G", "PROD.DAILY", "-1", MOD, "X1708",
       "PROD.DAILY(-1) names no generation: the group had 0 when this job step first named it"},
      {"a temporary data set", "H", "&&TEMP", "+1", NEW, "X0368", "a temporary data set has no generations: &&TEMP"},
      {"the base itself as NEW", "I", "PROD.DAILY", "", NEW, "X03F6",
       "PROD.DAILY is a generation data group: a new generation is PROD.DAILY(+1)"},
      {"the base itself as SHR", "J", "PROD.DAILY", "", SHR, "X1708",
       "PROD.DAILY is a generation data group: name a generation, such as PROD.DAILY(0)"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(alloc(c.dd, c.relative, c.status, KEEP, c.base), c.outcome) << c.what;
    EXPECT_EQ(last_cause(), c.cause) << c.what;
  }
  EXPECT_TRUE(dd_table().empty());
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
}

TEST_P(Generations, DefineAndDeleteKeepTheirRules) {
  ASSERT_TRUE(catalog_define({.name = "PLAIN.DATA"}, nullptr));
  struct Case {
    GdgDefinition d;
    const char *error;
  } bad[] = {
      {{"PROD.DAILY", 0}, "the limit must be 1 to 255, not 0"},
      {{"PROD.DAILY", 256}, "the limit must be 1 to 255, not 256"},
      {{"ABCDEFGH.ABCDEFGH.ABCDEFGH.ABCDEFGH.A", 5},
       "a generation data group's name has at most 35 characters: ABCDEFGH.ABCDEFGH.ABCDEFGH.ABCDEFGH.A"},
      {{"PLAIN.DATA", 5}, "already catalogued: PLAIN.DATA"},
      {{"BAD..NAME", 5}, "not a valid data set name: BAD..NAME (it has an empty qualifier)"},
  };
  for (const Case &c : bad) {
    std::string error;
    EXPECT_FALSE(gdg_define(c.d, &error)) << c.d.name;
    EXPECT_EQ(error, c.error);
  }
  define("PROD.DAILY", 4, true, true);
  std::string error;
  EXPECT_FALSE(gdg_define({"PROD.DAILY", 4}, &error));
  EXPECT_EQ(error, "already catalogued: PROD.DAILY");
  auto g = gdg_find("PROD.DAILY");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->definition.limit, 4u);
  EXPECT_TRUE(g->definition.scratch);
  EXPECT_TRUE(g->definition.empty);

  alloc("OUT", "+1", NEW, CATLG);
  EXPECT_FALSE(gdg_delete("PROD.DAILY", false, &error));
  EXPECT_EQ(error, "PROD.DAILY has 1 generation; delete it with the group by adding force");
  alloc("OUT2", "+2", NEW, CATLG);
  free("OUT2");
  EXPECT_FALSE(gdg_delete("PROD.DAILY", false, &error));
  EXPECT_EQ(error, "PROD.DAILY has 2 generations; delete them with it by adding force");
  // The job step holds G0001: nothing is deleted, not even G0002.
  EXPECT_FALSE(gdg_delete("PROD.DAILY", true, &error));
  EXPECT_EQ(error, "PROD.DAILY.G0001V00 is held by a job step; nothing was deleted");
  EXPECT_TRUE(fs::exists(path("PROD.DAILY.G0002V00")));
  free("OUT");
  ASSERT_TRUE(gdg_delete("PROD.DAILY", true, &error)) << error;
  EXPECT_FALSE(gdg_find("PROD.DAILY"));
  EXPECT_FALSE(catalog_find("PROD.DAILY.G0001V00"));
  EXPECT_FALSE(fs::exists(path("PROD.DAILY.G0001V00")));
  EXPECT_FALSE(fs::exists(path("PROD.DAILY.G0002V00")));
  EXPECT_FALSE(gdg_delete("PROD.DAILY", false, &error));
  EXPECT_EQ(error, "no generation data group PROD.DAILY is defined in the catalog");
  define("EMPTY.BASE", 1);
  EXPECT_TRUE(gdg_delete("EMPTY.BASE", false, &error)) << error;
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
}

TEST_P(Generations, NumbersWrapAfter9999) {
  define("PROD.DAILY", 3);
  arena.reset();
  ASSERT_EQ(alloc("ABS", "", NEW, CATLG, "PROD.DAILY.G9999V00"), "PROD.DAILY.G9999V00");
  EXPECT_EQ(alloc("OUT", "+1", NEW, CATLG), "PROD.DAILY.G0001V00");
  start_step();
  EXPECT_EQ(alloc("IN0", "0", SHR), "PROD.DAILY.G0001V00");
  EXPECT_EQ(alloc("IN1", "-1", SHR), "PROD.DAILY.G9999V00");
}

INSTANTIATE_TEST_SUITE_P(Each, Generations, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

}  // namespace
}  // namespace svc99::refhost::testing
