// The words of `svc99 define gdg(...)`, and the listing of a base with its generations.
#include "gdg_commands.h"

#include <gtest/gtest.h>

namespace svc99::cli {
namespace {

TEST(DefineGdg, KeywordsAndAbbreviationsOfTheCatalogUtility) {
  struct Case {
    const char *text;
    refhost::GdgDefinition expected;
  } cases[] = {
      {"gdg('prod.daily') limit(5)", {"PROD.DAILY", 5, false, false}},
      {"GDG(prod.daily) LIMIT(255) SCRATCH EMPTY", {"PROD.DAILY", 255, true, true}},
      {"generationdatagroup(a.b) lim(1) scr emp", {"A.B", 1, true, true}},
      {"gdg(a.b),limit(3),nscr,nemp", {"A.B", 3, false, false}},
      {"limit(7) noscratch noempty gdg('x')", {"X", 7, false, false}},
      {"gdg(a.b) limit(3) scratch scratch", {"A.B", 3, true, false}},
  };
  for (const Case &c : cases) {
    std::string error;
    auto d = parse_define_gdg(c.text, &error);
    ASSERT_TRUE(d) << c.text << ": " << error;
    EXPECT_EQ(d->name, c.expected.name) << c.text;
    EXPECT_EQ(d->limit, c.expected.limit) << c.text;
    EXPECT_EQ(d->scratch, c.expected.scratch) << c.text;
    EXPECT_EQ(d->empty, c.expected.empty) << c.text;
  }
}

TEST(DefineGdg, FaultsSayWhatIsWrong) {
  struct Case {
    const char *text, *error;
  } cases[] = {
      {"limit(5)", "the name is missing: define gdg(NAME) limit(n)"},
      {"gdg(a.b)", "LIMIT is missing: define gdg(A.B) limit(n), n from 1 to 255"},
      {"gdg(a.b) limit(0)", "LIMIT takes a number from 1 to 255, not 0"},
      {"gdg(a.b) limit(256)", "LIMIT takes a number from 1 to 255, not 256"},
      {"gdg(a.b) limit(x)", "LIMIT takes a number from 1 to 255, not 'x'"},
      {"gdg(a.b) limit", "LIMIT needs a value in parentheses"},
      {"gdg(a.b) limit(3) scratch(1)", "SCRATCH takes no value"},
      {"gdg(a.b) limit(3) scratch noscratch", "NOSCRATCH contradicts SCRATCH"},
      {"gdg(a.b) limit(3) nemp empty", "EMPTY contradicts NOEMPTY"},
      {"gdg(a.b) limit(3) owner(me)",
       "unknown keyword OWNER: expected gdg(NAME), limit(n), scratch, noscratch, empty "
       "or noempty"},
      {"gdg(a.b limit(3)", "the parenthesis after GDG is not closed"},
      {"gdg(a.b) 'x'", "expected a keyword at column 10, found '''"},
      {"gdg(a.b) limit(3", "the parenthesis after LIMIT is not closed"},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_FALSE(parse_define_gdg(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(DefineGdg, ListingShowsRelativeNumbersAndWhatWaitsToBeScratched) {
  refhost::GdgInfo g;
  g.definition = {"PROD.DAILY", 3, true, false};
  g.generations = {"PROD.DAILY.G0002V00", "PROD.DAILY.G0003V00"};
  g.awaiting_scratch = {"PROD.DAILY.G0001V00"};
  EXPECT_EQ(gdg_listing(g),
            "PROD.DAILY  generation data group, limit 3, scratch, noempty, 2 generations\n"
            "  PROD.DAILY.G0002V00  (-1)\n"
            "  PROD.DAILY.G0003V00  (0)\n"
            "  PROD.DAILY.G0001V00  rolled off, to be scratched\n");
}

}  // namespace
}  // namespace svc99::cli
