// What the job step keeps beyond itself: the catalog of data sets and the ENQs that job
// steps on the machine take on data set names. Each engine (SQLite with lock files, a
// database server with its session's locks) is one class behind these interfaces; the job
// step, DSLOCATE and the public catalog functions know only the interfaces.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "svc99/refhost.h"

namespace svc99::refhost::detail {

enum class CatalogResult { found, not_found, failed };

// A data set a job step made (NEW) and has not yet disposed of, or is deleting: whether
// that job step catalogues it (CATLG at allocation, or a deletion of a catalogued one), and
// whether its conditional disposition keeps it (KEEP or CATLG). The recovery of a row that
// does not keep removes the file and any entry of the name.
struct JournalEntry {
  std::string step;  // Enqueues::step_id() of the job step
  std::string name;
  bool catalogued = false;
  bool keep = false;
  // An UNCATLG that the end of its job step left undone: the file is kept and the entry goes.
  // Stored as keep 2, which a host that does not know it reads as keep.
  bool uncatalog = false;
};

// A generation data group's base as the catalog keeps it.
struct GdgBase {
  GdgDefinition definition;
  int64_t latest = 0;  // the sequence of the newest generation numbered so far
};

// The catalog: one entry per catalogued data set, shared by every job step that opens it.
// Every failed call leaves a one-line cause for cause().
class Catalog {
 public:
  virtual ~Catalog() = default;
  virtual CatalogResult lookup(const std::string &name, CatalogEntry *entry) = 0;  // entry may be null
  virtual CatalogResult insert(const CatalogEntry &entry) = 0;                     // found: already catalogued
  virtual CatalogResult erase(const std::string &name) = 0;                        // not_found: no entry
  // Gives an entry that has no record format the one a program wrote its data set with
  // (its RECFM, LRECL and BLKSIZE); not_found when there is no such entry.
  virtual CatalogResult set_format(const std::string &name, const std::string &recfm, uint16_t lrecl,
                                   uint16_t blksize) = 0;
  // All entries or none, in one transaction; false with *error set.
  virtual bool insert_all(const std::vector<CatalogEntry> &entries, std::string *error) = 0;
  // The names beginning with prefix, in ascending byte order.
  virtual CatalogResult names(const std::string &prefix, std::vector<std::string> *out) = 0;
  virtual std::string cause() const = 0;
  // Whether opening it made it (a new catalog).
  virtual bool made() const { return false; }
  // The catalog as messages name it: a file's path, or the database and its server (never
  // the connection string, which may hold a password).
  virtual std::string where() const = 0;
  // The number of catalogued data sets.
  virtual CatalogResult count(std::size_t *n) = 0;
  // The identity of the catalog's data directory, written once into both: found with *id,
  // or not_found (a catalog of an earlier layout, or a new one). claim_identity writes id
  // unless the catalog has one already (a job step beside this one may have been first).
  virtual CatalogResult identity(std::string *id) = 0;
  virtual CatalogResult claim_identity(const std::string &id) = 0;
  // The engine's full check of the catalog (its cost grows with the catalog: for the
  // operator's verify, not for a job step's start): "" when sound, else what is wrong and
  // how to restore it.
  virtual std::string damaged() { return ""; }

  // The journal of data sets in flight: noted before the file is made, forgotten once the
  // data set is disposed of; what a dead job step left is what the next one recovers.
  virtual CatalogResult journal_note(const JournalEntry &e) = 0;  // adds or replaces (step, name)
  virtual CatalogResult journal_forget(const std::string &step, const std::string &name) = 0;
  virtual CatalogResult journal(std::vector<JournalEntry> *out) = 0;  // every job step's, by step and name
  // The rows of one name, by step.
  virtual CatalogResult journal_of(const std::string &name, std::vector<JournalEntry> *out);
  // lookup(name), and whether a job step other than `step` has a row of the name in the
  // journal (*others). An engine with a server answers both in one request.
  virtual CatalogResult lookup_checking(const std::string &name, const std::string &step, CatalogEntry *entry,
                                        bool *others);
  // The look-up of a NEW data set's name with its journal row: the row is noted, in the same
  // transaction, only when the name is free (no entry, and no generation data group's base
  // of that name when base_counts). *is_base: there is no entry and such a base; *noted:
  // the row was noted. An engine with a server does it all in one request.
  // *others as for lookup_checking (rows of job steps other than row.step).
  virtual CatalogResult lookup_noting(const std::string &name, bool base_counts, const JournalEntry &row,
                                      CatalogEntry *entry, bool *is_base, bool *noted, bool *others);
  // erase(name), and the row (step, name) forgotten with it unless the erase fails.
  virtual CatalogResult erase_forgetting(const std::string &name, const std::string &step);

