// Generation data groups in the job step's catalog, on whichever engine holds it: defining
// and deleting bases, numbering new generations, and a generation joining its base with the
// roll-off of the oldest, each one transaction of the engine.
#include "internal.h"

namespace svc99::refhost {
namespace {

// Keeps generation data groups consistent by doing each change to a base and its generations
// inside one engine transaction. A generation's life runs through gdg_reserve, which takes the
// next number, catalog_join, which catalogs it under its base, and gdg_roll_off, which uncatalogs
// the oldest and lists the data sets to be deleted. Deleting the files is a separate step after
// the commit, so names wait in an awaiting-scratch list until gdg_scratched clears them. The
// public functions take the host lock; those in detail do not.
detail::Catalog *open_catalog() {
  detail::Engine *e = detail::engine();
  return e ? &e->catalog() : nullptr;
}

// Rolls back unless committed.
struct Transaction {
  detail::Catalog &c;
  // Initialized after c, which it uses. It is false when begin failed, and then there is nothing
  // to roll back.
  bool open = c.begin();
  ~Transaction() {
    if (open) c.rollback();
  }
  bool commit() {
    // Cleared before the commit, so the destructor does not roll back after it, even when the
    // commit fails.
    open = false;
    return c.commit();
  }
};

std::string not_defined(const std::string &base) {
  return "no generation data group " + base + " is defined in the catalog";
}

}  // namespace

namespace detail {

// Pass null for generations to ask about the base alone. A base without generations is still
// found, with an empty list.
CatalogResult gdg_lookup(const std::string &base, GdgBase *b, std::vector<std::string> *generations) {
  Catalog *c = open_catalog();
  if (!c) return CatalogResult::failed;
  CatalogResult found = c->base(base, b);
  if (found != CatalogResult::found || !generations) return found;
  generations->clear();
  return c->generations(base, generations) == CatalogResult::failed ? CatalogResult::failed : found;
}

// Raises the latest number and commits at once, so that the next caller gets another: with latest
// at 7 this gives 8 and stores 8. The sequence counts only when the result is found.
CatalogResult gdg_reserve(const std::string &base, int64_t *sequence) {
  Catalog *c = open_catalog();
  if (!c) return CatalogResult::failed;
  Transaction t{*c};
  if (!t.open) return CatalogResult::failed;
  GdgBase b;
  CatalogResult found = c->base(base, &b);
  // Leaving early rolls back through the destructor of t, here and in the functions below.
  if (found != CatalogResult::found) return found;
  *sequence = b.latest + 1;
  if (c->set_latest(base, *sequence) != CatalogResult::found || !t.commit()) return CatalogResult::failed;
  return CatalogResult::found;
}

// Undoes a reservation only while it is still the newest. If 8 was reserved and then 9, giving
// back 8 changes nothing and leaves a gap, because lowering latest would hand out 9 twice.
void gdg_give_back(const std::string &base, int64_t sequence) {
  Catalog *c = open_catalog();
  if (!c) return;
  Transaction t{*c};
  GdgBase b;
  if (t.open && c->base(base, &b) == CatalogResult::found && b.latest == sequence &&
      c->set_latest(base, sequence - 1) == CatalogResult::found)
    t.commit();
}

// As with a plain insert, not_found is the success: the name was not there and now is. A result of
// found means it was already catalogued, and nothing is changed.
CatalogResult catalog_join(const CatalogEntry &e) {
  Catalog *c = open_catalog();
  if (!c) return CatalogResult::failed;
  std::optional<gdg::Absolute> g = gdg::parse_generation(e.name);
  // A name without the form of a generation needs no base and no transaction here.
  if (!g) return c->insert(e);
  Transaction t{*c};
  if (!t.open) return CatalogResult::failed;
  GdgBase b;
  CatalogResult base = c->base(g->base, &b);
  if (base == CatalogResult::failed) return base;
  CatalogResult inserted = c->insert(e);
  if (inserted != CatalogResult::not_found) return inserted;
  // A name with the form of a generation but no defined base is catalogued as an ordinary data
  // set.
  if (base == CatalogResult::found) {
    const int64_t sequence = gdg::sequence_of(g->number, b.latest);
    // The latest number only moves up. A generation numbered by gdg_reserve is normally not above
    // it, so nothing is written. Clearing the awaiting-scratch mark matters when a rolled-off name
    // is used again: the new data set must not be deleted as the old one.
    bool ok = (sequence <= b.latest || c->set_latest(g->base, sequence) == CatalogResult::found) &&
              c->add_generation(g->base, e.name, sequence) == CatalogResult::found &&
              c->set_awaiting_scratch(g->base, e.name, false) != CatalogResult::failed;
    if (!ok) return CatalogResult::failed;
  }
  return t.commit() ? CatalogResult::not_found : CatalogResult::failed;
}

CatalogResult gdg_roll_off(const std::string &base, std::vector<std::string> *to_scratch) {
  Catalog *c = open_catalog();
  if (!c) return CatalogResult::failed;
  Transaction t{*c};
  if (!t.open) return CatalogResult::failed;
  GdgBase b;
  CatalogResult found = c->base(base, &b);
  if (found != CatalogResult::found) return found;
  std::vector<std::string> gens;
  bool ok = c->generations(base, &gens) == CatalogResult::found;
  // The count passed leaves out one generation, so a group of 6 passes 5. The test for an empty
  // list keeps the unsigned subtraction from wrapping.
  const std::size_t rolled = gens.empty() ? 0 : gdg::roll_off_count(gens.size() - 1, b.definition);
  // Entries leave from the front of the list, and ok stops the loop at the first failure so that
  // the whole roll-off is undone.
  for (std::size_t i = 0; ok && i < rolled; ++i)
    ok = c->erase(gens[i]) != CatalogResult::failed &&
         (!b.definition.scratch || c->set_awaiting_scratch(base, gens[i], true) != CatalogResult::failed);
  if (!ok || !t.commit()) return CatalogResult::failed;
  // Read after the commit, so the list holds this roll-off's names and also earlier ones whose
  // files have not been deleted yet.
  to_scratch->clear();
  c->awaiting_scratch(base, to_scratch);
  return CatalogResult::found;
}

bool gdg_awaiting_scratch(const std::string &name) {
  Catalog *c = open_catalog();
  return c && c->is_awaiting_scratch(name) == CatalogResult::found;
}

void gdg_scratched(const std::string &name) {
  if (Catalog *c = open_catalog()) c->set_awaiting_scratch("", name, false);
}

}  // namespace detail

bool gdg_define(const GdgDefinition &d, std::string *error) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  std::string local;
  std::string *err = error ? error : &local;
  detail::Catalog *c = open_catalog();
  if (!c) {
    *err = "the catalog is not open";
    return false;
  }
  if (std::string why = detail::gdg::check_definition(d); !why.empty()) {
    *err = why;
    return false;
  }
  Transaction t{*c};
  // A base may not share its name with a catalogued data set. The same result variable then takes
  // the answer of insert_base, so found below covers both an existing data set and an existing
  // base.
  detail::CatalogResult r = t.open ? c->lookup(d.name, nullptr) : detail::CatalogResult::failed;
  if (r == detail::CatalogResult::not_found) r = c->insert_base({d, 0});
  if (r == detail::CatalogResult::found) {
    *err = "already catalogued: " + d.name;
    return false;
  }
  if (r == detail::CatalogResult::failed || !t.commit()) {
    *err = "cannot write the catalog: " + c->cause();
    return false;
  }
  return true;
}

