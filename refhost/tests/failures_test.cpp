// What the host refuses at start (databases that are not its catalog, settings that do not
// read) and the causes it keeps when a service fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support.h"

namespace svc99::refhost::testing {
namespace {

namespace fs = std::filesystem;

// Values for a request's .status; the disposition below goes in .disp. Both are plain uint8_t, so
// the compiler does not notice one passed in the place of the other.
constexpr uint8_t NEW = 0x04, SHR = 0x08;
constexpr uint8_t CATLG = 0x02;

// Reads in binary so that the before and after copies of a database compare byte for byte. A file
// that cannot be opened reads as an empty string, not as an error.
std::string bytes_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs statements on a connection of its own, creating the file if it is absent. The ASSERT leaves
// this helper alone, not the calling test, which goes on with the failure recorded.
void sql(const std::string &path, const char *statements) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char *msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  // The message buffer belongs to SQLite's allocator, so it is freed here, after the expectation
  // has streamed it; freeing null does nothing.
  sqlite3_free(msg);
  sqlite3_close(db);
}

int64_t pragma(const std::string &path, const char *name) {
  sqlite3 *db = nullptr;
  sqlite3_stmt *s = nullptr;
  int64_t v = -1;
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, (std::string(std::string(name).rfind("SELECT", 0) == 0 ? "" : "PRAGMA ") + name).c_str(),
                         -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    v = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_close(db);
  return v;
}

// A catalog as it was before the marker: thirteen columns, no creation date, and both
// application_id and user_version still 0. On its own it is migrated; with a further table beside
// it, it is refused. The one row lets the migration test see that entries survive.
constexpr const char *old_layout =
    "CREATE TABLE datasets (name TEXT PRIMARY KEY NOT NULL, volume TEXT NOT NULL, dsorg TEXT NOT NULL,"
    " recfm TEXT NOT NULL, lrecl INTEGER NOT NULL, blksize INTEGER NOT NULL, keylen INTEGER NOT NULL,"
    " keyoff INTEGER NOT NULL, space_unit BLOB NOT NULL, primary_qty INTEGER NOT NULL,"
    " secondary_qty INTEGER NOT NULL, directory_qty INTEGER NOT NULL, expiration TEXT NOT NULL) WITHOUT ROWID;"
    "INSERT INTO datasets VALUES ('OLD.DATA','VOL001','PS','FB',80,800,0,0,'TRK ',1,1,0,'00000000');";

TEST(Catalog, ANewCatalogIsMarkedAsOurs) {
  Scratch s;
  std::string error;
  ASSERT_TRUE(install(s.config, &error)) << error;
  uninstall();
  EXPECT_EQ(pragma(s.config.catalog, "application_id"), 0x53393943);
  EXPECT_EQ(pragma(s.config.catalog, "user_version"), 3);
}

TEST(Catalog, DatabasesThatAreNotOursAreRefusedAndLeftUnchanged) {
  // Each case breaks one thing. The third is the old layout, accepted by itself in the migration
  // test, plus a table named extra, so the extra table alone causes the refusal. The fourth gives
  // 1234, which the message shows in hexadecimal as 000004D2. The fifth has the right marker but
  // version 7, above the 2 that a new catalog gets.
  struct Case {
    const char *what;
    std::string statements;  // "": a file that is no database
    const char *said;
  } cases[] = {
      {"tables of its own", "CREATE TABLE people (name TEXT); INSERT INTO people VALUES ('x');", "tables of its own"},
      {"a datasets table of another layout", "CREATE TABLE datasets (name TEXT, size INTEGER);", "tables of its own"},
      {"our table beside others", std::string(old_layout) + "CREATE TABLE extra (a);", "tables of its own"},
      {"another application", "PRAGMA application_id=1234;", "application id X'000004D2'"},
      {"a later layout of ours", "PRAGMA application_id=1396259139; PRAGMA user_version=7;", "later version"},
      {"no database", "", "not a database"},
  };
  for (const Case &c : cases) {
    Scratch s;
    // Empty statements choose the case of a file that is no database: running no SQL would leave
    // an empty file or none, which SQLite takes as a new database, so text is written instead.
    if (!c.statements.empty())
      sql(s.config.catalog, c.statements.c_str());
    else
      std::ofstream(s.config.catalog) << "some text file of the user's\n";
    // Taken after the preparation and before install(), so any difference later is the host's
    // doing.
    std::string before = bytes_of(s.config.catalog);
    std::string error;
    EXPECT_FALSE(install(s.config, &error)) << c.what;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
    EXPECT_NE(error.find(s.config.catalog), std::string::npos) << error;
    // Compared inside EXPECT_TRUE so that a mismatch prints the case's name and not two binary
    // files.
    EXPECT_TRUE(bytes_of(s.config.catalog) == before) << c.what;
    // A -wal file would show that the host had already switched the user's database to write-ahead
    // logging before it refused it.
    EXPECT_FALSE(fs::exists(s.config.catalog + "-wal")) << c.what;
  }
}

// A PostgreSQL schema holding tables that no svc99 catalog made, or a catalog of a layout
// this svc99 does not know, is refused and left as it is.
TEST(PgCatalog, SchemasThatAreNotOursAreRefusedAndLeftUnchanged) {
  struct Case {
    const char *what, *statements, *said;
    const char *rows;  // a query of what the statements put there
    std::vector<std::string> kept;
  } cases[] = {
      {"a data set table of its own",
       "CREATE TABLE svc99_datasets (name text, size integer); INSERT INTO svc99_datasets VALUES ('x', 1)",
       "a table svc99_datasets that no svc99 catalog made is in the way; the catalog is left as it is",
       "SELECT name || size FROM svc99_datasets",
       {"x1"}},
      {"a later layout of ours",
       "CREATE TABLE svc99_catalog_version (version integer NOT NULL); INSERT INTO svc99_catalog_version VALUES (7);"
       "CREATE TABLE svc99_datasets (name text)",
       "the catalog's schema version is 7, and this svc99 knows version 3; it is left as it is",
       "SELECT version::text FROM svc99_catalog_version",
       {"7"}},
      {"a version table without a version",
       "CREATE TABLE svc99_catalog_version (version integer NOT NULL)",
       "the catalog's schema version is missing",
       "SELECT count(*)::text FROM svc99_catalog_version",
       {"0"}},
  };
  // The schema's tables with their columns, to compare before and after.
  const std::string tables =
      "SELECT c.table_name || '(' || string_agg(c.column_name || ' ' || c.data_type, ', ' ORDER BY c.ordinal_position)"
      " || ')' FROM information_schema.columns c WHERE c.table_schema = current_schema() GROUP BY c.table_name"
      " ORDER BY 1";
  for (const Case &c : cases) {
    Scratch s{Backend::postgresql};
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    const PgSchema &schema = *s.catalog->schema();
    ASSERT_EQ(schema.column(c.statements + std::string("; SELECT 1")), std::vector<std::string>{"1"}) << c.what;
    const std::vector<std::string> before = schema.column(tables);
    ASSERT_FALSE(before.empty()) << c.what;
    std::string error;
    EXPECT_FALSE(install(s.config, &error)) << c.what;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.rfind("catalog database \"svc99\" on server ", 0), 0u) << error;
    EXPECT_EQ(error.find(s.config.catalog), std::string::npos) << error;  // never the connection string
    EXPECT_EQ(schema.column(tables), before) << c.what;
    EXPECT_EQ(schema.column(c.rows), c.kept) << c.what;
    EXPECT_FALSE(installed());
  }
}

