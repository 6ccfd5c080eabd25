// The message service, the code pages and the trace facility of the reference host.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "support.h"
#include "svc99/svc99.h"

namespace svc99::refhost::testing {
namespace {

// Builds an insert as a two-byte length, high byte first, followed by the text: "0004" becomes 00
// 04 30 30 30 34. An empty text gives just the two zero bytes. The length field holds at most
// 65535.
std::vector<uint8_t> insert(const std::string &text) {
  std::vector<uint8_t> v(2 + text.size());
  v[0] = static_cast<uint8_t>(text.size() >> 8);
  v[1] = static_cast<uint8_t>(text.size());
  if (!text.empty()) std::memcpy(v.data() + 2, text.data(), text.size());
  return v;
}

// Calls the message service through the resolver, as a module would. Places beyond the given
// inserts are passed as null pointers, so one insert goes out as (p0, null, null). The array has
// three places, so a caller may give at most three inserts.
int32_t vrnmsg(const char *id, const std::vector<std::vector<uint8_t>> &inserts) {
  auto *fn = reinterpret_cast<decltype(&VRNMSG)>(service("VRNMSG"));
  const uint8_t control[3] = {0, 0, ' '};
  const uint8_t *p[3] = {};
  for (std::size_t i = 0; i < inserts.size(); ++i) p[i] = inserts[i].data();
  return fn(id, control, p[0], p[1], p[2]);
}

// Converts n bytes in place. Direction 0 turns EBCDIC into ASCII and 1 turns it back. The service
// takes the length as four bytes, high byte first, so 1000 is passed as 00 00 03 E8 whatever the
// byte order of the machine.
int32_t charmap(uint8_t direction, uint8_t *data, uint32_t n) {
  auto *fn = reinterpret_cast<decltype(&CHARMAP)>(service("CHARMAP"));
  uint8_t control[8] = {direction};
  uint8_t length[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(n)};
  return fn(control, length, data);
}

// Each test gets a fresh Scratch whose config it may change before start(). Scratch's destructor
// uninstalls the host, so a test that a failed ASSERT ends early leaves nothing installed for the
// next one.
class Services : public ::testing::Test {
 protected:
  // Returns void because the fatal assertions of gtest leave the function with a plain return.
  void start(Config c) {
    std::string error;
    ASSERT_TRUE(install(c, &error)) << error;
  }
  Scratch s;
};

TEST_F(Services, MessagesAreLinesWithTheirInsertsAndKept) {
  s.config.message_log = s.root + "/messages.log";
  s.config.echo_messages = true;
  start(s.config);
  // Taking the messages also empties the store, so the count of three below covers only what this
  // test issues.
  take_messages();
  // The text places inserts by number and not in the order passed: here the second comes first,
  // then the third, then the first.
  EXPECT_EQ(vrnmsg("VRN0101", {insert("00003"), insert("000000004"), insert("0004")}), 0);
  EXPECT_EQ(vrnmsg("VRN0103", {insert("1C  "), insert("000000002"), insert("0005")}), 0);
  // The ten trailing blanks belong to the insert's length but must not show at the end of the
  // line.
  EXPECT_EQ(vrnmsg("VRN0132", {insert(std::string("Concatenate Data Sets") + std::string(10, ' '))}), 0);
  auto m = take_messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].id, "VRN0101");
  EXPECT_EQ(m[0].inserts, (std::vector<std::string>{"00003", "000000004", "0004"}));
  EXPECT_EQ(m[0].text,
            "VRN0101E Text unit 000000004, key X'0004': the number of parameters 00003 is not valid for the key");
  EXPECT_EQ(m[1].inserts[0], "1C  ");  // kept as passed, placed without its blanks
  EXPECT_EQ(m[1].text, "VRN0103E Text unit 000000002, key X'0005': the status or disposition value X'1C' is not valid");
  EXPECT_EQ(m[2].text, "VRN0132E The request is not performed: Concatenate Data Sets");
  EXPECT_TRUE(take_messages().empty());
  // The log is read only after the host is uninstalled, so the comparison does not depend on when
  // its lines reach the file.
  uninstall();
  std::ifstream log(s.config.message_log);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(log, line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{m[0].text, m[1].text, m[2].text}));
}

