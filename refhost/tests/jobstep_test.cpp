// The resource manager, the catalog, the data sets and the ENQs, called as the module calls
// them, against a scratch catalog and data directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "pg.h"
#include "support.h"

namespace svc99::refhost::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint8_t OLD = 0x01, MOD = 0x02, NEW = 0x04, SHR = 0x08;
constexpr uint8_t UNCATLG = 0x01, CATLG = 0x02, DELETE = 0x04, KEEP = 0x08;

class JobStep : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    std::string error;
    ASSERT_TRUE(install(s.config, &error)) << error;
  }
  bool file(const std::string &name) { return fs::exists(s.config.data_dir + "/" + name); }
  std::string dd_text() { return std::string(low.rr->ddname, 8); }

  Scratch s{GetParam()};
  LowRecords low;
};

TEST_P(JobStep, NewCatalogedDataSetIsFileAndEntryAndDescribedByItsDd) {
  Alloc a{.dd = "OUT1", .dsn = "PROD.DATA", .status = NEW, .disp = CATLG, .volser = "VOL123"};
  ASSERT_EQ(allocate(low, a), 0);
  EXPECT_TRUE(file("PROD.DATA"));
  auto e = catalog_find("PROD.DATA");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->volume, "VOL123");
  EXPECT_EQ(e->space_unit, "TRK");
  EXPECT_TRUE(dataset_enqueued("PROD.DATA"));

  low.reset();
  low.set_ddname("OUT1");
  ASSERT_EQ(rm(SVC99_RM_FIND_DD, low.rr), 0);
  ASSERT_NE(low.rr->dsname_ptr, 0u);
  EXPECT_STREQ(reinterpret_cast<const char *>(test::from32(low.rr->dsname_ptr)), "PROD.DATA");
  EXPECT_EQ(low.rr->status, NEW);
  EXPECT_EQ(low.rr->normal_disp, CATLG);
  EXPECT_EQ(std::string(low.rr->space_unit, 4), "TRK ");
  EXPECT_EQ(low.rr->open_count, 0);
  EXPECT_EQ(low.rr->length, SVC99_RESOURCE_REQUEST_SIZE);
  EXPECT_EQ(low.rr->ext_ptr, test::addr32(low.ext));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(test::from32(low.ext->volser_ptr)), 6), "VOL123");

  // By data set name, then the DD that holds it.
  low.reset();
  low.set_dsname("PROD.DATA");
  ASSERT_EQ(rm(SVC99_RM_FIND_DSN, low.rr), 0);
  EXPECT_NE(rm(SVC99_RM_DD_OF_DSN, low.rr), 0);
  EXPECT_EQ(dd_text(), "OUT1    ");
  low.set_dsname("PROD.OTHER");
  EXPECT_EQ(rm(SVC99_RM_FIND_DSN, low.rr), rc_not_found);
  EXPECT_EQ(rm(SVC99_RM_DD_OF_DSN, low.rr), 0);

  ASSERT_EQ(unallocate(low, "OUT1"), 0);
  EXPECT_TRUE(file("PROD.DATA"));
  EXPECT_TRUE(catalog_find("PROD.DATA"));
  EXPECT_FALSE(dataset_enqueued("PROD.DATA"));
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
  low.set_ddname("OUT1");
  EXPECT_EQ(rm(SVC99_RM_FIND_DD, low.rr), rc_not_found);
}

// A data set made without a record format takes the one its program wrote it with, in
// its DD and its entry; one that has a format, or that the step did not make, keeps its own.
TEST_P(JobStep, ANewDataSetTakesTheFormatItWasWrittenWith) {
  ASSERT_EQ(allocate(low, {.dd = "OUT1", .dsn = "FMT.NEW", .status = NEW, .disp = CATLG}), 0);
  auto e = catalog_find("FMT.NEW");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->recfm, "");
  std::string error;
  ASSERT_TRUE(set_dd_format("OUT1", "VB", 84, 27998, &error)) << error;
  e = catalog_find("FMT.NEW");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->recfm, "VB");
  EXPECT_EQ(e->lrecl, 84);
  EXPECT_EQ(e->blksize, 27998);
  EXPECT_FALSE(set_dd_format("OUT1", "FB", 80, 0, &error));
  EXPECT_EQ(error, "DD OUT1 has a record format already");
  ASSERT_EQ(unallocate(low, "OUT1"), 0);

  ASSERT_EQ(allocate(low, {.dd = "IN1", .dsn = "FMT.NEW", .status = OLD}), 0);
  EXPECT_FALSE(set_dd_format("IN1", "FB", 80, 0, &error));
  EXPECT_NE(error.find("not made by this job step"), std::string::npos) << error;
  EXPECT_FALSE(set_dd_format("NONE", "FB", 80, 0, &error));
  EXPECT_EQ(catalog_find("FMT.NEW")->recfm, "VB");
}