// Entries of the earlier layouts (before the marker, and layout 1) are kept; they gain the
// creation date, unknown for them.
TEST(Catalog, CatalogsOfEarlierLayoutsAreKeptAndMigrated) {
  for (std::string before : {std::string(old_layout), std::string(old_layout) + "PRAGMA application_id=1396259139;"
                                                                                "PRAGMA user_version=1;"}) {
    Scratch s;
    sql(s.config.catalog, before.c_str());
    fs::create_directories(s.config.data_dir);  // a catalog that lists data sets needs its data directory
    std::ofstream(s.config.data_dir + "/OLD.DATA") << "x\n";
    std::string error;
    ASSERT_TRUE(install(s.config, &error)) << error;
    auto e = catalog_find("OLD.DATA");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->blksize, 800);
    EXPECT_EQ(e->created, "");
    CatalogEntry fresh;
    fresh.name = "NEW.DATA";
    ASSERT_TRUE(catalog_define(fresh, &error)) << error;
    EXPECT_EQ(catalog_find("NEW.DATA")->created.size(), 10u);
    uninstall();
    EXPECT_EQ(pragma(s.config.catalog, "application_id"), 0x53393943);
    EXPECT_EQ(pragma(s.config.catalog, "user_version"), 3);
  }
}

// A catalog as the last release wrote it (layout 2), with an entry, a journal row and a
// generation data group: opened, it is migrated in one transaction, keeps everything, and
// records the identity of its data directory.
constexpr const char *last_release_layout =
    "CREATE TABLE datasets (name TEXT PRIMARY KEY NOT NULL, volume TEXT NOT NULL, dsorg TEXT NOT NULL,"
    " recfm TEXT NOT NULL, lrecl INTEGER NOT NULL, blksize INTEGER NOT NULL, keylen INTEGER NOT NULL,"
    " keyoff INTEGER NOT NULL, space_unit BLOB NOT NULL, primary_qty INTEGER NOT NULL,"
    " secondary_qty INTEGER NOT NULL, directory_qty INTEGER NOT NULL, expiration TEXT NOT NULL,"
    " created TEXT NOT NULL DEFAULT '') WITHOUT ROWID;"
    "CREATE TABLE journal (step TEXT NOT NULL, name TEXT NOT NULL, catalogued INTEGER NOT NULL,"
    " keep INTEGER NOT NULL, PRIMARY KEY (step, name)) WITHOUT ROWID;"
    "CREATE TABLE gdg_bases (name TEXT PRIMARY KEY NOT NULL, lim INTEGER NOT NULL,"
    " scratch INTEGER NOT NULL, empty INTEGER NOT NULL, latest INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE gdg_generations (name TEXT PRIMARY KEY NOT NULL, base TEXT NOT NULL,"
    " sequence INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE INDEX gdg_generations_of_base ON gdg_generations (base, sequence);"
    "CREATE TABLE gdg_scratch (name TEXT PRIMARY KEY NOT NULL, base TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TRIGGER gdg_generation_uncatalogued AFTER DELETE ON datasets"
    " BEGIN DELETE FROM gdg_generations WHERE name = old.name; END;"
    "INSERT INTO datasets VALUES ('REL.DATA','VOL001','PS','FB',80,800,0,0,'TRK ',1,1,0,'00000000','2026-12-01');"
    "INSERT INTO datasets VALUES ('REL.GDG.G0001V00','VOL001','PS','FB',80,800,0,0,'TRK ',1,1,0,'00000000','');"
    "INSERT INTO gdg_bases VALUES ('REL.GDG', 3, 0, 0, 1);"
    "INSERT INTO gdg_generations VALUES ('REL.GDG.G0001V00', 'REL.GDG', 1);"
    "INSERT INTO journal VALUES ('1.1.1', 'REL.KEPT', 1, 1);"
    "PRAGMA application_id=1396259139; PRAGMA user_version=2;";

