// Execution of a validated request: the entry's call sequence, the record an allocation
// hands to the resource manager, the mapping of every result, and serialization.
#include "execute/execute.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "diag/trace.h"
#include "execute/execute_internal.h"
#include "host/bytes.h"
#include "support/execution.h"
#include "support/fake_host.h"

namespace svc99::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Execute = ExecutionTest;

// As numbers these are 1, 36, 19, 21, 37 and 13, the form used where a test lists a shortened
// sequence. A failed allocate leaves out 21; a failed prepare leaves out 19, 21 and 37.
constexpr int32_t alloc_sequence[] = {SVC99_RM_JOBSTEP_INFO,   SVC99_RM_ALLOC_PREPARE, SVC99_RM_ALLOCATE,
                                      SVC99_RM_ALLOC_COMPLETE, SVC99_RM_ALLOC_FINISH,  SVC99_RM_END_REQUEST};

// The validated fields are filled in by hand, so this checks execution alone. The same request
// built from text units is run in AllocationFromTextUnitsToReturnedName.
TEST_F(Execute, AllocationCallsEachStepInOrderAndSucceeds) {
  Built b = RequestBuilder(arena, 1).build();
  DirectExecution x(b);
  x.text(x.validated().ddname, "INPUT1");
  x.text(x.validated().dsname, "'PROD.DATA'");
  x.validated().status = 0x08;
  Outcome o = x.run();
  EXPECT_EQ(o.r15, 0u);
  EXPECT_EQ(o.s99error, 0);
  EXPECT_THAT(fake().rm_functions(), ElementsAreArray(alloc_sequence));
  const ResourceRequest rq = prepared();
  // The name is padded with blanks to its fixed width: six characters and two blanks.
  EXPECT_EQ(str(rq.ddname, 8), "INPUT1  ");
  EXPECT_EQ(rq.status, 0x08);
  // An ASSERT, because the next check reads through this address and must not run when it is zero.
  ASSERT_NE(rq.dsname_ptr, 0u);
  // The record points to the name without its quotes and with a zero byte at its end, unlike the
  // blank-padded ddname.
  EXPECT_STREQ(reinterpret_cast<const char *>(from32(rq.dsname_ptr)), "PROD.DATA");
  EXPECT_TRUE(fake().charmap_calls.empty());
  EXPECT_TRUE(fake().catalog_calls.empty());
  EXPECT_TRUE(fake().run_calls.empty());
}

// The validated text goes through CHARMAP as a whole. One call per field would also give correct
// names, so the number of calls and the length are checked as well as the result.
TEST_F(Execute, EbcdicTextPartIsConvertedInOneCallBeforeTheRecordIsBuilt) {
  Built b = RequestBuilder(arena, 1).ebcdic().build();
  DirectExecution x(b);
  x.text(x.validated().ddname, "SYSUT1");
  x.text(x.validated().dsname, "A.B");
  Outcome o = x.run();
  EXPECT_EQ(o.s99error, 0);
  ASSERT_EQ(fake().charmap_calls.size(), 1u);
  EXPECT_EQ(fake().charmap_calls[0].direction, 0);
  EXPECT_EQ(fake().charmap_calls[0].length, validated_text_size);
  // This list mixes the services in the order called, which rm_functions() cannot show. CHARMAP
  // has to come before ALLOCSRV:36, the call that receives the finished record.
  EXPECT_THAT(fake().calls, ElementsAre("ALLOCSRV:1", "CHARMAP", "ALLOCSRV:36", "ALLOCSRV:19", "ALLOCSRV:21",
                                        "ALLOCSRV:37", "ALLOCSRV:13"));
  const ResourceRequest rq = prepared();
  EXPECT_EQ(str(rq.ddname, 8), "SYSUT1  ");
  EXPECT_STREQ(reinterpret_cast<const char *>(from32(rq.dsname_ptr)), "A.B");
  // Blanks of the converted text part are ASCII now: no other field was taken as given.
  EXPECT_EQ(str(rq.sysout_writer, 8), "        ");
  // No unit set this byte, so it stays zero; the conversion covers the text part and leaves it
  // alone.
  EXPECT_EQ(rq.alloc_kind, 0);
}