  // Generation data groups: only what the rules of gdg_catalog.cpp keep. The calls from
  // begin() to commit() are one transaction, which rollback() undoes; other job steps'
  // writes wait for it (or fail) rather than interleave. Erasing a data set's entry also
  // takes it out of the generations of its base.
  virtual bool begin() = 0;
  virtual bool commit() = 0;
  virtual void rollback() = 0;
  virtual CatalogResult base(const std::string &name, GdgBase *b) = 0;  // b may be null
  virtual CatalogResult insert_base(const GdgBase &b) = 0;              // found: defined already
  virtual CatalogResult set_latest(const std::string &base, int64_t latest) = 0;
  // The base with its generations' rows and its rolled-off names (not their entries).
  virtual CatalogResult erase_base(const std::string &name) = 0;
  // The bases whose names begin with prefix, in ascending byte order.
  virtual CatalogResult bases(const std::string &prefix, std::vector<std::string> *out) = 0;
  // The base's generations, by ascending sequence; adding a name again replaces its row.
  virtual CatalogResult generations(const std::string &base, std::vector<std::string> *out) = 0;
  virtual CatalogResult add_generation(const std::string &base, const std::string &name, int64_t sequence) = 0;
  // Rolled-off generations whose files still wait to be scratched.
  virtual CatalogResult awaiting_scratch(const std::string &base, std::vector<std::string> *out) = 0;
  virtual CatalogResult is_awaiting_scratch(const std::string &name) = 0;  // found or not_found
  virtual CatalogResult set_awaiting_scratch(const std::string &base, const std::string &name, bool awaiting) = 0;

  // The next number of the catalog's job numbers (1, 2, ...): never the same twice for one
  // catalog, whichever job step asks, on whichever machine. Made on first use.
  virtual CatalogResult next_job_number(int64_t *out) = 0;
};

// ENQs on data set names between job steps, never waiting: a conflict is refused at once.
// A job step's holds on one name are counted; the name is held exclusively while any
// exclusive hold lasts. Results: 0, SVC99_RM_DSN_CONFLICT, rc_file_failure when the
// service itself fails (its cause in cause()), or rc_session_lost once the engine is lost.
class Enqueues {
 public:
  virtual ~Enqueues() = default;
  virtual int32_t acquire(const std::string &name, bool exclusive) = 0;
  virtual void release(const std::string &name, bool exclusive) = 0;
  virtual void release_all() = 0;
  virtual bool held_here(const std::string &name) const = 0;
  // Whether any job step (this one included) holds the name.
  virtual bool held_anywhere(const std::string &name) = 0;
  // The serialization of allocation work (EM_SERIALIZE), counted per job step.
  virtual int32_t serialize_acquire() = 0;
  virtual bool serialize_release() = 0;  // false when not held
  virtual std::string cause() const = 0;
  // This job step's identity as the journal records it, held for as long as the engine is
  // open ("" when it has none: then it makes no data sets, cause() saying why); whether the job step of an identity
  // still lives; and forgetting a dead one's identity once what it left is recovered.
  virtual std::string step_id() const = 0;
  virtual bool step_alive(const std::string &step) = 0;
  // The holds of living job steps on names equal to prefix or beginning with it and a dot
  // ("" for all): appended to *out in any order; false (cause() saying why) when unreadable.
  virtual bool holders(const std::string &prefix, std::vector<NameHolder> *out) = 0;
  virtual void step_gone(const std::string &step) = 0;
};

// One engine as a job step opened it. The catalog and the ENQs may share one connection.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual Catalog &catalog() = 0;
  virtual Enqueues &enqueues() = 0;
  // The engine's connection to its server is gone, and with it every ENQ it held: nothing
  // it holds can be trusted, and the job step refuses further requests. The cause is in
  // catalog().cause(). An engine without a server never loses it.
  virtual bool lost() const { return false; }
  // Requests sent to the server and waited for; 0 for an engine without a server.
  virtual uint64_t round_trips() const { return 0; }
  // Starts watching the engine's connection, once the job step is installed; nothing for an
  // engine without a server.
  virtual void start_watch() {}
};

// Where an engine keeps things: the catalog as configured, and the data directory
// (absolute, without a trailing slash), which exists.
struct EngineSite {
  std::string catalog;
  std::string data_dir;
  bool create = true;      // a missing catalog may be made (in a directory that exists)
  int lease_seconds = 30;  // a PostgreSQL catalog's lease of each job step (Config::pg_lease)
};

// The parts of the SQLite engine: the catalog file, and ENQs as lock files in <data>/.enq.
std::unique_ptr<Catalog> open_sqlite_catalog(const std::string &path, std::string *error, bool create = true);
std::unique_ptr<Enqueues> open_lock_files(const std::string &data_dir, std::string *error);
// The SQLite catalog file with ENQs as lock files.
std::unique_ptr<Engine> open_sqlite_engine(const EngineSite &site, std::string *error);
// A PostgreSQL database as catalog, with ENQs as its session's advisory locks; the site's
// catalog is a connection string.
std::unique_ptr<Engine> open_postgres_engine(const EngineSite &site, std::string *error);
// The engine the site names (a connection string names PostgreSQL, anything else is an
// SQLite file); null with *error set when it cannot be opened.
std::unique_ptr<Engine> open_engine(const EngineSite &site, std::string *error);

// The installed job step's engine; null while the host is not installed.
Engine *engine();
bool engine_start(const EngineSite &site, std::string *error);
void engine_stop();

}  // namespace svc99::refhost::detail
