// Locating the request, the walk of the pointer list, the completion gate and register 15.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/bytes.h"
#include "support/fake_host.h"

namespace svc99::test {
namespace {

using ::testing::ElementsAre;

// Each test starts with a new fake host. Tests that loop over modes install another one per pass,
// because messages and translated addresses are compared as complete lists.
class Intake : public ::testing::Test {
 protected:
  void SetUp() override { install_fake_host(); }
  // Register values, block fields and list entries are 32-bit addresses, so whatever they point to
  // has to be in storage that such an address can reach.
  LowArena arena{1 << 20};
  // Ordinals of the VRN0111 messages, in order (keys 0x7FF5 to 0x7FF7 are in no table).
  std::vector<std::string> rejected_ordinals() const {
    std::vector<std::string> out;
    // The first insert of VRN0111 is the ordinal. Other messages, such as the VRN0127 summary, are
    // passed over.
    for (const Message &m : fake().messages)
      if (m.id == "VRN0111") out.push_back(m.inserts.at(0));
    return out;
  }
};

// Key X'0000' is accepted without a message but still takes ordinal 1, so the unknown key is
// reported as entry 2.
TEST_F(Intake, UnknownKeyIsRejectedWithOrdinalAndKeyThenSummary) {
  Built b = RequestBuilder(arena, 1).unit(0x0000).unit(0x1234).build();
  Outcome o = b.run();
  EXPECT_EQ(o.r15, 12u);
  EXPECT_EQ(o.s99error, 0x036C);
  ASSERT_EQ(fake().messages.size(), 2u);
  EXPECT_EQ(fake().messages[0].id, "VRN0111");
  // Each insert is a big-endian length halfword followed by its text: the ordinal has nine digits,
  // the key four hexadecimal digits, and the count in the summary eight digits.
  EXPECT_EQ(fake().messages[0].raw[0], (Bytes{0, 9, '0', '0', '0', '0', '0', '0', '0', '0', '2'}));
  EXPECT_EQ(fake().messages[0].raw[1], (Bytes{0, 4, '1', '2', '3', '4'}));
  EXPECT_EQ(fake().messages[1].id, "VRN0127");
  EXPECT_EQ(fake().messages[1].raw[0], (Bytes{0, 8, '0', '0', '0', '0', '0', '0', '0', '1'}));
}

// A rejected unit does not stop the walk: each one gets its own message, and a single summary with
// the count follows the last.
TEST_F(Intake, ThreeFaultsCountThree) {
  Built b = RequestBuilder(arena, 2).unit(0x7FF5).unit(0x7FF6).unit(0x7FF7).build();
  b.run();
  EXPECT_THAT(fake().message_ids(), ElementsAre("VRN0111", "VRN0111", "VRN0111", "VRN0127"));
  EXPECT_EQ(fake().messages[3].inserts[0], "00000003");
}

// A list that starts with its terminator holds no units. That is no fault in itself, so the
// request is executed and succeeds.
TEST_F(Intake, EmptyListGoesToExecution) {
  for (uint16_t mode : {SVC99_MODE_TRANSLATED, SVC99_MODE_BIG_ENDIAN_NATIVE, SVC99_MODE_NATIVE}) {
    install_fake_host();
    Built b = RequestBuilder(arena, 1).mode(mode).end_with_terminator().build();
    Outcome o = b.run();
    EXPECT_EQ(o.r15, 0u) << mode;
    EXPECT_EQ(o.s99error, 0) << mode;
    EXPECT_TRUE(fake().messages.empty()) << mode;
  }
}

// A zero entry has no unit to process but uses up a number. The entries here are X'7FF5', zero,
// key X'0000' and X'7FF6', so the rejected ones are 1 and 4, not 1 and 3.
TEST_F(Intake, ZeroEntriesAreSkippedAndOrdinalsCountThem) {
  for (uint16_t mode : {SVC99_MODE_TRANSLATED, SVC99_MODE_BIG_ENDIAN_NATIVE, SVC99_MODE_NATIVE}) {
    install_fake_host();
    Built b = RequestBuilder(arena, 1).mode(mode).unit(0x7FF5).null_entry().unit(0).unit(0x7FF6).build();
    b.run();
    EXPECT_THAT(rejected_ordinals(), ElementsAre("000000001", "000000004")) << mode;
  }
}

// The mainframe end-of-list flag: the flagged entry's unit is processed, nothing after it.
TEST_F(Intake, FlaggedEntryIsLastInTranslatedAndBigEndianModes) {
  for (uint16_t mode : {SVC99_MODE_TRANSLATED, SVC99_MODE_BIG_ENDIAN_NATIVE}) {
    install_fake_host();
    Built b = RequestBuilder(arena, 1).mode(mode).unit(0x7FF5).unit(0x7FF6).unit(0x7FF7).no_end().build();
    // Entries are four bytes long and big-endian in these two modes, so byte 4 holds the
    // high-order bit of the second entry. The third unit would be reported as 000000003 if the
    // walk went on.
    b.list[4] |= 0x80;  // entry 2 is the last
    b.run();
    EXPECT_THAT(rejected_ordinals(), ElementsAre("000000001", "000000002")) << mode;
  }
}

// The terminator is matched as the bytes 80 00 00 00. In mode X'000A' they read natively as
// X'00000080', and the list must end there all the same.
TEST_F(Intake, StandardBlockEndsAtX80000000InEveryMode) {
  for (uint16_t mode : {SVC99_MODE_TRANSLATED, SVC99_MODE_BIG_ENDIAN_NATIVE, SVC99_MODE_NATIVE}) {
    install_fake_host();
    Built b = RequestBuilder(arena, 1).mode(mode).unit(0x7FF5).raw_entry({0x80, 0, 0, 0}).unit(0x7FF6).no_end().build();
    b.run();
    EXPECT_THAT(rejected_ordinals(), ElementsAre("000000001")) << mode;
  }
}

// The same terminator stored in the host's little-endian order, 00 00 00 80. Mode X'000A' accepts
// both forms in a standard block.
TEST_F(Intake, NativeModeAlsoEndsAtNative80000000InStandardBlock) {
  Built b = RequestBuilder(arena, 1).unit(0x7FF5).raw_entry({0, 0, 0, 0x80}).unit(0x7FF6).no_end().build();
  b.run();
  EXPECT_THAT(rejected_ordinals(), ElementsAre("000000001"));
}

TEST_F(Intake, ExtendedBlockUsesItsOwnTerminator) {
  // 32-byte block ending at X'FFFFFFFF'; in modes X'0004' and X'000B' the entry X'80000000'
  // is no unit (nothing to translate) but, with its high-order bit, the last entry.
  for (uint16_t mode : {SVC99_MODE_TRANSLATED, SVC99_MODE_BIG_ENDIAN_NATIVE}) {
    install_fake_host();
    Built b = RequestBuilder(arena, 1)
                  .mode(mode)
                  .rbln(32)
                  .list_terminator(0xFFFFFFFF)
                  .unit(0x7FF5)
                  .raw_entry({0x80, 0, 0, 0})
                  .unit(0x7FF6)
                  .no_end()
                  .build();
    b.run();
    EXPECT_THAT(rejected_ordinals(), ElementsAre("000000001")) << mode;
    // The entry X'80000000' adds no third translation, which shows that it was not taken for the
    // address of a unit.
    EXPECT_EQ(translated_cells().size(), mode == SVC99_MODE_TRANSLATED ? 2u : 0u) << mode;  // S99TXTPP, unit 1
  }

  install_fake_host();
  // This block runs in the native mode. X'FFFFFFFF' has the same bytes in either order, so one raw
  // entry serves as terminator whatever the mode.
  Built c = RequestBuilder(arena, 1)
                .rbln(48)
                .list_terminator(0xFFFFFFFF)
                .unit(0x7FF5)
                .raw_entry({0xFF, 0xFF, 0xFF, 0xFF})
                .unit(0x7FF6)
                .no_end()
                .build();
  c.run();
  EXPECT_THAT(rejected_ordinals(), ElementsAre("000000001"));
}

TEST_F(Intake, NativeModeUsesFlaggedEntryUnchanged) {
  // In mode X'000A' the high-order bit is part of the address and does not end the list.
  Built b = RequestBuilder(arena, 1).unit(0x7FF5).unit(0x7FF6).build();
  b.run();
  EXPECT_THAT(rejected_ordinals(), ElementsAre("000000001", "000000002"));
}

// The order follows the chain of addresses, since each block must be reached before the next
// address can be read from it. The zero entry between the two units must cause no call.
TEST_F(Intake, TranslationCallsInOrder) {
  Built b = RequestBuilder(arena, 1)
                .mode(SVC99_MODE_TRANSLATED)
                .call_form(1)
                .extension()
                .unit(0x7FF5)
                .null_entry()
                .unit(0x7FF6)
                .build();
  b.run();
  const uint32_t base = mainframe_origin;
  // Turns a pointer into the arena into its mainframe address: the offset from the arena's start
  // plus mainframe_origin.
  auto mf = [&](const uint8_t *p) { return static_cast<uint32_t>(p - arena.base()) + base; };
  // Register 1, the word (high-order bit cleared), S99S99X, S99TXTPP, units 1 and 3.
  ASSERT_EQ(translated_cells().size(), 6u);
  EXPECT_EQ(translated_cells()[0], mf(b.plist_word));
  EXPECT_EQ(translated_cells()[1], mf(b.block));
  // Compared with the value stored in the block at offset 12, big-endian like the other addresses
  // in this mode.
  EXPECT_EQ(translated_cells()[2], load_be32(b.block + 12));
  EXPECT_EQ(translated_cells()[3], mf(b.list));
  EXPECT_EQ(translated_cells()[4], mf(b.unit(1)));
  EXPECT_EQ(translated_cells()[5], mf(b.unit(3)));
}

// With call form 0, register 1 and the word it points to are host addresses already. That saves
// two translations, and as the block has no extension, S99TXTPP and the one unit remain.
TEST_F(Intake, NativeCallReadsRegisterOneNativelyAndTranslatesTheRest) {
  Built b = RequestBuilder(arena, 1).mode(SVC99_MODE_TRANSLATED).call_form(0).unit(0x7FF5).build();
  Outcome o = b.run();
  EXPECT_EQ(translated_cells().size(), 2u);  // S99TXTPP and the unit
  EXPECT_EQ(o.r15, 12u);
}

TEST_F(Intake, EntryResultIsTheGeneralStatusCell) {
  // The rejected unit causes messages, and the result of the message service becomes the status.
  fake().vrnmsg_result = 42;
  Built b = RequestBuilder(arena, 1).unit(0x7FF5).build();
  EXPECT_EQ(b.run().status, 42);
  // With no later call of the services that set it, the translation routine's result (7)
  // is the entry's result.
  Built c = RequestBuilder(arena, 1).mode(SVC99_MODE_TRANSLATED).end_with_terminator().build();
  Outcome o = c.run();
  EXPECT_EQ(o.r15, 0u);
  // The status is separate from register 15: the request succeeded with 0 there, yet the last
  // result left in the cell is 7.
  EXPECT_EQ(o.status, 7);
}

// The call form need not be exactly 1. Register 15 alone would not prove that the list was read,
// since 12 also stands for a bad parameter, so the rejected ordinal is checked as well.
TEST_F(Intake, BigEndianModeWithNonzeroCallForm) {
  Built b = RequestBuilder(arena, 1).mode(SVC99_MODE_BIG_ENDIAN_NATIVE).call_form(3).unit(0x7FF5).build();
  Outcome o = b.run();
  EXPECT_EQ(o.r15, 12u);
  EXPECT_THAT(rejected_ordinals(), ElementsAre("000000001"));
}

// Verb 8 is one past the last, 7. Its unit would be rejected if it were read, so the lone VRN0124,
// without VRN0111 or the VRN0127 summary, shows that the walk did not start.
TEST_F(Intake, UnknownVerbIsReportedAndNoUnitRead) {
  Built b = RequestBuilder(arena, 8).unit(0x7FF5).build();
  Outcome o = b.run();
  EXPECT_EQ(o.r15, 12u);
  EXPECT_EQ(o.s99error, 0x036C);
  ASSERT_THAT(fake().message_ids(), ElementsAre("VRN0124"));
  EXPECT_EQ(fake().messages[0].raw[0], (Bytes{0, 2, '0', '8'}));
}

TEST_F(Intake, BadModeWritesOnlyRegister15) {
  // The mode is a big-endian halfword: X'0400' and X'0A00' are not X'0004' and X'000A'.
  for (uint16_t mode : {0x0000, 0x0005, 0x0400, 0x0A00, 0x0B00, 0xFFFF}) {
    install_fake_host();
    Built b = RequestBuilder(arena, 1).mode(SVC99_MODE_TRANSLATED).call_form(1).unit(0x7FF5).error_in(0x1111).build();
    // The mode is overwritten after the build, so everything else still describes a request that
    // would be served. X'1111' in the error field serves as a marker that must survive.
    store_be16(b.mode, mode);
    // Registers 0 to 14 take 60 bytes; register 15 is the word at offset 60.
    const Bytes regs(b.registers, b.registers + 60);
    // Nothing but the mode is read, so the other parameters may as well be absent.
    VRNS099(b.registers, b.mode, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(load_be32(b.registers + 60), 12u) << mode;
    EXPECT_EQ(Bytes(b.registers, b.registers + 60), regs) << mode;
    EXPECT_EQ(load_be16(b.block + 4), 0x1111) << mode;
    EXPECT_TRUE(fake().messages.empty()) << mode;
    EXPECT_TRUE(translated_cells().empty()) << mode;
  }
}

TEST_F(Intake, TranslationRoutineIsReadOnlyInTheModeThatUsesIt) {
  svc99_translate_fn *const none = nullptr;
  for (uint16_t mode : {SVC99_MODE_BIG_ENDIAN_NATIVE, SVC99_MODE_NATIVE}) {
    for (int32_t form : {0, 1}) {
      // The routine can be missing in two ways: no parameter at all, or a parameter that points to
      // a null routine. With two modes and two call forms this makes eight calls.
      for (svc99_translate_fn *const *routine : {static_cast<svc99_translate_fn *const *>(nullptr), &none}) {
        install_fake_host();
        Built b = RequestBuilder(arena, 1).mode(mode).call_form(form).unit(0x7FF5).build();
        VRNS099(b.registers, b.mode, routine, &b.call_form, &b.charset_flag, &b.option2, &b.option3);
        EXPECT_EQ(load_be32(b.registers + 60), 12u) << mode << form;
        // The 12 comes from the rejected unit and not from the missing routine, as these messages
        // show.
        EXPECT_THAT(fake().message_ids(), ElementsAre("VRN0111", "VRN0127")) << mode << form;
      }
    }
  }
}

// Each row takes away one thing. The block is compared as a whole, so a refused call may not set
// even an error code, and no host service or translation may have been used.
TEST_F(Intake, AbsentParameterThatTheCallNeedsWritesOnlyRegister15) {
  svc99_translate_fn *const none = nullptr;
  struct Case {
    const char *what;
    uint16_t mode;
    int32_t form;
    bool no_routine, null_routine, no_form, no_charset, no_option2, no_option3;
  };
  const Case cases[] = {
      {"no translation routine", SVC99_MODE_TRANSLATED, 1, true, false, false, false, false, false},
      {"null translation routine", SVC99_MODE_TRANSLATED, 0, false, true, false, false, false, false},
      {"no call form", SVC99_MODE_NATIVE, 0, false, false, true, false, false, false},
      {"no character-set flag", SVC99_MODE_BIG_ENDIAN_NATIVE, 0, false, false, false, true, false, false},
      {"no option byte 2", SVC99_MODE_NATIVE, 0, false, false, false, false, true, false},
      {"no option byte 3", SVC99_MODE_TRANSLATED, 0, false, false, false, false, false, true},
  };
  for (const Case &c : cases) {
    install_fake_host();
    Built b = RequestBuilder(arena, 1).mode(c.mode).call_form(c.form).unit(0x7FF5).error_in(0x1111).build();
    const Bytes regs(b.registers, b.registers + 60), block(b.block, b.block + 20);
    svc99_translate_fn *const tr = b.translate;
    // The entry is called directly because the parameters have to be left out one at a time.
    VRNS099(b.registers, b.mode,
            c.no_routine     ? nullptr
            : c.null_routine ? &none
                             : &tr,
            c.no_form ? nullptr : &b.call_form, c.no_charset ? nullptr : &b.charset_flag,
            c.no_option2 ? nullptr : &b.option2, c.no_option3 ? nullptr : &b.option3);
    EXPECT_EQ(load_be32(b.registers + 60), 12u) << c.what;
    EXPECT_EQ(Bytes(b.registers, b.registers + 60), regs) << c.what;
    EXPECT_EQ(Bytes(b.block, b.block + 20), block) << c.what;
    EXPECT_TRUE(fake().messages.empty()) << c.what;
    EXPECT_TRUE(fake().rm_calls.empty()) << c.what;
    EXPECT_TRUE(translated_cells().empty()) << c.what;
  }
}

// Requests do not nest. The inner one is made while the outer waits for its first resource manager
// call, and is turned away with 12 before anything of it is read or written beyond register 15.
TEST_F(Intake, CallFromInsideAHostServiceChangesNothingButItsRegister15) {
  Built inner = RequestBuilder(arena, 1).unit(0x7FF5).error_in(0x2222).build();
  const Bytes inner_block(inner.block, inner.block + 20);
  std::vector<uint32_t> inner_r15;
  std::size_t messages_before = 0;
  fake().allocsrv = [&](int32_t fn, void *) {
    if (fn == SVC99_RM_JOBSTEP_INFO) {
      messages_before = fake().messages.size();
      // A value other than 12, so that the check afterwards proves the register was written by
      // this call.
      store_be32(inner.registers + 60, 0xAAAAAAAA);
      inner.run();
      inner_r15.push_back(load_be32(inner.registers + 60));
      EXPECT_EQ(fake().messages.size(), messages_before);
    }
    return fn == SVC99_RM_DD_OF_DSN ? 1 : 0;
  };
  Built outer = RequestBuilder(arena, 1).return_unit(0x0055, 8).build();
  Outcome o = outer.run();
  // One element: the inner call happened exactly once, from the single JOBSTEP_INFO of the outer
  // request.
  EXPECT_THAT(inner_r15, ElementsAre(12u));
  EXPECT_EQ(Bytes(inner.block, inner.block + 20), inner_block);
  EXPECT_EQ(o.r15, 0u);
  EXPECT_EQ(o.s99error, 0);
  EXPECT_EQ(fake().rm_functions().back(), SVC99_RM_END_REQUEST);

  // Once the outer request is over, the same request is served.
  fake().allocsrv = nullptr;
  // The 12 looks the same as the refusal above but now means a rejected unit, which the two
  // messages confirm.
  EXPECT_EQ(inner.run().r15, 12u);
  EXPECT_THAT(fake().message_ids(), ElementsAre("VRN0111", "VRN0127"));
}

// Three links of the chain are cut in turn: the parameter list word, register 1 and S99TXTPP. In
// the first two the block cannot be found, so register 15 is the only place for a result; in the
// third the block is at hand and also gets X'036C'.
TEST_F(Intake, ZeroAddressesAreNotFollowed) {
  Built b = RequestBuilder(arena, 1).unit(0x7FF5).error_in(0x1111).build();
  store_le32(b.plist_word, 0);
  EXPECT_EQ(b.run().r15, 12u);
  EXPECT_EQ(load_be16(b.block + 4), 0x1111);

  Built c = RequestBuilder(arena, 1).unit(0x7FF5).build();
  // Register 1 is the second word of the save area, at offset 4.
  store_le32(c.registers + 4, 0);
  EXPECT_EQ(c.run().r15, 12u);

  Built d = RequestBuilder(arena, 1).unit(0x7FF5).build();
  store_le32(d.block + 8, 0);
  Outcome o = d.run();
  EXPECT_EQ(o.r15, 12u);
  EXPECT_EQ(o.s99error, 0x036C);
}

TEST_F(Intake, ListWithoutEndIsRejectedAfterTheLastEntryFollowed) {
  // 32,767 zero entries and no terminator: nothing after them is read.
  Built b = RequestBuilder(arena, 1).build();
  // The list takes 4 * 32767 = 131,068 bytes at the very end of the arena, so an entry read after
  // the last one would lie outside it.
  uint8_t *list = arena.allocate_at_end(4 * 32767);
  store_le32(b.block + 8, addr32(list));
  Outcome o = b.run();
  EXPECT_EQ(o.r15, 12u);
  EXPECT_EQ(o.s99error, 0x036C);
  // Zero entries are no faults and cause no VRN0111. The missing end itself is what the summary
  // counts, hence 00000001.
  ASSERT_THAT(fake().message_ids(), ElementsAre("VRN0127"));
  EXPECT_EQ(fake().messages[0].inserts[0], "00000001");
}

TEST_F(Intake, OnlyStatusFieldsAndRegister15AreWritten) {
  Built b = RequestBuilder(arena, 1).unit(0).unit(0x7FF5).build();
  Bytes regs(b.registers, b.registers + 64), block(b.block, b.block + 48);
  b.run();
  Bytes after_regs(b.registers, b.registers + 64), after_block(b.block, b.block + 48);
  // The bytes that may change are set back to their old values, register 15 here and the error and
  // info halfwords below. Any other difference then fails the comparison of the whole areas.
  for (std::size_t i = 60; i < 64; ++i) after_regs[i] = regs[i];
  for (std::size_t i = 4; i < 8; ++i) after_block[i] = block[i];
  EXPECT_EQ(after_regs, regs);
  EXPECT_EQ(after_block, block);
}

}  // namespace
}  // namespace svc99::test
