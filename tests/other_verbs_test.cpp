// Execution of verbs 02 to 07 through the recording fake host: unallocation by data set
// name and by DD name, its overrides and its wait, the refusal of verbs 03 to 05, DD-name
// allocation and the lookups of information retrieval.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <map>

#include "execute/records.h"
#include "host/bytes.h"
#include "host/lowmem.h"
#include "support/execution.h"
#include "support/fake_host.h"

namespace svc99::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The same functions show up by number in the traces of service_calls(): JOBSTEP is 1, FIND_DSN 4,
// FIND_DD 5, DD_OF_DSN 8, POLL 9, END 13, UNALLOC_COMPLETE 14 and UNALLOCATE 22.
constexpr int32_t JOBSTEP = SVC99_RM_JOBSTEP_INFO, FIND_DSN = SVC99_RM_FIND_DSN, FIND_DD = SVC99_RM_FIND_DD,
                  DD_OF_DSN = SVC99_RM_DD_OF_DSN, POLL = SVC99_RM_POLL, UPDATE_DD = SVC99_RM_UPDATE_DD,
                  END = SVC99_RM_END_REQUEST, UNALLOC_COMPLETE = SVC99_RM_UNALLOC_COMPLETE,
                  UNALLOCATE = SVC99_RM_UNALLOCATE;

// Copies the recorded bytes into a real object instead of casting, because a byte buffer promises
// neither the alignment nor the type of the record. The buffer must hold at least sizeof rq bytes.
ResourceRequest as_request(const Bytes &b) {
  ResourceRequest rq;
  std::memcpy(&rq, b.data(), sizeof rq);
  return rq;
}

// The extension is a separate record that the request reaches through ext_ptr, so a recorded call
// keeps its bytes apart, in ext.
ResourceRequestExt as_ext(const Bytes &b) {
  ResourceRequestExt ext;
  std::memcpy(&ext, b.data(), sizeof ext);
  return ext;
}

// Record fields have a fixed width and no terminator. Taking the length from the caller keeps the
// padding, so tests compare against "DD1" followed by five blanks.
std::string text(const char *p, std::size_t n) { return std::string(p, n); }

// Writes an ASCII text into a blank ValidatedRequest field from its start.
template <std::size_t N>
void put(uint8_t (&field)[N], std::string_view s) {
  // The text may be at most N bytes long. The bytes after it stay as they were, which is how the
  // field keeps its blank padding.
  std::memcpy(field, s.data(), s.size());
}

// A job step as the resource manager sees it. Each function's results are taken in order,
// the last one repeating; effect runs on the record before the result is returned.
class OtherVerbs : public ::testing::Test {
 protected:
  void SetUp() override { install_fake_host(); }

  // Records hold 32-bit addresses, as ext_ptr and dsname_ptr show, so requests are built in memory
  // that such an address can reach.
  LowArena arena{1 << 20};
  // Handed to the code through the job step information. With 13 the lookups by data set name and
  // the unallocation are bracketed by RUNSRV 60 and 61; with 0 no RUNSRV call is made.
  uint8_t environment = 0;
  // Keyed by function number. A function without an entry gets the default at the end of the
  // handler.
  std::map<int32_t, std::deque<int32_t>> results;
  std::function<void(int32_t, ResourceRequest &)> effect;

  // The DD that FIND_DD and DD_OF_DSN describe.
  std::string host_ddname = "DD1";
  // Any open count above zero makes an unallocation end with 0x0420.
  uint16_t open_count = 0;
  // The defaults describe a DD that verb 06 accepts: permanent and not convertible.
  uint8_t permanent = 0x80, convertible = 0;

  // Executes a request of the verb whose ValidatedRequest the fill sets (in ASCII), as the
  // driver hands it over after a walk without faults.
  Outcome run(uint8_t verb, const std::function<void(ValidatedRequest &)> &fill = {}) {
    // Installing a fake host replaces the handlers, so the job step is served anew for each run.
    // Tests that need their own request, such as an EBCDIC one, skip run() and must call this
    // themselves.
    serve_job_step();
    Built b = RequestBuilder(arena, verb).build();
    DirectExecution x(b);
    // An empty fill leaves the request naming nothing. A null function pointer from a case table
    // also turns into an empty std::function and ends up here.
    if (fill) fill(x.validated());
    return x.run();
  }

  // The handler captures this and reads the fixture's fields when it is called, so a test may
  // still change them after this call.
  void serve_job_step() {
    fake().allocsrv = [this](int32_t fn, void *record) -> int32_t {
      // This function passes a JobStepInfo, not a ResourceRequest, so it has to be answered before
      // the cast below. It always succeeds and bypasses results and effect.
      if (fn == JOBSTEP) {
        static_cast<JobStepInfo *>(record)->environment = environment;
        return 0;
      }
      auto &rq = *static_cast<ResourceRequest *>(record);
      if (fn == FIND_DD || fn == DD_OF_DSN) {
        // Only the lookup by data set writes the DD name. FIND_DD keeps the name it was asked for,
        // so a different host_ddname shows up solely as the holder of the data set.
        if (fn == DD_OF_DSN) copy_text(rq.ddname, 8, host_ddname.c_str());
        rq.open_count = open_count;
        rq.permanent = permanent;
        rq.convertible = convertible;
      }
      // Runs after the defaults are stored, so a test can overwrite them, and before the result is
      // chosen.
      if (effect) effect(fn, rq);
      auto it = results.find(fn);
      if (it != results.end() && !it->second.empty()) {
        const int32_t v = it->second.front();
        // The last entry is kept: {0, 9} answers 0 once and then 9 for good, while {0} answers 0
        // every time.
        if (it->second.size() > 1) it->second.pop_front();
        return v;
      }
      // DD_OF_DSN reports the other way round: nonzero means a DD holds the data set and 0 means
      // none does. For the lookups FIND_DSN and FIND_DD, 0 is success.
      return fn == DD_OF_DSN ? 1 : 0;
    };
  }