// Every result of RM_ALLOCATE and what follows it.
TEST_F(Execute, AllocateResultsMapToTheirErrors) {
  // A result with no error code of its own gives error X'0101' and its low-order halfword as info:
  // 10003 is X'2713', 70000 is X'11170' and is cut to X'1170', and -1 becomes X'FFFF'.
  struct Case {
    int32_t result;
    uint16_t error, info;
  } cases[] = {
      {10001, 0x0410, 0},   {10002, 0x048C, 0},      {10006, 0x0448, 0},      {10007, 0x0448, 0},
      {10009, 0x1708, 0},   {10036, 0x03F6, 0},      {10037, 0x03F6, 0},      {10040, 0x0210, 0},
      {10041, 0x0368, 0},   {10044, 0x0368, 0},      {10003, 0x0101, 0x2713}, {70000, 0x0101, 0x1170},
      {-1, 0x0101, 0xFFFF}, {10045, 0x0101, 0x273D},
  };
  for (const Case &c : cases) {
    // SetUp runs again for each row, so that the exact call list checked at the end holds this
    // row's calls alone.
    SetUp();
    // Finishing fails too, with 9. If that failure replaced the first one, the info halfword would
    // be 9 instead of the row's value.
    results = {{SVC99_RM_ALLOCATE, c.result}, {SVC99_RM_ALLOC_FINISH, 9}};
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    Outcome o = x.run();
    EXPECT_EQ(o.s99error, c.error) << c.result;
    EXPECT_EQ(o.s99info, c.info) << c.result;
    EXPECT_EQ(o.r15, 4u) << c.result;
    // Completion is skipped, finishing still runs and its failure is ignored.
    EXPECT_THAT(fake().rm_functions(), ElementsAre(1, 36, 19, 37, 13)) << c.result;
  }
}

// Completion has its own mapping: 10001 is X'0410' when RM_ALLOCATE returns it, but here it is an
// ordinary service error with info X'2711'. 10040 and 10041 map alike in both.
TEST_F(Execute, CompleteResultsMapToTheirErrors) {
  struct Case {
    int32_t result;
    uint16_t error, info;
  } cases[] = {
      {10040, 0x0210, 0}, {10041, 0x0368, 0}, {10043, 0x0368, 0}, {10001, 0x0101, 0x2711}, {3, 0x0101, 3},
  };
  for (const Case &c : cases) {
    SetUp();
    // As with a failed allocate, the 9 from finishing must not show in the error or info halfword.
    results = {{SVC99_RM_ALLOC_COMPLETE, c.result}, {SVC99_RM_ALLOC_FINISH, 9}};
    Built b = RequestBuilder(arena, 1).build();
    DirectExecution x(b);
    Outcome o = x.run();
    EXPECT_EQ(o.s99error, c.error) << c.result;
    EXPECT_EQ(o.s99info, c.info) << c.result;
    EXPECT_EQ(o.r15, 4u);
    // The failing call is itself part of the sequence and finishing still follows it, so the list
    // is the same as for a success.
    EXPECT_THAT(fake().rm_functions(), ElementsAreArray(alloc_sequence)) << c.result;
  }
}

// The other side of the two tests above: with no earlier error, the result of finishing is
// reported. 70000 is X'11170', so the info halfword is X'1170'.
TEST_F(Execute, FinishFailureCountsOnlyWhenNothingFailedBefore) {
  results = {{SVC99_RM_ALLOC_FINISH, 70000}};
  // The return unit offers room for 8 characters. From offset 4 it holds the length halfword and
  // then eight blanks, and the last check expects exactly these ten bytes.
  Built b = RequestBuilder(arena, 1).return_unit(0x0055, 8).build();
  DirectExecution x(b, {1});
  Outcome o = x.run();
  EXPECT_EQ(o.s99error, 0x0101);
  EXPECT_EQ(o.s99info, 0x1170);
  EXPECT_EQ(o.r15, 4u);
  EXPECT_THAT(fake().rm_functions(), ElementsAreArray(alloc_sequence));
  // Nothing is returned after a failure: the caller's room keeps its blanks.
  EXPECT_EQ(Bytes(b.unit(1) + 4, b.unit(1) + 14), (Bytes{0, 8, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}));
}

// When preparing fails, finishing (37) is skipped along with allocate and complete, unlike after a
// failed allocate. The request is still ended with 13.
TEST_F(Execute, PrepareFailureEndsTheAllocation) {
  results = {{SVC99_RM_ALLOC_PREPARE, 7}};
  Built b = RequestBuilder(arena, 1).build();
  DirectExecution x(b);
  Outcome o = x.run();
  EXPECT_EQ(o.s99error, 0x0101);
  EXPECT_EQ(o.s99info, 0x0007);
  EXPECT_EQ(o.r15, 4u);
  EXPECT_THAT(fake().rm_functions(), ElementsAre(1, 36, 13));
}

