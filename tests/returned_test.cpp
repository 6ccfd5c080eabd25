// Returned values: what each return key receives in the caller's first parameter, in the
// request's character set, never past the room the caller gave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "execute/execute_internal.h"
#include "host/bytes.h"
#include "support/execution.h"
#include "support/fake_host.h"

namespace svc99::test {
namespace {

using Returned = ExecutionTest;

// Length halfword and value bytes of a unit's first parameter, for n value bytes.
Bytes first_param(const uint8_t *unit, std::size_t n) { return Bytes(unit + 4, unit + 6 + n); }
Bytes with_length(uint16_t length, Bytes value) {
  Bytes b = be16(length);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST_F(Returned, AllocationReturnsNameOrganisationAndVolumeInEitherCharacterSet) {
  for (bool ebcdic : {false, true}) {
    SetUp();
    fake().allocsrv = [inner = fake().allocsrv](int32_t fn, void *record) {
      if (fn == SVC99_RM_ALLOCATE) std::memcpy(static_cast<ResourceRequest *>(record)->dsorg, "PO  ", 4);
      return inner(fn, record);
    };
    Built b = RequestBuilder(arena, 1)
                  .ebcdic(ebcdic)
                  .return_unit(0x0055, 8)
                  .return_unit(0x0056, 44)
                  .return_unit(0x0057, 2)
                  .return_unit(0x005D, 6)
                  .build();
    DirectExecution x(b, {1, 2, 3, 4});
    x.text(x.validated().ddname, "INPUT1");
    x.text(x.validated().dsname, "'PROD.DATA'");
    Outcome o = x.run();
    ASSERT_EQ(o.s99error, 0);
    auto text = [&](std::string_view s) { return ebcdic ? to_ebcdic(s) : ascii(s); };
    const uint8_t blank = ebcdic ? 0x40 : 0x20;

    Bytes ddn = with_length(6, text("INPUT1"));
    ddn.insert(ddn.end(), 2, blank);
    EXPECT_EQ(first_param(b.unit(1), 8), ddn) << ebcdic;
    Bytes dsn = with_length(9, text("PROD.DATA"));
    dsn.insert(dsn.end(), 35, blank);
    EXPECT_EQ(first_param(b.unit(2), 44), dsn) << ebcdic;
    EXPECT_EQ(first_param(b.unit(3), 2), (Bytes{0, 2, 0x02, 0x00})) << ebcdic;
    EXPECT_EQ(first_param(b.unit(4), 6), with_length(6, text("MVSX01"))) << ebcdic;
    // Every text value is converted on its own, after RM_END_REQUEST's record is set.
    std::size_t to_ebcdic_calls = 0;
    for (const CharmapCall &c : fake().charmap_calls) to_ebcdic_calls += c.direction == 1;
    EXPECT_EQ(to_ebcdic_calls, ebcdic ? 3u : 0u);
    EXPECT_EQ(fake().calls.back(), "ALLOCSRV:13");
  }
}

TEST_F(Returned, FirstVolumeSerialAndFullDdName) {
  Built b = RequestBuilder(arena, 1).return_unit(0x005D, 6).return_unit(0x0055, 8).return_unit(0x0056, 44).build();
  DirectExecution x(b, {1, 2, 3});
  store_be32(x.validated().volser_count, 2);
  x.text(x.validated().volsers, "VOL001VOL002");
  x.text(x.validated().ddname, "SYSUT123");
  ASSERT_EQ(x.run().s99error, 0);
  EXPECT_EQ(first_param(b.unit(1), 6), with_length(6, ascii("VOL001")));
  EXPECT_EQ(first_param(b.unit(2), 8), with_length(8, ascii("SYSUT123")));
  // No data set name: length 0 and the value bytes as they were.
  EXPECT_EQ(first_param(b.unit(3), 44), with_length(0, Bytes(44, ' ')));
}

// A value longer than the room is cut to it, and nothing after the room changes.
TEST_F(Returned, LongValuesAreCutToTheRoom) {
  Built b = RequestBuilder(arena, 1)
                .ebcdic()
                .return_unit(0x0056, 5)
                .unit(0x0001, {})
                .return_unit(0x0055, 3)
                .unit(0x0001, {})
                .build();
  DirectExecution x(b, {1, 3});
  x.text(x.validated().ddname, "INPUT1");
  x.text(x.validated().dsname, "PROD.DATA");
  ASSERT_EQ(x.run().s99error, 0);
  EXPECT_EQ(first_param(b.unit(1), 5), with_length(5, to_ebcdic("PROD.")));
  EXPECT_EQ(first_param(b.unit(3), 3), with_length(3, to_ebcdic("INP")));
  EXPECT_EQ(Bytes(b.unit(2), b.unit(2) + 4), (Bytes{0, 1, 0, 0}));
  EXPECT_EQ(Bytes(b.unit(4), b.unit(4) + 4), (Bytes{0, 1, 0, 0}));
}

TEST_F(Returned, RejectedOrFailedRequestsReturnNothing) {
  results = {{SVC99_RM_ALLOCATE, 10001}};
  Built b = RequestBuilder(arena, 1).return_unit(0x0055, 8).build();
  DirectExecution x(b, {1});
  x.text(x.validated().ddname, "INPUT1");
  EXPECT_EQ(x.run().s99error, 0x0410);
  EXPECT_EQ(first_param(b.unit(1), 8), with_length(8, Bytes(8, ' ')));
}

// Information retrieval and DD-name allocation read the record as the lookup left it.
class ReturnedFromRecord : public Returned {
 protected:
  // Writes the returned values of one unit of key with room bytes.
  Bytes answer(uint16_t key, uint16_t room, bool ebcdic = false, std::size_t show = 0) {
    Built b = RequestBuilder(arena, 7).ebcdic(ebcdic).return_unit(key, room).build();
    DirectExecution x(b, {1});
    init_resource_request();
    setup(*records().request, *records().ext);
    execute::write_returned_values(current_request());
    return first_param(b.unit(1), show ? show : room);
  }
  std::function<void(ResourceRequest &, ResourceRequestExt &)> setup = [](ResourceRequest &, ResourceRequestExt &) {};
};

TEST_F(ReturnedFromRecord, EachInformationKey) {
  setup = [](ResourceRequest &rq, ResourceRequestExt &ext) {
    std::memcpy(rq.ddname, "DD2     ", 8);
    std::memcpy(rq.member, "MEMB    ", 8);
    rq.status = 0x08;
    rq.normal_disp = 0x02;
    rq.cond_disp = 0x04;
    std::memcpy(rq.dsorg, "DAU ", 4);
    std::memcpy(rq.dataclass, "DC1     ", 8);
    std::memcpy(rq.recfm, "ES  ", 4);
    rq.keyoff = 0x01020304;
    ext.spin = 0x80;
  };
  struct Case {
    uint16_t key, room;
    Bytes want;
  } cases[] = {
      {0x0004, 8, with_length(3, ascii("DD2     "))},
      {0x0006, 8, with_length(4, ascii("MEMB    "))},
      {0x0007, 1, {0, 1, 0x08}},
      {0x0008, 1, {0, 1, 0x02}},
      {0x0009, 1, {0, 1, 0x04}},
      {0x000A, 2, {0, 2, 0x21, 0x00}},
      {0x000B, 2, {0, 2, 0, 0}},
      {0xC004, 10, with_length(8, ascii("          "))},
      {0xC005, 8, with_length(8, ascii("        "))},
      {0xC006, 8, with_length(8, ascii("DC1     "))},
      {0xC00B, 1, {0, 1, 0x40}},
      {0xC00C, 4, {0, 4, 1, 2, 3, 4}},
      {0xC010, 1, {0, 1, 0x80}},
      {0xC012, 1, {0, 1, 0x00}},
      {0xC013, 1, {0, 1, 0x80}},
      {0xC014, 6, {0, 4, 0x00, 0x01, 0x86, 0x9F, ' ', ' '}},
  };
  for (const Case &c : cases) {
    SetUp();
    EXPECT_EQ(answer(c.key, c.room), c.want) << std::hex << c.key;
  }
}

// Only the keys with a return rule are answered: a key beside them, the low byte of one
// under another high byte, is left exactly as the caller wrote it.
TEST_F(ReturnedFromRecord, KeysWithoutARuleAreLeftAlone) {
  const uint16_t keys[] = {0x0001, 0x0003, 0x000D, 0x0014, 0x005E, 0x00FF, 0x0104, 0x4004, 0x8004,
                           0x8055, 0xC000, 0xC001, 0xC055, 0xC104, 0xC0FF, 0xE004, 0xFF05};
  const Bytes caller = {0, 8, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
  for (const uint16_t key : keys) {
    SetUp();
    Built b = RequestBuilder(arena, 7).unit(key, {Bytes(caller.begin() + 2, caller.end())}).build();
    DirectExecution x(b, {1});
    init_resource_request();
    execute::write_returned_values(current_request());
    EXPECT_EQ(first_param(b.unit(1), 8), caller) << std::hex << key;
    EXPECT_TRUE(fake().charmap_calls.empty()) << std::hex << key;
  }
}

TEST_F(ReturnedFromRecord, BlanksAndTheSecurityModel) {
  // 26 blanks whatever room lies beyond 26, in the request's own blank.
  Bytes c003 = with_length(26, Bytes(26, 0x40));
  c003.insert(c003.end(), 4, 0x40);
  EXPECT_EQ(answer(0xC003, 30, true), c003);
  Bytes c00d = with_length(26, Bytes(26, ' '));
  c00d.insert(c00d.end(), 4, ' ');
  EXPECT_EQ(answer(0xC00D, 30), c00d);
  EXPECT_TRUE(fake().charmap_calls.empty());  // blanks are written, not converted

  SetUp();
  Built b = RequestBuilder(arena, 7).unit(0xC00E, {Bytes(44, 'S'), Bytes{'T'}}).build();
  DirectExecution x(b, {1});
  init_resource_request();
  execute::write_returned_values(current_request());
  Bytes want = with_length(0, Bytes(44, 'S'));
  want[2] = 0x00;
  want.insert(want.end(), {0, 1, 'T'});
  EXPECT_EQ(Bytes(b.unit(1) + 4, b.unit(1) + 4 + 49), want);
}

TEST_F(ReturnedFromRecord, OrganisationCodes) {
  struct Case {
    const char *dsorg;
    uint16_t code;
    uint8_t dsntype;
  } cases[] = {{"VSAM", 0x0008, 0}, {"PO  ", 0x0200, 0x40}, {"POU ", 0x0300, 0x40}, {"DA  ", 0x2000, 0},
               {"DAU ", 0x2100, 0}, {"PS  ", 0x4000, 0},    {"PSU ", 0x4100, 0},    {"PDSM", 0x0200, 0},
               {"GDG ", 0x4000, 0}, {"?   ", 0x0000, 0},    {"po  ", 0x0000, 0},    {"PSX ", 0x0000, 0},
               {"Z   ", 0x0000, 0}};
  for (const Case &c : cases) {
    SetUp();
    setup = [&](ResourceRequest &rq, ResourceRequestExt &) { std::memcpy(rq.dsorg, c.dsorg, 4); };
    EXPECT_EQ(answer(0x000A, 2), (Bytes{0, 2, static_cast<uint8_t>(c.code >> 8), static_cast<uint8_t>(c.code)}))
        << c.dsorg;
    SetUp();
    EXPECT_EQ(answer(0xC012, 1), (Bytes{0, 1, c.dsntype})) << c.dsorg;
  }
}

TEST_F(ReturnedFromRecord, AttributeAndTypeBytes) {
  struct Case {
    uint8_t wait, host_attr, dynamic, convertible, permanent, kind, sysin;
    uint8_t attributes, type, dummy;
  } cases[] = {
      {0x81, 0, 0x80, 0, 0, 0x00, 0, 0x48, 0x00, 0x00}, {0, 0x80, 0, 0x80, 0x80, 0x40, 0, 0xB0, 0x80, 0x80},
      {0, 0, 0, 0, 0, 0x10, 0, 0x00, 0x40, 0x00},       {0, 0, 0, 0, 0, 0x20, 0, 0x00, 0x10, 0x00},
      {0, 0, 0, 0, 0, 0x40, 0x80, 0x00, 0x20, 0x80},    {0x01, 0x40, 0x40, 0x01, 0x01, 0x80, 0x40, 0, 0, 0},
  };
  for (const Case &c : cases) {
    setup = [&](ResourceRequest &rq, ResourceRequestExt &) {
      rq.wait_flags = c.wait;
      rq.host_attr_flag = c.host_attr;
      rq.dynamic = c.dynamic;
      rq.convertible = c.convertible;
      rq.permanent = c.permanent;
      rq.alloc_kind = c.kind;
      rq.sysin_flag = c.sysin;
    };
    SetUp();
    EXPECT_EQ(answer(0x000C, 1), (Bytes{0, 1, c.attributes}));
    SetUp();
    EXPECT_EQ(answer(0x000E, 1), (Bytes{0, 1, c.type}));
    SetUp();
    EXPECT_EQ(answer(0x0002, 1), (Bytes{0, 1, c.dummy}));
  }
}

TEST_F(ReturnedFromRecord, EbcdicTextsAndDuplicateKeys) {
  Built b = RequestBuilder(arena, 7).ebcdic().return_unit(0x0004, 8).return_unit(0x0004, 8).build();
  DirectExecution x(b, {1, 2});
  init_resource_request();
  std::memcpy(records().request->ddname, "ABC     ", 8);
  execute::write_returned_values(current_request());
  Bytes want = with_length(3, to_ebcdic("ABC"));
  want.insert(want.end(), 5, 0x40);
  EXPECT_EQ(first_param(b.unit(1), 8), want);
  EXPECT_EQ(first_param(b.unit(2), 8), want);
  EXPECT_EQ(Bytes(records().request->ddname, records().request->ddname + 8), ascii("ABC     "));
}

}  // namespace
}  // namespace svc99::test