TEST_P(JobStep, RefusalsCarryTheCodesTheModuleMaps) {
  uninstall();
  Config none = s.config;
  none.default_space = "NONE";
  ASSERT_TRUE(install(none, nullptr));
  ASSERT_TRUE(catalog_define({.name = "HAVE.ONE"}, nullptr));
  fs::create_directories(s.config.data_dir);
  std::fclose(std::fopen((s.config.data_dir + "/HAVE.ONE").c_str(), "w"));
  ASSERT_EQ(allocate(low, {.dd = "BUSY", .dsn = "HAVE.ONE", .status = SHR}), 0);

  // Each with the cause that says why (and whom), where the code alone does not.
  struct Case {
    const char *what;
    Alloc a;
    int32_t rc;
    const char *cause;
  } cases[] = {
      {"DD name in use",
       {.dd = "BUSY", .dsn = "HAVE.ONE", .status = SHR},
       SVC99_RM_DDNAME_IN_USE,
       "the DD name BUSY is already allocated in this job step (to HAVE.ONE)"},
      {"SYSOUT with a status", {.dd = "P", .status = OLD, .kind = 0x20}, SVC99_RM_INCONSISTENT, ""},
      {"OLD without a name", {.dd = "X", .status = OLD}, SVC99_RM_INCONSISTENT, ""},
      {"OLD not catalogued",
       {.dd = "X", .dsn = "NOT.THERE", .status = OLD},
       SVC99_RM_NOT_CATALOGED,
       "OLD of NOT.THERE: the data set is not catalogued"},
      {"SHR not catalogued",
       {.dd = "X", .dsn = "NOT.THERE", .status = SHR},
       SVC99_RM_NOT_CATALOGED,
       "SHR of NOT.THERE: the data set is not catalogued"},
      {"MOD not catalogued, a volume given",
       {.dd = "X", .dsn = "NOT.THERE", .status = MOD, .volser = "VOL001"},
       SVC99_RM_NOT_CATALOGED,
       "MOD of NOT.THERE: the data set is not catalogued (with a volume given, MOD does not make it)"},
      {"MOD not catalogued without space",
       {.dd = "X", .dsn = "NO.SPACE", .status = MOD, .space = false},
       SVC99_RM_NO_SPACE_GIVEN,
       "MOD of NO.SPACE: no space, data class or model given, and no default space is configured "
       "(SVC99_DEFAULT_SPACE)"},
      {"NEW catalogued",
       {.dd = "X", .dsn = "HAVE.ONE", .status = NEW},
       SVC99_RM_ALREADY_CATALOGED,
       "NEW of HAVE.ONE: the data set is already catalogued (on volume MVSX01)"},
      {"NEW without space",
       {.dd = "X", .dsn = "NO.SPACE", .status = NEW, .space = false},
       SVC99_RM_NO_SPACE_GIVEN,
       "NEW of NO.SPACE: no space, data class or model given, and no default space is configured "
       "(SVC99_DEFAULT_SPACE)"},
      {"member of a sequential", {.dd = "X", .dsn = "HAVE.ONE", .member = "MEM", .status = SHR}, 10042, ""},
      {"invalid member", {.dd = "X", .dsn = "NEW.PDS", .member = "1BAD", .status = NEW, .dsorg = "PO"}, 10043, ""},
  };
  for (const Case &c : cases) {
    clear_cause();
    EXPECT_EQ(allocate(low, c.a), c.rc) << c.what;
    if (*c.cause) {
      EXPECT_EQ(last_cause(), c.cause) << c.what;
    }
  }
  // A file left without its entry is in the way of a NEW of its name.
  std::fclose(std::fopen((s.config.data_dir + "/STRAY.FILE").c_str(), "w"));
  clear_cause();
  EXPECT_EQ(allocate(low, {.dd = "X", .dsn = "STRAY.FILE", .status = NEW}), SVC99_RM_ALREADY_CATALOGED);
  EXPECT_NE(last_cause().find("NEW of STRAY.FILE: not catalogued, but its file "), std::string::npos) << last_cause();
  EXPECT_FALSE(file("NO.SPACE"));
  EXPECT_FALSE(file("NEW.PDS"));

  // A relative generation of a data set that is no generation data group.
  low.reset();
  low.set_ddname("G");
  low.set_dsname("HAVE.ONE");
  low.rr->status = SHR;
  low.rr->generation_given = 0x80;
  EXPECT_EQ(rm(SVC99_RM_ALLOCATE, low.rr), SVC99_RM_NOT_CATALOGED);
  rm(SVC99_RM_END_REQUEST, low.rr);
  EXPECT_EQ(dd_table().size(), 1u);
}