  // The resource manager, execution manager, catalog and message calls, in order (trace
  // and conversion calls left out).
  static std::vector<std::string> service_calls() {
    std::vector<std::string> out;
    for (const std::string &c : fake().calls)
      if (c.rfind("HXT_", 0) != 0 && c != "CHARMAP") out.push_back(c);
    return out;
  }

  // Finds the earliest call only. A test that wants a later call of the same function, such as the
  // second FIND_DD of a wait, has to index rm_calls itself. A missing call fails the test without
  // ending it.
  const RmCall &first_call(int32_t fn) const {
    for (const RmCall &c : fake().rm_calls)
      if (c.function == fn) return c;
    ADD_FAILURE() << "no call of function " << fn;
    return fake().rm_calls.front();
  }
};

void by_ddname(ValidatedRequest &v) { put(v.ddname, "DD1"); }
void by_dsname(ValidatedRequest &v) { put(v.dsname, "'PROD.DATA'"); }

// ---- Verb 02 -----------------------------------------------------------------------------

TEST_F(OtherVerbs, UnallocationByDdNameLocatesTheDdAndUnallocatesIt) {
  Outcome o = run(SVC99_VERB_UNALLOCATE, by_ddname);
  EXPECT_EQ(o.r15, 0u);
  EXPECT_EQ(o.s99error, 0);
  EXPECT_THAT(fake().rm_functions(), ElementsAre(JOBSTEP, FIND_DD, UNALLOCATE, UNALLOC_COMPLETE, END));
  EXPECT_EQ(text(as_request(first_call(FIND_DD).record).ddname, 8), "DD1     ");
  // The environment is 0 here, so the unallocation runs without serialization.
  EXPECT_TRUE(fake().run_calls.empty());
  EXPECT_TRUE(fake().messages.empty());
}

TEST_F(OtherVerbs, UnallocationByDataSetNamePassesTheNameAndMember) {
  Outcome o = run(SVC99_VERB_UNALLOCATE, [](ValidatedRequest &v) {
    by_dsname(v);
    put(v.member, "MEM1");
  });
  EXPECT_EQ(o.s99error, 0);
  EXPECT_THAT(fake().rm_functions(), ElementsAre(JOBSTEP, FIND_DSN, DD_OF_DSN, UNALLOCATE, UNALLOC_COMPLETE, END));
  const ResourceRequest rq = as_request(first_call(FIND_DSN).record);
  // Asserted rather than expected, because the next line follows the address.
  ASSERT_NE(rq.dsname_ptr, 0u);
  // Ten bytes are the nine characters of the name and its terminating null. The comparison
  // therefore proves that the quotes are gone and that no blanks trail the name.
  EXPECT_EQ(std::memcmp(lowmem::from32(rq.dsname_ptr), "PROD.DATA\0", 10), 0);
  EXPECT_EQ(text(rq.member, 8), "MEM1    ");
  // The DD that holds the data set is the one unallocated.
  EXPECT_EQ(text(as_request(first_call(UNALLOCATE).record).ddname, 8), "DD1     ");
}

TEST_F(OtherVerbs, UnallocationByNameAndMatchingDdNameLooksUpBoth) {
  // The data set is looked up first and its holder is compared with the DD name given. FIND_DD
  // follows only when the two agree; verb 07 does these lookups in the opposite order.
  Outcome o = run(SVC99_VERB_UNALLOCATE, [](ValidatedRequest &v) {
    by_dsname(v);
    by_ddname(v);
  });
  EXPECT_EQ(o.s99error, 0);
  EXPECT_THAT(fake().rm_functions(),
              ElementsAre(JOBSTEP, FIND_DSN, DD_OF_DSN, FIND_DD, UNALLOCATE, UNALLOC_COMPLETE, END));
}

// An EBCDIC caller's names reach the host in ASCII, and its blank fields are no overrides.
TEST_F(OtherVerbs, EbcdicUnallocationComparesInAscii) {
  // Built by hand because run() makes an ASCII request. If the holder from the host were compared
  // with the caller's EBCDIC name, the two would differ and the request would end with 0x0440.
  serve_job_step();
  Built b = RequestBuilder(arena, SVC99_VERB_UNALLOCATE).ebcdic().build();
  DirectExecution x(b);
  x.text(x.validated().dsname, "'PROD.DATA'");
  x.text(x.validated().ddname, "DD1");
  Outcome o = x.run();
  EXPECT_EQ(o.s99error, 0);
  EXPECT_THAT(fake().rm_functions(),
              ElementsAre(JOBSTEP, FIND_DSN, DD_OF_DSN, FIND_DD, UNALLOCATE, UNALLOC_COMPLETE, END));
  EXPECT_EQ(text(as_request(first_call(FIND_DD).record).ddname, 8), "DD1     ");
}

