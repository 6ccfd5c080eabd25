// The catalog: one SQLite file shared by every job step on the machine (WAL, with a busy
// timeout), its statements prepared once; and DSLOCATE, which fills the catalog record.
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

#include "internal.h"
#include "svc99/host.h"

namespace svc99::refhost {
namespace {

constexpr int busy_timeout_ms = 5000;

constexpr const char *schema =
    "CREATE TABLE IF NOT EXISTS datasets ("
    " name TEXT PRIMARY KEY NOT NULL, volume TEXT NOT NULL, dsorg TEXT NOT NULL, recfm TEXT NOT NULL,"
    " lrecl INTEGER NOT NULL, blksize INTEGER NOT NULL, keylen INTEGER NOT NULL, keyoff INTEGER NOT NULL,"
    " space_unit BLOB NOT NULL, primary_qty INTEGER NOT NULL, secondary_qty INTEGER NOT NULL,"
    " directory_qty INTEGER NOT NULL, expiration TEXT NOT NULL) WITHOUT ROWID";

constexpr const char *columns =
    "name, volume, dsorg, recfm, lrecl, blksize, keylen, keyoff, space_unit, primary_qty, secondary_qty, "
    "directory_qty, expiration";

struct Catalog {
  sqlite3 *db = nullptr;
  sqlite3_stmt *find = nullptr;
  sqlite3_stmt *insert = nullptr;
  sqlite3_stmt *erase = nullptr;
  sqlite3_stmt *list = nullptr;
  sqlite3_stmt *begin = nullptr;
  sqlite3_stmt *commit = nullptr;
  sqlite3_stmt *rollback = nullptr;
};

Catalog cat;

// Resets a statement on every path out, so that no read transaction stays open.
struct Reset {
  sqlite3_stmt *s;
  ~Reset() {
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
};

std::string column_text(sqlite3_stmt *s, int i) {
  const unsigned char *t = sqlite3_column_text(s, i);
  return t ? std::string(reinterpret_cast<const char *>(t), static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

std::string column_blob(sqlite3_stmt *s, int i) {
  const void *b = sqlite3_column_blob(s, i);
  return b ? std::string(static_cast<const char *>(b), static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

void bind_text(sqlite3_stmt *s, int i, const std::string &v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The space unit as the catalog record holds it: four bytes, blanks when none.
std::string space_unit_bytes(const std::string &unit) {
  if (unit.empty()) return "    ";
  std::string u = unit.substr(0, 4);
  if (unit == "TRK" || unit == "CYL") u += ' ';
  while (u.size() < 4) u.insert(u.begin(), '\0');  // a short binary block length, right-aligned
  return u;
}

void copy_padded(char *dst, std::size_t width, const std::string &src) {
  std::memset(dst, ' ', width);
  std::memcpy(dst, src.data(), src.size() < width ? src.size() : width);
}

void store_be16(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void store_be32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

bool prepare(const char *sql, sqlite3_stmt **out, std::string *error) {
  if (sqlite3_prepare_v3(cat.db, sql, -1, SQLITE_PREPARE_PERSISTENT, out, nullptr) == SQLITE_OK) return true;
  *error = std::string("cannot prepare the catalog statements: ") + sqlite3_errmsg(cat.db);
  return false;
}

bool exec(const char *sql, std::string *error) {
  char *msg = nullptr;
  if (sqlite3_exec(cat.db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
  *error = std::string("catalog: ") + (msg ? msg : sqlite3_errmsg(cat.db));
  sqlite3_free(msg);
  return false;
}

// Switching a new catalog to WAL takes the file exclusively, and SQLite answers BUSY at
// once (without its busy handler) while another job step opens the same file: retried
// for as long as the busy timeout.
bool exec_retrying(const char *sql, std::string *error) {
  for (int waited = 0;; waited += 10) {
    int rc = sqlite3_exec(cat.db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return true;
    if ((rc & 0xFF) != SQLITE_BUSY && (rc & 0xFF) != SQLITE_LOCKED) break;
    if (waited >= busy_timeout_ms) break;
    ::usleep(10000);
  }
  return exec(sql, error);
}

bool step_done(sqlite3_stmt *s) {
  Reset r{s};
  return sqlite3_step(s) == SQLITE_DONE;
}

}  // namespace

namespace detail {

bool catalog_start(const std::string &path, std::string *error) {
  catalog_stop();
  if (sqlite3_open_v2(path.c_str(), &cat.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    *error = "cannot open the catalog " + path + ": " + (cat.db ? sqlite3_errmsg(cat.db) : "out of memory");
    catalog_stop();
    return false;
  }
  sqlite3_busy_timeout(cat.db, busy_timeout_ms);
  std::string insert =
      std::string("INSERT INTO datasets (") + columns + ") VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)";
  std::string find = std::string("SELECT ") + columns + " FROM datasets WHERE name = ?1";
  bool ok = exec_retrying("PRAGMA journal_mode=WAL", error) && exec("PRAGMA synchronous=NORMAL", error) &&
            exec("PRAGMA mmap_size=268435456", error) && exec_retrying(schema, error) &&
            prepare(find.c_str(), &cat.find, error) && prepare(insert.c_str(), &cat.insert, error) &&
            prepare("DELETE FROM datasets WHERE name = ?1", &cat.erase, error) &&
            prepare("SELECT name FROM datasets WHERE name >= ?1 AND name < ?2 ORDER BY name", &cat.list, error) &&
            prepare("BEGIN IMMEDIATE", &cat.begin, error) && prepare("COMMIT", &cat.commit, error) &&
            prepare("ROLLBACK", &cat.rollback, error);
  if (!ok) {
    *error = "catalog " + path + ": " + *error;
    catalog_stop();
  }
  return ok;
}

void catalog_stop() {
  for (sqlite3_stmt **s : {&cat.find, &cat.insert, &cat.erase, &cat.list, &cat.begin, &cat.commit, &cat.rollback}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  if (cat.db) sqlite3_close(cat.db);
  cat.db = nullptr;
}

CatalogResult catalog_lookup(const std::string &name, CatalogEntry *entry) {
  if (!cat.find) return CatalogResult::failed;
  Reset r{cat.find};
  bind_text(cat.find, 1, name);
  int rc = sqlite3_step(cat.find);
  if (rc == SQLITE_DONE) return CatalogResult::not_found;
  if (rc != SQLITE_ROW) return CatalogResult::failed;
  if (entry) {
    sqlite3_stmt *s = cat.find;
    entry->name = column_text(s, 0);
    entry->volume = column_text(s, 1);
    entry->dsorg = column_text(s, 2);
    entry->recfm = column_text(s, 3);
    entry->lrecl = static_cast<uint16_t>(sqlite3_column_int(s, 4));
    entry->blksize = static_cast<uint16_t>(sqlite3_column_int(s, 5));
    entry->keylen = static_cast<uint8_t>(sqlite3_column_int(s, 6));
    entry->keyoff = static_cast<uint32_t>(sqlite3_column_int64(s, 7));
    std::string unit = column_blob(s, 8);
    entry->space_unit = unit == "    " ? "" : unit;
    if (unit == "TRK " || unit == "CYL ") entry->space_unit = unit.substr(0, 3);
    entry->primary_qty = static_cast<uint16_t>(sqlite3_column_int(s, 9));
    entry->secondary_qty = static_cast<uint16_t>(sqlite3_column_int(s, 10));
    entry->directory_qty = static_cast<uint16_t>(sqlite3_column_int(s, 11));
    entry->expiration = column_text(s, 12);
  }
  return CatalogResult::found;
}

CatalogResult catalog_insert(const CatalogEntry &e) {
  if (!cat.insert) return CatalogResult::failed;
  sqlite3_stmt *s = cat.insert;
  Reset r{s};
  bind_text(s, 1, e.name);
  bind_text(s, 2, e.volume);
  bind_text(s, 3, e.dsorg);
  bind_text(s, 4, e.recfm);
  sqlite3_bind_int(s, 5, e.lrecl);
  sqlite3_bind_int(s, 6, e.blksize);
  sqlite3_bind_int(s, 7, e.keylen);
  sqlite3_bind_int64(s, 8, e.keyoff);
  std::string unit = space_unit_bytes(e.space_unit);
  sqlite3_bind_blob(s, 9, unit.data(), 4, SQLITE_TRANSIENT);
  sqlite3_bind_int(s, 10, e.primary_qty);
  sqlite3_bind_int(s, 11, e.secondary_qty);
  sqlite3_bind_int(s, 12, e.directory_qty);
  bind_text(s, 13, e.expiration);
  int rc = sqlite3_step(s);
  if (rc == SQLITE_DONE) return CatalogResult::not_found;
  return (rc & 0xFF) == SQLITE_CONSTRAINT ? CatalogResult::found : CatalogResult::failed;
}

CatalogResult catalog_erase(const std::string &name) {
  if (!cat.erase) return CatalogResult::failed;
  Reset r{cat.erase};
  bind_text(cat.erase, 1, name);
  if (sqlite3_step(cat.erase) != SQLITE_DONE) return CatalogResult::failed;
  return sqlite3_changes(cat.db) ? CatalogResult::found : CatalogResult::not_found;
}

int32_t dslocate(const char function[4], uint8_t *, uint8_t *record, char *, uint8_t status[4]) {
  std::lock_guard<std::recursive_mutex> guard(host_lock());
  uint32_t st;
  if (!function || !record || std::memcmp(function, "GU  ", 4) != 0) {
    st = catalog_bad_function;
  } else {
    std::string key(reinterpret_cast<const char *>(record), 44);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    CatalogEntry e;
    CatalogResult found = valid_dsname(key) ? catalog_lookup(key, &e) : CatalogResult::not_found;
    if (found == CatalogResult::failed) {
      st = catalog_unreadable;
    } else if (found == CatalogResult::not_found) {
      st = SVC99_CATALOG_NOT_FOUND;
    } else {
      st = SVC99_CATALOG_FOUND;
      auto *r = reinterpret_cast<svc99_catalog_record *>(record);
      copy_padded(r->recfm, 4, e.recfm);
      copy_padded(r->dsorg, 4, e.dsorg);
      std::memcpy(r->space_unit, space_unit_bytes(e.space_unit).data(), 4);
      store_be32(r->keyoff, e.keyoff);
      r->keylen = e.keylen;
      store_be16(r->blksize, e.blksize);
      store_be16(r->directory_qty, e.directory_qty);
      store_be16(r->primary_qty, e.primary_qty);
      store_be16(r->secondary_qty, e.secondary_qty);
      store_be16(r->lrecl, e.lrecl);
    }
  }
  if (status) store_be32(status, st);
  return 0;
}

}  // namespace detail

bool catalog_define(const CatalogEntry &entry, std::string *error) { return catalog_define_many({entry}, error); }

bool catalog_define_many(const std::vector<CatalogEntry> &entries, std::string *error) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  std::string local;
  std::string *err = error ? error : &local;
  if (!cat.db) {
    *err = "the catalog is not open";
    return false;
  }
  for (const CatalogEntry &e : entries)
    if (!valid_dsname(e.name)) {
      *err = "not a valid data set name: " + e.name;
      return false;
    }
  if (!step_done(cat.begin)) {
    *err = std::string("cannot write the catalog: ") + sqlite3_errmsg(cat.db);
    return false;
  }
  for (const CatalogEntry &e : entries) {
    detail::CatalogResult r = detail::catalog_insert(e);
    if (r != detail::CatalogResult::not_found) {
      *err = r == detail::CatalogResult::found ? "already catalogued: " + e.name
                                               : std::string("cannot write the catalog: ") + sqlite3_errmsg(cat.db);
      step_done(cat.rollback);
      return false;
    }
  }
  if (!step_done(cat.commit)) {
    *err = std::string("cannot write the catalog: ") + sqlite3_errmsg(cat.db);
    step_done(cat.rollback);
    return false;
  }
  return true;
}

std::optional<CatalogEntry> catalog_find(const std::string &name) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  CatalogEntry e;
  if (!valid_dsname(name) || detail::catalog_lookup(name, &e) != detail::CatalogResult::found) return std::nullopt;
  return e;
}

std::vector<std::string> catalog_names(const std::string &prefix) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  std::vector<std::string> names;
  if (!cat.list) return names;
  Reset r{cat.list};
  bind_text(cat.list, 1, prefix);
  bind_text(cat.list, 2, prefix + "\x7f");
  while (sqlite3_step(cat.list) == SQLITE_ROW) names.push_back(column_text(cat.list, 0));
  return names;
}

bool catalog_remove(const std::string &name) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  return valid_dsname(name) && detail::catalog_erase(name) == detail::CatalogResult::found;
}

}  // namespace svc99::refhost