TEST_F(Services, EveryMessageTheModuleIssuesHasAText) {
  start(s.config);
  std::vector<std::string> ids;
  // Every number in this range has three digits, so the fixed prefix "VRN0" gives a
  // seven-character id such as VRN0101.
  for (int n = 101; n <= 129; ++n) ids.push_back("VRN0" + std::to_string(n));
  for (const char *id : {"VRN0132", "VRN0136", "VRN0137", "VRN0138"}) ids.push_back(id);
  for (const std::string &id : ids) {
    // Three inserts fill every place a text may have; a brace still in the line would be a place
    // left unfilled. "not available" is the wording an unknown id gets, as VRN0999 shows below.
    std::string t = message_text(id, {"A", "B", "C"});
    EXPECT_EQ(t.substr(0, 7), id);
    EXPECT_EQ(t.find("not available"), std::string::npos) << id;
    EXPECT_EQ(t.find('{'), std::string::npos) << id;
    EXPECT_EQ(t.find('\n'), std::string::npos) << id;
  }
  // Nine characters take in the id, the severity letter and the blank after it, so a warning that
  // turned into an error would fail here.
  EXPECT_EQ(message_text("VRN0110", {"000000001", "0062"}).substr(0, 9), "VRN0110W ");
  EXPECT_EQ(message_text("VRN0999", {"X"}), "VRN0999I Message text not available 'X'");
}

// The line written into a string of the caller's is the same line, whatever the string held,
// and inserts lose their trailing blanks either way.
TEST(MessageText, WrittenIntoAStringIsTheSameLine) {
  struct Case {
    const char *id;
    std::vector<std::string> inserts;
  } cases[] = {
      {"VRN0110", {"000000001  ", "0062"}},
      {"VRN0127", {"00000001"}},
      {"VRN0999", {"X  ", "Y"}},
      {"VRN0101", {}},
  };
  // The string is carried from case to case without being cleared. A call that appended, or
  // overwrote only the front, would leave some of the '#' or the end of the line before.
  std::string line = std::string(200, '#');
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    message_text(c.id, c.inserts, line);
    EXPECT_EQ(line, message_text(c.id, c.inserts));
  }
  EXPECT_EQ(line.find('#'), std::string::npos);
  message_text("VRN0999", {"X  ", "Y"}, line);
  EXPECT_EQ(line, "VRN0999I Message text not available 'X' 'Y'");
}

// One byte whose meaning depends on the code page, with the character it must become. The name
// goes into the config as written, so "ibm1140" also checks that case and the missing hyphen do
// not matter.
struct CodePageCase {
  const char *name;
  uint8_t ebcdic;
  uint8_t ascii;
};