TEST(Catalog, ACatalogOfTheLastReleaseIsMigratedWhenOpened) {
  Scratch s;
  sql(s.config.catalog, last_release_layout);
  fs::create_directories(s.config.data_dir);
  for (const char *f : {"REL.DATA", "REL.GDG.G0001V00", "REL.KEPT"})
    std::ofstream(s.config.data_dir + "/" + f) << "x\n";
  std::string error;
  // A mistyped data directory: a missing one is refused; an empty one is served but does not
  // become the catalog's own, as it holds none of its data sets.
  Config mistyped = s.config;
  mistyped.data_dir = s.root + "/dta";
  EXPECT_FALSE(install(mistyped, &error));
  EXPECT_NE(error.find("lists 2 data sets, but its data directory " + mistyped.data_dir + " is missing"),
            std::string::npos)
      << error;
  EXPECT_FALSE(fs::exists(mistyped.data_dir));
  fs::create_directories(mistyped.data_dir);
  ASSERT_TRUE(install(mistyped, &error)) << error;
  uninstall();
  EXPECT_EQ(pragma(s.config.catalog, "SELECT count(*) FROM identity"), 0);
  EXPECT_FALSE(fs::exists(mistyped.data_dir + "/.svc99-catalog-id"));
  ASSERT_TRUE(install(s.config, &error)) << error;
  EXPECT_EQ(catalog_find("REL.DATA")->created, "2026-12-01");
  EXPECT_EQ(gdg_find("REL.GDG")->generations, std::vector<std::string>{"REL.GDG.G0001V00"});
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/REL.KEPT"));  // the dead job step's row kept it
  uninstall();
  EXPECT_EQ(pragma(s.config.catalog, "user_version"), 3);
  EXPECT_EQ(pragma(s.config.catalog, "application_id"), 0x53393943);
  EXPECT_EQ(pragma(s.config.catalog, "SELECT count(*) FROM identity"), 1);
  EXPECT_TRUE(fs::exists(s.config.data_dir + "/.svc99-catalog-id"));
}

