// The engines a job step can open, and the one the installed job step uses.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "internal.h"
#include "pg.h"

namespace svc99::refhost::detail {
namespace {

class SqliteEngine final : public Engine {
 public:
  SqliteEngine(std::unique_ptr<Catalog> catalog, std::unique_ptr<Enqueues> enqueues)
      : catalog_(std::move(catalog)), enqueues_(std::move(enqueues)) {}
  Catalog &catalog() override { return *catalog_; }
  Enqueues &enqueues() override { return *enqueues_; }

 private:
  std::unique_ptr<Catalog> catalog_;
  std::unique_ptr<Enqueues> enqueues_;
};

std::unique_ptr<Engine> current;

// For the tests only: while the file that SVC99_TEST_FULL_DISK names exists, every write
// of the catalog fails as on a full disk (reads go on), so that the tests can fill the disk
// of either engine and free it again. Job steps in production leave the variable unset.
class FullDiskCatalog final : public Catalog {
 public:
  FullDiskCatalog(Catalog &inner, std::string flag) : c_(inner), flag_(std::move(flag)) {}
  CatalogResult lookup(const std::string &name, CatalogEntry *entry) override { return c_.lookup(name, entry); }
  CatalogResult insert(const CatalogEntry &entry) override { return full() ? failed() : c_.insert(entry); }
  CatalogResult erase(const std::string &name) override { return full() ? failed() : c_.erase(name); }
  bool insert_all(const std::vector<CatalogEntry> &entries, std::string *error) override {
    if (!full()) return c_.insert_all(entries, error);
    *error = "cannot write the catalog: " + cause();
    return false;
  }
  CatalogResult names(const std::string &prefix, std::vector<std::string> *out) override {
    return c_.names(prefix, out);
  }
  std::string cause() const override {
    return full_ ? "catalog: database or disk is full (a test's full disk)" : c_.cause();
  }
  bool made() const override { return c_.made(); }
  std::string where() const override { return c_.where(); }
  CatalogResult count(std::size_t *n) override { return c_.count(n); }
  CatalogResult identity(std::string *id) override { return c_.identity(id); }
  CatalogResult claim_identity(const std::string &id) override { return full() ? failed() : c_.claim_identity(id); }
  CatalogResult journal_note(const JournalEntry &e) override { return full() ? failed() : c_.journal_note(e); }
  CatalogResult journal_forget(const std::string &step, const std::string &name) override {
    return full() ? failed() : c_.journal_forget(step, name);
  }
  CatalogResult journal(std::vector<JournalEntry> *out) override { return c_.journal(out); }
  bool begin() override { return c_.begin(); }
  bool commit() override { return c_.commit(); }
  void rollback() override { c_.rollback(); }
  CatalogResult base(const std::string &name, GdgBase *b) override { return c_.base(name, b); }
  CatalogResult insert_base(const GdgBase &b) override { return full() ? failed() : c_.insert_base(b); }
  CatalogResult set_format(const std::string &name, const std::string &recfm, uint16_t lrecl,
                           uint16_t blksize) override {
    return full() ? failed() : c_.set_format(name, recfm, lrecl, blksize);
  }
  CatalogResult set_latest(const std::string &base, int64_t latest) override {
    return full() ? failed() : c_.set_latest(base, latest);
  }
  CatalogResult erase_base(const std::string &name) override { return full() ? failed() : c_.erase_base(name); }
  CatalogResult bases(const std::string &prefix, std::vector<std::string> *out) override {
    return c_.bases(prefix, out);
  }
  CatalogResult generations(const std::string &base, std::vector<std::string> *out) override {
    return c_.generations(base, out);
  }
  CatalogResult add_generation(const std::string &base, const std::string &name, int64_t sequence) override {
    return full() ? failed() : c_.add_generation(base, name, sequence);
  }
  CatalogResult awaiting_scratch(const std::string &base, std::vector<std::string> *out) override {
    return c_.awaiting_scratch(base, out);
  }
  CatalogResult is_awaiting_scratch(const std::string &name) override { return c_.is_awaiting_scratch(name); }
  CatalogResult set_awaiting_scratch(const std::string &base, const std::string &name, bool awaiting) override {
    return full() ? failed() : c_.set_awaiting_scratch(base, name, awaiting);
  }
  CatalogResult next_job_number(int64_t *out) override { return full() ? failed() : c_.next_job_number(out); }

 private:
  bool full() {
    struct stat st {};
    full_ = ::stat(flag_.c_str(), &st) == 0;
    return full_;
  }
  CatalogResult failed() { return CatalogResult::failed; }
  Catalog &c_;
  std::string flag_;
  bool full_ = false;
};

class FullDiskEngine final : public Engine {
 public:
  FullDiskEngine(std::unique_ptr<Engine> inner, std::string flag)
      : inner_(std::move(inner)), catalog_(inner_->catalog(), std::move(flag)) {}
  Catalog &catalog() override { return catalog_; }
  Enqueues &enqueues() override { return inner_->enqueues(); }
  bool lost() const override { return inner_->lost(); }
  uint64_t round_trips() const override { return inner_->round_trips(); }