// NEW (or MOD of a data set that is not there) without space, data class or model gets the
// installation's default space; a setting that is no space is refused at installation.
TEST_P(JobStep, DefaultSpaceForANewDataSetGivenNone) {
  struct Case {
    const char *setting;
    std::string unit;
    uint16_t primary, secondary;
  } cases[] = {
      {"", "TRK", 1, 1},
      {"cyl(10, 5)", "CYL", 10, 5},
      {"BLOCK(800)(100)", std::string("\x20\x03\x00\x00", 4), 100, 0},
  };
  for (const Case &c : cases) {
    uninstall();
    Config config = s.config;
    config.default_space = c.setting;
    std::string error;
    ASSERT_TRUE(install(config, &error)) << c.setting << ": " << error;
    for (uint8_t status : {NEW, MOD}) {
      const std::string name = std::string(status == NEW ? "DFLT.NEW" : "DFLT.MOD");
      ASSERT_EQ(allocate(low, {.dd = "D", .dsn = name, .status = status, .disp = CATLG, .space = false}), 0)
          << c.setting;
      std::optional<CatalogEntry> e = catalog_find(name);
      ASSERT_TRUE(e) << name;
      EXPECT_EQ(e->space_unit, c.unit) << c.setting;
      EXPECT_EQ(e->primary_qty, c.primary) << c.setting;
      EXPECT_EQ(e->secondary_qty, c.secondary) << c.setting;
      ASSERT_EQ(unallocate(low, "D", DELETE), 0);
    }
  }
  // A space given is kept as it is.
  ASSERT_EQ(allocate(low, {.dd = "G", .dsn = "GIVEN.SPACE", .status = NEW, .disp = CATLG}), 0);
  EXPECT_EQ(catalog_find("GIVEN.SPACE")->primary_qty, 1);
  EXPECT_EQ(catalog_find("GIVEN.SPACE")->secondary_qty, 0);
  uninstall();
  for (const char *bad : {"TRK", "TRK(0,1)", "TRK(1,1", "TRK(1,1)X", "BLOCK(0)(1)", "BLOCK(800)", "FOO(1)",
                          "TRK(1,99999999)", "TRK(-1)"}) {
    Config config = s.config;
    config.default_space = bad;
    std::string error;
    EXPECT_FALSE(install(config, &error)) << bad;
    EXPECT_NE(error.find("the default space '" + std::string(bad) + "' "), std::string::npos) << error;
    EXPECT_NE(error.find("(SVC99_DEFAULT_SPACE)"), std::string::npos) << error;
  }
  setenv("SVC99_DEFAULT_SPACE", "cyl(2,1)", 1);
  EXPECT_EQ(Config::from_environment().default_space, "cyl(2,1)");
  unsetenv("SVC99_DEFAULT_SPACE");
  EXPECT_EQ(Config::from_environment().default_space, "TRK(1,1)");
}