// Every failure of the lookups and of the unallocation call, with the services it leaves out.
TEST_F(OtherVerbs, UnallocationFailures) {
  struct Case {
    const char *what;
    void (*fill)(ValidatedRequest &);
    std::map<int32_t, std::deque<int32_t>> results;
    std::string host_ddname;
    uint16_t open_count;
    uint16_t s99error, s99info;
    std::vector<int32_t> calls;
  };
  // The lambdas capture nothing, so they convert to the plain function pointer that Case stores.
  auto dsn_and_dd = [](ValidatedRequest &v) {
    by_dsname(v);
    by_ddname(v);
  };
  // The hold override would cause an UPDATE_DD call. Its absence from the calls of the open DD
  // shows that the open count is checked first.
  auto with_override = [](ValidatedRequest &v) {
    by_ddname(v);
    v.hold = 0x80;
  };
  // END closes the request on each failure, while UNALLOC_COMPLETE appears on none. Results 10044
  // and 10025 have their own error codes with no info. Other results give 0x0101 with their low 16
  // bits as info: 10041 is 0x2739, 70000 is 0x11170 and leaves 0x1170, and -2 leaves 0xFFFE.
  const Case cases[] = {
      {"data set not found", by_dsname, {{FIND_DSN, {4}}}, "DD1", 0, 0x0440, 0, {JOBSTEP, FIND_DSN, END}},
      {"no DD holds it", by_dsname, {{DD_OF_DSN, {0}}}, "DD1", 0, 0x0440, 0, {JOBSTEP, FIND_DSN, DD_OF_DSN, END}},
      {"held by a blank DD", by_dsname, {}, "", 0, 0x0440, 0, {JOBSTEP, FIND_DSN, DD_OF_DSN, END}},
      {"held by another DD", dsn_and_dd, {}, "DD2", 0, 0x0440, 0, {JOBSTEP, FIND_DSN, DD_OF_DSN, END}},
      {"DD not found", by_ddname, {{FIND_DD, {10}}}, "DD1", 0, 0x0438, 0, {JOBSTEP, FIND_DD, END}},
      {"DD open, before overrides", with_override, {}, "DD1", 1, 0x0420, 0, {JOBSTEP, FIND_DD, END}},
      {"update fails", with_override, {{UPDATE_DD, {7}}}, "DD1", 0, 0x0101, 7, {JOBSTEP, FIND_DD, UPDATE_DD, END}},
      {"unusable name", by_ddname, {{UNALLOCATE, {10044}}}, "DD1", 0, 0x0368, 0, {JOBSTEP, FIND_DD, UNALLOCATE, END}},
      {"in use", by_ddname, {{UNALLOCATE, {10025}}}, "DD1", 0, 0x0420, 0, {JOBSTEP, FIND_DD, UNALLOCATE, END}},
      {"10041 is no unusable name here",
       by_ddname,
       {{UNALLOCATE, {10041}}},
       "DD1",
       0,
       0x0101,
       0x2739,
       {JOBSTEP, FIND_DD, UNALLOCATE, END}},
      {"low-order 16 bits",
       by_ddname,
       {{UNALLOCATE, {70000}}},
       "DD1",
       0,
       0x0101,
       0x1170,
       {JOBSTEP, FIND_DD, UNALLOCATE, END}},
      {"negative result",
       by_ddname,
       {{UNALLOCATE, {-2}}},
       "DD1",
       0,
       0x0101,
       0xFFFE,
       {JOBSTEP, FIND_DD, UNALLOCATE, END}},
  };
  for (const Case &c : cases) {
    // Without a fresh fake, the calls of the previous case would still be in the list compared
    // below.
    install_fake_host();
    results = c.results;
    host_ddname = c.host_ddname;
    open_count = c.open_count;
    Outcome o = run(SVC99_VERB_UNALLOCATE, c.fill);
    EXPECT_EQ(o.s99error, c.s99error) << c.what;
    EXPECT_EQ(o.s99info, c.s99info) << c.what;
    EXPECT_EQ(o.r15, 4u) << c.what;
    EXPECT_THAT(fake().rm_functions(), ElementsAreArray(c.calls)) << c.what;
    EXPECT_TRUE(fake().messages.empty()) << c.what;
  }
}

// Each override is copied into the located DD's record and passed with RM_UPDATE_DD.
TEST_F(OtherVerbs, OverridesReachTheHostThroughUpdate) {
  // Gives the located DD values of its own, so that each expectation below can tell a replaced
  // field from one that was left alone.
  effect = [](int32_t fn, ResourceRequest &rq) {
    if (fn != FIND_DD) return;
    rq.normal_disp = 0x08;
    rq.sysout_class = 'A';
    copy_text(rq.sysout_dest_user, 8, "OLDUSER");
    copy_text(rq.sysout_writer, 8, "OLDWTR");
    auto *ext = reinterpret_cast<ResourceRequestExt *>(lowmem::from32(rq.ext_ptr));
    ext->spin = 0x40;
  };
  // The user ID has no field of its own in the host record: it lands in sysout_writer, while the
  // destination goes to sysout_dest_user.
  Outcome o = run(SVC99_VERB_UNALLOCATE, [](ValidatedRequest &v) {
    by_ddname(v);
    v.normal_disp = 0x04;
    v.sysout_class[0] = 'X';
    put(v.sysout_dest_user, "NODE1");
    put(v.sysout_user_id, "USER1");
    v.spin = 0x80;
  });
  EXPECT_EQ(o.s99error, 0);
  EXPECT_THAT(fake().rm_functions(), ElementsAre(JOBSTEP, FIND_DD, UPDATE_DD, UNALLOCATE, UNALLOC_COMPLETE, END));
  const RmCall &update = first_call(UPDATE_DD);
  const ResourceRequest rq = as_request(update.record);
  EXPECT_EQ(rq.normal_disp, 0x04);
  EXPECT_EQ(rq.sysout_class, 'X');
  // All eight bytes are compared to show that the old text is blanked out. Copying just the five
  // characters of NODE1 over OLDUSER would leave NODE1ER.
  EXPECT_EQ(text(rq.sysout_dest_user, 8), "NODE1   ");
  EXPECT_EQ(text(rq.sysout_writer, 8), "USER1   ");
  EXPECT_EQ(as_ext(update.ext).spin, 0x80);
}