// The same on the database server: a schema of an earlier release (version 1) is migrated,
// version by version, in the transaction that checks its version.
TEST(PgCatalog, ASchemaOfTheLastReleaseIsMigratedWhenOpened) {
  Scratch s{Backend::postgresql};
  if (!s.skip.empty()) GTEST_SKIP() << s.skip;
  const PgSchema &schema = *s.catalog->schema();
  const std::string last_release =
      "CREATE TABLE svc99_catalog_version (version integer NOT NULL);"
      "CREATE TABLE svc99_datasets (name text COLLATE \"C\" PRIMARY KEY, volume text NOT NULL, dsorg text NOT NULL,"
      " recfm text NOT NULL, lrecl integer NOT NULL, blksize integer NOT NULL, keylen integer NOT NULL,"
      " keyoff bigint NOT NULL, space_unit bytea NOT NULL, primary_qty integer NOT NULL,"
      " secondary_qty integer NOT NULL, directory_qty integer NOT NULL, expiration text NOT NULL,"
      " created text NOT NULL DEFAULT '');"
      "CREATE TABLE svc99_journal (step text COLLATE \"C\" NOT NULL, name text COLLATE \"C\" NOT NULL,"
      " catalogued integer NOT NULL, keep integer NOT NULL, PRIMARY KEY (step, name));"
      "CREATE SEQUENCE svc99_step_numbers AS integer;"
      "CREATE TABLE svc99_enq_names (name text COLLATE \"C\" PRIMARY KEY,"
      " id integer GENERATED ALWAYS AS IDENTITY UNIQUE);"
      "CREATE TABLE svc99_gdg_bases (name text COLLATE \"C\" PRIMARY KEY, lim integer NOT NULL,"
      " scratch integer NOT NULL, empty integer NOT NULL, latest bigint NOT NULL);"
      "CREATE TABLE svc99_gdg_generations (name text COLLATE \"C\" PRIMARY KEY, base text COLLATE \"C\" NOT NULL,"
      " sequence bigint NOT NULL);"
      "CREATE INDEX svc99_gdg_generations_of_base ON svc99_gdg_generations (base, sequence);"
      "CREATE TABLE svc99_gdg_scratch (name text COLLATE \"C\" PRIMARY KEY, base text COLLATE \"C\" NOT NULL);"
      "INSERT INTO svc99_catalog_version VALUES (1);"
      "INSERT INTO svc99_datasets VALUES ('REL.DATA', 'VOL001', 'PS', 'FB', 80, 800, 0, 0, 'TRK '::bytea, 1, 1, 0,"
      " '00000000', '2026-12-01');"
      "SELECT 1";
  ASSERT_EQ(schema.column(last_release), std::vector<std::string>{"1"});
  fs::create_directories(s.config.data_dir);
  std::ofstream(s.config.data_dir + "/REL.DATA") << "x\n";
  std::string error;
  ASSERT_TRUE(install(s.config, &error)) << error;
  EXPECT_EQ(catalog_find("REL.DATA")->created, "2026-12-01");
  uninstall();
  EXPECT_EQ(schema.column("SELECT max(version)::text FROM svc99_catalog_version"), std::vector<std::string>{"3"});
  EXPECT_EQ(schema.column("SELECT count(*)::text FROM svc99_identity"), std::vector<std::string>{"1"});
  // The leases and holds came with it, and were used: the job step's went at its end.
  EXPECT_EQ(schema.column("SELECT (SELECT count(*) FROM svc99_leases) + (SELECT count(*) FROM svc99_holds)"),
            std::vector<std::string>{"0"});
}