TEST_P(JobStep, NamesThatFailTheRulesNeverBecomePaths) {
  const char *bad[] = {"A/B",       "..",         "../X", "A..B",        ".A",   "A.",     "A.B/../..", "1ABC", "-ABC",
                       "ABCDEFGHI", "lower.case", "A B",  "/ETC/PASSWD", "A.%B", "&&../X", "&&A/B",     "&&"};
  std::string long_name = "ABCDEFGH.ABCDEFGH.ABCDEFGH.ABCDEFGH.ABCDEFGH";  // 44, fine
  EXPECT_TRUE(valid_dsname(long_name));
  EXPECT_FALSE(valid_dsname(long_name + "A"));
  for (const char *name : bad) {
    EXPECT_FALSE(valid_dsname(name)) << name;
    EXPECT_EQ(dataset_path(name), "") << name;
    for (uint8_t status : {NEW, OLD, SHR})
      EXPECT_EQ(allocate(low, {.dd = "X", .dsn = name, .status = status}), 10041) << name;
    EXPECT_EQ(locate(name), uint32_t{SVC99_CATALOG_NOT_FOUND}) << name;
  }
  EXPECT_TRUE(data_files(s.config).empty());
  EXPECT_FALSE(fs::exists(s.root + "/X"));
  for (const char *good : {"A", "@#$.X-1", "SYS1.PARMLIB", "A1234567.B"}) EXPECT_TRUE(valid_dsname(good)) << good;
  EXPECT_EQ(dataset_path("SYS1.PARMLIB"),
            fs::absolute(s.config.data_dir).lexically_normal().string() + "/SYS1.PARMLIB");
}

TEST_P(JobStep, GeneratedDdNamesAndATableThatFills) {
  uninstall();
  Config c = s.config;
  c.max_dds = 2;
  ASSERT_TRUE(install(c, nullptr));
  ASSERT_EQ(allocate(low, {.kind = 0x40}), 0);  // DUMMY, no DD name
  EXPECT_EQ(dd_text(), "SYS00001");
  ASSERT_EQ(allocate(low, {.kind = 0x40}), 0);
  EXPECT_EQ(dd_text(), "SYS00002");
  EXPECT_EQ(allocate(low, {.dd = "THIRD", .kind = 0x40}), SVC99_RM_TABLE_FULL);
  ASSERT_EQ(unallocate(low, "SYS00001"), 0);
  ASSERT_EQ(allocate(low, {.kind = 0x20}), 0);  // SYSOUT
  EXPECT_EQ(dd_text(), "SYS00003");
  auto d = find_dd("SYS00003");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->alloc_kind, 0x20);
  EXPECT_EQ(d->dsname, "");
  EXPECT_EQ(allocate(low, {.dd = "FOURTH", .kind = 0x40}), SVC99_RM_TABLE_FULL);  // the freed slot is taken
}

TEST_P(JobStep, DispositionsAtUnallocation) {
  ASSERT_EQ(allocate(low, {.dd = "A", .dsn = "DISP.DELETE", .status = NEW, .disp = CATLG}), 0);
  ASSERT_EQ(allocate(low, {.dd = "B", .dsn = "DISP.UNCAT", .status = NEW, .disp = CATLG}), 0);
  ASSERT_EQ(allocate(low, {.dd = "C", .dsn = "DISP.KEEP", .status = NEW, .disp = KEEP}), 0);
  ASSERT_EQ(allocate(low, {.dd = "D", .dsn = "DISP.DEFAULT", .status = NEW}), 0);
  ASSERT_EQ(allocate(low, {.dd = "E", .dsn = "DISP.LATER", .status = NEW, .disp = KEEP}), 0);
  EXPECT_FALSE(catalog_find("DISP.KEEP"));

  ASSERT_EQ(unallocate(low, "A", DELETE), 0);
  EXPECT_FALSE(file("DISP.DELETE"));
  EXPECT_FALSE(catalog_find("DISP.DELETE"));
  ASSERT_EQ(unallocate(low, "B", UNCATLG), 0);
  EXPECT_TRUE(file("DISP.UNCAT"));
  EXPECT_FALSE(catalog_find("DISP.UNCAT"));
  ASSERT_EQ(unallocate(low, "C"), 0);
  EXPECT_TRUE(file("DISP.KEEP"));
  ASSERT_EQ(unallocate(low, "D"), 0);  // NEW without a disposition: deleted
  EXPECT_FALSE(file("DISP.DEFAULT"));
  ASSERT_EQ(unallocate(low, "E", CATLG), 0);
  EXPECT_TRUE(catalog_find("DISP.LATER"));

  // OLD of a catalogued data set, deleted: file and entry go.
  ASSERT_EQ(allocate(low, {.dd = "F", .dsn = "DISP.LATER", .status = OLD}), 0);
  ASSERT_EQ(unallocate(low, "F", DELETE), 0);
  EXPECT_FALSE(file("DISP.LATER"));
  EXPECT_FALSE(catalog_find("DISP.LATER"));
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
}