TEST_F(OtherVerbs, EachOverrideAloneCallsUpdate) {
  // Each entry sets a single field, so an override missing from the test for changes shows up as a
  // missing UPDATE_DD. nohold counts as well, although it clears a flag instead of setting one.
  void (*const fills[])(ValidatedRequest &) = {
      [](ValidatedRequest &v) { v.normal_disp = 0x02; },
      [](ValidatedRequest &v) { v.nohold = 0x80; },
      [](ValidatedRequest &v) { v.hold = 0x80; },
      [](ValidatedRequest &v) { v.sysout_class[0] = 'B'; },
      [](ValidatedRequest &v) { put(v.sysout_dest_user, "U"); },
      [](ValidatedRequest &v) { put(v.sysout_user_id, "W"); },
      [](ValidatedRequest &v) { v.spin = 0x80; },
  };
  int i = 0;
  for (auto fill : fills) {
    install_fake_host();
    run(SVC99_VERB_UNALLOCATE, [fill](ValidatedRequest &v) {
      by_ddname(v);
      fill(v);
    });
    EXPECT_THAT(fake().rm_functions(), ElementsAre(JOBSTEP, FIND_DD, UPDATE_DD, UNALLOCATE, UNALLOC_COMPLETE, END))
        << "override " << i;
    ++i;
  }
}

// Spin X'40' is what an unallocated DD does anyway: no override, no update, spin untouched.
TEST_F(OtherVerbs, SpinX40IsNoOverride) {
  // 0x11 is neither of the spin values used in requests, so a write of the override or a reset to
  // zero would be noticed.
  effect = [](int32_t fn, ResourceRequest &rq) {
    if (fn == FIND_DD) reinterpret_cast<ResourceRequestExt *>(lowmem::from32(rq.ext_ptr))->spin = 0x11;
  };
  Outcome o = run(SVC99_VERB_UNALLOCATE, [](ValidatedRequest &v) {
    by_ddname(v);
    v.spin = 0x40;
  });
  EXPECT_EQ(o.s99error, 0);
  EXPECT_THAT(fake().rm_functions(), ElementsAre(JOBSTEP, FIND_DD, UNALLOCATE, UNALLOC_COMPLETE, END));
  // With no UPDATE_DD call to inspect, the extension passed to UNALLOCATE shows what became of the
  // spin byte.
  EXPECT_EQ(as_ext(first_call(UNALLOCATE).ext).spin, 0x11);
}

TEST_F(OtherVerbs, HoldWinsOverNoHold) {
  struct Case {
    uint8_t hold, nohold, host_hold, expected;
  };
  // With both set, hold gives 0x80. With nohold alone, the 0x80 that the host reported is cleared
  // to 0. With hold alone, the host's 0 becomes 0x80.
  const Case cases[] = {{0x80, 0x80, 0, 0x80}, {0, 0x80, 0x80, 0}, {0x80, 0, 0, 0x80}};
  for (const Case &c : cases) {
    install_fake_host();
    // The case is captured by reference, which holds because the run finishes within the same pass
    // of the loop.
    effect = [&c](int32_t fn, ResourceRequest &rq) {
      if (fn == FIND_DD) reinterpret_cast<ResourceRequestExt *>(lowmem::from32(rq.ext_ptr))->hold = c.host_hold;
    };
    run(SVC99_VERB_UNALLOCATE, [&c](ValidatedRequest &v) {
      by_ddname(v);
      v.hold = c.hold;
      v.nohold = c.nohold;
    });
    EXPECT_EQ(as_ext(first_call(UPDATE_DD).ext).hold, c.expected) << int(c.hold) << "/" << int(c.nohold);
  }
}

// ---- The wait ----------------------------------------------------------------------------

