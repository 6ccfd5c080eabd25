#include "records/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using svc99::records::Progress;

// On a terminal each line replaces the one before (blanks over what it had beyond), a total
// stays, a cleared line leaves the cursor where it began; off one nothing is written.
TEST(Progress, LinesReplaceEachOtherAndEndAsTotalOrClear) {
  std::ostringstream out;
  Progress p(out, true, std::chrono::milliseconds(0));
  EXPECT_TRUE(p.due());
  p.show("12 records");
  p.show("9 records");
  p.clear();
  p.clear();  // nothing on the screen: nothing to clear
  p.show("100 records");
  p.interrupt();
  p.finish("total");
  EXPECT_EQ(out.str(), "\r12 records\r9 records \r         \r\r100 records\n\rtotal\n");

  std::ostringstream quiet;
  Progress off(quiet, false, std::chrono::milliseconds(0));
  EXPECT_FALSE(off.due());
  off.show("12 records");
  off.finish("total");
  off.clear();
  EXPECT_EQ(quiet.str(), "");

  Progress slow(quiet, true, std::chrono::hours(1));
  EXPECT_FALSE(slow.due());  // quick work shows nothing
}

}  // namespace