// Sets variables for one test and puts the old values back.
class Environment {
 public:
  // Records the old value before setenv replaces it. The value is copied into a string because the
  // pointer from getenv may not outlive the change; nullopt marks a variable that was not set,
  // which differs from one set to nothing.
  void set(const char *name, const char *value) {
    const char *old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv(name, value, 1);
  }
  ~Environment() {
    // Undone newest first, so a variable set twice ends with its original value. If it was unset
    // and then set to 1 and to 2, the saved values are nullopt and "1"; going backwards restores
    // "1" and then unsets it.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      if (it->second)
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        ::unsetenv(it->first.c_str());
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Settings, EachBadSettingIsRefusedWithItsVariable) {
  // Several values lie just past a limit: 0 and 100000 for SVC99_MAX_DDS, where the next test has
  // 99999 accepted, and -1 and 256 for SVC99_ENVIRONMENT. "12x" and "1.5" begin with a number but
  // do not end with it, so the whole text has to read as a number.
  const std::pair<const char *, const char *> cases[] = {
      {"SVC99_MAX_DDS", "abc"},        {"SVC99_MAX_DDS", "0"},         {"SVC99_MAX_DDS", "100000"},
      {"SVC99_MAX_DDS", "12x"},        {"SVC99_ENVIRONMENT", "xyz"},   {"SVC99_ENVIRONMENT", "256"},
      {"SVC99_ENVIRONMENT", "-1"},     {"SVC99_TRACE_LEVEL", "1.5"},   {"SVC99_TRACE_LEVEL", "99999999999"},
      {"SVC99_MSGECHO", "yes"},        {"SVC99_MSGECHO", "2"},         {"SVC99_TRACE_PROPS", "ENTRY=1,FOO=1"},
      {"SVC99_TRACE_PROPS", "ENQ=on"}, {"SVC99_VOLUME", "TOOLONGVOL"}, {"SVC99_VOLUME", "vol001"},
      {"SVC99_VOLUME", "V/1"},
  };
  for (const auto &[name, value] : cases) {
    Scratch s;
    // Made anew in each pass, so the bad value of one case is put back before the next case sets
    // its own.
    Environment env;
    // The catalog and data directory point at the scratch ones, which leaves the variable under
    // test as the reason for a refusal.
    env.set("SVC99_CATALOG", s.config.catalog.c_str());
    env.set("SVC99_DATA", s.config.data_dir.c_str());
    env.set(name, value);
    std::string error;
    // from_environment() has no way to report an error itself; a value that does not read comes
    // out as a failure of install(), with the variable's name in the message.
    EXPECT_FALSE(install(Config::from_environment(), &error)) << name << "=" << value;
    EXPECT_NE(error.find(name), std::string::npos) << name << "=" << value << ": " << error;
    EXPECT_FALSE(installed());
  }
}

TEST(Settings, GoodSettingsAreTaken) {
  Scratch s;
  Environment env;
  env.set("SVC99_CATALOG", s.config.catalog.c_str());
  env.set("SVC99_DATA", s.config.data_dir.c_str());
  env.set("SVC99_MAX_DDS", "99999");
  env.set("SVC99_ENVIRONMENT", "0");
  env.set("SVC99_TRACE_LEVEL", "-3");
  env.set("SVC99_MSGECHO", "0");
  // Lower case names and a blank as separator are taken too; the refused lists in the test above
  // use upper case and a comma. What is checked here is that install() accepts the text.
  env.set("SVC99_TRACE_PROPS", "all=1 enq=0");
  env.set("SVC99_VOLUME", "V@#$01");
  Config c = Config::from_environment();
  std::string error;
  EXPECT_TRUE(install(c, &error)) << error;
  EXPECT_EQ(c.max_dds, 99999u);
  EXPECT_EQ(c.environment, 0);
  EXPECT_EQ(c.trace_level, -3);
  EXPECT_FALSE(c.echo_messages);
}

// A job step on a scratch catalog of each engine, submitting requests through the module.
class Causes : public ::testing::TestWithParam<Backend> {
 protected:
  // A skip or a fatal failure in SetUp keeps the test body from running, so the tests below can
  // rely on an installed host.
  void SetUp() override {
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    std::string error;
    ASSERT_TRUE(install(s.config, &error)) << error;
  }
  // Resetting the arena reuses the memory of the request before. The cause is not cleared here: a
  // test that wants to be sure of a new one calls clear_cause() itself.
  ModuleOutcome run(const Request &q) {
    arena.reset();
    return submit(arena, q);
  }