TEST_F(Execute, ServiceErrorKeepsTheLowOrderHalfwordBigEndian) {
  Built b = RequestBuilder(arena, 1).build();
  // Constructing x makes b the current request, so the calls below write their codes into b.block.
  DirectExecution x(b);
  // X'12345678' keeps X'5678'. Error and info are adjacent halfwords at offsets 4 and 6 of the
  // block, stored high-order byte first whatever the host's own order.
  execute::service_error(current_request(), 0x12345678);
  EXPECT_EQ(Bytes(b.block + 4, b.block + 8), (Bytes{0x01, 0x01, 0x56, 0x78}));
  EXPECT_EQ(current_request().return_code, 4u);
  execute::error(current_request(), 0x0458);
  EXPECT_EQ(Bytes(b.block + 4, b.block + 6), (Bytes{0x04, 0x58}));
  // An invalid value raises the return code from 4 to 12, while the two error calls above leave it
  // at 4.
  execute::invalid_value(current_request());
  EXPECT_EQ(Bytes(b.block + 4, b.block + 6), (Bytes{0x03, 0x5C}));
  EXPECT_EQ(current_request().return_code, 12u);
}

// Only the frame is checked here: whatever a verb does in between, JOBSTEP_INFO comes first and
// END_REQUEST last.
TEST_F(Execute, OtherVerbsStillEndWithTheResourceManager) {
  for (uint8_t verb = 2; verb <= 7; ++verb) {
    SetUp();
    Built b = RequestBuilder(arena, verb).build();
    DirectExecution x(b);
    x.run();
    // front() and back() are undefined on an empty list, so the test stops here if nothing was
    // called.
    ASSERT_FALSE(fake().rm_calls.empty()) << int{verb};
    EXPECT_EQ(fake().rm_calls.front().function, SVC99_RM_JOBSTEP_INFO) << int{verb};
    EXPECT_EQ(fake().rm_calls.back().function, SVC99_RM_END_REQUEST) << int{verb};
  }
}

// ---- Serialization ---------------------------------------------------------------------

TEST_F(Execute, SerializationCallsRunsrvOnlyAtTheOutermostPairUnderEnvironment13) {
  // The depth goes 0, 1, 2, 1, 0 over the two nested pairs. RUNSRV is called on the step from 0 to
  // 1 and on the step from 1 to 0, which makes two calls for four operations.
  Built b = RequestBuilder(arena, 2).build();
  DirectExecution x(b);
  records().jobstep->environment = 13;
  execute::acquire();
  execute::acquire();
  EXPECT_EQ(execute::serialize_depth(), 2u);
  execute::release();
  execute::release();
  EXPECT_EQ(execute::serialize_depth(), 0u);
  ASSERT_EQ(fake().run_calls.size(), 2u);
  EXPECT_EQ(fake().run_calls[0].function, SVC99_EM_SERIALIZE);
  EXPECT_EQ(fake().run_calls[1].function, SVC99_EM_RELEASE);
  EXPECT_EQ(fake().run_calls[0].record.size(), 252u);

  // A new host empties run_calls, so the check below sees nothing of the first half. The
  // environment is set again after it.
  install_fake_host();
  records().jobstep->environment = 12;
  execute::acquire();
  execute::release();
  EXPECT_TRUE(fake().run_calls.empty());
  // Without RUNSRV the depth still has to balance.
  EXPECT_EQ(execute::serialize_depth(), 0u);
}

// A failed serialize counts one extra, so the depth goes 0 to 2 and then 1, 2, 1. As it does not
// return to 0, no later acquire is outermost and no release is issued for something that was not
// obtained.
TEST_F(Execute, FailedSerializeCallsNoRunsrvForTheRestOfTheRequest) {
  Built b = RequestBuilder(arena, 2).build();
  DirectExecution x(b);
  records().jobstep->environment = 13;
  fake().runsrv = [](int32_t, void *) { return 5; };
  execute::acquire();
  EXPECT_EQ(execute::serialize_depth(), 2u);
  execute::release();
  execute::acquire();
  execute::release();
  EXPECT_EQ(execute::serialize_depth(), 1u);
  // The one call is the serialize that failed; the second acquire, starting from depth 1, made
  // none.
  ASSERT_EQ(fake().run_calls.size(), 1u);
  EXPECT_EQ(fake().run_calls[0].function, SVC99_EM_SERIALIZE);

  // The next request starts at depth 0 again.
  DirectExecution next(b);
  EXPECT_EQ(execute::serialize_depth(), 0u);
}

