// The recovery of what job steps that died left behind (killed, crashed, the machine lost):
// the data sets they made and had not disposed of, as their journal rows name them. Each
// is dealt with as an abnormal end of its job step would have: deleted (file and entry)
// unless its conditional disposition kept it. A name that a living job step holds now is
// left for a later recovery. Lock files and scratch directories of dead job steps are
// removed where the data directory and the ENQs are opened.
#include <map>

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
  std::map<std::string, std::vector<JournalEntry>> by_step;
  for (JournalEntry &r : rows)
    if (r.step != step_id()) by_step[r.step].push_back(std::move(r));
  for (auto &[step, entries] : by_step) {
    if (e->enqueues().step_alive(step)) continue;
    bool all = true;
    for (const JournalEntry &read : entries) {
      if (enq_acquire(read.name, true) != 0) {
        all = false;  // a living job step holds it now
        continue;
      }
      // The rows were read before the ENQ was taken: a job step that disposed of the data
      // set and ended meanwhile forgot its row first, and then it is no leftover. One that
      // rewrote its row meanwhile (a deletion begun or given up) is judged by the row as
      // it stands now.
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
