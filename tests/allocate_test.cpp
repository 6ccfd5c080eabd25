// The record an allocation hands to RM_ALLOC_PREPARE: the filling order, names, relative
// generations, expiration dates, and the attributes copied from the catalog or another DD.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "execute/execute_internal.h"
#include "host/bytes.h"
#include "host/daynumber.h"
#include "support/execution.h"
#include "support/fake_host.h"

namespace svc99::test {
namespace {

using ::testing::ElementsAre;

using Allocate = ExecutionTest;

void put(Bytes &b, std::size_t at, std::string_view text) { std::memcpy(b.data() + at, text.data(), text.size()); }

TEST_F(Allocate, MinimalAllocationRecordByteForByte) {
  Built b = RequestBuilder(arena, 1).build();
  DirectExecution x(b);
  EXPECT_EQ(x.run().s99error, 0);

  const Bytes &got = call(SVC99_RM_ALLOC_PREPARE).record;
  Bytes want(252, 0);
  store_le32(want.data(), 252);
  want[8] = 2;
  put(want, 12, "SYS00000");
  put(want, 24, "        ");
  std::memcpy(want.data() + 36, got.data() + 36, 4);  // ext_ptr
  put(want, 75, " ");
  put(want, 76, "    ");
  put(want, 100, "        ");
  put(want, 108, " ");
  put(want, 116, "        ");
  put(want, 130, "?   ");
  put(want, 144, "?   ");
  put(want, 152, "?   ");
  put(want, 156, std::string(26, '0'));
  want[204] = 0x81;  // wait, and S99FLAG2 X'40' off
  want[208] = 0x80;
  want[210] = 0x09;
  put(want, 236, "        ");
  put(want, 244, "        ");
  EXPECT_EQ(got, want);

  Bytes want_ext(368, 0);
  want_ext[0] = 0x70;  // 368, native halfword
  want_ext[1] = 0x01;
  want_ext[8] = 2;
  put(want_ext, 45, std::string(16, ' '));
  want_ext[168] = 1;
  put(want_ext, 246, "    ");
  want_ext[258] = 1;
  put(want_ext, 302, "    ");
  put(want_ext, 325, "    ");
  put(want_ext, 334, "        ");
  EXPECT_EQ(call(SVC99_RM_ALLOC_PREPARE).ext, want_ext);
}

TEST_F(Allocate, EveryRequestFieldReachesItsPlace) {
  environment = 13;
  Built b = RequestBuilder(arena, 1).flag2(0x40000000).build();
  DirectExecution x(b);
  ValidatedRequest &v = x.validated();
  x.text(v.ddname, "DD1");
  x.text(v.dsname, "USER.DATA");
  x.text(v.member, "MEM1");
  x.text(v.dataclass, "DCLASS");
  store_be32(v.space_type, 800);
  store_be32(v.primary_qty, 10);
  store_be32(v.secondary_qty, 5);
  store_be32(v.directory_qty, 3);
  v.space_format = 0x40;
  v.release = 0x80;
  v.round = 0x80;
  store_be32(v.volser_count, 2);
  x.text(v.volsers, "VOL001VOL002");
  x.text(v.unit_name, "SYSDA");
  v.close_unalloc = 0x80;
  v.label_type = 0x02;
  store_be16(v.dataset_seq, 7);
  x.text(v.fcb_image, "STD1");
  x.text(v.ucs_image, "PN");
  store_be16(v.blksize, 8000);
  store_be16(v.dsorg, 0x0200);
  v.keylen = 8;
  v.line_spacing = 0x19;
  v.recfm = 0x90;
  store_be16(v.lrecl, 80);
  v.permanent = 0x80;
  v.convertible = 0x80;
  v.hold = 0x80;
  store_be32(v.ssparm_length, 7);
  x.text(v.ssparms, "AB,,CDE,");
  store_be32(v.chars_count, 2);
  x.text(v.chars_tables, "GT10GS15");
  x.text(v.expiration_date, "2011060");
  store_be32(v.keyoff, 12);
  v.spin = 0x80;
  EXPECT_EQ(x.run().s99error, 0);

  const ResourceRequest rq = prepared();
  const ResourceRequestExt ext = prepared_ext();
  EXPECT_EQ(rq.wait_flags, 0x80);
  EXPECT_EQ(rq.dsn_flag, 0x80);  // environment 13, S99FLAG2 X'80' off
  EXPECT_EQ(str(rq.ddname, 8), "DD1     ");
  EXPECT_EQ(str(rq.member, 8), "MEM1    ");
  EXPECT_EQ(rq.generation_given, 0);
  EXPECT_EQ(str(rq.dataclass, 8), "DCLASS  ");
  EXPECT_EQ(load_le32(reinterpret_cast<const uint8_t *>(rq.space_unit)), 800u);
  EXPECT_EQ(rq.primary_qty, 10u);
  EXPECT_EQ(rq.secondary_qty, 5u);
  EXPECT_EQ(rq.directory_qty, 3u);
  EXPECT_EQ(rq.space_format, 0x40);
  EXPECT_EQ(rq.release, 0x80);
  EXPECT_EQ(rq.round, 0x80);
  EXPECT_EQ(ext.volser_count, 2);
  EXPECT_EQ(ext.volser_ptr, addr32(v.volsers));
  EXPECT_EQ(str(ext.unit_name, 8), "SYSDA   ");
  EXPECT_EQ(rq.close_unalloc, 0x80);
  EXPECT_EQ(ext.label_type, 0x02);
  EXPECT_EQ(rq.dataset_seq, 7);
  EXPECT_EQ(str(ext.fcb_image, 4), "STD1");
  EXPECT_EQ(str(ext.ucs_image, 4), "PN  ");
  EXPECT_EQ(rq.blksize, 8000);
  EXPECT_EQ(str(rq.dsorg, 4), "PO  ");
  EXPECT_EQ(rq.keylen, 8);
  EXPECT_EQ(rq.line_spacing, 0x19);
  EXPECT_EQ(str(rq.recfm, 4), "FB  ");
  EXPECT_EQ(rq.lrecl, 80);
  EXPECT_EQ(rq.min_reclen, 80);
  EXPECT_EQ(rq.max_datalen, 80);
  EXPECT_EQ(rq.permanent, 0x80);
  EXPECT_EQ(rq.convertible, 0x80);
  EXPECT_EQ(ext.hold, 0x80);
  EXPECT_EQ(ext.ssparm_ptr, addr32(v.ssparms));
  EXPECT_EQ(ext.ssparm_length, 7u);
  EXPECT_EQ(str(ext.chars_tables, 16), "GT10GS15        ");
  EXPECT_EQ(str(rq.expiration_date, 8), "20110301");
  EXPECT_EQ(rq.keyoff, 12u);
  EXPECT_EQ(ext.spin, 0x80);
  EXPECT_EQ(rq.alloc_kind, 0);
  EXPECT_EQ(ext.copies[0], 1);
}

TEST_F(Allocate, DataSetNameFlagUnderEnvironment13WithoutFlag2Bit) {
  struct Case {
    uint8_t env;
    uint32_t flag2;
    const char *dsname;
    uint8_t want;
  } cases[] = {{13, 0, "A.B", 0x80}, {13, 0x80000000, "A.B", 0}, {12, 0, "A.B", 0}, {13, 0, "&&TEMP", 0}};
  for (const Case &c : cases) {
    environment = c.env;
    SetUp();
    Built b = RequestBuilder(arena, 1).flag2(c.flag2).build();
    DirectExecution x(b);
    x.text(x.validated().dsname, c.dsname);
    x.run();
    EXPECT_EQ(prepared().dsn_flag, c.want) << int{c.env} << " " << c.flag2 << " " << c.dsname;
    EXPECT_EQ(prepared().wait_flags, 0x81);
    EXPECT_TRUE(fake().run_calls.empty());  // an allocation takes no serialization
  }
}

TEST_F(Allocate, SpaceUnitAndStatusRules) {
  struct Case {
    uint32_t space_type;
    const char *unit;
    uint8_t status, ndisp, cdisp, want_status;
  } cases[] = {
      {0xFFFFFFFF, "TRK ", 0x08, 0x04, 0, 0x01}, {0xFFFFFFFE, "CYL ", 0x08, 0, 0x04, 0x01},
      {0, "    ", 0x08, 0x08, 0, 0x08},          {0, "    ", 0x01, 0x04, 0x04, 0x01},
      {0, "    ", 0x04, 0x04, 0, 0x04},
  };
  for (const Case &c : cases) {
    SetUp();
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    store_be32(x.validated().space_type, c.space_type);
    x.validated().status = c.status;
    x.validated().normal_disp = c.ndisp;
    x.validated().cond_disp = c.cdisp;
    x.run();
    EXPECT_EQ(str(prepared().space_unit, 4), c.unit);
    EXPECT_EQ(prepared().status, c.want_status) << int{c.status} << int{c.ndisp} << int{c.cdisp};
    EXPECT_EQ(prepared().normal_disp, c.ndisp);
    EXPECT_EQ(prepared().cond_disp, c.cdisp);
  }
}

// Later steps win: terminal beats DUMMY, DUMMY beats SYSOUT, SYSOUT beats a temporary name.
TEST_F(Allocate, AllocationKindFollowsTheOrderOfSteps) {
  struct Case {
    const char *dsname;
    bool sysout, dummy, terminal;
    uint8_t want;
  } cases[] = {
      {"&&TEMP", false, false, false, 0x80}, {"&&TEMP", true, false, false, 0x20}, {"", true, false, false, 0x20},
      {"", true, true, false, 0x40},         {"", true, true, true, 0x10},         {"", false, true, false, 0x40},
      {"A.B", false, false, false, 0x00},
  };
  for (const Case &c : cases) {
    SetUp();
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    x.text(x.validated().dsname, c.dsname);
    if (c.sysout) x.text(x.validated().sysout_class, "A");
    if (c.dummy) x.validated().dummy = 0x80;
    if (c.terminal) x.validated().terminal = 0x80;
    x.run();
    EXPECT_EQ(prepared().alloc_kind, c.want) << c.dsname << c.sysout << c.dummy << c.terminal;
  }
}

TEST_F(Allocate, SysoutFieldsEachMakeASysoutDataSet) {
  for (int field = 0; field < 4; ++field) {
    SetUp();
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    ValidatedRequest &v = x.validated();
    if (field == 0) x.text(v.sysout_program, "WTR1");
    if (field == 1) x.text(v.sysout_form, "F1");
    if (field == 2) store_be32(v.output_limit, 5000);
    if (field == 3) v.copies = 3;
    x.run();
    const ResourceRequest rq = prepared();
    EXPECT_EQ(rq.alloc_kind, 0x20) << field;
    EXPECT_EQ(rq.sysout_class, ' ');
    EXPECT_EQ(rq.sysout_program_given, field == 0 ? 0x80 : 0);
    EXPECT_EQ(str(prepared_ext().sysout_form, 4), field == 1 ? "F1  " : "    ");
    EXPECT_EQ(rq.output_limit, field == 2 ? 5000u : 0u);
    EXPECT_EQ(prepared_ext().copies[0], field == 3 ? 3 : 1);
  }
}

TEST_F(Allocate, UserIdReplacesTheSysoutProgramName) {
  Built b = RequestBuilder(arena, 1).build();
  DirectExecution x(b);
  x.text(x.validated().sysout_class, "X");
  x.text(x.validated().sysout_program, "PROG");
  x.text(x.validated().sysout_user_id, "USER7");
  x.text(x.validated().sysout_dest_user, "RMT1");
  x.run();
  EXPECT_EQ(str(prepared().sysout_writer, 8), "USER7   ");
  EXPECT_EQ(prepared().sysout_program_given, 0x80);
  EXPECT_EQ(prepared().sysout_class, 'X');
  EXPECT_EQ(str(prepared().sysout_dest_user, 8), "RMT1    ");
}

TEST_F(Allocate, CopyGroupsReplaceTheCopyCount) {
  Built b = RequestBuilder(arena, 1).build();
  DirectExecution x(b);
  x.validated().copies = 3;
  store_be32(x.validated().copy_group_count, 2);
  x.validated().copy_groups[0] = 5;
  x.validated().copy_groups[1] = 7;
  x.run();
  const ResourceRequestExt ext = prepared_ext();
  EXPECT_EQ(Bytes(ext.copies, ext.copies + 9), (Bytes{5, 7, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Allocate, RecordFormatLengthsAndOrganisation) {
  struct Case {
    uint8_t recfm;
    uint16_t lrecl;
    uint8_t recorg, dsntype;
    uint16_t dsorg;
    const char *want_recfm, *want_dsorg;
    uint16_t lrecl_out, min_out, max_out;
  } cases[] = {
      {0x40, 4, 0, 0, 0, "V   ", "?   ", 4, 1, 4},         {0x40, 84, 0, 0, 0, "V   ", "?   ", 84, 1, 80},
      {0x50, 0, 0, 0, 0, "VB  ", "?   ", 0, 1, 0},         {0x80, 80, 0, 0, 0, "F   ", "?   ", 80, 80, 80},
      {0x5A, 0, 0, 0, 0, "VBSM", "?   ", 0, 1, 0},         {0x5C, 0, 0, 0, 0, "VBSA", "?   ", 0, 1, 0},
      {0x20, 0, 0, 0, 0, "?   ", "?   ", 0, 0, 0},         {0x90, 0, 0x80, 0, 0x4000, "KS  ", "VSAM", 0, 0, 0},
      {0x40, 100, 0x10, 0, 0, "LS  ", "VSAM", 100, 1, 96}, {0, 0, 0x01, 0, 0, "?   ", "VSAM", 0, 0, 0},
      {0, 0, 0, 0x80, 0x4000, "?   ", "PS  ", 0, 0, 0},    {0, 0, 0, 0x80, 0, "?   ", "PO  ", 0, 0, 0},
      {0, 0, 0, 0x40, 0, "?   ", "PO  ", 0, 0, 0},         {0, 0, 0, 0x20, 0, "?   ", "?   ", 0, 0, 0},
      {0, 0, 0, 0, 0x1234, "?   ", "?   ", 0, 0, 0},
  };
  for (const Case &c : cases) {
    SetUp();
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    x.validated().recfm = c.recfm;
    store_be16(x.validated().lrecl, c.lrecl);
    x.validated().recorg = c.recorg;
    x.validated().dsntype = c.dsntype;
    store_be16(x.validated().dsorg, c.dsorg);
    x.run();
    const ResourceRequest rq = prepared();
    SCOPED_TRACE(testing::Message() << std::hex << int{c.recfm} << " " << c.lrecl << " " << int{c.recorg});
    EXPECT_EQ(str(rq.recfm, 4), c.want_recfm);
    EXPECT_EQ(str(rq.dsorg, 4), c.want_dsorg);
    EXPECT_EQ(rq.lrecl, c.lrecl_out);
    EXPECT_EQ(rq.min_reclen, c.min_out);
    EXPECT_EQ(rq.max_datalen, c.max_out);
  }
}

// ---- Data set names ----------------------------------------------------------------------

TEST_F(Allocate, DataSetNamesReachTheHostWithoutQuotes) {
  const std::string quoted44 = std::string("'").append(44, 'N').append("'");
  const std::string open45 = std::string("'").append(45, 'Q');
  struct Case {
    std::string field, want;
    uint8_t kind;
  } cases[] = {
      {"'SYS1.PARMLIB'", "SYS1.PARMLIB", 0},
      {"'A.B'C", "A.B C", 0},
      {quoted44, std::string(44, 'N'), 0},
      {open45, std::string(45, 'Q'), 0},
      {"&&TEMP", "&&TEMP", 0x80},
      {"PLAIN.NAME", "PLAIN.NAME", 0},
      {"'X'", "X", 0},
  };
  for (const Case &c : cases) {
    SetUp();
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    x.text(x.validated().dsname, c.field);
    x.run();
    const ResourceRequest rq = prepared();
    ASSERT_EQ(rq.dsname_ptr, addr32(execute::dsname_buffer()));
    const auto *name = reinterpret_cast<const char *>(from32(rq.dsname_ptr));
    EXPECT_EQ(Bytes(name, name + c.want.size() + 1), Bytes(c.want.c_str(), c.want.c_str() + c.want.size() + 1))
        << c.field;
    EXPECT_EQ(rq.alloc_kind, c.kind) << c.field;
  }

  // A name field of blanks leaves a single blank.
  uint8_t blanks[46];
  std::memset(blanks, ' ', sizeof blanks);
  execute::resolve_dsname(blanks);
  EXPECT_EQ(Bytes(execute::dsname_buffer(), execute::dsname_buffer() + 2), (Bytes{' ', 0}));
}

TEST_F(Allocate, WithoutDataSetNameNoNameIsPassed) {
  Built b = RequestBuilder(arena, 1).build();
  DirectExecution x(b);
  x.run();
  EXPECT_EQ(prepared().dsname_ptr, 0u);
}

// ---- Relative generations and expiration dates --------------------------------------------

TEST_F(Allocate, RelativeGenerations) {
  struct Case {
    const char *member;
    bool valid;
    uint8_t given;
    int16_t generation;
    const char *member_out;
  } cases[] = {
      {"+1", true, 0x80, 1, "        "},
      {"-12", true, 0x80, -12, "        "},
      {"+255", true, 0x80, 255, "        "},
      {"-255", true, 0x80, -255, "        "},
      {"+256", false, 0, 0, ""},
      {"+999", false, 0, 0, ""},
      {"0", true, 0x80, 0, "        "},
      {"00", true, 0x80, 0, "        "},
      {"000", true, 0x80, 0, "        "},
      {"0A", false, 0, 0, ""},
      {"+1A", false, 0, 0, ""},
      {"+A", false, 0, 0, ""},
      {"+", false, 0, 0, ""},
      {"-1A2", false, 0, 0, ""},
      {"+007", true, 0x80, 7, "        "},
      {"ABC", true, 0, 0, "ABC     "},
      {"MEMBER01", true, 0, 0, "MEMBER01"},
  };
  for (const Case &c : cases) {
    SetUp();
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    x.text(x.validated().member, c.member);
    Outcome o = x.run();
    if (!c.valid) {
      EXPECT_EQ(o.s99error, 0x035C) << c.member;
      EXPECT_EQ(o.s99info, 0) << c.member;
      EXPECT_EQ(o.r15, 12u) << c.member;
      EXPECT_THAT(fake().rm_functions(), ElementsAre(1, 13)) << c.member;
      EXPECT_TRUE(fake().messages.empty());
      continue;
    }
    ASSERT_EQ(o.s99error, 0) << c.member;
    const ResourceRequest rq = prepared();
    EXPECT_EQ(rq.generation_given, c.given) << c.member;
    EXPECT_EQ(rq.generation, c.generation) << c.member;
    EXPECT_EQ(str(rq.member, 8), c.member_out) << c.member;
  }
}

TEST_F(Allocate, ExpirationDates) {
  struct Case {
    const char *field;  // 7 positions as ValidatedRequest holds them
    const char *century;
    const char *want;  // null: X'035C'
  } cases[] = {
      {"  12060", "20", "20120229"}, {"2011060", "20", "20110301"}, {"2012060", "20", "20120229"},
      {"  12060", "21", "21120229"}, {"2000366", "20", "20001231"}, {"2155365", "20", "21551231"},
      {"2000001", "20", "20000101"}, {"       ", "20", "00000000"}, {"1998001", "20", nullptr},
      {"2155366", "20", nullptr},    {"2011366", "20", nullptr},    {"2156001", "20", nullptr},
      {"2000000", "20", nullptr},    {"2000367", "20", nullptr},    {"20A0001", "20", nullptr},
      {"  99001", "19", nullptr},
  };
  for (const Case &c : cases) {
    std::memcpy(century, c.century, 2);
    SetUp();
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    std::memcpy(x.validated().expiration_date, c.field, 7);
    Outcome o = x.run();
    if (!c.want) {
      EXPECT_EQ(o.s99error, 0x035C) << c.field;
      EXPECT_EQ(o.r15, 12u) << c.field;
      EXPECT_THAT(fake().rm_functions(), ElementsAre(1, 13)) << c.field;
      continue;
    }
    ASSERT_EQ(o.s99error, 0) << c.field;
    EXPECT_EQ(str(prepared().expiration_date, 8), c.want) << c.field;
    EXPECT_EQ(str(prepared().reserved_digits, 18), std::string(18, '0'));
  }
}

TEST(DayNumbers, DayOneIsTheFirstOfJanuary1601BothWays) {
  using namespace std::chrono;
  struct Case {
    year_month_day date;
    int32_t number;
  } cases[] = {
      {year{1601} / January / 1, 1},      {year{1601} / December / 31, 365}, {year{1602} / January / 1, 366},
      {year{1970} / January / 1, 134775}, {year{2000} / March / 1, 145792},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(host::day_number(c.date), c.number);
    EXPECT_EQ(host::date_of(c.number), c.date);
  }
}

// ---- Catalog and referenced DD -----------------------------------------------------------

CatalogRecord model_entry() {
  CatalogRecord cat{};
  std::memcpy(cat.recfm, "VB  ", 4);
  std::memcpy(cat.dsorg, "PS  ", 4);
  std::memcpy(cat.space_unit, "CYL ", 4);
  store_be32(cat.keyoff, 0x00010203);
  cat.keylen = 9;
  store_be16(cat.blksize, 27998);
  store_be16(cat.directory_qty, 20);
  store_be16(cat.primary_qty, 300);
  store_be16(cat.secondary_qty, 0xFFFF);
  store_be16(cat.lrecl, 255);
  return cat;
}

TEST_F(Allocate, ModelDataSetAttributesComeFromTheCatalog) {
  for (bool like : {true, false}) {
    SetUp();
    fake().dslocate = [](uint8_t *record) {
      CatalogRecord cat = model_entry();
      std::memcpy(cat.key, record, 52);
      std::memcpy(record, &cat, sizeof cat);
      return 4u;
    };
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    x.text(like ? x.validated().like_dsname : x.validated().dcb_dsname, "'MODEL.A'B'");
    if (!like) x.text(x.validated().like_dsname, "");
    EXPECT_EQ(x.run().s99error, 0);

    ASSERT_EQ(fake().catalog_calls.size(), 1u);
    const CatalogCall &c = fake().catalog_calls[0];
    EXPECT_EQ(c.function, "GU  ");
    EXPECT_EQ(c.area, Bytes(8, 0));
    EXPECT_EQ(c.names, std::string(260, ' '));
    Bytes key(SVC99_CATALOG_RECORD_SIZE, 0);
    put(key, 0, std::string("MODEL.A B'").append(34, ' '));
    put(key, 44, "        ");
    EXPECT_EQ(c.record_in, key);
    EXPECT_THAT(fake().calls, ElementsAre("ALLOCSRV:1", "DSLOCATE", "ALLOCSRV:36", "ALLOCSRV:19", "ALLOCSRV:21",
                                          "ALLOCSRV:37", "ALLOCSRV:13"));

    const ResourceRequest rq = prepared();
    EXPECT_EQ(str(rq.recfm, 4), "VB  ");
    EXPECT_EQ(str(rq.dsorg, 4), "PS  ");
    EXPECT_EQ(rq.keyoff, 0x00010203u);
    EXPECT_EQ(rq.keylen, 9);
    EXPECT_EQ(rq.blksize, 27998);
    EXPECT_EQ(rq.lrecl, 255);
    EXPECT_EQ(rq.min_reclen, 1);  // a V format from the catalog counts too
    EXPECT_EQ(str(rq.space_unit, 4), like ? "CYL " : "    ");
    EXPECT_EQ(rq.primary_qty, like ? 300u : 0u);
    EXPECT_EQ(rq.secondary_qty, like ? 0xFFFFu : 0u);
    EXPECT_EQ(rq.directory_qty, like ? 20u : 0u);
  }
}

TEST_F(Allocate, RequestAttributesOverrideTheCatalogs) {
  fake().dslocate = [](uint8_t *record) {
    CatalogRecord cat = model_entry();
    std::memcpy(record, &cat, sizeof cat);
    return 0u;
  };
  Built b = RequestBuilder(arena, 1).build();
  DirectExecution x(b);
  x.text(x.validated().like_dsname, "MODEL");
  store_be16(x.validated().lrecl, 80);
  x.validated().recfm = 0x90;
  store_be32(x.validated().primary_qty, 1);
  x.run();
  EXPECT_EQ(prepared().lrecl, 80);
  EXPECT_EQ(str(prepared().recfm, 4), "FB  ");
  EXPECT_EQ(prepared().primary_qty, 1u);
  EXPECT_EQ(prepared().secondary_qty, 0xFFFFu);
  EXPECT_EQ(Bytes(fake().catalog_calls[0].record_in.begin(), fake().catalog_calls[0].record_in.begin() + 6),
            (Bytes{'M', 'O', 'D', 'E', 'L', ' '}));
}

TEST_F(Allocate, CatalogStatusesThatEndTheRequest) {
  struct Case {
    uint32_t status;
    uint16_t error, info;
  } cases[] = {{16, 0x0458, 0}, {8, 0x0101, 0x0008}, {0x00012345, 0x0101, 0x2345}, {0xFFFFFFFF, 0x0101, 0xFFFF}};
  for (const Case &c : cases) {
    SetUp();
    fake().dslocate = [&](uint8_t *) { return c.status; };
    Built b = RequestBuilder(arena, 1).return_unit(0x0055, 8).build();
    DirectExecution x(b, {1});
    x.text(x.validated().dcb_dsname, "NOT.THERE");
    Outcome o = x.run();
    EXPECT_EQ(o.s99error, c.error) << c.status;
    EXPECT_EQ(o.s99info, c.info) << c.status;
    EXPECT_EQ(o.r15, 4u);
    EXPECT_THAT(fake().calls, ElementsAre("ALLOCSRV:1", "DSLOCATE", "ALLOCSRV:13")) << c.status;
    EXPECT_EQ(load_be16(b.unit(1) + 4), 8);  // nothing returned
  }
}

// The 8-byte area and the names area belong to the catalog service: the module never
// rewrites them, so what the service left there reaches its next lookup unchanged.
TEST_F(Allocate, CatalogServiceAreasKeepWhatTheServiceLeft) {
  const Bytes kept{'K', 'E', 'P', 'T', 1, 2, 3, 4};
  for (int lookup = 0; lookup < 2; ++lookup) {
    SetUp();
    fake().dslocate = [](uint8_t *) { return 0u; };
    fake().dslocate_areas = [&](uint8_t area[8], char names[260]) {
      // First lookup: leave bytes behind. Second: put the load-time contents back.
      if (lookup == 0) {
        std::memcpy(area, kept.data(), 8);
        names[0] = 'X';
      } else {
        std::memset(area, 0, 8);
        names[0] = ' ';
      }
    };
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    x.text(x.validated().like_dsname, "MODEL");
    x.run();
    ASSERT_EQ(fake().catalog_calls.size(), 1u);
    const CatalogCall &c = fake().catalog_calls[0];
    EXPECT_EQ(c.area, lookup == 0 ? Bytes(8, 0) : kept);
    EXPECT_EQ(c.names, (lookup == 0 ? " " : "X") + std::string(259, ' '));
  }
}

void fill_referenced(ResourceRequest &ref) {
  std::memcpy(ref.dsorg, "DA  ", 4);
  ref.keylen = 4;
  std::memcpy(ref.recfm, "U   ", 4);
  ref.lrecl = 0;
  ref.keyoff = 77;
  ref.blksize = 6144;
  std::memcpy(ref.space_unit, "TRK ", 4);
  ref.primary_qty = 50;
  ref.secondary_qty = 60;
  ref.directory_qty = 70;
  std::memcpy(ref.ref_attributes, "REFATTRS", 8);
  ref.open_count = 0x5A5A;  // host bytes that stay for the next lookup
}

TEST_F(Allocate, ReferencedDdAttributesDependOnTheKey) {
  for (bool refd : {true, false}) {
    SetUp();
    fake().allocsrv = [inner = fake().allocsrv](int32_t fn, void *record) {
      if (fn == SVC99_RM_FIND_DD) fill_referenced(*static_cast<ResourceRequest *>(record));
      return inner(fn, record);
    };
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    x.text(refd ? x.validated().refdd_ddname : x.validated().dcb_ddname, "OLDDD");
    EXPECT_EQ(x.run().s99error, 0);
    EXPECT_THAT(fake().rm_functions(), ElementsAre(1, 5, 36, 19, 21, 37, 13));
    const ResourceRequest ref = as_request(call(SVC99_RM_FIND_DD).record);
    EXPECT_EQ(ref.length, 252u);
    EXPECT_EQ(str(ref.ddname, 8), "OLDDD   ");

    const ResourceRequest rq = prepared();
    EXPECT_EQ(str(rq.dsorg, 4), "DA  ");
    EXPECT_EQ(rq.keylen, 4);
    EXPECT_EQ(str(rq.recfm, 4), "U   ");
    EXPECT_EQ(rq.keyoff, 77u);
    EXPECT_EQ(rq.blksize, refd ? 0 : 6144);
    EXPECT_EQ(str(rq.space_unit, 4), refd ? "TRK " : "    ");
    EXPECT_EQ(rq.directory_qty, refd ? 70u : 0u);
    EXPECT_EQ(str(rq.ref_attributes, 8), refd ? "REFATTRS" : "        ");
    EXPECT_EQ(rq.primary_qty, 0u);
    EXPECT_EQ(rq.secondary_qty, 0u);
    EXPECT_EQ(rq.open_count, 0);
  }
}

TEST_F(Allocate, ReferenceRequestKeepsItsBytesBetweenLookups) {
  fake().allocsrv = [inner = fake().allocsrv](int32_t fn, void *record) {
    if (fn == SVC99_RM_FIND_DD) fill_referenced(*static_cast<ResourceRequest *>(record));
    return inner(fn, record);
  };
  Built b = RequestBuilder(arena, 1).build();
  DirectExecution first(b);
  first.text(first.validated().refdd_ddname, "DDONE");
  first.run();

  fake().rm_calls.clear();
  DirectExecution second(b);
  second.text(second.validated().dcb_ddname, "DDTWO");
  second.run();
  const ResourceRequest ref = as_request(call(SVC99_RM_FIND_DD).record);
  EXPECT_EQ(str(ref.ddname, 8), "DDTWO   ");
  EXPECT_EQ(ref.open_count, 0x5A5A);
  EXPECT_EQ(str(ref.ref_attributes, 8), "REFATTRS");
}

TEST_F(Allocate, ReferencedDdNotFound) {
  results = {{SVC99_RM_FIND_DD, 4}};
  Built b = RequestBuilder(arena, 1).build();
  DirectExecution x(b);
  x.text(x.validated().refdd_ddname, "NODD");
  Outcome o = x.run();
  EXPECT_EQ(o.s99error, 0x0454);
  EXPECT_EQ(o.s99info, 0);
  EXPECT_EQ(o.r15, 4u);
  EXPECT_THAT(fake().rm_functions(), ElementsAre(1, 5, 13));
}

}  // namespace
}  // namespace svc99::test