TEST_P(JobStep, OpenDdIsNotUnallocated) {
  ASSERT_EQ(allocate(low, {.dd = "OPEN1", .dsn = "OPEN.DATA", .status = NEW, .disp = CATLG}), 0);
  ASSERT_TRUE(open_dd("OPEN1"));
  low.reset();
  low.set_ddname("OPEN1");
  ASSERT_EQ(rm(SVC99_RM_FIND_DD, low.rr), 0);
  EXPECT_EQ(low.rr->open_count, 1);
  EXPECT_EQ(rm(SVC99_RM_UNALLOCATE, low.rr), SVC99_RM_IN_USE);
  EXPECT_TRUE(find_dd("OPEN1"));
  ASSERT_TRUE(close_dd("OPEN1"));
  EXPECT_FALSE(close_dd("OPEN1"));
  EXPECT_EQ(unallocate(low, "OPEN1"), 0);
  EXPECT_FALSE(open_dd("OPEN1"));
}

TEST_P(JobStep, TemporaryDataSetsLiveInTheJobStepsScratchDirectory) {
  ASSERT_EQ(allocate(low, {.dd = "T1", .dsn = "&&WORK", .status = NEW, .disp = CATLG}), 0);
  std::string path = dataset_path("&&WORK");
  EXPECT_EQ(dataset_path("&WORK"), path);
  EXPECT_NE(path.find("/.temp/"), std::string::npos);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(catalog_find("WORK"));
  EXPECT_TRUE(data_files(s.config).empty());
  // Passed to a second DD of the step, then gone when the last one is freed.
  ASSERT_EQ(allocate(low, {.dd = "T2", .dsn = "&WORK", .status = OLD}), 0);
  ASSERT_EQ(unallocate(low, "T1"), 0);
  EXPECT_TRUE(fs::exists(path));
  ASSERT_EQ(unallocate(low, "T2"), 0);
  EXPECT_FALSE(fs::exists(path));

  // No data set name: a temporary one with a generated name, returned through dsname_ptr.
  ASSERT_EQ(allocate(low, {.dd = "T3", .status = NEW}), 0);
  ASSERT_NE(low.rr->dsname_ptr, 0u);
  std::string generated = reinterpret_cast<const char *>(test::from32(low.rr->dsname_ptr));
  EXPECT_EQ(generated.substr(0, 3), "&&T");
  EXPECT_TRUE(fs::exists(dataset_path(generated)));
  uninstall();  // the end of the job step removes it with its directory
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
}

TEST_P(JobStep, PartitionedDataSetIsADirectoryAndTakesMembers) {
  ASSERT_EQ(allocate(low, {.dd = "LIB", .dsn = "MY.LIB", .status = NEW, .disp = CATLG, .dsorg = "PO"}), 0);
  EXPECT_TRUE(fs::is_directory(s.config.data_dir + "/MY.LIB"));
  ASSERT_EQ(unallocate(low, "LIB"), 0);
  ASSERT_EQ(allocate(low, {.dd = "MEM", .dsn = "MY.LIB", .member = "MEMBER1", .status = SHR}), 0);
  low.reset();
  low.set_dsname("MY.LIB");
  std::memcpy(low.rr->member, "MEMBER1 ", 8);
  EXPECT_EQ(rm(SVC99_RM_FIND_DSN, low.rr), 0);
  std::memcpy(low.rr->member, "OTHER   ", 8);
  EXPECT_EQ(rm(SVC99_RM_FIND_DSN, low.rr), rc_not_found);
  low.reset();
  low.set_ddname("MEM");
  ASSERT_EQ(rm(SVC99_RM_FIND_DD, low.rr), 0);
  EXPECT_EQ(std::string(low.rr->dsorg, 4), "PO  ");  // from the catalog
  ASSERT_EQ(unallocate(low, "MEM", DELETE), 0);
  EXPECT_FALSE(fs::exists(s.config.data_dir + "/MY.LIB"));
}