TEST_F(OtherVerbs, WaitEndsWithTheHostsOutcome) {
  struct Case {
    const char *what;
    std::deque<int32_t> polls;  // RM_POLL results in order
    int polls_before_cell;      // result_cell is set on this poll (0: never)
    int32_t cell;
    uint16_t s99error, s99info;
    std::size_t poll_calls;
  };
  // Polling goes on while RM_POLL returns 0 and result_cell is 0. In the first case the third poll
  // stores 10025, giving three polls and 0x0420. A failing poll ends the wait with 0x0101, and its
  // own result 3 is not reported: the info comes from the cell, still 0. 10044 maps to 0x0368 only
  // when UNALLOCATE returns it directly.
  const Case cases[] = {
      {"in use after three polls", {0}, 3, 10025, 0x0420, 0, 3},
      {"another outcome", {0}, 2, 5, 0x0101, 5, 2},
      {"poll fails first", {3}, 0, 0, 0x0101, 0, 1},
      {"10044 after the wait is a service error", {0}, 1, 10044, 0x0101, 10044, 1},
  };
  for (const Case &c : cases) {
    install_fake_host();
    results = {{UNALLOCATE, {SVC99_RM_WAIT}}, {POLL, c.polls}};
    int polls = 0;
    effect = [&](int32_t fn, ResourceRequest &rq) {
      // Overwrites the name in the shared record, so that the second lookup finds the right DD
      // only if the name was saved beforehand.
      if (fn == UNALLOCATE) copy_text(rq.ddname, 8, "CHANGED");
      // The counter advances on POLL alone because of the short-circuit. It is at least 1 when
      // compared, so a polls_before_cell of 0 never matches.
      if (fn == POLL && ++polls == c.polls_before_cell) rq.result_cell = c.cell;
    };
    Outcome o = run(SVC99_VERB_UNALLOCATE, by_ddname);
    EXPECT_EQ(o.s99error, c.s99error) << c.what;
    EXPECT_EQ(o.s99info, c.s99info) << c.what;
    EXPECT_EQ(o.r15, 4u) << c.what;
    // The second FIND_DD, at index 3 of rm_calls, belongs to the wait. UNALLOC_COMPLETE is absent
    // since each of these waits ends in an error.
    std::vector<int32_t> expected = {JOBSTEP, FIND_DD, UNALLOCATE, FIND_DD};
    expected.insert(expected.end(), c.poll_calls, POLL);
    expected.push_back(END);
    EXPECT_THAT(fake().rm_functions(), ElementsAreArray(expected)) << c.what;
    // The wait looks up the DD by the name it had before the unallocation.
    EXPECT_EQ(text(as_request(fake().rm_calls[3].record).ddname, 8), "DD1     ") << c.what;
  }
}

TEST_F(OtherVerbs, WaitStopsWithoutPollingWhenTheLookupAnswers) {
  struct Case {
    int32_t find_result, cell;
    uint16_t s99error, s99info;
  };
  // A cell already set by a successful lookup ends the wait at once. When the lookup fails, its
  // result 9 is not reported: the info is whatever the cell holds, 0 in the second case and 6 in
  // the third.
  const Case cases[] = {{0, 10025, 0x0420, 0}, {9, 0, 0x0101, 0}, {9, 6, 0x0101, 6}};
  for (const Case &c : cases) {
    install_fake_host();
    int finds = 0;
    // Replaces the whole map, so the FIND_DD entry has to be added after it.
    results = {{UNALLOCATE, {SVC99_RM_WAIT}}};
    effect = [&](int32_t fn, ResourceRequest &rq) {
      // Only the wait's lookup stores the cell. The first FIND_DD, which locates the DD, passes
      // untouched.
      if (fn == FIND_DD && ++finds == 2) rq.result_cell = c.cell;
    };
    // The first lookup must succeed or the unallocation would never be reached; the second one
    // gets the result of the case.
    results[FIND_DD] = {0, c.find_result};
    Outcome o = run(SVC99_VERB_UNALLOCATE, by_ddname);
    EXPECT_EQ(o.s99error, c.s99error);
    EXPECT_EQ(o.s99info, c.s99info);
    EXPECT_THAT(fake().rm_functions(), ElementsAre(JOBSTEP, FIND_DD, UNALLOCATE, FIND_DD, END));
  }
}

// ---- Serialization -----------------------------------------------------------------------

TEST_F(OtherVerbs, UnallocationSerializesTheLookupAndTheUnallocationUnderEnvironment13) {
  environment = 13;
  run(SVC99_VERB_UNALLOCATE, [](ValidatedRequest &v) {
    by_dsname(v);
    by_ddname(v);
  });
  // There are two separate brackets of 60 and 61. The first covers FIND_DSN and DD_OF_DSN and is
  // released before FIND_DD (5) runs; the second covers UNALLOCATE and UNALLOC_COMPLETE. END comes
  // after the last release.
  EXPECT_THAT(service_calls(),
              ElementsAre("ALLOCSRV:1", "RUNSRV:60", "ALLOCSRV:4", "ALLOCSRV:8", "RUNSRV:61", "ALLOCSRV:5", "RUNSRV:60",
                          "ALLOCSRV:22", "ALLOCSRV:14", "RUNSRV:61", "ALLOCSRV:13"));
}

TEST_F(OtherVerbs, UnallocationReleasesOnEveryPath) {
  struct Case {
    const char *what;
    std::map<int32_t, std::deque<int32_t>> results;
    std::vector<std::string> calls;
  };
  // Each 60 is paired with a 61 wherever the request stops. During a wait the second bracket stays
  // held through the lookup and the poll, and is released only once the outcome is known.
  const Case cases[] = {
      {"data set not found", {{FIND_DSN, {4}}}, {"ALLOCSRV:1", "RUNSRV:60", "ALLOCSRV:4", "RUNSRV:61", "ALLOCSRV:13"}},
      {"unusable name",
       {{UNALLOCATE, {10044}}},
       {"ALLOCSRV:1", "RUNSRV:60", "ALLOCSRV:4", "ALLOCSRV:8", "RUNSRV:61", "RUNSRV:60", "ALLOCSRV:22", "RUNSRV:61",
        "ALLOCSRV:13"}},
      {"wait",
       {{UNALLOCATE, {SVC99_RM_WAIT}}, {POLL, {2}}},
       {"ALLOCSRV:1", "RUNSRV:60", "ALLOCSRV:4", "ALLOCSRV:8", "RUNSRV:61", "RUNSRV:60", "ALLOCSRV:22", "ALLOCSRV:5",
        "ALLOCSRV:9", "RUNSRV:61", "ALLOCSRV:13"}},
  };
  for (const Case &c : cases) {
    install_fake_host();
    environment = 13;
    results = c.results;
    run(SVC99_VERB_UNALLOCATE, by_dsname);
    EXPECT_THAT(service_calls(), ElementsAreArray(c.calls)) << c.what;
  }
}

