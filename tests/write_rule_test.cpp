// The module writes nothing in the caller's storage but S99ERROR, S99INFO, register 15
// and the first parameter of the return units it fills, within their rooms, and only for
// a request that ends with S99ERROR zero: crafted requests of every verb with return
// units, in every addressing mode and character set, against hosts that succeed, fill
// their records and fail.
#include "support/write_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "host/bytes.h"
#include "support/fake_host.h"

namespace svc99::test {
namespace {

// The arena holds the whole request, register array included, so comparing it before and after a
// call shows what the call changed in the caller's storage.
class WriteRule : public ::testing::Test {
 protected:
  void SetUp() override { install_fake_host(); }

  // Describes a built request in the terms reach() needs to walk it as the module would. Call form
  // 0 is the native call. The translation maps origin + 16 to base + 16 and keeps address zero as
  // null; it checks no upper bound, so the addresses have to come from this arena.
  EntryView view(const Built &b) {
    EntryView v;
    v.registers = b.registers;
    v.mode = load_be16(b.mode);
    v.native_call = b.call_form == 0;
    uint8_t *base = arena.base();
    v.translate = [base](uint32_t mf) { return mf ? base + (mf - mainframe_origin) : nullptr; };
    return v;
  }

  // Runs the request and checks every byte of the arena against the rule.
  Outcome run_checked(Built &b, const std::string &what) {
    // The reachable units and their rooms are worked out before the run, because a return unit's
    // length field holds its room on entry and may hold the returned length afterwards.
    const Reach r = reach(view(b));
    const Writable w = writable(r, b.registers);
    const Bytes before(arena.base(), arena.base() + arena.size());
    const Outcome o = b.run();
    // Whether values may be written depends on how the request ended, so S99ERROR is read after
    // the run. A request whose block cannot be reached counts as one that may return no values.
    const bool values = r.block && load_be16(r.block + SVC99_RB_S99ERROR) == 0;
    EXPECT_EQ(check_writes(arena.base(), before.data(), arena.size(), w, values), "") << what;
    EXPECT_EQ(check_outcome(r, o.r15), "") << what;
    return o;
  }

