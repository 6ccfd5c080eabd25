// Allocation requests judged by the allocation key table: every row's accepting path and
// first failing check, the special rules in both character sets, and what is recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "execute/records.h"
#include "host/bytes.h"
#include "support/fake_host.h"

namespace svc99::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A message as "ID|insert|insert...".
std::string show(const Message &m) {
  std::string s = m.id;
  for (const std::string &i : m.inserts) s += "|" + i;
  return s;
}

class ValidateAlloc : public ::testing::Test {
 protected:
  void SetUp() override { install_fake_host(); }

  // Runs b; the messages issued, without the closing VRN0127.
  std::vector<std::string> judge(RequestBuilder &b) {
    install_fake_host();
    // ValidatedRequest as validation left it: execution starts with RM_JOBSTEP_INFO.
    fake().allocsrv = [this](int32_t function, void *) {
      if (function == SVC99_RM_JOBSTEP_INFO && !snapped) {
        std::memcpy(&validated, records().validated, sizeof validated);
        snapped = true;
      }
      return 0;
    };
    snapped = false;
    built = b.build();
    outcome = built.run();
    std::vector<std::string> out;
    for (const Message &m : fake().messages)
      if (m.id != "VRN0127") out.push_back(show(m));
    return out;
  }

  LowArena arena{1 << 22};
  Built built;
  Outcome outcome;
  ValidatedRequest validated{};
  bool snapped = false;
};

TEST_F(ValidateAlloc, RichRequestPassesAndIsRecorded) {
  RequestBuilder b(arena, 1);
  b.text_unit(0x0001, {"INPUT1"}).text_unit(0x0002, {"'PROD.DATA'"}).unit(0x0004, {byte(0x08)});
  EXPECT_THAT(judge(b), IsEmpty());
  EXPECT_EQ(outcome.r15, 0u);
  ASSERT_TRUE(snapped);
  EXPECT_EQ(Bytes(validated.ddname, validated.ddname + 8), b.text("INPUT1  "));
  EXPECT_EQ(validated.status, 0x08);
}

TEST_F(ValidateAlloc, KeyInNoRowIsRejected) {
  RequestBuilder b(arena, 1);
  b.unit(0x005E).unit(0x8011);
  EXPECT_THAT(judge(b), ElementsAre("VRN0111|000000001|005E", "VRN0111|000000002|8011"));
  EXPECT_EQ(outcome.r15, 12u);
}

}  // namespace
}  // namespace svc99::test