TEST_F(OtherVerbs, FailedSerializeIsNeverReleasedNorRetried) {
  environment = 13;
  // The first 60 fails. No 61 follows because nothing was obtained, and no second 60 is tried
  // before UNALLOCATE. The request still goes through without an error, merely unserialized.
  fake().runsrv = [](int32_t, void *) { return 5; };
  Outcome o = run(SVC99_VERB_UNALLOCATE, by_dsname);
  EXPECT_EQ(o.s99error, 0);
  EXPECT_THAT(service_calls(), ElementsAre("ALLOCSRV:1", "RUNSRV:60", "ALLOCSRV:4", "ALLOCSRV:8", "ALLOCSRV:22",
                                           "ALLOCSRV:14", "ALLOCSRV:13"));
}

// ---- Verbs 03, 04, 05 --------------------------------------------------------------------

TEST_F(OtherVerbs, ConcatenationDeconcatenationAndRemoveInUseAreRefused) {
  struct Case {
    uint8_t verb;
    const char *description;
  };
  // Each description is padded with blanks to 31 characters, the length the message insert
  // carries.
  const Case cases[] = {
      {SVC99_VERB_CONCATENATE, "Concatenate Data Sets          "},
      {SVC99_VERB_DECONCATENATE, "Deconcatenate Data Sets        "},
      {SVC99_VERB_REMOVE_INUSE, "Remove \"in-use\" attribute      "},
  };
  for (const Case &c : cases) {
    install_fake_host();
    // Under this environment any serialization would appear in the trace, so the list below shows
    // that a refused verb does none. It still asks for the job step and ends the request.
    environment = 13;
    Outcome o = run(c.verb, by_ddname);
    EXPECT_EQ(o.s99error, 0x0101) << int(c.verb);
    EXPECT_EQ(o.s99info, 0) << int(c.verb);
    EXPECT_EQ(o.r15, 4u) << int(c.verb);
    EXPECT_THAT(service_calls(), ElementsAre("ALLOCSRV:1", "VRNMSG", "ALLOCSRV:13")) << int(c.verb);
    ASSERT_EQ(fake().messages.size(), 1u);
    EXPECT_EQ(fake().messages[0].id, "VRN0132");
    // The raw insert starts with a two-byte length, 0 and 31, followed by the text with its
    // padding.
    Bytes insert = {0, 31};
    insert.insert(insert.end(), c.description, c.description + 31);
    EXPECT_EQ(fake().messages[0].raw, std::vector<Bytes>{insert}) << int(c.verb);
  }
}

// ---- Verb 06 -----------------------------------------------------------------------------

TEST_F(OtherVerbs, DdNameAllocation) {
  struct Case {
    const char *what;
    int32_t find_result;
    uint8_t permanent, convertible;
    uint16_t s99error;
    uint32_t r15;
  };
  // The two flags are tested differently. Any nonzero permanent byte counts, as 0x01 shows, but
  // convertible counts only through its 0x80 bit, so 0x40 is still accepted. A missing DD gives
  // 0x0438 and an unsuitable one 0x0434.
  const Case cases[] = {
      {"permanent, not convertible", 0, 0x80, 0, 0, 0},
      {"permanent as any nonzero flag", 0, 0x01, 0x40, 0, 0},
      {"not found", 8, 0x80, 0, 0x0438, 4},
      {"not permanent", 0, 0, 0, 0x0434, 4},
      {"convertible", 0, 0x80, 0x80, 0x0434, 4},
  };
  for (const Case &c : cases) {
    install_fake_host();
    results = {{FIND_DD, {c.find_result}}};
    permanent = c.permanent;
    convertible = c.convertible;
    Outcome o = run(SVC99_VERB_DDNAME_ALLOCATE, by_ddname);
    EXPECT_EQ(o.s99error, c.s99error) << c.what;
    EXPECT_EQ(o.s99info, 0) << c.what;
    EXPECT_EQ(o.r15, c.r15) << c.what;
    // The single lookup delivers both flags, so success and refusal make the same calls.
    EXPECT_THAT(fake().rm_functions(), ElementsAre(JOBSTEP, FIND_DD, END)) << c.what;
    EXPECT_EQ(text(as_request(first_call(FIND_DD).record).ddname, 8), "DD1     ") << c.what;
  }
}

// The located DD's record is what the returned values are read from.
TEST_F(OtherVerbs, DdNameAllocationReturnsTheDummyIndication) {
  for (uint8_t kind : {0x40, 0x20}) {
    install_fake_host();
    serve_job_step();
    effect = [kind](int32_t fn, ResourceRequest &rq) {
      if (fn == FIND_DD) rq.alloc_kind = kind;
    };
    Built b = RequestBuilder(arena, SVC99_VERB_DDNAME_ALLOCATE).return_unit(0x0002, 3).build();
    // No walk over the text units takes place here, so the unit to be filled in is named by its
    // number, counted from 1.
    DirectExecution x(b, {1});
    x.text(x.validated().ddname, "DD1");
    Outcome o = x.run();
    EXPECT_EQ(o.r15, 0u);
    // Bytes 4 and 5 of a unit hold the length and byte 6 the value. An alloc_kind of 0x40 comes
    // back as 0x80, and 0x20 comes back as 0x00.
    EXPECT_EQ(Bytes(b.unit(1) + 4, b.unit(1) + 7), (Bytes{0, 1, uint8_t(kind == 0x40 ? 0x80 : 0x00)})) << int(kind);
  }
}

