// Generation data groups apart from the catalog: names, numbering, roll-off and a job step's
// memory of its relative generations.
#include "../src/generations.h"

#include <gtest/gtest.h>

#include "svc99/host.h"

namespace svc99::refhost::detail::gdg {
namespace {

// Checks generation names, numbers and roll-off with plain calls on literal values, then drives a
// StepGenerations object through the StepMemory fixture. The fixture's resolve passes the object a
// callback that answers from the test's own vector for PROD.DAILY and with nullopt for other
// names, counting the calls. The object keeps the list it got the first time a group is named, so
// a later change to the vector shows only after step.clear(). Creation runs in order: (+1) must be
// reported through created() before (+2) counts as new.
TEST(GenerationNames, AbsoluteNamesRoundTripAndOtherNamesAreNotGenerations) {
  EXPECT_EQ(generation_name("PROD.DAILY", 5), "PROD.DAILY.G0005V00");
  EXPECT_EQ(generation_name("A", 9999), "A.G9999V00");
  auto a = parse_generation("PROD.DAILY.G0123V07");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->base, "PROD.DAILY");
  EXPECT_EQ(a->number, 123u);
  EXPECT_EQ(a->version, 7u);
  // Four qualifiers of 8 and three periods make 35 characters. The suffix .G0001V00 adds 9, which
  // gives 44, the longest data set name allowed.
  const std::string base35 = "ABCDEFGH.ABCDEFGH.ABCDEFGH.ABCDEFGH";
  ASSERT_EQ(base35.size(), 35u);
  EXPECT_TRUE(parse_generation(generation_name(base35, 1)));
  // These fail for number zero, too few digits, a letter among the digits, a wrong G or V, a
  // missing or empty base, and a base that starts with a digit. The last is 37 + 9 = 46 characters
  // long.
  for (const char *name : {"PROD.DAILY", "PROD.DAILY.G0000V00", "PROD.DAILY.G12V00", "PROD.DAILY.G00A1V00",
                           "PROD.DAILY.X0001V00", "PROD.DAILY.G0001X00", "PROD.DAILY.G0001V0A", "G0001V00", ".G0001V00",
                           "1BAD.G0001V00", "ABCDEFGH.ABCDEFGH.ABCDEFGH.ABCDEFGH.A.G0001V00"})
    EXPECT_FALSE(parse_generation(name)) << name;
}

TEST(GenerationNames, RelativeNumbersWrittenAsMembers) {
  // A number other than zero needs its sign, so "1" is no relative number while "+1" is. The range
  // ends at 255: "+256" gives nullopt, as an ordinary member name does.
  const std::pair<const char *, std::optional<int>> cases[] = {{"0", 0},
                                                               {"00", 0},
                                                               {"+1", 1},
                                                               {"-1", -1},
                                                               {"+255", 255},
                                                               {"-12", -12},
                                                               {"+0", 0},
                                                               {"+256", std::nullopt},
                                                               {"1", std::nullopt},
                                                               {"+", std::nullopt},
                                                               {"MEM", std::nullopt},
                                                               {"+1A", std::nullopt},
                                                               {"", std::nullopt},
                                                               {"0001", std::nullopt}};
  for (const auto &[member, relative] : cases) EXPECT_EQ(parse_relative(member), relative) << member;
}

TEST(GenerationNames, DefinitionsKeepTheUtilitysLimits) {
  EXPECT_EQ(check_definition({"PROD.DAILY", 1}), "");
  EXPECT_EQ(check_definition({"PROD.DAILY", 255}), "");
  EXPECT_EQ(
      check_definition(
          {std::string(8, 'A') + "." + std::string(8, 'B') + "." + std::string(8, 'C') + "." + std::string(8, 'D'), 3}),
      "");  // 35 characters
  EXPECT_NE(check_definition({"PROD.DAILY", 0}), "");
  EXPECT_NE(check_definition({"PROD.DAILY", 256}), "");
  // The base must leave room for the 9-character generation suffix: 37 + 9 = 46 is over 44.
  EXPECT_NE(check_definition({"ABCDEFGH.ABCDEFGH.ABCDEFGH.ABCDEFGH.A", 3}), "");  // 37
  EXPECT_NE(check_definition({"PROD..DAILY", 3}), "");
  EXPECT_NE(check_definition({"prod.daily", 3}), "");
}

TEST(GenerationNumbers, WrapAfter9999AndKeepTheirOrder) {
  EXPECT_EQ(number_of(1), 1u);
  EXPECT_EQ(number_of(9999), 9999u);
  // Number 0 does not exist, so the cycle is 9999 long: (10000 - 1) mod 9999 + 1 = 1, and sequence
  // 0 falls on 9999.
  EXPECT_EQ(number_of(10000), 1u);
  EXPECT_EQ(number_of(0), 9999u);
  // An absolute number is placed next to the latest sequence, across the wrap both ways.
  struct Case {
    unsigned number;
    int64_t latest, sequence;
  } cases[] = {{1, 0, 1}, {7, 5, 7}, {5, 5, 5}, {3, 5, 3}, {1, 9999, 10000}, {9998, 10001, 9998}, {2, 19998, 20000}};
  // The same number recurs every 9999 sequences and the nearest one wins. Number 1 could be 1 or
  // 10000, and with latest 9999 it is 10000. Number 9998 with latest 10001 stays 9998, three back,
  // rather than 19997.
  for (const Case &c : cases) EXPECT_EQ(sequence_of(c.number, c.latest), c.sequence) << c.number << " " << c.latest;
}

TEST(RollOff, NoemptyDropsTheOldestBeyondTheLimitEmptyDropsAll) {
  struct Case {
    std::size_t existing;
    unsigned limit;
    bool empty;
    // The count leaves room for one more generation. With 5 existing and limit 3, 5 + 1 - 3 = 3
    // roll off; with 2 existing none do, even with empty set, because the third still fits.
    std::size_t rolled;
  } cases[] = {{0, 1, false, 0}, {1, 1, false, 1}, {2, 3, false, 0}, {3, 3, false, 1},    {5, 3, false, 3},
               {2, 3, true, 0},  {3, 3, true, 3},  {1, 1, true, 1},  {254, 255, false, 0}};
  for (const Case &c : cases)
    EXPECT_EQ(roll_off_count(c.existing, {"A", c.limit, false, c.empty}), c.rolled)
        << c.existing << " limit " << c.limit << (c.empty ? " empty" : "");
}

class StepMemory : public ::testing::Test {
 protected:
  // The lambda returns a copy of the vector, so a push_back in a test cannot reach into what the
  // step already holds.
  Resolution resolve(int relative, Use use) {
    return step.resolve("PROD.DAILY", relative, use, [this](const std::string &base) {
      ++lookups;
      return base == "PROD.DAILY" ? std::optional(catalog) : std::nullopt;
    });
  }
  // For relative numbers that must give a name; a refusal fails the test and prints its cause.
  std::string name(int relative, Use use = Use::read) {
    Resolution r = resolve(relative, use);
    EXPECT_EQ(r.kind, Resolution::named) << r.cause;
    return r.name;
  }