// The trace text: "CT", the depth, " RC", the last RUNSRV result, 10 digits each.
TEST_F(Execute, SerializationEventsCarryDepthAndResult) {
  trace::reset_for_tests();
  // The property is in place before the next line runs a request, because that request does the
  // trace set-up.
  fake().properties = {{"ENQ", 1}};
  RequestBuilder(arena, 1).end_with_terminator().build().run();  // the trace set-up

  // The four texts belong to the points before and after serialize, then before and after release.
  // In the second row the failure takes the depth to 2, and its 7 is no longer shown when the
  // release starts. In the third row -1 is printed unsigned and the depth still returns to 0.
  struct Case {
    int32_t serialize, release;
    std::vector<std::string> texts;
  } cases[] = {
      {0,
       0,
       {"CT0000000000 RC0000000000", "CT0000000001 RC0000000000", "CT0000000001 RC0000000000",
        "CT0000000000 RC0000000000"}},
      {7,
       0,
       {"CT0000000000 RC0000000000", "CT0000000002 RC0000000007", "CT0000000002 RC0000000000",
        "CT0000000001 RC0000000000"}},
      {0,
       -1,
       {"CT0000000000 RC0000000000", "CT0000000001 RC0000000000", "CT0000000001 RC0000000000",
        "CT0000000000 RC4294967295"}},
  };
  for (const Case &c : cases) {
    Built b = RequestBuilder(arena, 2).build();
    // A new execution starts at depth 0. The second row ends at depth 1, which would otherwise
    // shift the third row's texts.
    DirectExecution x(b);
    records().jobstep->environment = 13;
    // Cleared after the set-up, so that exactly the four events of the pair below remain.
    fake().events.clear();
    fake().runsrv = [&](int32_t fn, void *) { return fn == SVC99_EM_SERIALIZE ? c.serialize : c.release; };
    execute::acquire();
    execute::release();
    std::vector<int32_t> ids;
    std::vector<std::string> texts;
    for (const TraceEvent &e : fake().events) {
      ids.push_back(e.event_id);
      ASSERT_EQ(e.items.size(), 1u);
      texts.emplace_back(e.items[0].begin(), e.items[0].end());
    }
    EXPECT_THAT(ids, ElementsAre(26, 27, 28, 29));
    EXPECT_EQ(texts, c.texts);
  }

  // Nested pairs: only the outer one calls RUNSRV; the inner texts show the depth.
  Built b = RequestBuilder(arena, 2).build();
  DirectExecution x(b);
  records().jobstep->environment = 13;
  // The last lambda refers to the loop's c, which no longer exists, so it is removed before
  // acquire can call it. Without it the fake reports success.
  fake().runsrv = nullptr;
  fake().run_calls.clear();
  execute::acquire();
  // Dropping the outer acquire's events makes entry 1 the inner acquire's second event, the one
  // written after the depth has become 2.
  fake().events.clear();
  execute::acquire();
  ASSERT_EQ(fake().events.size(), 2u);
  EXPECT_EQ(std::string(fake().events[1].items[0].begin(), fake().events[1].items[0].end()),
            "CT0000000002 RC0000000000");
  execute::release();
  execute::release();
  EXPECT_EQ(fake().run_calls.size(), 2u);
  // Trace state outlives a test, so it is reset here to keep tracing from carrying over into the
  // tests that follow.
  trace::reset_for_tests();
}

}  // namespace
}  // namespace svc99::test

// ---- Whole requests through VRNS099 --------------------------------------------------------

