// The fixed-width inserts of every message kind, and the host-service plumbing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "diag/messages.h"
#include "execute/records.h"
#include "host/bytes.h"
#include "host/services.h"
#include "support/fake_host.h"

namespace svc99::test {
namespace {

// An insert starts with a two-byte length prefix that length() leaves out, so the text begins at
// offset 2.
std::string as_text(const diag::Insert &in) {
  return std::string(reinterpret_cast<const char *>(in.bytes + 2), in.length());
}

// One row of the width table: the builder to call, and the text length and exact text it must
// yield for the fixture's request.
struct InsertCase {
  const char *name;
  diag::Insert (*make)(const Request &);
  uint16_t length;
  std::string text;
};

// Supplies one request whose pointers refer to the fixture's own arrays, so a test can change
// bytes of the unit after SetUp and the next insert built from it sees the change.
class Inserts : public ::testing::Test {
 protected:
  // A unit X'0022' with count 3, first parameter of 7 bytes.
  uint8_t unit[4 + 2 + 7] = {0x00, 0x22, 0x00, 0x03, 0x00, 0x07, 0x1C, 0x80, 0x00, 0x12, 0x34, 0x56, 0x78};
  uint8_t block[20] = {20, 0x07};
  Request r;
  void SetUp() override {
    r.block = block;
    r.unit = unit;
    // Points at the parameter's two-byte length, not at its data, which starts two bytes later.
    r.param = unit + 4;
    r.ordinal = 4;
    r.error_count = 1;
  }
};

// Numbers come out zero-filled to a fixed width, and bytes as hex digits. A value shorter than its
// field is padded with blanks, so one byte 1C becomes "1C" and two blanks, while the seven-byte
// date becomes 14 digits.
TEST_F(Inserts, EachKindHasItsWidthAndForm) {
  const InsertCase cases[] = {
      {"count", diag::count_insert, 5, "00003"},
      {"length", diag::length_insert, 5, "00007"},
      {"ordinal", diag::ordinal_insert, 9, "000000004"},
      {"key", diag::key_insert, 4, "0022"},
      {"value1", diag::value1_insert, 4, "1C  "},
      {"value2", diag::value2_insert, 4, "1C80"},
      {"date7", diag::date_insert, 14, "1C800012345678"},
      {"verb", diag::verb_insert, 2, "07"},
      {"error count", diag::error_count_insert, 8, "00000001"},
  };
  for (const InsertCase &c : cases) {
    diag::Insert in = c.make(r);
    EXPECT_EQ(in.length(), c.length) << c.name;
    EXPECT_EQ(as_text(in), c.text) << c.name;
  }
}

TEST_F(Inserts, FiveByteDateAndLargeNumbers) {
  // Changes the low byte of the parameter length from 7 to 5, so the date shrinks to 10 hex digits
  // and the last two data bytes are ignored.
  unit[5] = 5;
  EXPECT_EQ(as_text(diag::date_insert(r)), "1C80001234");
  // The largest 16-bit count fills the five digits exactly, which shows it is read as unsigned.
  unit[2] = 0xFF, unit[3] = 0xFF;
  EXPECT_EQ(as_text(diag::count_insert(r)), "65535");
  r.ordinal = 32767;
  EXPECT_EQ(as_text(diag::ordinal_insert(r)), "000032767");
}

TEST(Messages, ReservedNameAndDescriptionInsertsArePaddedTexts) {
  install_fake_host();
  Request r;
  diag::reject_reserved_ddname(r, "STEPLIB ");
  diag::not_performed(r, "Concatenate Data Sets          ");
  ASSERT_EQ(fake().messages.size(), 2u);
  EXPECT_EQ(fake().messages[0].id, "VRN0126");
  EXPECT_EQ(fake().messages[0].raw[0], (Bytes{0, 8, 'S', 'T', 'E', 'P', 'L', 'I', 'B', ' '}));
  // The 31 characters of the description plus the two-byte prefix make 33 bytes, and the prefix's
  // low byte holds 31.
  EXPECT_EQ(fake().messages[1].raw[0].size(), 33u);
  EXPECT_EQ(fake().messages[1].raw[0][1], 31);
  for (const Message &m : fake().messages) EXPECT_EQ(m.control, (Bytes{0x00, 0x00, 0x20})) << m.id;
  EXPECT_EQ(r.error_count, 1u);  // VRN0132 is a request-level message, not a rejection
}

TEST(Messages, WarningIsNotCounted) {
  install_fake_host();
  uint8_t unit[6] = {0x00, 0x62, 0x00, 0x01, 0x00, 0x00};
  Request r;
  r.unit = unit;
  r.param = unit + 4;
  r.ordinal = 2;
  // Goes out with ordinal and key as its inserts, yet must leave error_count alone, unlike the
  // reject functions, which add to it.
  diag::warn_key(r, diag::msg::VRN0110);
  EXPECT_EQ(r.error_count, 0u);
  ASSERT_EQ(fake().messages.size(), 1u);
  EXPECT_THAT(fake().messages[0].inserts, ::testing::ElementsAre("000000002", "0062"));
}

TEST(HostServices, MissingServiceYieldsMinusOneAndIsReportedOnce) {
  install_fake_host();  // services are looked up at their first call, after this
  // Set after the install, because installing again starts with an empty list of missing services,
  // as the second half of this test relies on.
  fake().missing = {"VRNMSG", "ALLOCSRV"};
  ::testing::internal::CaptureStderr();
  Request r;
  uint8_t unit[6] = {0, 1, 0, 0};
  r.unit = unit;
  r.param = unit + 4;
  diag::reject_key(r, diag::msg::VRN0111);
  EXPECT_EQ(host::general_status(), -1);
  // The failed lookup is remembered: this second attempt neither asks the resolver again nor
  // writes another line to standard error.
  diag::reject_key(r, diag::msg::VRN0111);
  EXPECT_EQ(host::allocsrv(SVC99_RM_END_REQUEST, nullptr), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "svc99: host service VRNMSG not found\nsvc99: host service ALLOCSRV not found\n");
  EXPECT_THAT(fake().lookups, ::testing::ElementsAre("VRNMSG", "ALLOCSRV"));  // each once
  // Also clears the recorded messages and the failed status, so the counts below cover only the
  // two calls that follow.
  install_fake_host();  // a new resolver looks every service up again
  diag::reject_key(r, diag::msg::VRN0111);
  diag::reject_key(r, diag::msg::VRN0111);
  EXPECT_EQ(host::general_status(), 0);
  EXPECT_EQ(fake().messages.size(), 2u);
  EXPECT_THAT(fake().lookups, ::testing::ElementsAre("VRNMSG"));
}

TEST(HostServices, ConsoleAndStopFallBackToStandardErrorAndExit) {
  install_fake_host();
  fake().missing = {"HOST_DISPLAY", "HOST_STOP_RUN"};
  // The statement runs in a child process, so the real exit does not end the test run. The flag
  // decides the line end: true adds a newline after the first text, false leaves "--" without one.
  EXPECT_EXIT(
      {
        host::display("TRACE SET-UP FAILED", 19, true);
        host::display("--", 2, false);
        host::stop_run(9);
      },
      ::testing::ExitedWithCode(9), ::testing::Eq("TRACE SET-UP FAILED\n--"));
}

TEST(HostServices, CharmapPassesControlAreaAndBigEndianLength) {
  install_fake_host();
  uint8_t data[3] = {0x40, 0x6B, 0xF1};
  // Converts in place: 40, 6B and F1 become blank, comma and the digit 1.
  host::charmap(host::Direction::to_ascii, data, 3);
  ASSERT_EQ(fake().charmap_calls.size(), 1u);
  EXPECT_EQ(fake().charmap_calls[0].direction, 0);
  EXPECT_EQ(fake().charmap_calls[0].control, Bytes(8, 0));
  EXPECT_EQ(fake().charmap_calls[0].length, 3u);
  EXPECT_EQ(Bytes(data, data + 3), (Bytes{' ', ',', '1'}));
  // Only two bytes are converted back, so the third must keep its ASCII value; the first control
  // byte now carries direction 1.
  host::charmap(host::Direction::to_ebcdic, data, 2);
  EXPECT_EQ(fake().charmap_calls[1].control, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Bytes(data, data + 3), (Bytes{0x40, 0x6B, '1'}));
}

// Checks the record by byte offset rather than by field name, so a moved or resized field fails
// here even if the code still compiles.
TEST(Records, ResourceRequestStartsAsEveryExecutionExpects) {
  init_resource_request();
  const auto *b = reinterpret_cast<const uint8_t *>(records().request);
  EXPECT_EQ(load_le32(b), 252u);
  EXPECT_EQ(b[8], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 12), 8), "        ");
  // The extension's address is held in 32 bits, so the records have to lie below 4 GiB, which the
  // last check of this test confirms for the request.
  EXPECT_EQ(load_le32(b + 36), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(records().ext)));
  EXPECT_EQ(b[75], ' ');
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 76), 4), "    ");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 130), 4), "?   ");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 144), 4), "?   ");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 152), 30), "?   00000000000000000000000000");
  EXPECT_EQ(b[210], 0x09);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 236), 16), std::string(16, ' '));
  EXPECT_EQ(b[204], 0);
  const auto *e = reinterpret_cast<const uint8_t *>(records().ext);
  EXPECT_EQ(e[0] | (e[1] << 8), 368);
  EXPECT_EQ(e[8], 2);
  EXPECT_EQ(e[168], 1);
  EXPECT_EQ(e[258], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(e + 334), 8), "        ");
  EXPECT_LT(reinterpret_cast<uintptr_t>(records().request), uintptr_t{1} << 32);
}

