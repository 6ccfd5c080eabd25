// The PostgreSQL engine: the catalog in a database that job steps on every machine reach,
// and their ENQs as session-level advisory locks of the job step's one session, so that they
// end with the session however the job step ends (a killed process's socket closes and its
// server process releases them).
//
// How names map to locks: each data set name gets a number once, from the identity column
// of svc99_enq_names (never reused, never removed, so every job step maps a name to the same
// number for as long as the catalog exists). The lock key is one 64-bit advisory key: the
// high 32 bits are the catalog's lock space (the OID of its svc99_datasets table, unique
// within the database, so that two catalogs in one database never meet), the low 32 bits
// the name's number. Distinct names therefore never share a lock; no hashing, no collision.
// Number 0 is the serialization of allocation work (EM_SERIALIZE), and numbers from 2^31 up
// are the job steps' identities (2^31 + the step's number from svc99_step_numbers), each held
// by its job step for its life, so that another job step, on any machine, can tell whether
// the job step that wrote a journal row still lives. Only another program
// that takes 64-bit advisory locks with exactly these keys in the same database could meet
// ours.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "internal.h"
#include "pg.h"
#include "store.h"
#include "svc99/host.h"

namespace svc99::refhost::detail {
namespace {

// Version 2 adds the identity of the data directory, version 3 the job steps' leases and
// the names each holds; a catalog of an earlier version is migrated when it is opened, in
// the transaction that checks the version.
constexpr int schema_version = 3;

// Creating the schema is serialized across job steps by a transaction lock in the two-key
// advisory space, which the one-key ENQ locks never use.
// Each job step's lease, renewed by its second session, and the names it holds, so that the
// names of a job step that lost its session are kept from others until it is known to have
// stopped: made so in a new catalog and by the migration from version 2.
constexpr const char *create_leases =
    "CREATE TABLE svc99_leases (step integer PRIMARY KEY, machine text NOT NULL, pid integer NOT NULL,"
    " program text NOT NULL, process text NOT NULL, backend integer NOT NULL, grace integer NOT NULL,"
    " began timestamptz NOT NULL DEFAULT now(), expires timestamptz NOT NULL)";
constexpr const char *create_holds =
    "CREATE TABLE svc99_holds (id integer NOT NULL, step integer NOT NULL, exclusive boolean NOT NULL,"
    " PRIMARY KEY (id, step))";
constexpr const char *create_holds_index = "CREATE INDEX svc99_holds_of_step ON svc99_holds (step)";

constexpr const char *create_schema[] = {
    "CREATE TABLE svc99_catalog_version (version integer NOT NULL)",
    "CREATE TABLE svc99_datasets ("
    " name text COLLATE \"C\" PRIMARY KEY, volume text NOT NULL, dsorg text NOT NULL, recfm text NOT NULL,"
    " lrecl integer NOT NULL, blksize integer NOT NULL, keylen integer NOT NULL, keyoff bigint NOT NULL,"
    " space_unit bytea NOT NULL, primary_qty integer NOT NULL, secondary_qty integer NOT NULL,"
    " directory_qty integer NOT NULL, expiration text NOT NULL, created text NOT NULL DEFAULT '')",
    // The data sets each job step has made and not yet disposed of, for the recovery of job
    // steps that die, and the numbers that name job steps.
    "CREATE TABLE svc99_journal (step text COLLATE \"C\" NOT NULL, name text COLLATE \"C\" NOT NULL,"
    " catalogued integer NOT NULL, keep integer NOT NULL, PRIMARY KEY (step, name))",
    "CREATE SEQUENCE svc99_step_numbers AS integer",
    "CREATE TABLE svc99_enq_names (name text COLLATE \"C\" PRIMARY KEY,"
    " id integer GENERATED ALWAYS AS IDENTITY UNIQUE)",
    // Generation data groups: the bases, the generations of each with their sequence, and
    // rolled-off generations still to be scratched.
    "CREATE TABLE svc99_gdg_bases (name text COLLATE \"C\" PRIMARY KEY, lim integer NOT NULL,"
    " scratch integer NOT NULL, empty integer NOT NULL, latest bigint NOT NULL)",
    "CREATE TABLE svc99_gdg_generations (name text COLLATE \"C\" PRIMARY KEY, base text COLLATE \"C\" NOT NULL,"
    " sequence bigint NOT NULL)",
    "CREATE INDEX svc99_gdg_generations_of_base ON svc99_gdg_generations (base, sequence)",
    "CREATE TABLE svc99_gdg_scratch (name text COLLATE \"C\" PRIMARY KEY, base text COLLATE \"C\" NOT NULL)",
    "CREATE TABLE svc99_identity (one integer PRIMARY KEY CHECK (one = 1), id text NOT NULL)",
    create_leases,
    create_holds,
    create_holds_index,
};

// From each version to the next, in order: migrations[n - 1] makes version n + 1 of n.
constexpr const char *migrate_from_1[] = {
    "CREATE TABLE svc99_identity (one integer PRIMARY KEY CHECK (one = 1), id text NOT NULL)",
    "UPDATE svc99_catalog_version SET version = 2",
};
constexpr const char *migrate_from_2[] = {
    create_leases,
    create_holds,
    create_holds_index,
    "UPDATE svc99_catalog_version SET version = 3",
};
struct Migration {
  const char *const *statements;
  std::size_t count;
};
constexpr Migration migrations[] = {{migrate_from_1, std::size(migrate_from_1)},
                                    {migrate_from_2, std::size(migrate_from_2)}};

// A statement's transaction committed without waiting for the server's log to be flushed.
#define SVC99_NO_FLUSH "set_config('synchronous_commit', 'off', true)"
// When a lease runs out: as renewed, but never before its grace has passed since the server
// last started (a restart loses every session at once, and a renewal may be lost with it).
#define SVC99_LEASE_END "greatest(l.expires, pg_postmaster_start_time() + l.grace * interval '1 second')"
// Whether the job step of a lease still has its catalog session: that session holds the
// step's identity ($1 is the lock space).
#define SVC99_LEASE_CONNECTED                                                                      \
  "EXISTS (SELECT 1 FROM pg_locks k WHERE k.locktype = 'advisory' AND k.classid = $1::bigint::oid" \
  " AND k.objsubid = 1 AND k.granted AND k.objid::bigint = 2147483648 + l.step AND k.pid = l.backend)"
// What a lease says of its job step: connected, machine, pid, process, program, expired, end.
#define SVC99_LEASE_COLUMNS                                                          \
  SVC99_LEASE_CONNECTED ", l.machine, l.pid, l.process, l.program, " SVC99_LEASE_END \
                        " < now(), "                                                 \
                        "to_char(" SVC99_LEASE_END " AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') || ' UTC'"

constexpr const char *columns =
    "name, volume, dsorg, recfm, lrecl, blksize, keylen, keyoff, encode(space_unit, 'hex'), primary_qty, "
    "secondary_qty, directory_qty, expiration, created";

constexpr const char *forget_step_sql =
    "WITH holds AS (DELETE FROM svc99_holds WHERE step = $1::integer) DELETE FROM svc99_leases WHERE step = "
    "$1::integer";

struct Statement {
  const char *name;
  std::string sql;
};

const Statement statements[] = {
    {"find", std::string("SELECT ") + columns + " FROM svc99_datasets WHERE name = $1"},
    {"insert",
     "INSERT INTO svc99_datasets (name, volume, dsorg, recfm, lrecl, blksize, keylen, keyoff, space_unit, "
     "primary_qty, secondary_qty, directory_qty, expiration, created) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, "
     "$10, $11, $12, $13, COALESCE(NULLIF($14, ''), to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD')))"
     " ON CONFLICT (name) DO NOTHING"},
    {"journal_note",
     "INSERT INTO svc99_journal (step, name, catalogued, keep) VALUES ($1, $2, $3, $4)"
     " ON CONFLICT (step, name) DO UPDATE SET catalogued = EXCLUDED.catalogued, keep = EXCLUDED.keep"},
    {"journal_forget", "DELETE FROM svc99_journal WHERE step = $1 AND name = $2"},
    // A NEW data set's look-up: the entry, whether a base of the name counts ($5) and is
    // there, and the journal row ($2 to $4) noted only when the name is free, all in one
    // statement. The one row has the entry's columns (null without one), then the two flags.
    {"find_noting", std::string("WITH entry AS (SELECT ") + columns +
                        " FROM svc99_datasets WHERE name = $1),"
                        " base AS (SELECT 1 FROM svc99_gdg_bases WHERE name = $1 AND $5::boolean),"
                        " noted AS (INSERT INTO svc99_journal (step, name, catalogued, keep) SELECT $2::text, $1, "
                        "$3::integer, $4::integer"
                        " WHERE NOT EXISTS (SELECT 1 FROM entry) AND NOT EXISTS (SELECT 1 FROM base)"
                        " ON CONFLICT (step, name) DO UPDATE SET catalogued = EXCLUDED.catalogued, keep = EXCLUDED.keep"
                        " RETURNING 1)"
                        " SELECT entry.*, EXISTS (SELECT 1 FROM base), EXISTS (SELECT 1 FROM noted),"
                        " EXISTS (SELECT 1 FROM svc99_journal WHERE name = $1 AND step <> $2)"
                        " FROM (VALUES (1)) AS one LEFT JOIN entry ON true"},
    // The look-up of a name just ENQed ($1), with whether a job step other than $2 has a row
    // of it in the journal: the entry's columns (null without one), then the flag.
    {"find_checking", std::string("WITH entry AS (SELECT ") + columns +
                          " FROM svc99_datasets WHERE name = $1)"
                          " SELECT entry.*, EXISTS (SELECT 1 FROM svc99_journal WHERE name = $1 AND step <> $2)"
                          " FROM (VALUES (1)) AS one LEFT JOIN entry ON true"},
    {"journal_of", "SELECT step, name, catalogued, keep FROM svc99_journal WHERE name = $1 ORDER BY step"},
    {"journal", "SELECT step, name, catalogued, keep FROM svc99_journal ORDER BY step, name"},
    {"count", "SELECT count(*) FROM svc99_datasets"},
    {"identity", "SELECT id FROM svc99_identity LIMIT 1"},
    // Written once: a job step beside this one may have been first (the one row's key).
    {"claim_identity", "INSERT INTO svc99_identity (one, id) VALUES (1, $1) ON CONFLICT (one) DO NOTHING"},
    // The job step's identity: a new number, its lock taken at once and its lease begun. The
    // leases that have run out go, with their holds (a job step killed on another machine
    // leaves its lease): a job step without a lease counts as having stopped, as one whose
    // lease ran out does.
    {"step_identity",
     "WITH s AS (SELECT n, pg_try_advisory_lock_shared(($1::bigint << 32) | (2147483648 + n)) AS held"
     " FROM nextval('svc99_step_numbers') AS n),"
     " lease AS (INSERT INTO svc99_leases (step, machine, pid, program, process, backend, grace, expires)"
     " SELECT n, $2, $3::integer, $4, $5, pg_backend_pid(), $6::integer, now() + $6::integer * interval '1 second'"
     " FROM s WHERE held),"
     " ran_out AS (DELETE FROM svc99_leases l WHERE " SVC99_LEASE_END " < now() RETURNING l.step),"
     " their_holds AS (DELETE FROM svc99_holds WHERE step IN (SELECT step FROM ran_out))"
     " SELECT n, held FROM s"},
    // Taking a name's lock ($1) notes the hold ($2 the name's number, $3 the job step) in the
    // same statement, and says whether a hold of another job step that conflicts is noted.
    {"take_shared",
     "WITH got AS (SELECT pg_try_advisory_lock_shared($1::bigint) AS granted),"
     " noted AS (INSERT INTO svc99_holds (id, step, exclusive) SELECT $2::integer, $3::integer, false FROM got"
     " WHERE granted ON CONFLICT (id, step) DO NOTHING)"
     " SELECT granted, EXISTS (SELECT 1 FROM svc99_holds WHERE id = $2::integer AND step <> $3::integer AND exclusive)"
     " FROM got"},
    {"take_exclusive",
     "WITH got AS (SELECT pg_try_advisory_lock($1::bigint) AS granted),"
     " noted AS (INSERT INTO svc99_holds (id, step, exclusive) SELECT $2::integer, $3::integer, true FROM got"
     " WHERE granted ON CONFLICT (id, step) DO UPDATE SET exclusive = true)"
     " SELECT granted, EXISTS (SELECT 1 FROM svc99_holds WHERE id = $2::integer AND step <> $3::integer) FROM got"},
    // Letting a name go: the hold forgotten and the locks the session has on it ($4 shared,
    // $5 exclusive) released, or ($6) only the exclusive one, the hold then shared. Forgetting
    // a hold need not wait for the server's log to be flushed: lost in a crash, the hold only
    // keeps the name from others longer (as after any restart), never shorter.
    {"let_go",
     "WITH gone AS (DELETE FROM svc99_holds WHERE id = $2::integer AND step = $3::integer AND NOT $6::boolean),"
     " shared AS (UPDATE svc99_holds SET exclusive = false WHERE id = $2::integer AND step = $3::integer"
     " AND $6::boolean)"
     " SELECT CASE WHEN $4::boolean THEN pg_advisory_unlock_shared($1::bigint) END,"
     " CASE WHEN $5::boolean THEN pg_advisory_unlock($1::bigint) END, " SVC99_NO_FLUSH},
    {"forget_holds", "WITH gone AS (DELETE FROM svc99_holds WHERE step = $1::integer) SELECT " SVC99_NO_FLUSH},
    {"end_step",
     "WITH holds AS (DELETE FROM svc99_holds WHERE step = $1::integer),"
     " lease AS (DELETE FROM svc99_leases WHERE step = $1::integer) SELECT pg_advisory_unlock_all(), " SVC99_NO_FLUSH},
    // The holds of other job steps on a name just locked here ($2 the number, $3 this job
    // step, $4 whether shared ones count), with what their leases say.
    {"holds_of",
     "SELECT h.step, h.exclusive, l.step IS NOT NULL, " SVC99_LEASE_COLUMNS
     " FROM svc99_holds h LEFT JOIN svc99_leases l ON l.step = h.step"
     " WHERE h.id = $2::integer AND h.step <> $3::integer AND (h.exclusive OR $4::boolean) ORDER BY h.step"},
    // A job step known to have stopped: its holds and lease go.
    {"forget_step", forget_step_sql},
    // A job step's identity held by any session ($2 the key's low half), and its lease.
    {"step_state",
     "SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 1 AND granted"
     " AND classid = $1::bigint::oid AND objid::bigint = 2147483648 + $2::bigint), l.step IS NOT "
     "NULL, " SVC99_LEASE_COLUMNS " FROM (VALUES (1)) AS one LEFT JOIN svc99_leases l ON l.step = $2::integer"},
    // A generation whose entry goes leaves its base with it.
    {"erase",
     "WITH gone AS (DELETE FROM svc99_datasets WHERE name = $1 RETURNING name),"
     " generation AS (DELETE FROM svc99_gdg_generations WHERE name IN (SELECT name FROM gone))"
     " SELECT count(*) FROM gone"},
    // The same with the journal row ($2, $1) forgotten in the statement.
    {"erase_forgetting",
     "WITH gone AS (DELETE FROM svc99_datasets WHERE name = $1 RETURNING name),"
     " generation AS (DELETE FROM svc99_gdg_generations WHERE name IN (SELECT name FROM gone)),"
     " forgotten AS (DELETE FROM svc99_journal WHERE step = $2 AND name = $1)"
     " SELECT count(*) FROM gone"},
    {"names", "SELECT name FROM svc99_datasets WHERE name >= $1 AND name < $2 ORDER BY name"},
    // A name's lock number, made on its first use; a rival's insert between the two parts
    // leaves no row, and the caller asks again.
    {"enq_number",
     "WITH known AS (SELECT id FROM svc99_enq_names WHERE name = $1),"
     " made AS (INSERT INTO svc99_enq_names (name) SELECT $1 WHERE NOT EXISTS (SELECT 1 FROM known)"
     " ON CONFLICT (name) DO NOTHING RETURNING id)"
     " SELECT id FROM known UNION ALL SELECT id FROM made"},
    {"base", "SELECT lim, scratch, empty, latest FROM svc99_gdg_bases WHERE name = $1"},
    {"insert_base",
     "INSERT INTO svc99_gdg_bases (name, lim, scratch, empty, latest) VALUES ($1, $2, $3, $4, $5)"
     " ON CONFLICT (name) DO NOTHING"},
    {"set_latest", "UPDATE svc99_gdg_bases SET latest = $2 WHERE name = $1"},
    {"set_format",
     "UPDATE svc99_datasets SET recfm = $2, lrecl = $3, blksize = $4 WHERE name = $1 AND (recfm IS NULL OR recfm = "
     "'')"},
    {"erase_base",
     "WITH generations AS (DELETE FROM svc99_gdg_generations WHERE base = $1),"
     " scratch AS (DELETE FROM svc99_gdg_scratch WHERE base = $1),"
     " gone AS (DELETE FROM svc99_gdg_bases WHERE name = $1 RETURNING 1) SELECT count(*) FROM gone"},
    {"bases", "SELECT name FROM svc99_gdg_bases WHERE name >= $1 AND name < $2 ORDER BY name"},
    {"generations", "SELECT name FROM svc99_gdg_generations WHERE base = $1 ORDER BY sequence"},
    {"add_generation",
     "INSERT INTO svc99_gdg_generations (name, base, sequence) VALUES ($1, $2, $3)"
     " ON CONFLICT (name) DO UPDATE SET base = EXCLUDED.base, sequence = EXCLUDED.sequence"},
    {"awaiting_scratch", "SELECT name FROM svc99_gdg_scratch WHERE base = $1 ORDER BY name"},
    {"is_awaiting_scratch", "SELECT name FROM svc99_gdg_scratch WHERE name = $1"},
    {"await_scratch", "INSERT INTO svc99_gdg_scratch (name, base) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING"},
    {"scratched", "DELETE FROM svc99_gdg_scratch WHERE name = $1"},
    {"enq_known", "SELECT id FROM svc99_enq_names WHERE name = $1"},
    // Who holds names of this catalog: each session's advisory locks on their numbers, with
    // its job step's identity lock and what the session says of itself.
    {"holders",
     "SELECT n.name, bool_or(l.mode = 'ExclusiveLock'), min(s.objid::bigint) - 2147483648, a.application_name,"
     " to_char(a.backend_start AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') || ' UTC', a.pid = pg_backend_pid()"
     " FROM pg_locks l JOIN svc99_enq_names n ON n.id = l.objid::bigint"
     " JOIN pg_stat_activity a ON a.pid = l.pid"
     " LEFT JOIN pg_locks s ON s.pid = l.pid AND s.locktype = 'advisory' AND s.classid = l.classid"
     " AND s.objsubid = 1 AND s.granted AND s.objid::bigint >= 2147483648"
     " WHERE l.locktype = 'advisory' AND l.classid = $1::bigint::oid AND l.objsubid = 1 AND l.granted"
     " AND ($2 = '' OR n.name = $2 OR left(n.name, length($2) + 1) = $2 || '.')"
     " GROUP BY n.name, a.pid, a.application_name, a.backend_start"},
    // The holds of job steps that lost their catalog session and whose leases still run:
    // the names are theirs until they are known to have stopped.
    {"fenced",
     "SELECT n.name, h.exclusive, h.step, l.machine, l.pid, l.process, l.program,"
     " to_char(l.began AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') || ' UTC',"
     " to_char(" SVC99_LEASE_END " AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS') || ' UTC'"
     " FROM svc99_holds h JOIN svc99_enq_names n ON n.id = h.id JOIN svc99_leases l ON l.step = h.step"
     " WHERE NOT " SVC99_LEASE_CONNECTED " AND " SVC99_LEASE_END " >= now()"
     " AND ($2 = '' OR n.name = $2 OR left(n.name, length($2) + 1) = $2 || '.')"},
    {"lock_shared", "SELECT pg_try_advisory_lock_shared($1::bigint)"},
    {"lock_exclusive", "SELECT pg_try_advisory_lock($1::bigint)"},
    {"unlock_shared", "SELECT pg_advisory_unlock_shared($1::bigint)"},
    {"unlock_exclusive", "SELECT pg_advisory_unlock($1::bigint)"},
    // Whether any session of the database holds the key (one-key advisory locks show their
    // high half as classid, their low half as objid, and objsubid 1).
    {"held",
     "SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND objsubid = 1 AND granted"
     " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())"
     " AND classid::bigint = $1::bigint AND objid::bigint = $2::bigint)"},
};

// A process of this machine as a lease records it: the kernel's boot and the process's start
// time, so that a process id given again (or after a reboot) is not taken for it. "" when
// the process does not exist.
std::string process_identity(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return "";
  const std::size_t close = line.rfind(')');  // the command's name may hold blanks
  if (close == std::string::npos) return "";
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
  }
  std::ifstream boot("/proc/sys/kernel/random/boot_id");
  std::string boot_id;
  std::getline(boot, boot_id);
  return field.empty() || boot_id.empty() ? "" : boot_id + "/" + field;
}

// Whether the job step a lease names is known to have stopped without a look at the server:
// it ran on this machine and its process is gone (its programs end with it).
bool stopped_here(const std::string &machine, long pid, const std::string &process) {
  return !process.empty() && machine == machine_name() && process_identity(pid) != process;
}

std::string hex_decode(const std::string &hex) {
  std::string out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

class PgEngine;

class PgCatalog final : public Catalog {
 public:
  explicit PgCatalog(PgEngine &e) : e_(e) {}
  CatalogResult lookup(const std::string &name, CatalogEntry *entry) override;
  CatalogResult insert(const CatalogEntry &entry) override;
  CatalogResult erase(const std::string &name) override;
  bool insert_all(const std::vector<CatalogEntry> &entries, std::string *error) override;
  CatalogResult names(const std::string &prefix, std::vector<std::string> *out) override;
  std::string cause() const override;
  bool made() const override;
  std::string where() const override;
  CatalogResult count(std::size_t *n) override;
  CatalogResult identity(std::string *id) override;
  CatalogResult claim_identity(const std::string &id) override;

  bool begin() override;
  bool commit() override;
  void rollback() override;
  CatalogResult base(const std::string &name, GdgBase *b) override;
  CatalogResult insert_base(const GdgBase &b) override;
  CatalogResult set_latest(const std::string &base, int64_t latest) override;
  CatalogResult set_format(const std::string &name, const std::string &recfm, uint16_t lrecl,
                           uint16_t blksize) override;
  CatalogResult erase_base(const std::string &name) override;
  CatalogResult bases(const std::string &prefix, std::vector<std::string> *out) override;
  CatalogResult generations(const std::string &base, std::vector<std::string> *out) override;
  CatalogResult add_generation(const std::string &base, const std::string &name, int64_t sequence) override;
  CatalogResult awaiting_scratch(const std::string &base, std::vector<std::string> *out) override;
  CatalogResult is_awaiting_scratch(const std::string &name) override;
  CatalogResult set_awaiting_scratch(const std::string &base, const std::string &name, bool awaiting) override;
  CatalogResult next_job_number(int64_t *out) override;

  CatalogResult journal_note(const JournalEntry &e) override;
  CatalogResult journal_forget(const std::string &step, const std::string &name) override;
  CatalogResult journal(std::vector<JournalEntry> *out) override;
  CatalogResult lookup_noting(const std::string &name, bool base_counts, const JournalEntry &row, CatalogEntry *entry,
                              bool *is_base, bool *noted, bool *others) override;
  CatalogResult lookup_checking(const std::string &name, const std::string &step, CatalogEntry *entry,
                                bool *others) override;
  CatalogResult journal_of(const std::string &name, std::vector<JournalEntry> *out) override;
  CatalogResult erase_forgetting(const std::string &name, const std::string &step) override;

 private:
  pg::Result insert_row(const CatalogEntry &e);
  // A prepared statement; null result (and the cause kept) when it failed.
  bool run(const char *statement, std::initializer_list<pg::Param> params, pg::Result *out);
  CatalogResult changed(const char *statement, std::initializer_list<pg::Param> params);
  CatalogResult rows(const char *statement, std::initializer_list<pg::Param> params, std::vector<std::string> *out);
  PgEngine &e_;
};

class PgEnqueues final : public Enqueues {
 public:
  explicit PgEnqueues(PgEngine &e) : e_(e) {}
  int32_t acquire(const std::string &name, bool exclusive) override;
  void release(const std::string &name, bool exclusive) override;
  void release_all() override;
  bool held_here(const std::string &name) const override { return holds_.count(name) != 0; }
  bool held_anywhere(const std::string &name) override;
  int32_t serialize_acquire() override;
  bool serialize_release() override;
  std::string cause() const override;
  std::string step_id() const override { return step_; }
  bool step_alive(const std::string &step) override;
  void step_gone(const std::string &step) override;  // its lease and holds go
  bool holders(const std::string &prefix, std::vector<NameHolder> *out) override;
  bool take_identity(int lease_seconds, std::string *error);

 private:
  // A job step's holds on one name (its number), and which advisory locks its session has on
  // the key.
  struct Hold {
    int64_t key = 0, id = 0;
    int shared = 0, exclusive = 0;
    bool locked_shared = false, locked_exclusive = false;
  };
  bool number(const std::string &name, bool make, int64_t *n);
  bool lock(int64_t key, bool exclusive, bool *granted);
  bool unlock(int64_t key, bool exclusive);
  // The lock taken with the hold noted; *others: another job step's hold that conflicts is
  // noted too (in the statement's view, from before the lock was had).
  bool take(const Hold &h, bool exclusive, bool *granted, bool *others);
  // Lets the session's locks on the name go with the hold, or only the exclusive one (the
  // hold noted shared then).
  void let_go(const Hold &h, bool shared, bool exclusive, bool keep_shared);
  // Whether the other job steps' holds of a name just locked here leave it to this one: 0,
  // SVC99_RM_DSN_CONFLICT while one that lost its session is not known to have stopped, or
  // a failure.
  int32_t fence(const Hold &h, bool exclusive);
  bool forget_step(const std::string &step);

  PgEngine &e_;
  std::unordered_map<std::string, Hold> holds_;
  std::unordered_map<std::string, int64_t> numbers_;  // numbers never change: kept for the job step
  int serialize_depth_ = 0;
  std::string step_;
};

class PgEngine final : public Engine {
 public:
  PgEngine() : catalog_(*this), enqueues_(*this) {}
  // The server releases a closed session's locks only once its process has noticed the
  // close; released here first (the identity in both sessions), a job step that starts
  // right after finds them free and this one no longer living.
  ~PgEngine() override {
    if (watchdog_.joinable()) {
      quit_ = true;
      wake('q');
      watchdog_.join();
    }
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
    // Ended with its session: its holds and lease go with its locks (what it could not
    // forget in the journal is judged by its identity and nothing else).
    if (session.open() && !lost_) session.run("end_step", {enqueues_.step_id()});
    if (liveness.open()) {
      liveness.drain();
      // A job step that lost its catalog session has ended its programs by now: it says so
      // through its second session, when it still has that, so that its names are free at once.
      if (lost_ && !enqueues_.step_id().empty()) liveness.run("forget_step", {enqueues_.step_id()});
      liveness.exec("SELECT pg_advisory_unlock_all()");
    }
  }
  Catalog &catalog() override { return catalog_; }
  Enqueues &enqueues() override { return enqueues_; }

  bool open(const std::string &conninfo, bool create, int lease_seconds, std::string *error) {
    lease_ms_ = lease_seconds * 1000;
    // What holders() shows of the job step: its process, machine and program.
    std::string name = "svc99 job step " + std::to_string(::getpid()) + " on " + machine_name() + ": " + program_name();
    if (name.size() > 54) name.resize(54);  // with " liveness" still within the server's 63
    if (!session.connect(conninfo, name, error)) return false;
    if (!schema(create, error)) {
      *error = "catalog " + session.where() + ": " + *error;
      return false;
    }
    for (const Statement &s : statements)
      if (!session.prepare(s.name, s.sql.c_str(), error)) {
        *error = "catalog " + session.where() + ": cannot prepare its statements: " + *error;
        return false;
      }
    lease_sent_ = std::chrono::steady_clock::now();
    if (!enqueues_.take_identity(lease_seconds, error)) return false;
    // The identity held by a second session as well, which serves nothing else: a job step
    // whose catalog session is cut off (pg_terminate_backend, a server process that dies)
    // but that still runs counts as living for every other job step, so that none recovers
    // its data sets under it, until it ends (or that session is lost too).
    std::string why;
    const std::string identity = std::to_string(key(2147483648LL + std::stoll(enqueues_.step_id())));
    pg::Result held;
    if (!liveness.connect(conninfo, name + " liveness", &why) ||
        !liveness.prepare("hold", "SELECT pg_try_advisory_lock_shared($1::bigint)", &why) ||
        !liveness.prepare("forget_step", forget_step_sql, &why) ||
        !liveness.prepare("renew",
                          "UPDATE svc99_leases SET expires = now() + grace * interval '1 second'"
                          " WHERE step = $1::integer",
                          &why) ||
        !(held = liveness.run("hold", {identity})).ok() || !held.boolean(0, 0)) {
      *error = "catalog " + session.where() + ": cannot hold the job step's identity in a second session" +
               (why.empty() ? std::string() : ": " + why);
      return false;
    }
    return true;
  }

  // Watches both sessions from a thread of its own: a loss is known at once, not at the job
  // step's next request, and the run time's programs are ended then. The catalog session is
  // only looked at while the job step is between requests (under the host's lock).
  void start_watch() override {
    if (watchdog_.joinable() || ::pipe2(wake_, O_CLOEXEC) != 0) return;
    main_fd_ = session.socket();
    live_fd_ = liveness.socket();
    try {
      watchdog_ = std::thread([this] { watch(); });
    } catch (...) {
    }
  }

  // A failed call: its cause, and whether the session is gone with everything it held.
  void failed() {
    if (!lost_ && session.lost()) {
      cause_ = "the connection to the catalog " + session.where() + " was lost: " + session.last_error();
      lost_ = true;
      wake('l');  // the watch ends the programs
    } else if (!lost_) {
      cause_ = "catalog " + session.where() + ": " + session.last_error();
    }
  }
  bool lost() const override { return lost_; }
  bool made() const { return made_; }
  uint64_t round_trips() const override { return session.round_trips(); }
  std::string cause() const { return cause_; }
  int64_t key(int64_t number) const { return static_cast<int64_t>(lock_space_ << 32 | static_cast<uint64_t>(number)); }
  uint64_t lock_space() const { return lock_space_; }

  pg::Session session;

 private:
  bool schema(bool create, std::string *error) {
    auto run = [&](const char *sql) {
      pg::Result r = session.exec(sql);
      if (!r.ok()) *error = session.last_error();
      return r;
    };
    if (!run("BEGIN").ok()) return false;
    bool ok = run("SELECT pg_advisory_xact_lock(1395800377, 0)").ok();  // 'S399' and 0
    pg::Result have;
    if (ok) {
      have = run("SELECT to_regclass('svc99_catalog_version') IS NOT NULL, to_regclass('svc99_datasets') IS NOT NULL");
      ok = have.ok();
    }
    if (ok && !have.boolean(0, 0)) {
      if (have.boolean(0, 1)) {
        *error = "a table svc99_datasets that no svc99 catalog made is in the way; the catalog is left as it is";
        ok = false;
      } else if (!create) {
        *error = "the database holds no catalog (a command that only reads makes none)";
        ok = false;
      }
      made_ = ok;
      for (const char *sql : create_schema)
        if (ok) ok = run(sql).ok();
      if (ok)
        ok = run(("INSERT INTO svc99_catalog_version VALUES (" + std::to_string(schema_version) + ")").c_str()).ok();
    } else if (ok) {
      pg::Result v = run("SELECT max(version) FROM svc99_catalog_version");
      ok = v.ok();
      while (ok && !v.null(0, 0) && v.number(0, 0) >= 1 && v.number(0, 0) < schema_version) {
        const Migration &m = migrations[v.number(0, 0) - 1];
        for (std::size_t i = 0; ok && i < m.count; ++i) ok = run(m.statements[i]).ok();
        if (ok) v = run("SELECT max(version) FROM svc99_catalog_version");
        ok = ok && v.ok();
      }
      if (ok && (v.null(0, 0) || v.number(0, 0) != schema_version)) {
        *error = "the catalog's schema version is " + (v.null(0, 0) ? std::string("missing") : v.text(0, 0)) +
                 ", and this svc99 knows version " + std::to_string(schema_version) + "; it is left as it is";
        ok = false;
      }
    }
    pg::Result space;
    if (ok) {
      space = run("SELECT 'svc99_datasets'::regclass::oid::bigint");
      ok = space.ok();
      if (ok) lock_space_ = static_cast<uint64_t>(space.number(0, 0));
    }
    if (ok) return run("COMMIT").ok();
    session.exec("ROLLBACK");
    return false;
  }

  bool made_ = false;
  void wake(char c) {
    if (wake_[1] >= 0) [[maybe_unused]]
      ssize_t n = ::write(wake_[1], &c, 1);
  }

  // Called once the engine is lost: the programs first, then the cause, under the host's
  // lock (not waited for while the job step ends, which joins this thread).
  void lose(const std::string &cause) {
    if (lost_.exchange(true)) return;
    end_programs();
    while (!quit_) {
      std::unique_lock<std::recursive_mutex> guard(host_lock(), std::try_to_lock);
      if (!guard.owns_lock()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      cause_ = cause;
      log_line("host: " + cause_ + "; the job step's programs were ended and it refuses every further request");
      return;
    }
  }

  // The lease is renewed every sixth of its grace through the second session; a job step
  // that cannot renew it for its grace less 10 seconds (the whole grace when it is shorter than
  // 20 seconds, as tests set it) is lost, so that its programs are gone before it runs out.
  void watch() {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(std::max(100, lease_ms_ / 6));
    const auto deadline = std::chrono::milliseconds(lease_ms_ >= 20000 ? lease_ms_ - 10000 : lease_ms_);
    clock::time_point renewed = lease_sent_, sent = lease_sent_, next = lease_sent_ + period;
    bool renewing = false;
    for (;;) {
      const bool watching = !lost_;
      int timeout = -1;
      if (watching) {
        const auto now = clock::now();
        if (now - renewed >= deadline) {
          lose("the job step's lease on the catalog " + liveness.where() + " was not renewed for " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - renewed).count()) + " seconds");
          continue;
        }
        if (!renewing && now >= next) {
          if (!liveness.send("renew", {enqueues_.step_id()})) {
            lose("the second session to the catalog " + liveness.where() +
                 ", which renews the job step's lease, was lost: " + liveness.last_error());
            continue;
          }
          renewing = true;
          sent = now;
        }
        const auto until = renewing ? renewed + deadline : std::min(next, renewed + deadline);
        timeout = static_cast<int>(
            std::max<long long>(1, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1));
      }
      pollfd fds[3] = {
          {wake_[0], POLLIN, 0}, {watching ? main_fd_ : -1, POLLIN, 0}, {watching ? live_fd_ : -1, POLLIN, 0}};
      const int ready = ::poll(fds, 3, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready == 0) continue;
      if (fds[0].revents & POLLIN) {
        char c = 0;
        if (::read(wake_[0], &c, 1) == 1 && c == 'q') return;
        if (c == 'l') end_programs();  // lost in a request of the job step's own
        continue;
      }
      if (fds[2].revents) {
        pg::Result r;
        const int got = renewing ? liveness.collect(&r) : liveness.check() ? 0 : -1;
        if (got == 1) {
          renewing = false;
          if (r.ok() && r.affected() == 1) {
            renewed = sent;
            next = sent + period;
          } else if (r.ok()) {
            lose("the job step's lease on the catalog " + liveness.where() + " is gone");
            continue;
          } else {
            next = clock::now() + period;  // tried again while the deadline runs
          }
        }
        if (got < 0 || liveness.lost()) {
          lose("the second session to the catalog " + liveness.where() +
               ", which holds the job step's identity, was lost: " + liveness.last_error());
          continue;
        }
      }
      if (fds[1].revents) {
        std::unique_lock<std::recursive_mutex> idle(host_lock(), std::try_to_lock);
        if (!idle.owns_lock()) {  // a request is in progress: it reads the session itself
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        if (lost_ || session.check()) continue;
        const std::string why = session.last_error();
        idle.unlock();
        lose("the connection to the catalog " + session.where() + " was lost: " + why);
      }
    }
  }

  PgCatalog catalog_;
  PgEnqueues enqueues_;
  uint64_t lock_space_ = 0;
  std::atomic<bool> lost_{false};
  std::string cause_;
  pg::Session liveness;
  std::thread watchdog_;
  std::atomic<bool> quit_{false};
  int wake_[2] = {-1, -1};
  int main_fd_ = -1, live_fd_ = -1;
  int lease_ms_ = 30000;
  std::chrono::steady_clock::time_point lease_sent_{};
};

// ---- The catalog ------------------------------------------------------------------------

// The entry in the columns of row 0 of a look-up.
void read_entry(const pg::Result &r, CatalogEntry *entry) {
  entry->name = r.text(0, 0);
  entry->volume = r.text(0, 1);
  entry->dsorg = r.text(0, 2);
  entry->recfm = r.text(0, 3);
  entry->lrecl = static_cast<uint16_t>(r.number(0, 4));
  entry->blksize = static_cast<uint16_t>(r.number(0, 5));
  entry->keylen = static_cast<uint8_t>(r.number(0, 6));
  entry->keyoff = static_cast<uint32_t>(r.number(0, 7));
  std::string unit = hex_decode(r.text(0, 8));
  entry->space_unit = unit == "    " ? "" : unit;
  if (unit == "TRK " || unit == "CYL ") entry->space_unit = unit.substr(0, 3);
  entry->primary_qty = static_cast<uint16_t>(r.number(0, 9));
  entry->secondary_qty = static_cast<uint16_t>(r.number(0, 10));
  entry->directory_qty = static_cast<uint16_t>(r.number(0, 11));
  entry->expiration = r.text(0, 12);
  entry->created = r.text(0, 13);
}

CatalogResult PgCatalog::lookup(const std::string &name, CatalogEntry *entry) {
  if (e_.lost()) return CatalogResult::failed;
  pg::Result r = e_.session.run("find", {name});
  if (!r.ok()) {
    e_.failed();
    return CatalogResult::failed;
  }
  if (r.rows() == 0) return CatalogResult::not_found;
  if (entry) read_entry(r, entry);
  return CatalogResult::found;
}

CatalogResult PgCatalog::lookup_noting(const std::string &name, bool base_counts, const JournalEntry &row,
                                       CatalogEntry *entry, bool *is_base, bool *noted, bool *others) {
  *is_base = *noted = *others = false;
  pg::Result r;
  if (!run("find_noting", {name, row.step, row.catalogued ? "1" : "0", row.keep ? "1" : "0", base_counts ? "1" : "0"},
           &r))
    return CatalogResult::failed;
  *is_base = r.boolean(0, 14);
  *noted = r.boolean(0, 15);
  *others = r.boolean(0, 16);
  if (r.null(0, 0)) return CatalogResult::not_found;
  if (entry) read_entry(r, entry);
  return CatalogResult::found;
}

CatalogResult PgCatalog::lookup_checking(const std::string &name, const std::string &step, CatalogEntry *entry,
                                         bool *others) {
  *others = false;
  pg::Result r;
  if (!run("find_checking", {name, step}, &r)) return CatalogResult::failed;
  *others = r.boolean(0, 14);
  if (r.null(0, 0)) return CatalogResult::not_found;
  if (entry) read_entry(r, entry);
  return CatalogResult::found;
}

CatalogResult PgCatalog::journal_of(const std::string &name, std::vector<JournalEntry> *out) {
  pg::Result r;
  if (!run("journal_of", {name}, &r)) return CatalogResult::failed;
  for (int i = 0; i < r.rows(); ++i)
    out->push_back({r.text(i, 0), r.text(i, 1), r.number(i, 2) != 0, r.number(i, 3) != 0, r.number(i, 3) == 2});
  return CatalogResult::found;
}

CatalogResult PgCatalog::erase_forgetting(const std::string &name, const std::string &step) {
  pg::Result r;
  if (!run("erase_forgetting", {name, step}, &r)) return CatalogResult::failed;
  return r.number(0, 0) ? CatalogResult::found : CatalogResult::not_found;
}

pg::Result PgCatalog::insert_row(const CatalogEntry &e) {
  std::string unit = space_unit_bytes(e.space_unit);
  return e_.session.run(
      "insert",
      {e.name, e.volume, e.dsorg, e.recfm, std::to_string(e.lrecl), std::to_string(e.blksize), std::to_string(e.keylen),
       std::to_string(e.keyoff), pg::Param::bytes(unit), std::to_string(e.primary_qty), std::to_string(e.secondary_qty),
       std::to_string(e.directory_qty), e.expiration, e.created});
}

CatalogResult PgCatalog::insert(const CatalogEntry &entry) {
  if (e_.lost()) return CatalogResult::failed;
  pg::Result r = insert_row(entry);
  if (!r.ok()) {
    e_.failed();
    return CatalogResult::failed;
  }
  return r.affected() == 1 ? CatalogResult::not_found : CatalogResult::found;
}

CatalogResult PgCatalog::erase(const std::string &name) {
  pg::Result r;
  if (!run("erase", {name}, &r)) return CatalogResult::failed;
  return r.number(0, 0) ? CatalogResult::found : CatalogResult::not_found;
}

bool PgCatalog::insert_all(const std::vector<CatalogEntry> &entries, std::string *error) {
  if (e_.lost()) {
    *error = e_.cause();
    return false;
  }
  auto fail = [&](const std::string &why) {
    if (!why.empty()) {
      *error = why;
    } else {
      e_.failed();
      *error = "cannot write the catalog: " + e_.cause();
    }
    if (!e_.session.lost()) e_.session.exec("ROLLBACK");
    return false;
  };
  if (!e_.session.exec("BEGIN").ok()) return fail("");
  for (const CatalogEntry &e : entries) {
    pg::Result r = insert_row(e);
    if (!r.ok()) return fail("");
    if (r.affected() != 1) return fail("already catalogued: " + e.name);
  }
  if (!e_.session.exec("COMMIT").ok()) return fail("");
  return true;
}

CatalogResult PgCatalog::names(const std::string &prefix, std::vector<std::string> *out) {
  if (e_.lost()) return CatalogResult::failed;
  pg::Result r = e_.session.run("names", {prefix, prefix + "\x7f"});
  if (!r.ok()) {
    e_.failed();
    return CatalogResult::failed;
  }
  for (int i = 0; i < r.rows(); ++i) out->push_back(r.text(i, 0));
  return CatalogResult::found;
}

std::string PgCatalog::cause() const { return e_.cause(); }

bool PgCatalog::made() const { return e_.made(); }
std::string PgCatalog::where() const { return e_.session.where(); }

CatalogResult PgCatalog::count(std::size_t *n) {
  pg::Result r;
  if (!run("count", {}, &r)) return CatalogResult::failed;
  *n = static_cast<std::size_t>(r.number(0, 0));
  return CatalogResult::found;
}

CatalogResult PgCatalog::identity(std::string *id) {
  pg::Result r;
  if (!run("identity", {}, &r)) return CatalogResult::failed;
  *id = r.rows() ? r.text(0, 0) : "";
  return r.rows() ? CatalogResult::found : CatalogResult::not_found;
}

CatalogResult PgCatalog::claim_identity(const std::string &id) {
  pg::Result r;
  return run("claim_identity", {id}, &r) ? CatalogResult::found : CatalogResult::failed;
}

// A sequence of the catalog's schema, made by the first job that asks.
CatalogResult PgCatalog::next_job_number(int64_t *out) {
  if (e_.lost()) return CatalogResult::failed;
  constexpr const char *next = "SELECT nextval('svc99_job_numbers')";
  pg::Result r = e_.session.exec(next);
  if (!r.ok() && !e_.session.lost()) {
    // Two first jobs may make it at once: the one that loses that race finds it made.
    e_.session.exec("CREATE SEQUENCE IF NOT EXISTS svc99_job_numbers");
    r = e_.session.exec(next);
  }
  if (!r.ok()) {
    e_.failed();
    return CatalogResult::failed;
  }
  *out = r.number(0, 0);
  return CatalogResult::found;
}

bool PgCatalog::run(const char *statement, std::initializer_list<pg::Param> params, pg::Result *out) {
  if (e_.lost()) return false;
  *out = e_.session.run(statement, params);
  if (out->ok()) return true;
  e_.failed();
  return false;
}

CatalogResult PgCatalog::changed(const char *statement, std::initializer_list<pg::Param> params) {
  pg::Result r;
  if (!run(statement, params, &r)) return CatalogResult::failed;
  return r.affected() > 0 ? CatalogResult::found : CatalogResult::not_found;
}

CatalogResult PgCatalog::rows(const char *statement, std::initializer_list<pg::Param> params,
                              std::vector<std::string> *out) {
  pg::Result r;
  if (!run(statement, params, &r)) return CatalogResult::failed;
  for (int i = 0; i < r.rows(); ++i) out->push_back(r.text(i, 0));
  return CatalogResult::found;
}

// The generation work of every job step on the catalog is serialized by a transaction lock
// (waited for at most 5 seconds), as one writer at a time would be.
bool PgCatalog::begin() {
  if (e_.lost()) return false;
  std::string sql = "BEGIN; SET LOCAL lock_timeout = '5s'; SELECT pg_advisory_xact_lock(1395800377, " +
                    std::to_string(static_cast<int32_t>(e_.lock_space())) + ")";
  if (e_.session.exec(sql.c_str()).ok()) return true;
  e_.failed();
  rollback();
  return false;
}

bool PgCatalog::commit() {
  if (e_.lost()) return false;
  if (e_.session.exec("COMMIT").ok()) return true;
  e_.failed();
  rollback();
  return false;
}

void PgCatalog::rollback() {
  if (!e_.lost() && !e_.session.lost()) e_.session.exec("ROLLBACK");
}

CatalogResult PgCatalog::base(const std::string &name, GdgBase *b) {
  pg::Result r;
  if (!run("base", {name}, &r)) return CatalogResult::failed;
  if (r.rows() == 0) return CatalogResult::not_found;
  if (b) {
    b->definition.name = name;
    b->definition.limit = static_cast<unsigned>(r.number(0, 0));
    b->definition.scratch = r.number(0, 1) != 0;
    b->definition.empty = r.number(0, 2) != 0;
    b->latest = r.number(0, 3);
  }
  return CatalogResult::found;
}

CatalogResult PgCatalog::insert_base(const GdgBase &b) {
  const GdgDefinition &d = b.definition;
  CatalogResult r = changed("insert_base", {d.name, std::to_string(d.limit), d.scratch ? "1" : "0", d.empty ? "1" : "0",
                                            std::to_string(b.latest)});
  return r == CatalogResult::failed ? r : r == CatalogResult::found ? CatalogResult::not_found : CatalogResult::found;
}

CatalogResult PgCatalog::set_format(const std::string &name, const std::string &recfm, uint16_t lrecl,
                                    uint16_t blksize) {
  return changed("set_format", {name, recfm, std::to_string(lrecl), std::to_string(blksize)});
}

CatalogResult PgCatalog::set_latest(const std::string &base, int64_t latest) {
  return changed("set_latest", {base, std::to_string(latest)});
}

CatalogResult PgCatalog::erase_base(const std::string &name) {
  pg::Result r;
  if (!run("erase_base", {name}, &r)) return CatalogResult::failed;
  return r.number(0, 0) ? CatalogResult::found : CatalogResult::not_found;
}

CatalogResult PgCatalog::bases(const std::string &prefix, std::vector<std::string> *out) {
  return rows("bases", {prefix, prefix + "\x7f"}, out);
}

CatalogResult PgCatalog::generations(const std::string &base, std::vector<std::string> *out) {
  return rows("generations", {base}, out);
}

CatalogResult PgCatalog::add_generation(const std::string &base, const std::string &name, int64_t sequence) {
  return changed("add_generation", {name, base, std::to_string(sequence)});
}

CatalogResult PgCatalog::awaiting_scratch(const std::string &base, std::vector<std::string> *out) {
  return rows("awaiting_scratch", {base}, out);
}

CatalogResult PgCatalog::is_awaiting_scratch(const std::string &name) {
  std::vector<std::string> found;
  CatalogResult r = rows("is_awaiting_scratch", {name}, &found);
  if (r == CatalogResult::failed) return r;
  return found.empty() ? CatalogResult::not_found : CatalogResult::found;
}

CatalogResult PgCatalog::set_awaiting_scratch(const std::string &base, const std::string &name, bool awaiting) {
  return awaiting ? changed("await_scratch", {name, base}) : changed("scratched", {name});
}

// ---- The ENQs ---------------------------------------------------------------------------

bool PgEnqueues::number(const std::string &name, bool make, int64_t *n) {
  auto it = numbers_.find(name);
  if (it != numbers_.end()) {
    *n = it->second;
    return true;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    pg::Result r = e_.session.run(make ? "enq_number" : "enq_known", {name});
    if (!r.ok()) {
      e_.failed();
      return false;
    }
    if (r.rows() == 1) {
      *n = r.number(0, 0);
      numbers_.emplace(name, *n);
      return true;
    }
    if (!make) break;
  }
  *n = -1;
  return true;
}

bool PgEnqueues::lock(int64_t key, bool exclusive, bool *granted) {
  pg::Result r = e_.session.run(exclusive ? "lock_exclusive" : "lock_shared", {std::to_string(key)});
  if (!r.ok()) {
    e_.failed();
    return false;
  }
  *granted = r.boolean(0, 0);
  return true;
}

bool PgEnqueues::unlock(int64_t key, bool exclusive) {
  pg::Result r = e_.session.run(exclusive ? "unlock_exclusive" : "unlock_shared", {std::to_string(key)});
  if (!r.ok()) e_.failed();
  return r.ok();
}

bool PgEnqueues::take(const Hold &h, bool exclusive, bool *granted, bool *others) {
  pg::Result r = e_.session.run(exclusive ? "take_exclusive" : "take_shared",
                                {std::to_string(h.key), std::to_string(h.id), step_});
  if (!r.ok()) {
    e_.failed();
    // A session lock taken in a statement that failed afterwards stays taken.
    if (!e_.lost()) unlock(h.key, exclusive);
    return false;
  }
  *granted = r.boolean(0, 0);
  *others = r.boolean(0, 1);
  return true;
}

void PgEnqueues::let_go(const Hold &h, bool shared, bool exclusive, bool keep_shared) {
  pg::Result r = e_.session.run("let_go", {std::to_string(h.key), std::to_string(h.id), step_, shared ? "t" : "f",
                                           exclusive ? "t" : "f", keep_shared ? "t" : "f"});
  if (!r.ok()) e_.failed();
}

bool PgEnqueues::forget_step(const std::string &step) {
  pg::Result r = e_.session.run("forget_step", {step});
  if (!r.ok()) e_.failed();
  return r.ok();
}

// A hold of another job step on a name whose lock this one now has is one of three: a job
// step that still has its session and is letting the name go this very moment (its hold is
// gone a moment later), one whose session was lost and that is not known to have stopped
// (its lease runs, and it may be on another machine or still ending its programs: the name
// stays its own), or one known to have stopped (its lease ran out, or its process on this
// machine is gone): its holds and lease are forgotten and the name is this job step's.
int32_t PgEnqueues::fence(const Hold &h, bool exclusive) {
  for (int round = 0;; ++round) {
    pg::Result r = e_.session.run(
        "holds_of", {std::to_string(e_.lock_space()), std::to_string(h.id), step_, exclusive ? "t" : "f"});
    if (!r.ok()) {
      e_.failed();
      return e_.lost() ? rc_session_lost : rc_file_failure;
    }
    bool letting_go = false;
    for (int i = 0; i < r.rows(); ++i) {
      const bool leased = r.boolean(i, 2), connected = leased && r.boolean(i, 3);
      if (connected) {
        letting_go = true;
        continue;
      }
      const bool stopped =
          !leased || r.boolean(i, 8) || stopped_here(r.text(i, 4), static_cast<long>(r.number(i, 5)), r.text(i, 6));
      if (!stopped) return SVC99_RM_DSN_CONFLICT;  // the holders name it, with its lease
      if (!forget_step(r.text(i, 0))) return e_.lost() ? rc_session_lost : rc_file_failure;
    }
    if (!letting_go) return 0;
    if (round == 100) return SVC99_RM_DSN_CONFLICT;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The session's own advisory locks never conflict with each other, so a shared lock turns
// exclusive by taking the exclusive lock beside it, granted at once or refused at once.
int32_t PgEnqueues::acquire(const std::string &name, bool exclusive) {
  if (e_.lost()) return rc_session_lost;
  auto failure = [&] { return e_.lost() ? rc_session_lost : rc_file_failure; };
  bool granted = false, others = false;
  auto it = holds_.find(name);
  if (it != holds_.end()) {
    Hold &h = it->second;
    if (exclusive && !h.locked_exclusive) {
      if (!take(h, true, &granted, &others)) return failure();
      if (!granted) return SVC99_RM_DSN_CONFLICT;
      if (others)
        if (int32_t rc = fence(h, true)) {
          if (!e_.lost()) let_go(h, false, true, true);
          return rc;
        }
      h.locked_exclusive = true;
    }
    ++(exclusive ? h.exclusive : h.shared);
    return 0;
  }
  int64_t n = -1;
  if (!number(name, true, &n) || n < 0) return failure();
  Hold h;
  h.key = e_.key(n);
  h.id = n;
  if (!take(h, exclusive, &granted, &others)) return failure();
  if (!granted) return SVC99_RM_DSN_CONFLICT;
  if (others)
    if (int32_t rc = fence(h, exclusive)) {
      if (!e_.lost()) let_go(h, !exclusive, exclusive, false);
      return rc;
    }
  (exclusive ? h.locked_exclusive : h.locked_shared) = true;
  ++(exclusive ? h.exclusive : h.shared);
  holds_.emplace(name, h);
  return 0;
}

void PgEnqueues::release(const std::string &name, bool exclusive) {
  auto it = holds_.find(name);
  if (it == holds_.end()) return;
  Hold &h = it->second;
  int &count = exclusive ? h.exclusive : h.shared;
  if (count > 0) --count;
  if (e_.lost()) {  // the server released everything with the session
    if (h.shared + h.exclusive == 0) holds_.erase(it);
    return;
  }
  if (h.exclusive == 0 && h.locked_exclusive && h.shared > 0) {
    if (!h.locked_shared) {
      // Shared holds taken under the exclusive lock keep a shared lock of their own.
      bool granted = false;
      if (lock(h.key, false, &granted) && granted) h.locked_shared = true;
    }
    if (h.locked_shared) {
      let_go(h, false, true, true);
      h.locked_exclusive = false;
    }
  }
  if (h.shared + h.exclusive > 0) return;
  let_go(h, h.locked_shared, h.locked_exclusive, false);
  holds_.erase(it);
}

void PgEnqueues::release_all() {
  if (!e_.lost() && !holds_.empty()) {
    // The holds first, in one statement: a job step that finds a name free then finds no
    // hold of this one's left on it.
    pg::Result r = e_.session.run("forget_holds", {step_});
    if (!r.ok()) e_.failed();
  }
  if (!e_.lost())
    for (auto &[name, h] : holds_) {
      if (h.locked_shared) unlock(h.key, false);
      if (h.locked_exclusive) unlock(h.key, true);
    }
  holds_.clear();
}

bool PgEnqueues::held_anywhere(const std::string &name) {
  if (holds_.count(name)) return true;
  if (e_.lost()) return false;
  int64_t n = -1;
  if (!number(name, false, &n) || n < 0) return false;
  pg::Result r = e_.session.run("held", {std::to_string(e_.lock_space()), std::to_string(n)});
  if (!r.ok()) {
    e_.failed();
    return false;
  }
  if (r.boolean(0, 0)) return true;
  // Kept for a job step that lost its session and is not known to have stopped.
  std::vector<NameHolder> fenced;
  if (!holders(name, &fenced)) return false;
  for (const NameHolder &h : fenced)
    if (h.name == name) return true;
  return false;
}

int32_t PgEnqueues::serialize_acquire() {
  if (serialize_depth_ > 0) {
    ++serialize_depth_;
    return 0;
  }
  if (e_.lost()) return rc_session_lost;
  bool granted = false;
  if (!lock(e_.key(0), true, &granted)) return e_.lost() ? rc_session_lost : rc_file_failure;
  if (!granted) return SVC99_RM_DSN_CONFLICT;
  serialize_depth_ = 1;
  return 0;
}

bool PgEnqueues::serialize_release() {
  if (serialize_depth_ == 0) return false;
  if (--serialize_depth_ == 0 && !e_.lost()) unlock(e_.key(0), true);
  return true;
}

std::string PgEnqueues::cause() const { return e_.cause(); }

bool PgEnqueues::take_identity(int lease_seconds, std::string *error) {
  const long pid = ::getpid();
  pg::Result r =
      e_.session.run("step_identity", {std::to_string(e_.lock_space()), machine_name(), std::to_string(pid),
                                       program_name(), process_identity(pid), std::to_string(lease_seconds)});
  if (!r.ok() || !r.boolean(0, 1)) {
    *error = "catalog " + e_.session.where() + ": cannot take the job step's identity" +
             (r.ok() ? std::string() : ": " + e_.session.last_error());
    return false;
  }
  step_ = r.text(0, 0);
  return true;
}

// The session's application name says "svc99 job step PID on MACHINE: PROGRAM".
bool PgEnqueues::holders(const std::string &prefix, std::vector<NameHolder> *out) {
  pg::Result r = e_.session.run("holders", {std::to_string(e_.lock_space()), prefix});
  if (!r.ok()) {
    e_.failed();
    return false;
  }
  for (int i = 0; i < r.rows(); ++i) {
    NameHolder h;
    h.name = r.text(i, 0);
    h.exclusive = r.boolean(i, 1);
    h.step = r.text(i, 2);
    const std::string app = r.text(i, 3);
    const std::string head = "svc99 job step ";
    if (app.rfind(head, 0) == 0) {
      char *end = nullptr;
      h.pid = std::strtol(app.c_str() + head.size(), &end, 10);
      std::string rest = end ? end : "";
      if (rest.rfind(" on ", 0) == 0) {
        const std::size_t colon = rest.find(": ");
        h.machine = rest.substr(4, colon == std::string::npos ? std::string::npos : colon - 4);
        if (colon != std::string::npos) h.program = rest.substr(colon + 2);
      }
    }
    h.since = r.text(i, 4);
    h.this_step = r.boolean(i, 5);
    out->push_back(std::move(h));
  }
  // The names of job steps that lost their session, while they are not known to have stopped.
  r = e_.session.run("fenced", {std::to_string(e_.lock_space()), prefix});
  if (!r.ok()) {
    e_.failed();
    return false;
  }
  for (int i = 0; i < r.rows(); ++i) {
    if (stopped_here(r.text(i, 3), static_cast<long>(r.number(i, 4)), r.text(i, 5))) continue;
    NameHolder h;
    h.name = r.text(i, 0);
    h.exclusive = r.boolean(i, 1);
    h.step = r.text(i, 2);
    h.machine = r.text(i, 3);
    h.pid = static_cast<long>(r.number(i, 4));
    h.program = r.text(i, 6);
    h.since = r.text(i, 7);
    h.kept_until = r.text(i, 8);
    out->push_back(std::move(h));
  }
  return true;
}

// A job step lives while a session of its own holds its identity's lock, and after both
// are gone while its lease runs, unless its process on this machine is known to be gone. A
// lost session cannot tell, and counts every job step as living, so that nothing of theirs
// is touched.
bool PgEnqueues::step_alive(const std::string &step) {
  if (step == step_ || e_.lost()) return true;
  char *end = nullptr;
  long long n = std::strtoll(step.c_str(), &end, 10);
  if (step.empty() || *end || n <= 0) return false;
  pg::Result r = e_.session.run("step_state", {std::to_string(e_.lock_space()), std::to_string(n)});
  if (!r.ok()) {
    e_.failed();
    return true;
  }
  if (r.boolean(0, 0)) return true;
  if (!r.boolean(0, 1) || r.boolean(0, 7)) return false;
  return !stopped_here(r.text(0, 3), static_cast<long>(r.number(0, 4)), r.text(0, 5));
}

void PgEnqueues::step_gone(const std::string &step) {
  if (step != step_ && !e_.lost()) forget_step(step);
}

CatalogResult PgCatalog::journal_note(const JournalEntry &e) {
  return changed("journal_note", {e.step, e.name, e.catalogued ? "1" : "0", e.uncatalog ? "2" : e.keep ? "1" : "0"});
}

CatalogResult PgCatalog::journal_forget(const std::string &step, const std::string &name) {
  return changed("journal_forget", {step, name});
}

CatalogResult PgCatalog::journal(std::vector<JournalEntry> *out) {
  pg::Result r;
  if (!run("journal", {}, &r)) return CatalogResult::failed;
  for (int i = 0; i < r.rows(); ++i)
    out->push_back({r.text(i, 0), r.text(i, 1), r.number(i, 2) != 0, r.number(i, 3) != 0, r.number(i, 3) == 2});
  return CatalogResult::found;
}

}  // namespace

std::unique_ptr<Engine> open_postgres_engine(const EngineSite &site, std::string *error) {
  auto e = std::make_unique<PgEngine>();
  if (!e->open(site.catalog, site.create, site.lease_seconds, error)) return nullptr;
  return e;
}

}  // namespace svc99::refhost::detail