namespace svc99::test {
namespace {

// Both character sets are combined with the three address modes, six runs in all. The record for
// the resource manager must come out the same each time; only the returned text depends on the
// caller's character set.
TEST_F(Execute, AllocationFromTextUnitsToReturnedName) {
  for (bool ebcdic : {false, true}) {
    for (uint16_t mode : {SVC99_MODE_TRANSLATED, SVC99_MODE_BIG_ENDIAN_NATIVE, SVC99_MODE_NATIVE}) {
      SetUp();
      RequestBuilder rb(arena, 1);
      rb.ebcdic(ebcdic).mode(mode);
      rb.text_unit(0x0001, {"INPUT1"}).text_unit(0x0002, {"'PROD.DATA'"}).unit(0x0004, {byte(0x08)});
      // These become units 4 and 5. The numbers are the room offered, 44 and 8 characters, and are
      // replaced by the real lengths on return.
      rb.return_unit(0x0056, 44).return_unit(0x0055, 8);
      Built b = rb.build();
      Outcome o = b.run();
      SCOPED_TRACE(testing::Message() << ebcdic << " " << mode);
      EXPECT_EQ(o.r15, 0u);
      EXPECT_EQ(o.s99error, 0);
      EXPECT_TRUE(fake().messages.empty());
      EXPECT_THAT(fake().rm_functions(), ElementsAreArray(alloc_sequence));
      const ResourceRequest rq = prepared();
      EXPECT_EQ(str(rq.ddname, 8), "INPUT1  ");
      EXPECT_EQ(rq.status, 0x08);
      EXPECT_STREQ(reinterpret_cast<const char *>(from32(rq.dsname_ptr)), "PROD.DATA");
      // The name goes back in the caller's own character set and without the quotes it was given
      // with.
      const Bytes name = ebcdic ? to_ebcdic("PROD.DATA") : Bytes{'P', 'R', 'O', 'D', '.', 'D', 'A', 'T', 'A'};
      // The length halfword drops from 44 to 9, the characters in PROD.DATA.
      EXPECT_EQ(load_be16(b.unit(4) + 4), 9);
      EXPECT_EQ(Bytes(b.unit(4) + 6, b.unit(4) + 15), name);
      // INPUT1 is returned with length 6: the blanks that pad it to 8 in the record are not
      // counted.
      EXPECT_EQ(load_be16(b.unit(5) + 4), 6);
    }
  }
}

// These requests pass the walk of the text units but fail before ALLOC_PREPARE, so 36 is in none
// of the call lists, and no message is issued. Two values are refused with register 15 at 12; the
// two failed lookups give 4.
TEST_F(Execute, WholeRequestOutcomes) {
  struct Case {
    const char *what;
    std::function<void(RequestBuilder &)> units;
    uint16_t error;
    uint32_t r15;
    std::vector<int32_t> calls;
  } cases[] = {
      {"generation +256",
       [](RequestBuilder &rb) { rb.text_unit(0x0002, {"GDG.BASE"}).text_unit(0x0003, {"+256"}); },
       0x035C,
       12,
       {1, 13}},
      {"model not cataloged", [](RequestBuilder &rb) { rb.text_unit(0x800F, {"NO.SUCH.MODEL"}); }, 0x0458, 4, {1, 13}},
      {"referenced DD missing", [](RequestBuilder &rb) { rb.text_unit(0x800D, {"NODD"}); }, 0x0454, 4, {1, 5, 13}},
      {"expiration 1998001", [](RequestBuilder &rb) { rb.text_unit(0x006D, {"1998001"}); }, 0x035C, 12, {1, 13}},
  };
  for (const Case &c : cases) {
    SetUp();
    // Set for every row, but it matters to the one that names a DD: its call list is the one with
    // a 5 between 1 and 13.
    results = {{SVC99_RM_FIND_DD, 8}};
    RequestBuilder rb(arena, 1);
    c.units(rb);
    Outcome o = rb.build().run();
    EXPECT_EQ(o.s99error, c.error) << c.what;
    EXPECT_EQ(o.r15, c.r15) << c.what;
    EXPECT_EQ(fake().rm_functions(), c.calls) << c.what;
    EXPECT_TRUE(fake().messages.empty()) << c.what;
  }
}

TEST_F(Execute, WholeRequestRecordFields) {
  for (bool ebcdic : {false, true}) {
    SetUp();
    RequestBuilder rb(arena, 1);
    rb.ebcdic(ebcdic);
    // A record length of 84 with format V includes the 4-byte record descriptor word, so the
    // record below must carry 80 as the longest data.
    rb.unit(0x0018, {rb.text("A")}).unit(0x0024).unit(0x0049, {byte(0x40)}).unit(0x0042, {be16(84)});
    // Year 12, day 60: January has 31 days and 2012 is a leap year, so day 60 is February 29,
    // given as 20120229.
    rb.text_unit(0x0022, {"12060"});
    Outcome o = rb.build().run();
    // A request that was refused does not reach ALLOC_PREPARE, so there would be no record to look
    // at.
    ASSERT_EQ(o.s99error, 0) << ebcdic;
    const ResourceRequest rq = prepared();
    // No unit names a DD, so the name is generated.
    EXPECT_EQ(str(rq.ddname, 8), "SYS00000");
    EXPECT_EQ(rq.dsname_ptr, 0u);
    EXPECT_EQ(rq.sysout_class, 'A');
    EXPECT_EQ(rq.alloc_kind, 0x40);
    EXPECT_EQ(str(rq.recfm, 4), "V   ");
    EXPECT_EQ(rq.min_reclen, 1);
    EXPECT_EQ(rq.max_datalen, 80);
    EXPECT_EQ(str(rq.expiration_date, 8), "20120229");
  }
}

}  // namespace
}  // namespace svc99::test