// Text fields take the blank of the request's code page, while space_type[3] and copy_groups[7]
// are zero with either blank. Testing the last byte of volsers shows that the fill reaches the end
// of the area.
TEST(Records, ValidatedRequestResetUsesTheCallersBlank) {
  for (uint8_t blank : {uint8_t{0x40}, uint8_t{0x20}}) {
    reset_validated(6, blank);
    const ValidatedRequest &v = *records().validated;
    EXPECT_EQ(v.verb, 6);
    EXPECT_EQ(v.space_type[3], 0);
    EXPECT_EQ(v.copy_groups[7], 0);
    EXPECT_EQ(v.ddname[0], blank);
    EXPECT_EQ(v.volsers[sizeof v.volsers - 1], blank);
  }
}

TEST(Records, FormatTexts) {
  // The two values differ only in bits 02 and 04, which select the final M or A.
  EXPECT_STREQ(recfm_text(0x5A), "VBSM");
  EXPECT_STREQ(recfm_text(0x5C), "VBSA");
  // A value without a text yields a null pointer, so callers have to test the result before using
  // it.
  EXPECT_EQ(recfm_text(0x20), nullptr);
  EXPECT_STREQ(dsorg_text(0x0300), "POU ");
  EXPECT_STREQ(recorg_text(0x10), "LS  ");
}

}  // namespace
}  // namespace svc99::test