TEST_P(JobStep, OverridesThroughUpdateDd) {
  ASSERT_EQ(allocate(low, {.dd = "SYSO", .kind = 0x20}), 0);
  low.reset();
  low.set_ddname("SYSO");
  ASSERT_EQ(rm(SVC99_RM_FIND_DD, low.rr), 0);
  low.rr->sysout_class = 'B';
  std::memcpy(low.rr->sysout_dest_user, "REMOTE1 ", 8);
  low.ext->hold = 0x80;
  ASSERT_EQ(rm(SVC99_RM_UPDATE_DD, low.rr), 0);
  low.reset();
  low.set_ddname("SYSO");
  ASSERT_EQ(rm(SVC99_RM_FIND_DD, low.rr), 0);
  EXPECT_EQ(low.rr->sysout_class, 'B');
  EXPECT_EQ(std::string(low.rr->sysout_dest_user, 8), "REMOTE1 ");
  EXPECT_EQ(low.ext->hold, 0x80);
  low.set_ddname("NOSUCH");
  EXPECT_EQ(rm(SVC99_RM_UPDATE_DD, low.rr), rc_dd_not_allocated);
}

TEST_P(JobStep, FailedCompletionIsUndoneAtFinish) {
  // A NEW,CATLG whose name another job step catalogued meanwhile (defined behind our back
  // between allocate and complete): the entry, the file and the ENQ are undone.
  low.reset();
  low.set_ddname("RACE");
  low.set_dsname("RACE.DATA");
  low.rr->status = NEW;
  low.rr->normal_disp = CATLG;
  std::memcpy(low.rr->space_unit, "CYL ", 4);
  ASSERT_EQ(rm(SVC99_RM_ALLOC_PREPARE, low.rr), 0);
  ASSERT_EQ(rm(SVC99_RM_ALLOCATE, low.rr), 0);
  ASSERT_TRUE(catalog_define({.name = "RACE.DATA"}, nullptr));
  EXPECT_EQ(rm(SVC99_RM_ALLOC_COMPLETE, low.rr), SVC99_RM_ALREADY_CATALOGED);
  EXPECT_EQ(rm(SVC99_RM_ALLOC_FINISH, low.rr), 0);
  rm(SVC99_RM_END_REQUEST, low.rr);
  EXPECT_FALSE(find_dd("RACE"));
  EXPECT_FALSE(file("RACE.DATA"));
  EXPECT_FALSE(dataset_enqueued("RACE.DATA"));
  EXPECT_TRUE(catalog_find("RACE.DATA"));  // theirs stays
}

TEST_P(JobStep, JobStepInfoAndUnknownFunctions) {
  auto *info = reinterpret_cast<svc99_jobstep_info *>(low.arena.allocate(sizeof(svc99_jobstep_info)));
  std::memset(info, 0xEE, sizeof *info);
  EXPECT_EQ(rm(SVC99_RM_JOBSTEP_INFO, info), 0);
  EXPECT_EQ(info->environment, 13);
  EXPECT_EQ(std::string(info->century, 2), "20");
  EXPECT_EQ(info->pad0[0], 0);
  EXPECT_EQ(rm(77, low.rr), rc_unknown_function);
  EXPECT_EQ(rm(SVC99_RM_POLL, low.rr), rc_nothing_to_wait_for);
  low.rr->length = 100;
  EXPECT_EQ(rm(SVC99_RM_ALLOC_PREPARE, low.rr), rc_bad_record);
  EXPECT_EQ(em(99, low.rr), rc_unknown_function);
}

TEST_P(JobStep, SerializationNestsIsReleasedAndRefusedToASecondJobStep) {
  EXPECT_EQ(em(SVC99_EM_RELEASE, low.rr), rc_not_serialized);
  EXPECT_EQ(em(SVC99_EM_SERIALIZE, low.rr), 0);
  EXPECT_EQ(em(SVC99_EM_SERIALIZE, low.rr), 0);
  EXPECT_EQ(em(SVC99_EM_RELEASE, low.rr), 0);
  EXPECT_EQ(run_worker(s.config, {"serialize", "serialize"}), (std::vector<std::string>{"4", "4"}));
  EXPECT_EQ(em(SVC99_EM_RELEASE, low.rr), 0);
  EXPECT_EQ(em(SVC99_EM_RELEASE, low.rr), rc_not_serialized);
  EXPECT_EQ(run_worker(s.config, {"serialize", "release", "release"}), (std::vector<std::string>{"0", "0", "8"}));
}