std::optional<GdgInfo> gdg_find(const std::string &base) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  detail::GdgBase b;
  GdgInfo info;
  if (!valid_dsname(base) || detail::gdg_lookup(base, &b, &info.generations) != detail::CatalogResult::found)
    return std::nullopt;
  info.definition = b.definition;
  // The catalog is certainly open: gdg_lookup has just used it under the same lock.
  open_catalog()->awaiting_scratch(base, &info.awaiting_scratch);
  return info;
}

std::vector<GdgInfo> gdg_list(const std::string &prefix) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  std::vector<GdgInfo> out;
  std::vector<std::string> bases;
  if (detail::Catalog *c = open_catalog()) c->bases(prefix, &bases);
  // A base that can no longer be read when its turn comes is left out of the list.
  for (const std::string &base : bases)
    if (std::optional<GdgInfo> info = gdg_find(base)) out.push_back(std::move(*info));
  return out;
}

bool gdg_delete(const std::string &base, bool force, std::string *error) {
  std::lock_guard<std::recursive_mutex> guard(detail::host_lock());
  std::string local;
  std::string *err = error ? error : &local;
  std::optional<GdgInfo> info = gdg_find(base);
  if (!info) {
    *err = not_defined(base);
    return false;
  }
  if (!info->generations.empty() && !force) {
    const std::size_t n = info->generations.size();
    *err = base + (n == 1 ? " has 1 generation; delete it with the group by adding force"
                          : " has " + std::to_string(n) + " generations; delete them with it by adding force");
    return false;
  }
  // Every generation is taken exclusively first, so that none is deleted under a job step
  // (this one's own DDs share its ENQs, so they are asked about first).
  std::vector<std::string> taken, all = info->generations;
  // Rolled-off generations whose files still exist are deleted with the group, so they need the
  // ENQ too.
  all.insert(all.end(), info->awaiting_scratch.begin(), info->awaiting_scratch.end());
  auto release = [&] {
    for (const std::string &g : taken) detail::enq_release(g, true);
  };
  for (const std::string &g : all) {
    if (dataset_enqueued(g) || detail::enq_acquire(g, true) != 0) {
      // Gives back what was taken so far; the refused name is not in the list yet.
      release();
      *err = g + " is held by a job step; nothing was deleted";
      return false;
    }
    taken.push_back(g);
  }
  detail::Catalog *c = open_catalog();
  bool ok = false;
  {
    // The block ends the transaction, by commit or rollback, before any file is touched.
    Transaction t{*c};
    std::vector<std::string> now;
    // The group was read before the ENQs were taken, so it is read again here. A generation added
    // in between would have no ENQ, and the delete stops instead.
    ok = t.open && c->generations(base, &now) == detail::CatalogResult::found && now == info->generations;
    for (const std::string &g : now) ok = ok && c->erase(g) != detail::CatalogResult::failed;
    ok = ok && c->erase_base(base) == detail::CatalogResult::found && t.commit();
    if (!ok)
      *err = t.open && now != info->generations ? base + " changed meanwhile; nothing was deleted"
                                                : "cannot write the catalog: " + c->cause();
  }
  // Files go only after the commit, so a failed catalog write loses no data, and before the
  // release, so no other job step can take a name whose file is about to vanish.
  if (ok)
    for (const std::string &g : taken) detail::delete_dataset(dataset_path(g));
  release();
  return ok;
}

}  // namespace svc99::refhost