namespace svc99::test {
namespace {

// The large text areas are rewritten only when something may have changed them; whatever
// came before, every request starts from a text part of its own blank.
TEST(Records, EveryRequestStartsFromBlankText) {
  install_fake_host();
  LowArena arena(1 << 20);
  fake().allocsrv = [](int32_t fn, void *record) -> int32_t {
    if (fn == SVC99_RM_ALLOCATE) {  // a host writing where it was pointed
      const auto &ext = *reinterpret_cast<svc99_resource_request_ext *>(
          from32(static_cast<svc99_resource_request *>(record)->ext_ptr));
      // Index 1000 lies far beyond the two short serials the request supplies, so a reset that
      // cleared only what validation had written would leave this byte behind.
      if (ext.volser_ptr) from32(ext.volser_ptr)[1000] = 'X';
      if (ext.ssparm_ptr) from32(ext.ssparm_ptr)[9000] = 'Y';
    }
    return fn == SVC99_RM_DD_OF_DSN ? 1 : 0;
  };
  // Returns a copy of both areas, ssparms first and then volsers, as they stand after the request
  // has run.
  auto areas = [] {
    const ValidatedRequest &v = *records().validated;
    Bytes a(v.ssparms, v.ssparms + sizeof v.ssparms);
    a.insert(a.end(), v.volsers, v.volsers + sizeof v.volsers);
    return a;
  };

  struct Step {
    const char *what;
    bool ebcdic;
    bool with_areas;  // DALVLSER and DALSSPRM (written by validation)
    bool executed;    // else an unknown key rejects the request
    uint8_t blank;    // the two large areas after the request, or 0 to skip the check
  };
  // The order matters, because the records outlive each request. Steps with blank 0 leave text or
  // another code page's blanks behind, and the step after each must still find its own blank
  // throughout. For example, "ascii again" follows an executed request in which the host wrote X
  // and Y into the areas.
  const Step steps[] = {
      {"ascii areas, rejected", false, true, false, 0},
      {"ascii", false, false, false, 0x20},
      {"ascii areas, executed", false, true, true, 0},
      {"ascii again", false, false, false, 0x20},
      {"ebcdic", true, false, false, 0x40},
      {"ebcdic areas, executed", true, true, true, 0},
      {"ebcdic again", true, false, false, 0x40},
      {"ebcdic executed", true, false, true, 0},
      {"ebcdic after a conversion", true, false, false, 0x40},
      {"ascii after ebcdic", false, false, false, 0x20},
      {"ascii twice", false, false, false, 0x20},
  };
  for (const Step &s : steps) {
    RequestBuilder b(arena, 1);
    b.ebcdic(s.ebcdic);
    b.text_unit(0x0002, {"A.B"}).unit(0x0004, {byte(0x08)});
    if (s.with_areas) b.text_unit(0x0010, {"VOL001", "VOL002"}).text_unit(0x0060, {"PARM1", "PARM2"});
    // Unknown keys reject the request before the host is asked to allocate, and this one comes
    // after the area units in the list.
    if (!s.executed) b.unit(0x7FFF);
    b.build().run();
    if (s.blank) {
      // Builds the expected value as one run of the blank, as long as both areas together, so a
      // single leftover byte fails the step.
      EXPECT_EQ(areas(), Bytes(sizeof(ValidatedRequest::ssparms) + sizeof(ValidatedRequest::volsers), s.blank))
          << s.what;
    }
  }
}

TEST(PublicIds, HostHeaderNamesEveryMessageTheModuleIssues) {
  namespace m = diag::msg;
  // Pairs the public name with the module's own constant, since the two are defined separately and
  // could drift apart.
  const std::pair<const char *, const char *> ids[] = {
      {SVC99_MSG_COUNT, m::VRN0101},
      {SVC99_MSG_LENGTH, m::VRN0102},
      {SVC99_MSG_STATUS_DISP, m::VRN0103},
      {SVC99_MSG_SPACE_FORMAT, m::VRN0104},
      {SVC99_MSG_LABEL_TYPE, m::VRN0105},
      {SVC99_MSG_PASSWORD, m::VRN0106},
      {SVC99_MSG_INOUT, m::VRN0107},
      {SVC99_MSG_FCB_OPTION, m::VRN0108},
      {SVC99_MSG_UNSUPPORTED, m::VRN0109},
      {SVC99_MSG_NOT_SUPPORTED_WARNING, m::VRN0110},
      {SVC99_MSG_UNKNOWN_KEY, m::VRN0111},
      {SVC99_MSG_RECORG, m::VRN0112},
      {SVC99_MSG_AVGREC, m::VRN0113},
      {SVC99_MSG_DSNTYPE, m::VRN0114},
      {SVC99_MSG_SPIN, m::VRN0115},
      {SVC99_MSG_PATH_DISP, m::VRN0116},
      {SVC99_MSG_BUFFER_TECHNIQUE, m::VRN0117},
      {SVC99_MSG_BUFFER_ALIGNMENT, m::VRN0118},
      {SVC99_MSG_DSORG, m::VRN0119},
      {SVC99_MSG_ERROR_OPTION, m::VRN0120},
      {SVC99_MSG_TRC, m::VRN0121},
      {SVC99_MSG_LINE_SPACING, m::VRN0122},
      {SVC99_MSG_RECFM, m::VRN0123},
      {SVC99_MSG_UNKNOWN_VERB, m::VRN0124},
      {SVC99_MSG_BURST, m::VRN0125},
      {SVC99_MSG_RESERVED_DDNAME, m::VRN0126},
      {SVC99_MSG_REJECTED, m::VRN0127},
      {SVC99_MSG_DSORG_UNSUPPORTED, m::VRN0128},
      {SVC99_MSG_RECFM_UNSUPPORTED, m::VRN0129},
      {SVC99_MSG_NOT_PERFORMED, m::VRN0132},
      {SVC99_MSG_DSNTYPE_UNSUPPORTED, m::VRN0136},
      {SVC99_MSG_BAD_DATE, m::VRN0137},
      {SVC99_MSG_DENSITY, m::VRN0138},
  };
  std::set<std::string> seen;
  for (const auto &[host, module] : ids) {
    EXPECT_STREQ(host, module);
    seen.insert(host);
  }
  // The set drops duplicates, so 33 distinct ids from 33 rows means that no id is used twice.
  EXPECT_EQ(seen.size(), 33u);

  // The catalogue in docs/messages.md has a row for exactly these ids.
  std::ifstream doc(SVC99_SOURCE_DIR "/docs/messages.md");
  // If the document cannot be opened this stays empty and the comparison below fails, so a wrong
  // source directory does not pass unnoticed.
  std::set<std::string> documented;
  for (std::string line; std::getline(doc, line);)
    if (line.rfind("| VRN", 0) == 0) documented.insert(line.substr(2, 7));
  // Comparing whole sets catches both an id without a row and a row without an id.
  EXPECT_EQ(documented, seen);
}

TEST(PublicIds, VersionQueryAnswersTheHeadersVersion) {
  EXPECT_STREQ(svc99_version(), SVC99_VERSION_STRING);
  EXPECT_EQ(std::to_string(SVC99_VERSION_MAJOR) + "." + std::to_string(SVC99_VERSION_MINOR) + "." +
                std::to_string(SVC99_VERSION_PATCH),
            SVC99_VERSION_STRING);
  // Two decimal digits each for minor and patch, so 1.2.3 would give 10203; a minor or patch
  // number of 100 would spill into the next part.
  EXPECT_EQ(SVC99_VERSION, SVC99_VERSION_MAJOR * 10000 + SVC99_VERSION_MINOR * 100 + SVC99_VERSION_PATCH);
}

}  // namespace
}  // namespace svc99::test