// ---- Verb 07 -----------------------------------------------------------------------------

TEST_F(OtherVerbs, InformationRetrievalLookups) {
  struct Case {
    const char *what;
    void (*fill)(ValidatedRequest &);
    std::map<int32_t, std::deque<int32_t>> results;
    std::string host_ddname;
    uint16_t s99error;
    std::vector<int32_t> calls;
  };
  auto both = [](ValidatedRequest &v) {
    by_ddname(v);
    by_dsname(v);
  };
  // The DD name is looked up first, and a failure there skips the data set. Holder DD9 against the
  // requested DD1 gives the same 0x0440 as a data set that is not found. A request naming nothing
  // succeeds without a lookup.
  const Case cases[] = {
      {"by DD name", by_ddname, {}, "DD1", 0, {JOBSTEP, FIND_DD, END}},
      {"by data set name", by_dsname, {}, "DD1", 0, {JOBSTEP, FIND_DSN, DD_OF_DSN, END}},
      {"by both", both, {}, "DD1", 0, {JOBSTEP, FIND_DD, FIND_DSN, DD_OF_DSN, END}},
      {"DD not found", both, {{FIND_DD, {1}}}, "DD1", 0x0438, {JOBSTEP, FIND_DD, END}},
      {"data set not found", both, {{FIND_DSN, {1}}}, "DD1", 0x0440, {JOBSTEP, FIND_DD, FIND_DSN, END}},
      {"no DD holds it", by_dsname, {{DD_OF_DSN, {0}}}, "DD1", 0x0440, {JOBSTEP, FIND_DSN, DD_OF_DSN, END}},
      {"held by another DD", both, {}, "DD9", 0x0440, {JOBSTEP, FIND_DD, FIND_DSN, DD_OF_DSN, END}},
      {"nothing named", nullptr, {}, "DD1", 0, {JOBSTEP, END}},
  };
  for (const Case &c : cases) {
    install_fake_host();
    results = c.results;
    host_ddname = c.host_ddname;
    Outcome o = run(SVC99_VERB_INFO_RETRIEVAL, c.fill);
    EXPECT_EQ(o.s99error, c.s99error) << c.what;
    EXPECT_EQ(o.s99info, 0) << c.what;
    EXPECT_EQ(o.r15, c.s99error ? 4u : 0u) << c.what;
    EXPECT_THAT(fake().rm_functions(), ElementsAreArray(c.calls)) << c.what;
  }
}

TEST_F(OtherVerbs, InformationRetrievalSerializesOnlyTheDataSetLookup) {
  environment = 13;
  run(SVC99_VERB_INFO_RETRIEVAL, [](ValidatedRequest &v) {
    by_ddname(v);
    by_dsname(v);
  });
  // FIND_DD (5) runs before the bracket opens; just FIND_DSN and DD_OF_DSN lie between 60 and 61.
  EXPECT_THAT(service_calls(), ElementsAre("ALLOCSRV:1", "ALLOCSRV:5", "RUNSRV:60", "ALLOCSRV:4", "ALLOCSRV:8",
                                           "RUNSRV:61", "ALLOCSRV:13"));
}

// Looked up by data set name, the DD that holds it and the name as passed are returned.
TEST_F(OtherVerbs, InformationRetrievalByDataSetNameReturnsItsDd) {
  serve_job_step();
  // Set after the handler is installed, which works because the handler reads the field at the
  // time of the call.
  host_ddname = "SYSUT1";
  Built b = RequestBuilder(arena, SVC99_VERB_INFO_RETRIEVAL).return_unit(0x0004, 8).return_unit(0x0005, 44).build();
  DirectExecution x(b, {1, 2});
  x.text(x.validated().dsname, "'PROD.DATA'");
  Outcome o = x.run();
  EXPECT_EQ(o.s99error, 0);
  // The length is that of the name without padding: SYSUT1 gives 6 although the host field has 8
  // bytes.
  EXPECT_EQ(load_be16(b.unit(1) + 4), 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.unit(1) + 6), 6), "SYSUT1");
  // The 11 characters passed come back as 9, without the quotes.
  EXPECT_EQ(load_be16(b.unit(2) + 4), 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b.unit(2) + 6), 9), "PROD.DATA");
}

// ---- Through VRNS099 ---------------------------------------------------------------------

// An EBCDIC unallocation with overrides, validated and performed from end to end.
TEST_F(OtherVerbs, UnallocationFromEntryToRegister15) {
  serve_job_step();
  RequestBuilder rb(arena, SVC99_VERB_UNALLOCATE);
  // The spin unit carries X'40', which on its own asks for no update. UPDATE_DD is called for the
  // class and the hold, and spin keeps the host's 0.
  rb.ebcdic().text_unit(0x0001, {"DD1"}).unit(0x0018, {byte(ebcdic_of('X'))}).unit(0x0059).unit(0x8013, {byte(0x40)});
  Outcome o = rb.build().run();
  EXPECT_EQ(o.r15, 0u);
  EXPECT_EQ(o.s99error, 0);
  EXPECT_TRUE(fake().messages.empty());
  EXPECT_THAT(fake().rm_functions(), ElementsAre(JOBSTEP, FIND_DD, UPDATE_DD, UNALLOCATE, UNALLOC_COMPLETE, END));
  const RmCall &update = first_call(UPDATE_DD);
  EXPECT_EQ(text(as_request(update.record).ddname, 8), "DD1     ");
  // The class was given in EBCDIC and must reach the host as an ASCII character.
  EXPECT_EQ(as_request(update.record).sysout_class, 'X');
  EXPECT_EQ(as_ext(update.ext).hold, 0x80);
  EXPECT_EQ(as_ext(update.ext).spin, 0);
}