  Scratch s{GetParam()};
  test::LowArena arena{1 << 20};
};

TEST_P(Causes, ACatalogedDataSetWithoutItsFileSaysWhichFile) {
  ASSERT_EQ(run({.dd = "A", .dsn = "PAY.GONE", .status = NEW, .disp = CATLG}).s99error, 0);
  // The data set is freed first, so the allocation that follows has to look for the file again.
  // Removing the file directly leaves the catalog entry in place.
  ASSERT_EQ(run({.verb = 2, .dd = "A"}).s99error, 0);
  clear_cause();
  fs::remove(s.config.data_dir + "/PAY.GONE");
  ModuleOutcome o = run({.dd = "B", .dsn = "PAY.GONE", .status = SHR});
  EXPECT_EQ(o.s99error, 0x0101);
  EXPECT_EQ(o.s99info, rc_file_failure & 0xFFFF);
  EXPECT_EQ(last_cause(), "the catalogued data set PAY.GONE has no file " +
                              fs::absolute(s.config.data_dir).lexically_normal().string() + "/PAY.GONE");
  // The next request starts without it.
  EXPECT_EQ(run({.dd = "C", .flags = {0x0024}}).s99error, 0);
  // Nothing in this test cleared the cause since the failure above, so the empty string shows that
  // a new request drops the old one by itself.
  EXPECT_EQ(last_cause(), "");
}

// Each rule of data set and member names that a refusal can break says which part of the
// name breaks it; the outcome stays X'0368'.
TEST_P(Causes, ANameThatCannotBeUsedSaysWhichPartAndWhy) {
  // The cause is compared as a whole, so a change of wording in the host has to be made here too.
  // A byte that does not print is expected in hexadecimal: the name written with \x01 comes back
  // as DX'01'Y.
  struct Case {
    std::string dsn, member, cause;
  } cases[] = {
      {"USER.INTERRUPTED", "",
       "not a valid data set name: USER.INTERRUPTED (its qualifier INTERRUPTED has 11 characters, at most 8)"},
      {"PAY..DAILY", "", "not a valid data set name: PAY..DAILY (it has an empty qualifier)"},
      {".PAY", "", "not a valid data set name: .PAY (it has an empty qualifier)"},
      {"PAY.", "", "not a valid data set name: PAY. (it has an empty qualifier)"},
      {"PAY.2024", "",
       "not a valid data set name: PAY.2024 (its qualifier 2024 begins with '2'; a qualifier begins with a letter, "
       "$, # or @)"},
      {"PAY.A_B", "",
       "not a valid data set name: PAY.A_B (its qualifier A_B holds '_'; a qualifier holds only letters, digits, $, "
       "#, @ and -)"},
      {"pay.daily", "",
       "not a valid data set name: pay.daily (its qualifier pay begins with 'p'; a qualifier begins with a letter, "
       "$, # or @)"},
      {"PAY.D\x01Y", "",
       "not a valid data set name: PAY.DX'01'Y (its qualifier DX'01'Y holds X'01'; a qualifier holds only letters, "
       "digits, $, #, @ and -)"},
      {"&&INTERRUPTED", "",
       "not a valid temporary data set name: &&INTERRUPTED (its qualifier INTERRUPTED has 11 characters, at most 8)"},
      {"&&", "", "not a valid temporary data set name: && (nothing follows the &)"},
      {"PAY.LIB", "1ST",
       "not a valid member name: 1ST (it begins with '1'; a member name begins with a letter, $, # or @)"},
      {"PAY.LIB", "A-B",
       "not a valid member name: A-B (it holds '-'; a member name holds only letters, digits, $, # and @)"},
  };
  for (const Case &c : cases) {
    clear_cause();
    ModuleOutcome o = run({.dd = "A", .dsn = c.dsn, .member = c.member, .status = NEW, .disp = CATLG});
    EXPECT_EQ(o.s99error, 0x0368) << c.dsn;
    EXPECT_EQ(last_cause(), c.cause) << c.dsn;
  }
  // Longer than a request can carry, so asked of the operator's delete.
  const std::string long_name = "PAY.Q1234567.Q1234567.Q1234567.Q1234567.Q1234";
  std::string error;
  // The name has 45 characters: 4 for "PAY.", four times 9 for "Q1234567." and 5 for "Q1234", one
  // more than the 44 allowed.
  EXPECT_FALSE(remove_dataset(long_name, true, &error));
  EXPECT_EQ(error, "not a valid data set name: " + long_name + " (it has 45 characters, at most 44)");
  // None of the refused requests may have left a file behind, although each asked for a new data
  // set.
  EXPECT_TRUE(data_files(s.config).empty());
}

// A catalog damaged under the job steps: pages of the SQLite file overwritten, or a column
// of the PostgreSQL table gone. The request fails with what the database said.
TEST_P(Causes, ADamagedCatalogSaysWhatTheDatabaseSaid) {
  // Two thousand entries make the table span many pages, so that looking up PAY.D1500 has to go
  // through the part that is overwritten below.
  std::vector<CatalogEntry> many(2000);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].name = "PAY.D" + std::to_string(i);
  std::string error;
  ASSERT_TRUE(catalog_define_many(many, &error)) << error;
  std::string said;
  if (GetParam() == Backend::sqlite) {
    // The host lets go of the file first, so that it cannot answer from pages it read before the
    // damage.
    uninstall();
    {
      std::fstream f(s.config.catalog, std::ios::in | std::ios::out | std::ios::binary);
      // Skipping the first 4096 bytes keeps the SQLite header whole, which is why install() still
      // succeeds afterwards. The junk covers bytes 4096 to 12287, and the damage shows when a
      // request reads them.
      f.seekp(4096);
      std::string junk(8192, '\xA5');
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    ASSERT_TRUE(install(s.config, &error)) << error;
    said = "catalog " + s.config.catalog + ": database disk image is malformed";
  } else {
    // The host stays installed here: the column disappears under a running job step, and the next
    // lookup meets the error.
    ASSERT_EQ(s.catalog->schema()->column("ALTER TABLE svc99_datasets DROP COLUMN volume; SELECT 1"),
              std::vector<std::string>{"1"});
    said = "catalog database \"svc99\" on server ";
  }
  ModuleOutcome o = run({.dd = "B", .dsn = "PAY.D1500", .status = SHR});
  EXPECT_EQ(o.s99error, 0x0101);
  EXPECT_EQ(o.s99info, rc_catalog_failure & 0xFFFF);
  // Checked as a prefix, because what follows on PostgreSQL is the server's own text, of which
  // just the column's name is looked for below.
  EXPECT_EQ(last_cause().rfind(said, 0), 0u) << last_cause();
  if (GetParam() == Backend::postgresql) {
    EXPECT_NE(last_cause().find("volume"), std::string::npos) << last_cause();
    EXPECT_EQ(last_cause().find(s.config.catalog), std::string::npos) << last_cause();
  }
}

// Runs every Causes test once for each engine in backends. The lambda puts the engine's name in
// the test's name in place of an index.
INSTANTIATE_TEST_SUITE_P(Each, Causes, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

// A DELETE whose catalog change fails, at each point: the journal row that must stand
// first, and the erase of the entry. The refusal leaves the DD allocated, the file with its
// contents and the entry as they were, and a later DELETE (the failure gone) does it all.
class HalfDoneDelete : public ::testing::TestWithParam<Backend> {};

TEST_P(HalfDoneDelete, ARefusedDeletionLeavesFileEntryAndDdAsTheyWere) {
  struct Point {
    const char *what, *sqlite_table, *pg_table, *event;
  };
  const Point journal{"journal row", "journal", "svc99_journal", "INSERT"},
      erase{"entry erased", "datasets", "svc99_datasets", "DELETE"};
  // OLD of a catalogued data set, or NEW made here (whose row stands already, as a deletion
  // unless its conditional disposition keeps it).
  struct Case {
    const Point &p;
    uint8_t status, cond;
  } cases[] = {{journal, 0x01, 0}, {journal, NEW, 0x08}, {erase, 0x01, 0}, {erase, NEW, 0}, {erase, NEW, 0x08}};
  for (const Case &c : cases) {
    const Point &p = c.p;
    const uint8_t status = c.status;
    {
      SCOPED_TRACE(std::string(p.what) + (status == NEW ? " NEW" : " OLD") + (c.cond ? " KEEP" : ""));
      Scratch s{GetParam()};
      if (!s.skip.empty()) GTEST_SKIP() << s.skip;
      std::string error;
      ASSERT_TRUE(install(s.config, &error)) << error;
      const std::string file = s.config.data_dir + "/HALF.DONE";
      if (status != NEW) {
        ASSERT_TRUE(catalog_define({.name = "HALF.DONE"}, &error)) << error;
        std::ofstream(file) << "payroll\n";
      }
      LowRecords low;
      ASSERT_EQ(allocate(low, {.dd = "K", .dsn = "HALF.DONE", .status = status, .disp = CATLG, .cond = c.cond}), 0)
          << last_cause();
      if (status == NEW) std::ofstream(file) << "payroll\n";
      const std::string trigger = std::string("BEFORE ") + p.event + " ON ";
      const PgSchema *pg = s.catalog->schema();
      if (pg) {
        pg->column(
            "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS"
            " $$BEGIN RAISE EXCEPTION 'no room left'; END$$");
        pg->column("CREATE TRIGGER refuse " + trigger + p.pg_table + " FOR EACH ROW EXECUTE FUNCTION refuse()");
      } else {
        sql(s.config.catalog,
            ("CREATE TRIGGER refuse " + trigger + p.sqlite_table + " BEGIN SELECT RAISE(ABORT, 'no room left'); END")
                .c_str());
      }
      EXPECT_EQ(unallocate(low, "K", 0x04), rc_catalog_failure);
      // SQLite reports the trigger's refusal as a constraint, without its text.
      EXPECT_NE(last_cause().find(pg || p.event[0] == 'D' ? "no room left" : "HALF.DONE"), std::string::npos)
          << last_cause();
      EXPECT_TRUE(find_dd("K").has_value());
      EXPECT_TRUE(catalog_find("HALF.DONE").has_value());
      EXPECT_EQ(bytes_of(file), "payroll\n");
      if (pg)
        pg->column("DROP TRIGGER refuse ON " + std::string(p.pg_table));
      else
        sql(s.config.catalog, "DROP TRIGGER refuse");
      ASSERT_EQ(unallocate(low, "K", 0x04), 0) << last_cause();
      EXPECT_FALSE(catalog_find("HALF.DONE").has_value());
      EXPECT_FALSE(fs::exists(file));
      uninstall();
      ASSERT_TRUE(install(s.config, &error)) << error;
      EXPECT_TRUE(recovery_report().empty());
      uninstall();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Each, HalfDoneDelete, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

// Makes a directory unwritable for the test's duration: by its mode, or for root (whom modes
// do not stop) by the immutable attribute; false when neither holds here.
class Unwritable {
 public:
  // The mode is tried first on all directories and then probed; chattr runs only if a file can
  // still be created. Whether it worked is not reported here, so the caller has to ask writable()
  // before relying on it.
  explicit Unwritable(std::vector<std::string> dirs) : dirs_(std::move(dirs)) {
    for (const std::string &d : dirs_) ::chmod(d.c_str(), 0555);
    if (!writable()) return;
    for (const std::string &d : dirs_)
      if (std::system(("chattr +i '" + d + "' 2>/dev/null").c_str()) == 0) immutable_ = true;
  }
  // The attribute is removed before the mode is restored, since chmod fails on an immutable
  // directory. Declared after the Scratch, this object is destroyed first, so the directories are
  // writable again by the time the Scratch goes.
  ~Unwritable() {
    for (const std::string &d : dirs_) {
      if (immutable_) [[maybe_unused]]
        int rc = std::system(("chattr -i '" + d + "' 2>/dev/null").c_str());
      ::chmod(d.c_str(), 0755);
    }
  }
  // Creates a real file, because mode bits say nothing about what root may do. One directory that
  // accepts the probe is enough for true, so false means that all of them refuse.
  bool writable() const {
    for (const std::string &d : dirs_) {
      std::string probe = d + "/.probe";
      int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) {
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::string> dirs_;
  bool immutable_ = false;
};

// A data directory that cannot be written: DUMMY is served, SHR where the ENQ can still be
// taken (in the database, or in a lock directory that stays writable) and the name has
// nothing left to recover, and everything else is refused per request with its cause:
// SYSOUT at its allocation, since its spool cannot be written.
class ReadOnlyData : public ::testing::TestWithParam<Backend> {};

TEST_P(ReadOnlyData, WhatNeedsNoWriteIsStillServed) {
  for (bool locks_writable : {true, false}) {
    Scratch s{GetParam()};
    if (!s.skip.empty()) GTEST_SKIP() << s.skip;
    const bool enq_served = locks_writable || GetParam() == Backend::postgresql;
    std::string error;
    ASSERT_TRUE(install(s.config, &error)) << error;
    CatalogEntry e;
    e.name = "RO.DATA";
    ASSERT_TRUE(catalog_define(e, &error)) << error;
    std::ofstream(s.config.data_dir + "/RO.DATA") << "x\n";
    uninstall();
    // A job step killed while it had RO.LEFT made leaves it for recovery.
    FILE *killed = ::popen(worker_command(s.config, {"pid", "alloc:W:RO.LEFT:NEW:CATLG:DELETE", "hold"}).c_str(), "r");
    ASSERT_NE(killed, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, killed), nullptr);
    const pid_t pid = static_cast<pid_t>(std::atol(line));
    for (int i = 0; i < 2 && std::fgets(line, sizeof line, killed); ++i) {
    }
    ::kill(pid, SIGKILL);
    ::pclose(killed);
    fs::remove_all(s.config.data_dir + "/.temp");
    std::vector<std::string> dirs{s.config.data_dir};
    if (!locks_writable && fs::exists(s.config.data_dir + "/.enq")) dirs.push_back(s.config.data_dir + "/.enq");
    Unwritable ro(dirs);
    if (ro.writable()) GTEST_SKIP() << "no way to make a directory unwritable here";
    ASSERT_TRUE(install(s.config, &error)) << error;
    test::LowArena arena{1 << 20};
    auto run = [&](const Request &q) {
      arena.reset();
      clear_cause();
      return submit(arena, q);
    };
    EXPECT_EQ(run({.dd = "D1", .flags = {0x0024}}).s99error, 0);  // DUMMY
    LowRecords low;
    clear_cause();
    EXPECT_EQ(allocate(low, {.dd = "S1", .space = false, .kind = 0x20}), rc_file_failure);  // SYSOUT
    EXPECT_NE(last_cause().find("SYSOUT is not served: cannot make the spool directory"), std::string::npos)
        << last_cause();
    // The dead job step's data set cannot be deleted here: it is not served until it can be.
    ModuleOutcome left = run({.dd = "L1", .dsn = "RO.LEFT", .status = SHR});
    EXPECT_EQ(left.s99error, 0x0101);
    EXPECT_NE(last_cause().find("RO.LEFT"), std::string::npos) << last_cause();
    EXPECT_TRUE(fs::exists(s.config.data_dir + "/RO.LEFT"));
    ModuleOutcome shr = run({.dd = "R1", .dsn = "RO.DATA", .status = SHR});
    if (enq_served) {
      EXPECT_EQ(shr.s99error, 0) << last_cause();
    } else {
      EXPECT_EQ(shr.s99error, 0x0101);
      EXPECT_NE(last_cause().find("lock file"), std::string::npos) << last_cause();
    }
    ModuleOutcome made = run({.dd = "N1", .dsn = "RO.NEW", .status = NEW, .disp = CATLG});
    EXPECT_EQ(made.s99error, 0x0101);
    EXPECT_FALSE(last_cause().empty());
    ModuleOutcome temp = run({.dd = "T1", .dsn = "&&WORK", .status = NEW});
    EXPECT_EQ(temp.s99error, 0x0101);
    EXPECT_NE(last_cause().find("scratch directory"), std::string::npos) << last_cause();
    uninstall();
  }
}

INSTANTIATE_TEST_SUITE_P(Each, ReadOnlyData, ::testing::ValuesIn(backends),
                         [](const ::testing::TestParamInfo<Backend> &i) { return backend_name(i.param); });

}  // namespace
}  // namespace svc99::refhost::testing