TEST_F(Services, CodePagesConvertBothWays) {
  const CodePageCase cases[] = {
      {"IBM-1047", 0xAD, '['},
      {"IBM-1047", 0xBD, ']'},
      {"IBM-1047", 0x5F, '^'},
      {"IBM-037", 0xBA, '['},
      {"IBM-037", 0xBB, ']'},
      {"IBM-037", 0xB0, '^'},
      {"IBM-1140", 0x9F, 0xA4 /* euro in ISO-8859-15 */},
      {"ibm1140", 0xBA, '['},
  };
  for (const CodePageCase &c : cases) {
    Config conf = s.config;
    conf.codepage = c.name;
    start(conf);
    // Nine characters that have the same code in all the pages tested, then the one byte that
    // tells the pages apart.
    uint8_t common[] = {0x40, 0x6B, 0xF0, 0xF9, 0xC1, 0x81, 0x7D, 0x4E, 0x60, c.ebcdic};
    ASSERT_EQ(charmap(0, common, sizeof common), 0);
    // The last byte is left out of the string and compared on its own, since its value differs by
    // case and may lie outside ASCII.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(common), sizeof common - 1), " ,09Aa'+-") << c.name;
    EXPECT_EQ(common[9], c.ascii) << c.name;
    ASSERT_EQ(charmap(1, common, sizeof common), 0);
    EXPECT_EQ(common[9], c.ebcdic) << c.name;
    // The tables are inverses over all 256 bytes.
    uint8_t all[256];
    // Starts with each byte value at its own index. If two values became the same ASCII byte, at
    // most one of them could come back, so the round trip also proves that the mapping is one to
    // one.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    to_ascii(all, 256);
    to_ebcdic(all, 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(all[i], i) << c.name;
    // Ends this code page's installation before the next pass installs another.
    uninstall();
  }
  Config bad = s.config;
  bad.codepage = "IBM-500X";
  std::string error;
  EXPECT_FALSE(install(bad, &error));
  EXPECT_NE(error.find("IBM-500X"), std::string::npos);
}

TEST_F(Services, BlankRunsAndOtherBytesConvertAlike) {
  start(s.config);
  std::mt19937 rng(7);
  std::vector<uint8_t> data(1000);
  // Stretches of 37 bytes alternate: 0 to 36 are random, 37 to 73 are EBCDIC blanks, and so on.
  // The fixed seed makes a failure repeatable.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = (i / 37) % 2 ? 0x40 : static_cast<uint8_t>(rng());
  uint8_t table[256];
  // Converting the bytes 0 to 255 yields the translation table itself, so the expected result can
  // be built one byte at a time, without regard to runs of blanks.
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
  to_ascii(table, 256);
  // Dropping bytes from the front moves the runs within the buffer: the first blank run starts at
  // index 37 with offset 0, at 22 with offset 15 and at 20 with offset 17.
  for (std::size_t offset : {0, 1, 5, 15, 16, 17}) {
    std::vector<uint8_t> work(data.begin() + offset, data.end()), expected = work;
    for (uint8_t &b : expected) b = table[b];
    ASSERT_EQ(charmap(0, work.data(), static_cast<uint32_t>(work.size())), 0);
    EXPECT_EQ(work, expected) << offset;
  }
  // A length of zero succeeds and leaves the byte alone. A direction other than 0 or 1 gets a
  // nonzero return code.
  uint8_t untouched = 0x40;
  EXPECT_EQ(charmap(0, &untouched, 0), 0);
  EXPECT_EQ(untouched, 0x40);
  EXPECT_NE(charmap(7, &untouched, 1), 0);
}

// The module's side of the trace facility, for the callback the host calls.
int32_t last_reason = -1;
// The 24 bytes of the record, followed by the property's name when the reason is 0.
std::vector<uint8_t> last_record;
// Keeps a copy of what the host passes, for the test to check after the call. With reason 0 the
// record has the name's length at offset 8 and its 32-bit address at offset 20; the name is read
// through that address while the callback runs.
int32_t record_callback(const void *, const int32_t *reason, const uint8_t *record) {
  last_reason = *reason;
  last_record.assign(record, record + 24);
  if (*reason == 0) {
    uint32_t length, addr;
    std::memcpy(&length, record + 8, 4);
    std::memcpy(&addr, record + 20, 4);
    const char *name = reinterpret_cast<const char *>(static_cast<uintptr_t>(addr));
    last_record.insert(last_record.end(), name, name + length);
  }
  return 0;
}

TEST_F(Services, TraceSettingsEventsAndTheCallback) {
  // Mixes the accepted forms: comma and semicolon as separators, a blank after one, a name in
  // lower case, and a name without a value, which counts as 1.
  s.config.trace_properties = "ENTRY=1, enq=0;ALL";
  s.config.trace_level = 2;
  s.config.trace_file = s.root + "/trace.log";
  start(s.config);
  auto *get = reinterpret_cast<decltype(&HXT_TRACER_GET)>(service("HXT_TRACER_GET"));
  auto *prop = reinterpret_cast<decltype(&HXT_COMP_PROPERTY_GET)>(service("HXT_COMP_PROPERTY_GET"));
  auto *level = reinterpret_cast<decltype(&HXT_TRACER_LEVEL_GET)>(service("HXT_TRACER_LEVEL_GET"));
  auto *notify = reinterpret_cast<decltype(&HXT_TRACER_NOTIFY)>(service("HXT_TRACER_NOTIFY"));
  auto *trace = reinterpret_cast<decltype(&HXT_TRACE)>(service("HXT_TRACE"));
  int32_t handle = 0, value = -1, lvl = -1;
  // The component name is a 16-byte field: twelve characters, a NUL and three blanks. Property
  // names below are padded with blanks to ten.
  ASSERT_EQ(get(0x40000000, "KZ.MVS.SVC99\0   ", &handle), 0);
  EXPECT_EQ(prop(1, &handle, "ENTRY     ", 0, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(prop(1, &handle, "ENQ       ", 0, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(prop(1, &handle, "ALL       ", 0, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_NE(prop(1, &handle, "OTHER     ", 0, &value), 0);
  EXPECT_EQ(level(0, &handle, &lvl), 0);
  EXPECT_EQ(lvl, 2);

  // The callback through an entry descriptor in low memory. The facility keeps the
  // registration for the life of the process, so the descriptor lives as long.
  static test::LowArena arena(1 << 16);
  // The registration carries a 32-bit address, so it cannot hold the function's own. It points to
  // this cell in low memory, and the cell holds the full function pointer.
  auto *descriptor = reinterpret_cast<svc99_callback_fn **>(arena.allocate(8));
  *descriptor = &record_callback;
  auto *block = reinterpret_cast<uint32_t *>(arena.allocate(12));
  block[0] = 0;
  block[1] = static_cast<uint32_t>(handle);
  block[2] = test::addr32(descriptor);
  ASSERT_EQ(notify(0, block), 0);
  // The callback runs before this returns, so its record can be checked at once. The name is given
  // in lower case and reported in upper case.
  set_trace_property("enq", 1);
  EXPECT_EQ(last_reason, 0);
  // 24 bytes of record and the three letters of ENQ.
  ASSERT_EQ(last_record.size(), 27u);
  EXPECT_EQ(last_record[8], 3);
  EXPECT_EQ(last_record[16], 1);
  EXPECT_EQ(std::string(last_record.begin() + 24, last_record.end()), "ENQ");
  EXPECT_EQ(prop(1, &handle, "ENQ       ", 0, &value), 0);
  EXPECT_EQ(value, 1);
  // A change of level comes with reason 1 and the new level at the start of the record; no name
  // follows.
  set_trace_level(0);
  EXPECT_EQ(last_reason, 1);
  EXPECT_EQ(last_record[0], 0);
  EXPECT_EQ(level(0, &handle, &lvl), 0);
  EXPECT_EQ(lvl, 0);

  // One event, two items: one line with the event id and each item's bytes in hexadecimal.
  auto *words = reinterpret_cast<uint32_t *>(arena.allocate(15 * 4));
  // The 15 words are three arrays of five: lengths from word 0, types from word 5, addresses from
  // word 10. Two entries of each are used.
  auto *item1 = arena.allocate(4), *item2 = arena.allocate(3);
  std::memcpy(item1, "\x01\x02\xAB\xFF", 4);
  std::memcpy(item2, "CT1", 3);
  words[0] = 4, words[1] = 3;                                        // lengths
  words[5] = 0, words[6] = 1;                                        // types
  words[10] = test::addr32(item1), words[11] = test::addr32(item2);  // addresses
  // Word 2 is the event id and word 4 the number of items; the last three words are the addresses
  // of the arrays.
  uint32_t params[8] = {0, 0, 11, 0, 2, test::addr32(words), test::addr32(words + 5), test::addr32(words + 10)};
  EXPECT_EQ(trace(0, &handle, params), 0);
  uninstall();
  std::ifstream in(s.config.trace_file);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find("KZ.MVS.SVC99 event 11 items 2 | type 0 length 4 0102ABFF | type 1 length 3 435431"),
            std::string::npos)
      << line;
  EXPECT_FALSE(std::getline(in, line));
}

// A value that is not a number makes install fail, and the error quotes the setting so that a user
// can find it.
TEST_F(Services, BadTraceSettingsAreRefused) {
  s.config.trace_properties = "ENTRY=x";
  std::string error;
  EXPECT_FALSE(install(s.config, &error));
  EXPECT_NE(error.find("ENTRY=x"), std::string::npos) << error;
}

// The helpers call what the resolver returns without testing it, so a name missing here would show
// up elsewhere as a call through null. An unknown name gives null.
TEST_F(Services, ResolverHandsOverEveryService) {
  for (const char *name :
       {"VRNMSG", "CHARMAP", "ALLOCSRV", "RUNSRV", "DSLOCATE", "HXT_TRACER_GET", "HXT_COMP_PROPERTY_GET",
        "HXT_TRACER_LEVEL_GET", "HXT_TRACER_NOTIFY", "HXT_TRACE", "HOST_DISPLAY", "HOST_STOP_RUN"})
    EXPECT_NE(service(name), nullptr) << name;
  EXPECT_EQ(service("NOSUCH"), nullptr);
}

}  // namespace
}  // namespace svc99::refhost::testing