  StepGenerations step;
  // Oldest first: (0) is the last element and (-2) the first.
  std::vector<std::string> catalog{"PROD.DAILY.G0001V00", "PROD.DAILY.G0002V00", "PROD.DAILY.G0003V00"};
  int lookups = 0;
};

TEST_F(StepMemory, ZeroAndMinusCountBackFromWhatTheBaseHeldWhenFirstNamed) {
  EXPECT_EQ(name(0), "PROD.DAILY.G0003V00");
  EXPECT_EQ(name(-2), "PROD.DAILY.G0001V00");
  // Another job step adds a generation; this one keeps its view.
  catalog.push_back("PROD.DAILY.G0004V00");
  EXPECT_EQ(name(0), "PROD.DAILY.G0003V00");
  EXPECT_EQ(name(-1), "PROD.DAILY.G0002V00");
  // Four names were resolved with one lookup, which proves that the view came from memory.
  EXPECT_EQ(lookups, 1);
  Resolution r = resolve(-3, Use::read);
  EXPECT_EQ(r.kind, Resolution::refused);
  EXPECT_EQ(r.code, SVC99_RM_NOT_CATALOGED);
  EXPECT_EQ(r.cause, "PROD.DAILY(-3) names no generation: the group had 3 when this job step first named it");
}

TEST_F(StepMemory, PlusOneIsNewOnceThenNamesWhatItsAllocationCreated) {
  // Resolving alone records nothing; only created() moves the step on, so the same request may be
  // repeated.
  EXPECT_EQ(resolve(1, Use::create).kind, Resolution::new_generation);
  // Not yet created (the allocation failed): still new, and (+2) is not yet allowed.
  EXPECT_EQ(resolve(1, Use::create).kind, Resolution::new_generation);
  step.created("PROD.DAILY", 1, "PROD.DAILY.G0004V00");
  EXPECT_EQ(name(1), "PROD.DAILY.G0004V00");
  EXPECT_EQ(name(1, Use::create), "PROD.DAILY.G0004V00");  // a second NEW finds it existing
  EXPECT_EQ(name(0), "PROD.DAILY.G0003V00");               // (0) stays what was newest
  EXPECT_EQ(resolve(2, Use::create).kind, Resolution::new_generation);
  step.created("PROD.DAILY", 3, "PROD.DAILY.G0009V00");  // out of order: ignored
  // (+2) was resolved above but never reported as created, so (+3) is still refused.
  EXPECT_EQ(resolve(3, Use::create).code, SVC99_RM_UNUSABLE_NAME_LAST);
}

TEST_F(StepMemory, RefusalsSayWhy) {
  struct Case {
    int relative;
    Use use;
    int32_t code;
    const char *cause;
  } cases[] = {
      {2, Use::create, SVC99_RM_UNUSABLE_NAME_LAST,
       "PROD.DAILY(+2) needs PROD.DAILY(+1) created first in the same job step"},
      {1, Use::read, SVC99_RM_NOT_CATALOGED,
       "PROD.DAILY(+1) names no generation yet: this job step has not created it"},
      {0, Use::create, SVC99_RM_UNUSABLE_NAME_LAST, "PROD.DAILY(0) names an existing generation: a new one is (+1)"},
      {-1, Use::create, SVC99_RM_UNUSABLE_NAME_LAST, "PROD.DAILY(-1) names an existing generation: a new one is (+1)"},
  };
  for (const Case &c : cases) {
    Resolution r = resolve(c.relative, c.use);
    EXPECT_EQ(r.kind, Resolution::refused) << c.cause;
    EXPECT_EQ(r.code, c.code) << c.cause;
    EXPECT_EQ(r.cause, c.cause);
  }
  // Both must be cleared: with the vector alone emptied, the step would still answer from the
  // three generations it remembers.
  catalog.clear();
  step.clear();
  Resolution r = resolve(0, Use::read);
  EXPECT_EQ(r.code, SVC99_RM_NOT_CATALOGED);
  EXPECT_EQ(r.cause, "PROD.DAILY(0) names no generation: the group had 0 when this job step first named it");
  // nullopt means that no such group is defined, which gets another cause than a defined group
  // with an empty list, though the code is the same.
  r = step.resolve("NO.BASE", 0, Use::read, [](const std::string &) { return std::nullopt; });
  EXPECT_EQ(r.code, SVC99_RM_NOT_CATALOGED);
  EXPECT_EQ(r.cause, "no generation data group NO.BASE is defined in the catalog");
}

}  // namespace
}  // namespace svc99::refhost::detail::gdg
