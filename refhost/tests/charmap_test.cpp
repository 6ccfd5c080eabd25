// CHARMAP's wide paths (blank runs, 16- and 32-byte blocks) give what the byte table gives,
// at every alignment and length around the block sizes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "svc99/refhost.h"

namespace svc99::refhost {
namespace {

namespace fs = std::filesystem;

// Each test runs with the host installed under the code page given as parameter, on a temporary
// directory of its own.
class Charmap : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "svc99-charmap-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the path may be taken from tmpl only after this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    Config c;
    c.catalog = (dir_ / "catalog.db").string();
    c.data_dir = (dir_ / "data").string();
    c.codepage = GetParam();
    c.echo_messages = false;
    std::string error;
    ASSERT_TRUE(install(c, &error)) << error;
  }
  void TearDown() override {
    uninstall();
    // With an error code, remove_all reports a failed clean-up there instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// One byte at a time takes the plain table path.
std::vector<uint8_t> bytewise(std::vector<uint8_t> data, bool ascii) {
  for (uint8_t &b : data) ascii ? to_ascii(&b, 1) : to_ebcdic(&b, 1);
  return data;
}

TEST_P(Charmap, WidePathsMatchTheTable) {
  // The fixed seed makes a failure repeat with the same bytes.
  std::mt19937 random(7);
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> ascii_all = bytewise(all, true);
  // The blank is converted by the code page under test, so pattern 2 holds real blank runs for it.
  const std::vector<uint8_t> ebcdic_blank = bytewise({0x20}, false);
  for (std::size_t n : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 256u, 1000u}) {
    for (std::size_t offset = 0; offset < 4; ++offset) {
      for (int pattern = 0; pattern < 3; ++pattern) {
        // Random bytes, every byte value in turn, and blank runs broken by single bytes.
        std::vector<uint8_t> data(offset + n);
        for (std::size_t i = 0; i < data.size(); ++i) {
          if (pattern == 0) data[i] = static_cast<uint8_t>(random());
          if (pattern == 1) data[i] = static_cast<uint8_t>(i);
          // Positions 5, 42, 79 and so on get a random byte, which leaves 36 blanks between them,
          // more than one 32-byte block.
          if (pattern == 2) data[i] = i % 37 == 5 ? static_cast<uint8_t>(random()) : ebcdic_blank[0];
        }
        for (bool ascii : {true, false}) {
          std::vector<uint8_t> wide = data;
          ascii ? to_ascii(wide.data() + offset, n) : to_ebcdic(wide.data() + offset, n);
          std::vector<uint8_t> expected = bytewise(std::vector<uint8_t>(data.begin() + offset, data.end()), ascii);
          // The bytes before the offset go back unconverted, so a wide path that writes ahead of
          // its start is caught too.
          expected.insert(expected.begin(), data.begin(), data.begin() + offset);
          ASSERT_EQ(wide, expected) << "n " << n << " offset " << offset << " pattern " << pattern;
        }
      }
    }
  }
  // All 256 values come back only if no two of them share an ASCII value, so this also shows that
  // the mapping is one to one.
  std::vector<uint8_t> round_trip = ascii_all;
  to_ebcdic(round_trip.data(), round_trip.size());
  EXPECT_EQ(round_trip, all);
}

INSTANTIATE_TEST_SUITE_P(CodePages, Charmap, ::testing::Values("IBM-1047", "IBM-037", "IBM-1140"));

}  // namespace
}  // namespace svc99::refhost