 private:
  std::unique_ptr<Engine> inner_;
  FullDiskCatalog catalog_;
};

}  // namespace

std::unique_ptr<Engine> open_sqlite_engine(const EngineSite &site, std::string *error) {
  std::unique_ptr<Catalog> catalog = open_sqlite_catalog(site.catalog, error, site.create);
  if (!catalog) return nullptr;
  std::unique_ptr<Enqueues> enqueues = open_lock_files(site.data_dir, error);
  if (!enqueues) return nullptr;
  return std::make_unique<SqliteEngine>(std::move(catalog), std::move(enqueues));
}

std::unique_ptr<Engine> open_engine(const EngineSite &site, std::string *error) {
  return pg::is_conninfo(site.catalog) ? open_postgres_engine(site, error) : open_sqlite_engine(site, error);
}

Engine *engine() { return current.get(); }

bool engine_start(const EngineSite &site, std::string *error) {
  engine_stop();
  current = open_engine(site, error);
  if (const char *flag = std::getenv("SVC99_TEST_FULL_DISK"); current && flag && *flag)
    current = std::make_unique<FullDiskEngine>(std::move(current), flag);
  return current != nullptr;
}

void engine_stop() { current.reset(); }

void engine_watch() {
  if (current) current->start_watch();
}

namespace {

int32_t noted(int32_t rc) {
  if (rc == rc_file_failure || rc == rc_session_lost)
    note_cause(current ? current->enqueues().cause() : "the ENQ service is not open");
  return rc;
}

}  // namespace

int32_t enq_take(const std::string &name, bool exclusive) {
  return noted(current ? current->enqueues().acquire(name, exclusive) : rc_file_failure);
}

int32_t enq_acquire(const std::string &name, bool exclusive) {
  const bool fresh = current && !current->enqueues().held_here(name);
  int32_t rc = enq_take(name, exclusive);
  if (rc != 0 || !fresh) return rc;
  rc = settle_name(name);
  if (rc != 0) current->enqueues().release(name, exclusive);
  return rc;
}

void enq_release(const std::string &name, bool exclusive) {
  if (current) current->enqueues().release(name, exclusive);
}

std::string step_id() { return current ? current->enqueues().step_id() : std::string(); }

bool engine_lost() { return current && current->lost(); }

}  // namespace svc99::refhost::detail

namespace svc99::refhost {

uint64_t catalog_round_trips() {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  return detail::current ? detail::current->round_trips() : 0;
}

}  // namespace svc99::refhost

namespace svc99::refhost::detail {

int32_t engine_refusal() {
  note_cause(current ? current->catalog().cause() : "the catalog is not open");
  return rc_session_lost;
}

bool enq_held(const std::string &name) { return current && current->enqueues().held_here(name); }

int32_t serialize_acquire() { return noted(current ? current->enqueues().serialize_acquire() : rc_file_failure); }

bool serialize_release() { return current && current->enqueues().serialize_release(); }

bool under_prefix(const std::string &name, const std::string &prefix) {
  return prefix.empty() || name == prefix ||
         (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 && name[prefix.size()] == '.');
}

bool enq_holders(const std::string &prefix, std::vector<NameHolder> *out) {
  if (!current) {
    note_cause("the ENQ service is not open");
    return false;
  }
  if (!current->enqueues().holders(prefix, out)) {
    note_cause(current->enqueues().cause());
    return false;
  }
  std::sort(out->begin(), out->end(), [](const NameHolder &a, const NameHolder &b) {
    return a.name != b.name ? a.name < b.name : a.step < b.step;
  });
  return true;
}

std::string holders_text(const std::string &name) {
  std::vector<NameHolder> found;
  if (!current || !current->enqueues().holders(name, &found)) return "";
  std::string text;
  for (const NameHolder &h : found) {
    if (h.name != name || h.this_step) continue;
    if (!text.empty()) text += "; ";
    text += std::string(h.exclusive ? "exclusively" : "shared") + " by job step " + shown(h.step) + " (process " +
            std::to_string(h.pid) + " on machine " + shown(h.machine) + ", program " + shown(h.program) +
            (h.since.empty() ? "" : ", since " + h.since) + ")" +
            (h.kept_until.empty() ? ""
                                  : ", whose session to the catalog was lost; kept from others until its lease runs "
                                    "out at " +
                                        h.kept_until + " or it is known to have stopped");
  }
  return text;
}

}  // namespace svc99::refhost::detail

namespace svc99::refhost {

bool holders(const std::string &prefix, std::vector<NameHolder> *out, std::string *error) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  out->clear();
  if (detail::enq_holders(prefix, out)) return true;
  if (error) *error = last_cause();
  return false;
}

}  // namespace svc99::refhost

namespace svc99::refhost::detail {}  // namespace svc99::refhost::detail