  LowArena arena{1 << 20};
};

// The resource manager fills its record with long names and every attribute, so that each
// returned value is as long as it can be.
int32_t filling_host(int32_t function, void *record) {
  // This function is answered before the cast, so its record is never treated as a
  // svc99_resource_request.
  if (function == SVC99_RM_JOBSTEP_INFO) return 0;
  auto &rr = *static_cast<svc99_resource_request *>(record);
  std::memcpy(rr.ddname, "LONGNAME", 8);
  std::memcpy(rr.member, "MEMBER01", 8);
  std::memcpy(rr.dsorg, "PO  ", 4);
  std::memcpy(rr.recfm, "KS  ", 4);
  std::memcpy(rr.dataclass, "DATACLS1", 8);
  rr.status = 0x08;
  rr.normal_disp = 0x02;
  rr.cond_disp = 0x04;
  rr.alloc_kind = 0x40;
  rr.permanent = 0x80;
  rr.open_count = 0;
  rr.keyoff = 12;
  return function == SVC99_RM_DD_OF_DSN ? 1 : 0;
}

// Job step information and the end of a request still succeed; every other function fails with -1.
int32_t failing_host(int32_t function, void *) {
  return function == SVC99_RM_JOBSTEP_INFO || function == SVC99_RM_END_REQUEST ? 0 : -1;
}

struct HostKind {
  const char *name;
  std::function<int32_t(int32_t, void *)> allocsrv;
  uint32_t catalog_status;
};

// Catalog status and resource manager vary together: only the filling host also finds the data set
// in the catalog.
const HostKind hosts[] = {
    {"ordinary", nullptr, SVC99_CATALOG_NOT_FOUND},
    {"filling", filling_host, SVC99_CATALOG_FOUND},
    {"failing", failing_host, SVC99_CATALOG_NOT_FOUND},
};

struct Envelope {
  uint16_t mode;
  int32_t call_form;
  bool ebcdic;
};

// Each of the three modes appears twice, once per character set. Call forms 1 and 2 are each
// paired with EBCDIC, and the other four rows use the native call.
const Envelope envelopes[] = {
    {SVC99_MODE_NATIVE, 0, false},           {SVC99_MODE_NATIVE, 0, true},     {SVC99_MODE_BIG_ENDIAN_NATIVE, 0, false},
    {SVC99_MODE_BIG_ENDIAN_NATIVE, 2, true}, {SVC99_MODE_TRANSLATED, 1, true}, {SVC99_MODE_TRANSLATED, 0, false},
};

// The units function is called again for every envelope and host, so it must add the same units
// each time and keep no state between calls.
struct Case {
  const char *name;
  uint8_t verb;
  std::function<void(RequestBuilder &)> units;
};

const Case cases[] = {
    {"allocation with every return key", 1,
     [](RequestBuilder &q) {
       q.text_unit(0x0001, {"INPUT1"})
           .text_unit(0x0002, {"'PROD.DATA'"})
           .unit(0x0004, {byte(0x08)})
           .return_unit(0x0055, 8)
           .return_unit(0x0056, 44)
           .return_unit(0x0057, 2)
           .return_unit(0x005D, 6);
     }},
    {"allocation with large rooms, each twice", 1,
     [](RequestBuilder &q) {
       // Keys 0x0055 and 0x0056 are asked for twice, first with room 255 and then with 8 and 44,
       // so a room remembered from the first unit would overrun the second.
       q.text_unit(0x0001, {"OUT1"})
           .text_unit(0x0002, {"NEW.DATA"})
           .unit(0x0004, {byte(0x04)})
           .unit(0x0007)
           .unit(0x000A, {be24(5)})
           .return_unit(0x0055, 255)
           .return_unit(0x0056, 255)
           .return_unit(0x0055, 8)
           .return_unit(0x0056, 44);
     }},
    {"information retrieval at the smallest rooms", 7,
     [](RequestBuilder &q) {
       q.text_unit(0x0001, {"INPUT1"});
       // A room of one byte leaves no slack: a second value byte would already fall outside it.
       for (uint16_t k : {0x0004, 0x0006, 0x0007, 0x0008, 0x0009, 0x000C, 0x000E, 0xC00B, 0xC010, 0xC012, 0xC013})
         q.return_unit(k, 1);
       q.return_unit(0x0005, 44).return_unit(0x000A, 2).return_unit(0x000B, 2).return_unit(0xC003, 26);
       q.return_unit(0xC004, 8).return_unit(0xC005, 8).return_unit(0xC006, 8).return_unit(0xC00C, 4);
       q.return_unit(0xC00D, 26).return_unit(0xC00E, 44).return_unit(0xC014, 4);
     }},
    {"information retrieval by data set name at large rooms", 7,
     [](RequestBuilder &q) {
       // The last unit is built by hand with a second parameter, 0x77, behind 44 blanks. Only the
       // first parameter of a return unit may change, so that byte has to survive.
       q.text_unit(0x0002, {"PROD.DATA"})
           .return_unit(0x0004, 255)
           .return_unit(0x0005, 255)
           .return_unit(0x0006, 200)
           .return_unit(0xC003, 40)
           .return_unit(0xC00D, 30)
           .unit(0xC00E, {Bytes(44, 0x20), byte(0x77)});
     }},
    {"allocation by DD name", 6,
     [](RequestBuilder &q) { q.text_unit(0x0001, {"SYSUT1"}).return_unit(0x0002, 1).return_unit(0x0002, 5); }},
    {"a rejected request with return units", 7,
     [](RequestBuilder &q) {
       // Return units stand on both sides of key 0x7777, so a value stored while the list was
       // still being read would show up even though the request fails.
       q.text_unit(0x0001, {"INPUT1"}).return_unit(0x0004, 8).unit(0x7777).return_unit(0x0005, 44);
     }},
    {"an unknown verb", 9, [](RequestBuilder &q) { q.return_unit(0x0056, 44).return_unit(0x0004, 8); }},
    {"unallocation and concatenation carry no return units", 2,
     [](RequestBuilder &q) { q.text_unit(0x0001, {"INPUT1"}).return_unit(0x0055, 8).return_unit(0x0004, 8); }},
};

// Runs the full product: 8 cases in 6 envelopes against 3 hosts, 144 requests, with the case, mode
// and host named in a failure.
TEST_F(WriteRule, CraftedRequestsInEveryModeCharacterSetAndHost) {
  for (const Case &c : cases) {
    for (const Envelope &e : envelopes) {
      for (const HostKind &h : hosts) {
        install_fake_host();
        fake().allocsrv = h.allocsrv;
        // The hook stays in the fake host after this iteration ends, so it captures a copy of the
        // status and not a reference to a loop variable.
        const uint32_t status = h.catalog_status;
        fake().dslocate = [status](uint8_t *) { return status; };
        arena.reset();
        RequestBuilder q(arena, c.verb);
        q.mode(e.mode).call_form(e.call_form).ebcdic(e.ebcdic);
        c.units(q);
        Built b = q.build();
        run_checked(b, std::string(c.name) + ", mode " + std::to_string(e.mode) + ", " + h.name);
      }
    }
  }
}

// Return units the walk never reaches stay as they are: after the flagged last entry, after
// the terminator of a 32-byte block, and those of the first request when a second one runs.
TEST_F(WriteRule, UnreachedReturnUnitsAreNotWritten) {
  // Only the two modes that store addresses high-order byte first are used, since the flag below
  // is set in the first byte of an entry.
  for (uint16_t mode : {SVC99_MODE_TRANSLATED, SVC99_MODE_BIG_ENDIAN_NATIVE}) {
    install_fake_host();
    fake().allocsrv = filling_host;
    Built b = RequestBuilder(arena, 7)
                  .mode(mode)
                  .text_unit(0x0001, {"INPUT1"})
                  .return_unit(0x0004, 8)
                  .return_unit(0x0005, 44)
                  .no_end()
                  .build();
    // Entries are 4 bytes, so byte 4 is the high-order byte of entry 2. The units of entries 1 and
    // 2 are reached; the one for key 0x0005 in entry 3 must stay untouched.
    b.list[4] |= 0x80;  // entry 2 is the last
    run_checked(b, "flagged last entry");
  }

  install_fake_host();
  fake().allocsrv = filling_host;
  // Entry 3 is the terminator X'FFFFFFFF', so the walk covers keys 0x0001 and 0x0004, and the unit
  // for 0x0006 behind it must not change.
  Built c = RequestBuilder(arena, 7)
                .rbln(32)
                .list_terminator(0xFFFFFFFF)
                .text_unit(0x0001, {"INPUT1"})
                .return_unit(0x0004, 8)
                .raw_entry({0xFF, 0xFF, 0xFF, 0xFF})
                .return_unit(0x0006, 8)
                .no_end()
                .build();
  run_checked(c, "32-byte block");

  Built first = RequestBuilder(arena, 7).text_unit(0x0001, {"INPUT1"}).return_unit(0x0004, 8).build();
  run_checked(first, "first request");
  // The arena is not reset between the two requests, so the second comparison starts from what the
  // first one left there and shows a late write into its units.
  Built second = RequestBuilder(arena, 7).text_unit(0x0001, {"INPUT2"}).return_unit(0x0006, 8).build();
  run_checked(second, "second request");
}

// The rule itself: each kind of stray write is caught.
TEST_F(WriteRule, CheckCatchesEveryStrayWrite) {
  Built b =
      RequestBuilder(arena, 7).text_unit(0x0001, {"INPUT1"}).return_unit(0x0004, 8).return_unit(0x0005, 44).build();
  const Reach r = reach(view(b));
  // The pokes below address units 1 and 2 by position, so the test stops here unless all three
  // units were reached.
  ASSERT_EQ(r.units.size(), 3u);
  const Writable w = writable(r, b.registers);
  const Bytes before(arena.base(), arena.base() + arena.size());
  auto check = [&](bool values) { return check_writes(arena.base(), before.data(), arena.size(), w, values); };
  auto restore = [&] { std::memcpy(arena.base(), before.data(), before.size()); };

  // The untouched arena has to pass first; otherwise a complaint below could not be put down to
  // its poke.
  EXPECT_EQ(check(true), "");
  // One byte to overwrite and the verdict expected. The value must differ from the byte already
  // there, or the comparison has nothing to see. values_allowed stands for a request that ended
  // with S99ERROR zero.
  struct Poke {
    const char *what;
    uint8_t *at;
    uint8_t value;
    bool values_allowed;
    bool caught;
  };
  // Register n starts at byte 4n, so byte 63 ends register 15 and byte 59 ends register 14. In a
  // text unit the key is at 0, the length at 4 and the value at 6. Unit 2 has room 8: its last
  // byte is at 6 + 7, and 6 + 8 is already outside.
  const Poke pokes[] = {
      {"S99ERROR", b.block + 4, 0x03, false, false},
      {"S99INFO", b.block + 7, 0x01, false, false},
      {"register 15", b.registers + 63, 12, false, false},
      {"S99FLAG1", b.block + 2, 0x01, true, true},
      {"S99TXTPP", b.block + 8, 0x01, true, true},
      {"register 14", b.registers + 59, 0x01, true, true},
      {"register 1", b.registers + 4, 0x01, true, true},
      {"a return unit's key", b.unit(2) + 1, 0x09, true, true},
      {"a return unit's value", b.unit(2) + 6, 0xC1, true, false},
      {"a failed request's value", b.unit(2) + 6, 0xC1, false, true},
      {"the last byte of a room", b.unit(2) + 6 + 7, 0xC1, true, false},
      {"the byte after a room", b.unit(2) + 6 + 8, 0xC1, true, true},
      {"a length beyond the room", b.unit(2) + 5, 9, true, true},
      {"a shorter length", b.unit(2) + 5, 3, true, false},
      {"a unit that is no return unit", b.unit(1) + 6, 0xC1, true, true},
      {"the pointer list", b.list + 1, 0x01, true, true},
  };
  for (const Poke &p : pokes) {
    *p.at = p.value;
    EXPECT_EQ(check(p.values_allowed).empty(), !p.caught) << p.what;
    // Undoing each poke keeps the next verdict from depending on an earlier one.
    restore();
  }
}

}  // namespace
}  // namespace svc99::test