TEST_F(OtherVerbs, RefusedVerbsFromEntryToRegister15) {
  struct Case {
    RequestBuilder builder;
    const char *description;
  };
  serve_job_step();
  // The chained calls return a reference to the temporary builder, so std::move is needed to move
  // it into the case before it is destroyed. The array is not const because build() is called on
  // its builders.
  Case cases[] = {
      {std::move(RequestBuilder(arena, SVC99_VERB_CONCATENATE).text_unit(0x0001, {"DD1", "DD2"}).unit(0x0004)),
       "Concatenate Data Sets          "},
      {std::move(RequestBuilder(arena, SVC99_VERB_REMOVE_INUSE).unit(0x0002)), "Remove \"in-use\" attribute      "},
  };
  for (Case &c : cases) {
    install_fake_host();
    // The new fake has lost the handler, and this test does not go through run(), so it has to be
    // served again.
    serve_job_step();
    Outcome o = c.builder.build().run();
    EXPECT_EQ(o.r15, 4u) << c.description;
    EXPECT_EQ(o.s99error, 0x0101) << c.description;
    EXPECT_EQ(o.s99info, 0) << c.description;
    ASSERT_EQ(fake().messages.size(), 1u) << c.description;
    EXPECT_EQ(fake().messages[0].id, "VRN0132");
    // This is the decoded form of the insert, without the two length bytes seen in raw.
    EXPECT_EQ(fake().messages[0].inserts[0], c.description);
    EXPECT_THAT(fake().rm_functions(), ElementsAre(JOBSTEP, END));
  }
}

TEST_F(OtherVerbs, InformationRetrievalAnswersFromTheLocatedDd) {
  serve_job_step();
  // Fills in the record during the lookup, so the values returned below can come only from the
  // located DD.
  effect = [](int32_t fn, ResourceRequest &rq) {
    if (fn != FIND_DD) return;
    std::memcpy(rq.dsorg, "PO  ", 4);
    rq.status = 0x08;
  };
  // Unit 1 is the DD name to look up; units 2 to 4 receive the answers.
  Built b = RequestBuilder(arena, SVC99_VERB_INFO_RETRIEVAL)
                .ebcdic()
                .text_unit(0x0001, {"DD1"})
                .return_unit(0x0004, 8)
                .return_unit(0x000A, 2)
                .return_unit(0x0007, 1)
                .build();
  Outcome o = b.run();
  EXPECT_EQ(o.r15, 0u);
  EXPECT_EQ(o.s99error, 0);
  EXPECT_THAT(fake().rm_functions(), ElementsAre(JOBSTEP, FIND_DD, END));
  EXPECT_EQ(load_be16(b.unit(2) + 4), 3);
  // The name is returned in the caller's own EBCDIC and is converted back here for the comparison.
  // Its length is 3, not the 8 bytes of room.
  EXPECT_EQ(to_ascii(b.unit(2) + 6, 3), "DD1");
  // The organization PO comes back as the two-byte value 0x0200, while the status byte 0x08 is
  // returned unchanged.
  EXPECT_EQ(Bytes(b.unit(3) + 4, b.unit(3) + 8), (Bytes{0, 2, 0x02, 0x00}));
  EXPECT_EQ(Bytes(b.unit(4) + 4, b.unit(4) + 7), (Bytes{0, 1, 0x08}));
}

// A failed lookup returns nothing: the caller's return units keep what it put there.
TEST_F(OtherVerbs, FailedInformationRetrievalReturnsNothing) {
  serve_job_step();
  results = {{FIND_DD, {1}}};
  Built b = RequestBuilder(arena, SVC99_VERB_INFO_RETRIEVAL).text_unit(0x0001, {"NODD"}).return_unit(0x0004, 8).build();
  // Fourteen bytes cover the whole unit: 4 before the length, 2 for the length and 8 of room for
  // the value. A change to the length alone would be caught too.
  const Bytes before(b.unit(2), b.unit(2) + 14);
  Outcome o = b.run();
  EXPECT_EQ(o.r15, 4u);
  EXPECT_EQ(o.s99error, 0x0438);
  EXPECT_EQ(Bytes(b.unit(2), b.unit(2) + 14), before);
}

TEST_F(OtherVerbs, RejectedUnallocationCallsNoService) {
  serve_job_step();
  Outcome o =
      RequestBuilder(arena, SVC99_VERB_UNALLOCATE).text_unit(0x0001, {"DD1"}).unit(0x0004, {byte(1)}).build().run();
  // A request rejected by validation ends with 12, unlike the 4 of a request that fails while it
  // is performed. It stops before the job step is queried, so there is not even an END call.
  EXPECT_EQ(o.r15, 12u);
  EXPECT_EQ(o.s99error, 0x036C);
  EXPECT_TRUE(fake().rm_calls.empty());
}

}  // namespace
}  // namespace svc99::test
