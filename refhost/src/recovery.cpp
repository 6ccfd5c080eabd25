// The recovery of what job steps that died left behind (killed, crashed, the machine lost):
// the data sets they made and had not disposed of, as their journal rows name them. Each
// is dealt with as an abnormal end of its job step would have: deleted (file and entry)
// unless its conditional disposition kept it. A name that a living job step holds now is
// left for a later recovery. Lock files and scratch directories of dead job steps are
// removed where the data directory and the ENQs are opened.
#include <map>
#include <set>

#include "internal.h"

namespace svc99::refhost::detail {
namespace {

std::vector<std::string> reported;  // by the last recovery

void report(const std::string &line) {
  log_line("host recovery: " + line);
  reported.push_back(line);
}

// The row of (step, name) as the journal holds it now.
CatalogResult journal_row(Engine &e, const std::string &step, const std::string &name, JournalEntry *out) {
  std::vector<JournalEntry> rows;
  if (e.catalog().journal(&rows) != CatalogResult::found) return CatalogResult::failed;
  for (JournalEntry &r : rows)
    if (r.step == step && r.name == name) {
      *out = std::move(r);
      return CatalogResult::found;
    }
  return CatalogResult::not_found;
}

}  // namespace

void recover_dead_steps() {
  reported.clear();
  Engine *e = engine();
  if (!e) return;
  std::vector<JournalEntry> rows;
  if (e->catalog().journal(&rows) != CatalogResult::found) return;
  // The job steps are found dead first and their rows read again after: a dead job step
  // writes no more, so those rows are what it left. One that ended normally meanwhile has
  // forgotten its rows, and none of its names is ENQed here, not even for a moment.
  std::map<std::string, bool> alive;
  for (const JournalEntry &r : rows)
    if (r.step != step_id() && !alive.count(r.step)) alive[r.step] = e->enqueues().step_alive(r.step);
  std::set<std::string> dead;
  for (const auto &[step, living] : alive)
    if (!living) dead.insert(step);
  if (dead.empty()) return;
  rows.clear();
  if (e->catalog().journal(&rows) != CatalogResult::found) return;
  std::map<std::string, std::vector<JournalEntry>> by_step;
  for (JournalEntry &r : rows)
    if (dead.count(r.step)) by_step[r.step].push_back(std::move(r));
  for (auto &[step, entries] : by_step) {
    bool all = true;
    for (const JournalEntry &read : entries) {
      if (enq_acquire(read.name, true) != 0) {
        all = false;  // a living job step holds it now
        continue;
      }
      // The rows were read before the ENQ was taken: the recovery of a job step starting
      // beside this one may have dealt with the row meanwhile (and forgot it first). The
      // row is judged as it stands now.
      JournalEntry r;
      CatalogResult now = journal_row(*e, step, read.name, &r);
      if (now != CatalogResult::found) {
        if (now == CatalogResult::failed) all = false;
        enq_release(read.name, true);
        continue;
      }
      std::string path = dataset_path(r.name);
      if (r.keep) {
        report("kept " + r.name + ", made by the dead job step " + step + " (its conditional disposition)");
      } else {
        bool removed = path.empty() || delete_dataset(path) != FileResult::failed;
        bool uncatalogued = catalog_erase(r.name) != CatalogResult::failed;
        if (!removed || !uncatalogued) {
          all = false;
          enq_release(r.name, true);
          continue;
        }
        report("deleted " + r.name + ", made by the dead job step " + step);
      }
      e->catalog().journal_forget(step, r.name);
      enq_release(r.name, true);
    }
    if (all) e->enqueues().step_gone(step);
  }
}

}  // namespace svc99::refhost::detail

namespace svc99::refhost {

std::vector<std::string> recovery_report() {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  return detail::reported;
}

}  // namespace svc99::refhost