TEST_P(JobStep, EndOfJobStepDisposesOfEveryDd) {
  ASSERT_EQ(allocate(low, {.dd = "K", .dsn = "END.KEEP", .status = NEW, .disp = CATLG}), 0);
  ASSERT_EQ(allocate(low, {.dd = "D", .dsn = "END.GONE", .status = NEW}), 0);
  ASSERT_TRUE(open_dd("D"));
  uninstall();
  ASSERT_TRUE(install(s.config, nullptr));
  EXPECT_TRUE(dd_table().empty());
  EXPECT_TRUE(catalog_find("END.KEEP"));
  EXPECT_EQ(data_files(s.config), std::vector<std::string>{"END.KEEP"});
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
}

// ---- The catalog ----------------------------------------------------------------------

TEST_P(JobStep, LocateFillsTheCatalogRecord) {
  CatalogEntry e{.name = "CAT.MODEL",
                 .volume = "V00001",
                 .dsorg = "PO",
                 .recfm = "VB",
                 .lrecl = 255,
                 .blksize = 27998,
                 .keylen = 8,
                 .keyoff = 0x01020304,
                 .space_unit = "CYL",
                 .primary_qty = 10,
                 .secondary_qty = 0x1234,
                 .directory_qty = 45};
  ASSERT_TRUE(catalog_define(e, nullptr));
  svc99_catalog_record rec;
  ASSERT_EQ(locate("CAT.MODEL", &rec), uint32_t{SVC99_CATALOG_FOUND});
  auto *b = reinterpret_cast<const uint8_t *>(&rec);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 319), 8), "VB  PO  ");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 336), 4), "CYL ");
  EXPECT_EQ(std::vector<uint8_t>(b + 428, b + 432), (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(b[435], 8);
  EXPECT_EQ(std::vector<uint8_t>(b + 456, b + 464), (std::vector<uint8_t>{0x6D, 0x5E, 0, 45, 0, 10, 0x12, 0x34}));
  EXPECT_EQ(std::vector<uint8_t>(b + 468, b + 470), (std::vector<uint8_t>{0, 255}));
  EXPECT_EQ(locate("CAT.ABSENT"), uint32_t{SVC99_CATALOG_NOT_FOUND});

  auto *fn = reinterpret_cast<decltype(&DSLOCATE)>(service("DSLOCATE"));
  uint8_t area[8] = {}, status[4];
  char names[260];
  EXPECT_EQ(fn("XX  ", area, reinterpret_cast<uint8_t *>(&rec), names, status), 0);
  EXPECT_EQ(status[3], catalog_bad_function);

  EXPECT_FALSE(catalog_define(e, nullptr));  // already catalogued
  EXPECT_FALSE(catalog_define({.name = "BAD/NAME"}, nullptr));
  ASSERT_TRUE(catalog_define_many({{.name = "CAT.A"}, {.name = "CAT.B"}, {.name = "DOG.A"}}, nullptr));
  EXPECT_EQ(catalog_names("CAT."), (std::vector<std::string>{"CAT.A", "CAT.B", "CAT.MODEL"}));
  EXPECT_TRUE(catalog_remove("CAT.A"));
  EXPECT_FALSE(catalog_remove("CAT.A"));
}

TEST_P(JobStep, UnreadableCatalogHasItsOwnStatus) {
  ASSERT_TRUE(catalog_define({.name = "SOME.DATA"}, nullptr));
  uninstall();
  if (GetParam() == Backend::sqlite) {
    FILE *f = std::fopen(s.config.catalog.c_str(), "r+");
    ASSERT_NE(f, nullptr);
    std::string junk(8192, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  } else {  // a catalog that a later svc99 made
    detail::pg::Session admin;
    std::string error;
    ASSERT_TRUE(admin.connect(s.config.catalog, "svc99 test", &error)) << error;
    ASSERT_TRUE(admin.exec("UPDATE svc99_catalog_version SET version = 99").ok()) << admin.last_error();
  }
  std::string error;
  EXPECT_FALSE(install(s.config, &error));
  EXPECT_NE(error.find("catalog"), std::string::npos) << error;
  EXPECT_FALSE(installed());
}

// ---- Two job steps --------------------------------------------------------------------

TEST_P(JobStep, SecondJobStepSharesAndIsRefused) {
  ASSERT_EQ(allocate(low, {.dd = "MINE", .dsn = "SHARED.DATA", .status = NEW, .disp = CATLG}), 0);
  EXPECT_EQ(run_worker(s.config, {"locate:SHARED.DATA", "alloc:IN:SHARED.DATA:SHR:-"}),
            (std::vector<std::string>{"0", "10040"}));
  ASSERT_EQ(unallocate(low, "MINE"), 0);
  ASSERT_EQ(allocate(low, {.dd = "MINE", .dsn = "SHARED.DATA", .status = SHR}), 0);
  // SHR beside SHR; OLD, MOD and NEW against SHR refused without waiting; the second job
  // step's end releases what it held.
  EXPECT_EQ(
      run_worker(s.config, {"alloc:IN:SHARED.DATA:SHR:-", "alloc:IN2:SHARED.DATA:OLD:-", "alloc:IN3:SHARED.DATA:MOD:-",
                            "free:IN:DELETE", "free:IN"}),  // refused override undone
      (std::vector<std::string>{"0", "10040", "10040", std::to_string(SVC99_RM_IN_USE), "0"}));
  // An upgrade in this job step waits for nobody either: the other job step holds SHR.
  ASSERT_EQ(unallocate(low, "MINE", DELETE), 0);
  EXPECT_FALSE(catalog_find("SHARED.DATA"));
  EXPECT_EQ(run_worker(s.config, {"locate:SHARED.DATA"}), std::vector<std::string>{"16"});
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
}

TEST_P(JobStep, OneJobStepUpgradesItsOwnEnq) {
  ASSERT_TRUE(catalog_define({.name = "UP.DATA"}, nullptr));
  std::fclose(std::fopen((s.config.data_dir + "/UP.DATA").c_str(), "w"));
  ASSERT_EQ(allocate(low, {.dd = "R", .dsn = "UP.DATA", .status = SHR}), 0);
  ASSERT_EQ(allocate(low, {.dd = "W", .dsn = "UP.DATA", .status = OLD}), 0);
  EXPECT_EQ(run_worker(s.config, {"alloc:IN:UP.DATA:SHR:-"}), std::vector<std::string>{"10040"});
  ASSERT_EQ(unallocate(low, "W"), 0);  // back to shared
  EXPECT_EQ(run_worker(s.config, {"alloc:IN:UP.DATA:SHR:-"}), std::vector<std::string>{"0"});
  EXPECT_EQ(run_worker(s.config, {"alloc:IN:UP.DATA:OLD:-"}), std::vector<std::string>{"10040"});
}

INSTANTIATE_TEST_SUITE_P(Each, JobStep, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

// Four job steps allocate and free four names through the module, at most 1,000 times or
// 20 seconds each; at the end the catalog and the data directory agree and no ENQ is left.
class RefhostStress : public ::testing::TestWithParam<Backend> {};

TEST_P(RefhostStress, SeveralJobStepsAgreeWithTheCatalogAtTheEnd) {
  Scratch s{GetParam()};
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  const std::string names = "STRESS.A,STRESS.B,STRESS.C,STRESS.D";
  std::vector<FILE *> workers;
  for (int k = 0; k < 4; ++k) {
    std::string cmd = worker_command(s.config, {"stress:1000:" + std::to_string(k + 1) + ":20:" + names});
    workers.push_back(popen(cmd.c_str(), "r"));
    ASSERT_NE(workers.back(), nullptr);
  }
  for (FILE *w : workers) {
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, w), nullptr);
    long done = 0, performed = 0;
    EXPECT_EQ(std::sscanf(line, "stress %ld performed %ld", &done, &performed), 2) << line;
    EXPECT_GT(performed, 0) << line;
    EXPECT_EQ(pclose(w), 0);
  }
  EXPECT_TRUE(fs::is_empty(s.config.data_dir + "/.temp"));
  ASSERT_TRUE(install(s.config, nullptr));
  EXPECT_EQ(catalog_names("STRESS."), data_files(s.config));
  EXPECT_EQ(enqueues_left(s), std::vector<std::string>{});
  for (const char *n : {"STRESS.A", "STRESS.B", "STRESS.C", "STRESS.D"}) EXPECT_FALSE(dataset_enqueued(n)) << n;
}

INSTANTIATE_TEST_SUITE_P(Each, RefhostStress, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

}  // namespace
}  // namespace svc99::refhost::testing
