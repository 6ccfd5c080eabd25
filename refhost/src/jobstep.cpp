// ALLOCSRV and RUNSRV: the job step's DD table (one process is one job step), the data set
// work that allocations and unallocations do, and the serialization of allocation work
// across job steps.
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "internal.h"
#include "svc99/host.h"

namespace svc99::refhost {
namespace {

using Record = svc99_resource_request;
namespace gdg = detail::gdg;
using Ext = svc99_resource_request_ext;

constexpr uint8_t status_mod = 0x02, status_new = 0x04, status_shr = 0x08;
constexpr uint8_t disp_uncatlg = 0x01, disp_catlg = 0x02, disp_delete = 0x04, disp_keep = 0x08;
constexpr uint8_t kind_temporary = 0x80, kind_dummy = 0x40, kind_sysout = 0x20, kind_terminal = 0x10;
constexpr std::size_t none = static_cast<std::size_t>(-1);

// The names that cannot be used, told apart within 10041 to 10044.
constexpr int32_t rm_not_a_dsname = SVC99_RM_UNUSABLE_NAME_FIRST;  // 10041
constexpr int32_t rm_member_of_sequential = 10042;
constexpr int32_t rm_not_a_member_name = 10043;
constexpr int32_t rm_generation = SVC99_RM_UNUSABLE_NAME_LAST;  // 10044: a relative generation that cannot be used

enum class Enq : uint8_t { none, shared, exclusive };

// The disposition that applies at an abnormal end: the conditional one, else the normal
// one, as on the platform; 0 when neither is given (then a data set the job step made goes
// and any other stays).
uint8_t abend_disp(uint8_t normal_disp, uint8_t cond_disp) { return cond_disp ? cond_disp : normal_disp; }

// Whether a data set this job step made stays at its abnormal end.
bool keeps_at_abend(uint8_t normal_disp, uint8_t cond_disp) {
  const uint8_t disp = abend_disp(normal_disp, cond_disp);
  return disp == disp_keep || disp == disp_catlg;
}

// The extension fields a DD keeps (its pointers belong to the request that built it).
struct ExtFields {
  uint8_t hold = 0, spin = 0, label_type = 1, volser_count = 0;
  uint8_t copies[9] = {1};
  char chars_tables[16], fcb_image[4], ucs_image[4], sysout_form[4], unit_name[8];
};

struct Dd {
  bool used = false;
  std::string ddname;  // trimmed
  std::string dsname;  // permanent name, "&&NAME" for a temporary one, "" for none
  std::string member;
  std::string path;  // "" when no data set of ours stands behind the DD
  std::string volume;
  Record image{};  // the record as allocated, with the host's updates
  ExtFields ext;
  bool has_ext = false;
  Enq enq = Enq::none;
  bool created = false;          // this allocation made the data set
  bool catalogued_here = false;  // and catalogued it
  bool journaled = false;        // it stands in the journal until it is disposed of
  // The journal row as it was written: whether it catalogues the data set, and whether a
  // settling keeps it. A disposition overridden at unallocation leaves the row as it was.
  bool row_catalogued = false, row_keeps = false;
  std::string gdg_base;  // the base of a generation named by a relative number
  int relative = 0;      // that number
  int64_t reserved = 0;  // the sequence this allocation numbered, 0 when none
  bool partitioned = false;
  int open_count = 0;
};

struct Pending {
  std::size_t index = none;
  bool catalog_on_complete = false;
  bool failed = false;
};

// A DD's settings as they stood before RM_UPDATE_DD, put back when the request ends
// without unallocating it.
struct SavedSettings {
  std::size_t index = none;
  Record image{};
  ExtFields ext;
};

struct JobStep {
  Config config;
  std::deque<FreedDd> freed;
  detail::Space default_space;
  SavedSettings saved;
  // The DD table grows a slot at a time up to the capacity (config.max_dds): a deque, so that
  // a new slot leaves every reference into the table where it was. Slots given back are
  // taken again first, the last one given back first.
  std::deque<Dd> dds;
  std::vector<std::size_t> free_slots;
  std::unordered_map<std::string, std::size_t> by_ddname;
  std::unordered_map<std::string, std::vector<std::size_t>> by_dsname;
  uint32_t next_generated = 1;
  uint32_t next_temporary = 1;
  Pending pending;
  std::size_t located = none;
  gdg::StepGenerations generations;
  bool started = false;
};

JobStep step;

std::recursive_mutex &lock() { return detail::host_lock(); }

// A refusal whose code alone does not say why: the cause goes with it.
int32_t refuse(int32_t code, const std::string &cause) {
  detail::note_cause(cause);
  return code;
}

// The cause for a temporary data set's name that is not one: what follows its & or && must
// be a data set name.
std::string temporary_fault(std::string_view name) {
  std::string_view rest = name;
  if (!rest.empty() && rest[0] == '&') rest.remove_prefix(rest.size() > 1 && rest[1] == '&' ? 2 : 1);
  std::string why = rest.size() == name.size() ? "it does not begin with &"
                    : rest.empty()             ? "nothing follows the &"
                                               : detail::dsname_fault(rest);
  return "not a valid temporary data set name: " + detail::shown(name) + " (" + why + ")";
}

// Rolled-off generations whose files wait to be scratched: each one that no job step holds
// (this one included) is deleted under an exclusive ENQ of its own, so that no allocation
// can take it meanwhile.
void scratch_rolled_off(const std::vector<std::string> &names) {
  for (const std::string &name : names) {
    if (step.by_dsname.count(name) || detail::enq_acquire(name, true) != 0) continue;
    if (detail::delete_dataset(dataset_path(name)) != detail::FileResult::failed) detail::gdg_scratched(name);
    detail::enq_release(name, true);
  }
}

// Catalogs a DD's data set; a generation joins its base.
detail::CatalogResult catalog_entry(const CatalogEntry &e) { return detail::catalog_join(e); }

// A generation this job step made has been disposed of normally and stays: the oldest of
// its base beyond the limit roll off now, so that a step that ends abnormally (and so
// deletes what it made) has rolled nothing off.
// False (with the cause) when the catalog could not roll them off: the disposition failed.
bool roll_off_after(const Dd &d) {
  std::optional<gdg::Absolute> g = d.created ? gdg::parse_generation(d.dsname) : std::nullopt;
  if (!g) return true;
  std::vector<std::string> to_scratch;
  detail::CatalogResult c = detail::gdg_roll_off(g->base, &to_scratch);
  if (c == detail::CatalogResult::failed) {
    detail::Engine *e = detail::engine();
    detail::note_cause("the catalog could not roll off the oldest generations of " + g->base + ": " +
                       (e ? e->catalog().cause() : std::string("the catalog is not open")));
    return false;
  }
  if (c == detail::CatalogResult::found) scratch_rolled_off(to_scratch);
  return true;
}

std::string trimmed(const char *p, std::size_t n) {
  while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
  return std::string(p, n);
}

bool blank(const char *p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != ' ') return false;
  return true;
}

void pad(char *dst, std::size_t width, const std::string &src) {
  std::memset(dst, ' ', width);
  std::memcpy(dst, src.data(), src.size() < width ? src.size() : width);
}

uint8_t *low(uint32_t a) { return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(a)); }
Ext *ext_of(Record *r) { return r->ext_ptr ? reinterpret_cast<Ext *>(low(r->ext_ptr)) : nullptr; }

// The NUL-terminated name that dsname_ptr addresses (at most 45 characters are read).
std::string dsname_of(const Record *r) {
  if (!r->dsname_ptr) return "";
  const char *p = reinterpret_cast<const char *>(low(r->dsname_ptr));
  return trimmed(p, strnlen(p, SVC99_DSNAME_BUFFER_SIZE - 1));
}

bool partitioned_org(const char dsorg[4]) {
  return std::memcmp(dsorg, "PO  ", 4) == 0 || std::memcmp(dsorg, "POU ", 4) == 0 || std::memcmp(dsorg, "PDSM", 4) == 0;
}

bool unset_text(const char v[4]) { return std::memcmp(v, "?   ", 4) == 0 || blank(v, 4); }

// A NEW data set given directory blocks and no organisation is partitioned, as on the
// mainframe; the record then says PO, so the catalog and DALRTORG answer it.
// would_be_partitioned tells the same without writing the record.
bool would_be_partitioned(const Record *r) {
  return unset_text(r->dsorg) ? r->directory_qty > 0 : partitioned_org(r->dsorg);
}

bool new_partitioned(Record *r) {
  if (unset_text(r->dsorg) && r->directory_qty > 0) pad(r->dsorg, 4, "PO");
  return partitioned_org(r->dsorg);
}

std::string dd_key(const Record *r) { return trimmed(r->ddname, 8); }

std::size_t find_by_ddname(const std::string &dd) {
  auto it = step.by_ddname.find(dd);
  return it == step.by_ddname.end() ? none : it->second;
}

// Another DD of the job step that holds the same data set.
bool shared_in_step(const Dd &d) {
  auto it = step.by_dsname.find(d.dsname);
  return it != step.by_dsname.end() && it->second.size() > 1;
}

CatalogEntry entry_of(const Dd &d) {
  CatalogEntry e;
  const Record &r = d.image;
  e.name = d.dsname;
  e.volume = d.volume;
  e.dsorg = unset_text(r.dsorg) ? (d.partitioned ? "PO" : "PS") : trimmed(r.dsorg, 4);
  e.recfm = unset_text(r.recfm) ? "" : trimmed(r.recfm, 4);
  e.lrecl = r.lrecl;
  e.blksize = r.blksize;
  e.keylen = r.keylen;
  e.keyoff = r.keyoff;
  if (blank(r.space_unit, 4))
    e.space_unit.clear();
  else if (std::memcmp(r.space_unit, "TRK ", 4) == 0 || std::memcmp(r.space_unit, "CYL ", 4) == 0)
    e.space_unit.assign(r.space_unit, 3);
  else
    e.space_unit.assign(r.space_unit, 4);
  auto half = [](uint32_t v) { return static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v); };
  e.primary_qty = half(r.primary_qty);
  e.secondary_qty = half(r.secondary_qty);
  e.directory_qty = half(r.directory_qty);
  e.expiration.assign(r.expiration_date, 8);
  return e;
}

// The attributes of a catalogued data set, where the request gave none.
void fill_from_catalog(Record *r, const CatalogEntry &e) {
  if (unset_text(r->dsorg)) pad(r->dsorg, 4, e.dsorg);
  if (unset_text(r->recfm) && !e.recfm.empty()) pad(r->recfm, 4, e.recfm);
  if (!r->lrecl) r->lrecl = r->min_reclen = r->max_datalen = e.lrecl;
  if (!r->blksize) r->blksize = e.blksize;
  if (!r->keylen) r->keylen = e.keylen;
  if (!r->keyoff) r->keyoff = e.keyoff;
}

// The attributes of a temporary data set another DD of the job step holds, where the
// request gave none.
void fill_from_holder(Record *r, const Record &held) {
  if (unset_text(r->recfm) && !unset_text(held.recfm)) std::memcpy(r->recfm, held.recfm, sizeof r->recfm);
  if (!r->lrecl) {
    r->lrecl = held.lrecl;
    r->min_reclen = held.min_reclen;
    r->max_datalen = held.max_datalen;
  }
  if (!r->blksize) r->blksize = held.blksize;
  if (!r->keylen) r->keylen = held.keylen;
  if (!r->keyoff) r->keyoff = held.keyoff;
}

void keep_ext(Dd &d, const Ext *x) {
  d.has_ext = x != nullptr;
  if (!x) return;
  d.ext.hold = x->hold;
  d.ext.spin = x->spin;
  d.ext.label_type = x->label_type;
  std::memcpy(d.ext.copies, x->copies, sizeof d.ext.copies);
  std::memcpy(d.ext.chars_tables, x->chars_tables, sizeof d.ext.chars_tables);
  std::memcpy(d.ext.fcb_image, x->fcb_image, 4);
  std::memcpy(d.ext.ucs_image, x->ucs_image, 4);
  std::memcpy(d.ext.sysout_form, x->sysout_form, 4);
  std::memcpy(d.ext.unit_name, x->unit_name, 8);
}

constexpr char null_file[] = "NULLFILE";

bool dummy_without_name(const Dd &d) { return (d.image.alloc_kind & kind_dummy) && d.dsname.empty(); }

// Describes DD index in the caller's record: its own length and extension address stay.
void describe(Record *r, std::size_t index) {
  Dd &d = step.dds[index];
  uint32_t length = r->length, ext_ptr = r->ext_ptr;
  std::memcpy(r, &d.image, sizeof *r);
  r->length = length;
  r->ext_ptr = ext_ptr;
  pad(r->ddname, 8, d.ddname);
  uint8_t *slot = detail::lowarea_dd_slot(index);
  r->dsname_ptr = d.dsname.empty() && !dummy_without_name(d) ? 0 : detail::addr32(slot);
  pad(r->member, 8, d.member);
  r->open_count = static_cast<uint16_t>(d.open_count);
  r->result_cell = 0;
  Ext *x = ext_of(r);
  if (x && d.has_ext) {
    x->hold = d.ext.hold;
    x->spin = d.ext.spin;
    x->label_type = d.ext.label_type;
    std::memcpy(x->copies, d.ext.copies, sizeof x->copies);
    std::memcpy(x->chars_tables, d.ext.chars_tables, sizeof x->chars_tables);
    std::memcpy(x->fcb_image, d.ext.fcb_image, 4);
    std::memcpy(x->ucs_image, d.ext.ucs_image, 4);
    std::memcpy(x->sysout_form, d.ext.sysout_form, 4);
    std::memcpy(x->unit_name, d.ext.unit_name, 8);
  }
  if (x && !d.volume.empty()) {
    x->volser_ptr = detail::addr32(slot + 48);
    x->volser_count = 1;
  }
}

void index_dd(std::size_t i) {
  Dd &d = step.dds[i];
  step.by_ddname.emplace(d.ddname, i);
  if (!d.dsname.empty()) step.by_dsname[d.dsname].push_back(i);
}

// Takes DD i out of the table, its ENQ let go. Its journal row goes with it unless
// keep_row: a disposition left undone at the end of the job step keeps its intent there.
void forget_dd(std::size_t i, bool keep_row = false) {
  Dd &d = step.dds[i];
  step.by_ddname.erase(d.ddname);
  if (!d.dsname.empty()) {
    auto it = step.by_dsname.find(d.dsname);
    if (it != step.by_dsname.end()) {
      std::erase(it->second, i);
      if (it->second.empty()) step.by_dsname.erase(it);
    }
  }
  if (d.journaled && !keep_row) detail::journal_forget(detail::step_id(), d.dsname);
  if (d.enq != Enq::none) detail::enq_release(d.dsname, d.enq == Enq::exclusive);
  std::memset(detail::lowarea_dd_slot(i), 0, 64);
  const std::string dsname = std::move(d.dsname);
  d = Dd{};
  if (step.saved.index == i) step.saved.index = none;
  step.free_slots.push_back(i);
  if (step.located == i) step.located = none;
  // A generation rolled off while this job step held it is scratched when the step lets go.
  if (gdg::parse_generation(dsname) && !step.by_dsname.count(dsname) && detail::gdg_awaiting_scratch(dsname))
    scratch_rolled_off({dsname});
}

// Undoes an allocation that did not finish: its file, its catalog entry, its ENQ.
void roll_back(std::size_t i) {
  Dd &d = step.dds[i];
  if (d.catalogued_here) detail::catalog_erase(d.dsname);
  if (d.created && !shared_in_step(d)) detail::delete_dataset(d.path);
  if (d.reserved) detail::gdg_give_back(d.gdg_base, d.reserved);
  forget_dd(i);
}

std::string generated_ddname() {
  for (uint32_t tries = 0; tries < 99999; ++tries) {
    char name[9];
    std::snprintf(name, sizeof name, "SYS%05u", step.next_generated);
    step.next_generated = step.next_generated % 99999 + 1;
    if (!step.by_ddname.count(name)) return name;
  }
  return "";
}

struct Allocation {
  std::string dsname, member, path, volume;
  bool temporary = false, partitioned = false, created = false, catalog = false, journaled = false;
  Enq enq = Enq::none;
  std::string gdg_base;
  int relative = 0;
  int64_t reserved = 0;
};

// Why the file of an existing data set (and of its member, when one is named) cannot be
// handed to a program: a symbolic link, which could lead outside the data directory, or
// neither a file nor a directory (a device, a pipe). "" when it can.
std::string file_fault(const Allocation &a, bool partitioned) {
  if (std::string why = detail::file_fault(a.path); !why.empty()) return why;
  if (partitioned && !a.member.empty()) {
    const std::string member = a.path + "/" + a.member;
    if (std::string why = detail::file_fault(member); !why.empty()) return why;
    if (detail::file_kind(member) == detail::FileKind::directory)
      return detail::shown(member) + " is a directory, and a member is a file";
  }
  return "";
}

// The absolute name of a relative generation of the base a.dsname, resolved as the job step
// resolves it; (+1) asked for the first time numbers the next generation.
int32_t resolve_generation(const Record *r, Allocation &a, uint8_t status) {
  const std::string base = a.dsname;
  bool unreadable = false;
  auto lookup = [&](const std::string &b) -> std::optional<std::vector<std::string>> {
    // No relative number names a generation that a dead job step left unsettled.
    detail::settle_generations(b);
    std::vector<std::string> generations;
    detail::CatalogResult c = detail::gdg_lookup(b, nullptr, &generations);
    unreadable = c == detail::CatalogResult::failed;
    if (c != detail::CatalogResult::found) return std::nullopt;
    return generations;
  };
  gdg::Resolution res =
      step.generations.resolve(base, r->generation, status == status_new ? gdg::Use::create : gdg::Use::read, lookup);
  if (unreadable) return refuse(rc_catalog_failure, "the catalog could not be read for the generations of " + base);
  if (res.kind == gdg::Resolution::refused) return refuse(res.code, res.cause);
  if (res.kind == gdg::Resolution::named) {
    // NEW of (+n) that this job step made already names that generation again. Once the group
    // has numbered a later one (another job step's, whose roll-off may have taken this one),
    // it is not made again: it would come back behind the newest and roll off at its own
    // disposition, with what was written into it.
    if (status == status_new && r->generation > 0) {
      detail::GdgBase b;
      const detail::CatalogResult c = detail::gdg_lookup(base, &b, nullptr);
      if (c == detail::CatalogResult::failed)
        return refuse(rc_catalog_failure, "the catalog could not be read for the generations of " + base);
      const std::optional<gdg::Absolute> g = gdg::parse_generation(res.name);
      if (c == detail::CatalogResult::found && g && gdg::sequence_of(g->number, b.latest) < b.latest)
        return refuse(SVC99_RM_ALREADY_CATALOGED, "NEW of " + base + "(+" + std::to_string(r->generation) +
                                                      "): this job step made it already as " + res.name +
                                                      ", and the group has numbered " +
                                                      gdg::generation_name(base, gdg::number_of(b.latest)) +
                                                      " since, so it is not made again behind the newest");
    }
    a.dsname = res.name;
  } else {
    detail::CatalogResult c = detail::gdg_reserve(base, &a.reserved);
    if (c == detail::CatalogResult::failed)
      return refuse(rc_catalog_failure, "the catalog could not number a new generation of " + base);
    if (c == detail::CatalogResult::not_found)
      return refuse(SVC99_RM_NOT_CATALOGED, "no generation data group " + base + " is defined in the catalog");
    a.dsname = gdg::generation_name(base, gdg::number_of(a.reserved));
  }
  a.gdg_base = base;
  a.relative = r->generation;
  return 0;
}

const char *status_word(uint8_t status) {
  return status == status_new ? "NEW" : status == status_mod ? "MOD" : status == status_shr ? "SHR" : "OLD";
}

// Why an OLD, SHR or MOD data set is not found: the name looked up, and for a relative
// generation the generation it stood for.
std::string not_catalogued_cause(const char *verb, const Allocation &a, bool volume_given) {
  std::string name = a.dsname;
  if (!a.gdg_base.empty())
    name += " (generation " + std::string(a.relative > 0 ? "+" : "") + std::to_string(a.relative) + " of " +
            a.gdg_base + ")";
  std::string cause = std::string(verb) + " of " + name + ": the data set is not catalogued";
  if (volume_given && std::string_view(verb) == "MOD") cause += " (with a volume given, MOD does not make it)";
  return cause;
}

// Why a name cannot be had: who holds it, and how.
std::string held_cause(const char *verb, const std::string &name) {
  const std::string who = detail::holders_text(name);
  return std::string(verb) + " of " + name + ": " +
         (who.empty() ? "another job step holds it in a conflicting way" : "held " + who);
}

// The installation's default space, into a request that gave none.
void apply_default_space(Record *r) {
  const detail::Space &d = step.default_space;
  std::memcpy(r->space_unit, d.unit, 4);
  r->primary_qty = d.primary;
  r->secondary_qty = d.secondary;
}

// The data set behind an allocation: names checked, ENQ taken, catalog consulted, file made.
int32_t allocate_dataset(Record *r, Allocation &a) {
  const Ext *x = ext_of(r);
  if (x && x->volser_ptr && x->volser_count) a.volume = trimmed(reinterpret_cast<const char *>(low(x->volser_ptr)), 6);
  if (std::string why = detail::volser_fault(a.volume); !why.empty())
    return refuse(rc_unusable_name, "not a usable volume serial: " + detail::shown(a.volume) + " (" + why + ")");
  const bool volume_given = !a.volume.empty();
  uint8_t status = r->status ? r->status : status_new;
  if (a.dsname.empty()) {
    if (status != status_new) return SVC99_RM_INCONSISTENT;
    char name[16];
    std::snprintf(name, sizeof name, "&&T%07u", step.next_temporary++ % 10000000);
    a.dsname = name;
  }
  std::string temp = detail::temporary_name(a.dsname);
  a.temporary = !temp.empty() || (r->alloc_kind & kind_temporary);
  if (a.temporary) {
    if (temp.empty()) return refuse(rm_not_a_dsname, temporary_fault(a.dsname));
    a.dsname = temp;
  } else if (std::string why = detail::dsname_fault(a.dsname); !why.empty()) {
    return refuse(rm_not_a_dsname, "not a valid data set name: " + detail::shown(a.dsname) + " (" + why + ")");
  }
  if (r->generation_given) {
    if (a.temporary) return refuse(rm_generation, "a temporary data set has no generations: " + a.dsname);
    if (int32_t rc = resolve_generation(r, a, status)) return rc;
  }
  if (!a.member.empty())
    if (std::string why = detail::member_fault(a.member); !why.empty())
      return refuse(rm_not_a_member_name, "not a valid member name: " + detail::shown(a.member) + " (" + why + ")");
  a.path = dataset_path(a.dsname);
  if (a.temporary && !detail::scratch_unavailable().empty()) {
    detail::note_cause(detail::scratch_unavailable());
    return rc_file_failure;
  }
  if (a.path.empty()) return rm_not_a_dsname;

  if (a.temporary) {
    bool exists = detail::dataset_file_exists(a.path);
    if (status == status_new || (status == status_mod && !exists)) {  // MOD of one not there makes it
      if (exists) return refuse(SVC99_RM_ALREADY_CATALOGED, "NEW of " + a.dsname + ": the job step has it already");
      a.partitioned = new_partitioned(r);
      if (!a.member.empty() && !a.partitioned) return rm_member_of_sequential;
      detail::FileResult f = detail::create_dataset(a.path, a.partitioned);
      if (f == detail::FileResult::no_room) return SVC99_RM_NO_ROOM;
      if (f != detail::FileResult::ok) return rc_file_failure;
      a.created = true;
    } else {
      if (!exists)
        return refuse(SVC99_RM_NOT_CATALOGED, std::string(status_word(status)) + " of " + a.dsname +
                                                  ": the job step has no such temporary data set");
      auto it = step.by_dsname.find(a.dsname);
      a.partitioned = it != step.by_dsname.end() && step.dds[it->second.front()].partitioned;
      // Its attributes are those of the DD that holds it, as a catalogued one's are its entry's.
      if (it != step.by_dsname.end()) fill_from_holder(r, step.dds[it->second.front()].image);
      if (!a.member.empty() && !a.partitioned) return rm_member_of_sequential;
      if (std::string why = file_fault(a, a.partitioned); !why.empty())
        return refuse(rc_file_failure, "the temporary data set " + a.dsname + " cannot be used: " + why);
    }
    return 0;
  }

  bool exclusive = status != status_shr;
  // The ENQ first; what a dead job step left of the name is settled with the look-up below.
  const bool taken_afresh = !detail::enq_held(a.dsname);
  int32_t rc = detail::enq_take(a.dsname, exclusive);
  if (rc == SVC99_RM_DSN_CONFLICT) return refuse(rc, held_cause(status_word(status), a.dsname));
  if (rc) return rc;
  a.enq = exclusive ? Enq::exclusive : Enq::shared;
  auto fail = [&](int32_t code) {
    if (a.created) detail::delete_dataset(a.path);
    a.created = false;
    if (a.journaled) detail::journal_forget(detail::step_id(), a.dsname);
    a.journaled = false;
    detail::enq_release(a.dsname, exclusive);
    a.enq = Enq::none;
    return code;
  };
  CatalogEntry e;
  detail::CatalogResult found;
  bool is_base = false;
  // Without space, data class or model the installation's default space applies, when one
  // is configured.
  const bool no_space = blank(r->space_unit, 4) && r->primary_qty == 0 && blank(r->dataclass, 8);
  const bool space_missing = no_space && !step.default_space.given;
  const bool member_of_sequential = !a.member.empty() && !would_be_partitioned(r);
  // MOD of a data set that is not catalogued, with no volume given, makes it, as NEW does.
  const bool may_make = status == status_new || (status == status_mod && !volume_given && a.gdg_base.empty());
  const std::string id = detail::step_id();
  auto look_up = [&](bool *others) {
    if (may_make && !space_missing && !member_of_sequential && !id.empty()) {
      // In the journal before the file exists, so that no job step can die leaving a file
      // that nobody knows about: noted with the look-up, when the name is free.
      found = detail::catalog_lookup_noting(
          a.dsname, a.gdg_base.empty(),
          {id, a.dsname, r->normal_disp == disp_catlg, keeps_at_abend(r->normal_disp, r->cond_disp)}, &e, &is_base,
          &a.journaled, others);
    } else {
      found = detail::catalog_lookup_checking(a.dsname, &e, others);
      is_base = found == detail::CatalogResult::not_found && a.gdg_base.empty() &&
                detail::gdg_lookup(a.dsname, nullptr, nullptr) == detail::CatalogResult::found;
    }
  };
  bool others = false;
  look_up(&others);
  // Another job step's row of a name ENQed here afresh: that job step died (or lives on
  // without its ENQs); its row is settled before the name is used, and the name looked up
  // again as the settling left it.
  if (found != detail::CatalogResult::failed && others && taken_afresh) {
    if (int32_t settled = detail::settle_name(a.dsname)) return fail(settled);
    look_up(&others);
  }
  if (found == detail::CatalogResult::failed) return fail(rc_catalog_failure);
  const char *verb = status_word(status);
  if (status == status_new || (may_make && found == detail::CatalogResult::not_found && !is_base)) {
    if (found == detail::CatalogResult::found)
      return fail(refuse(
          SVC99_RM_ALREADY_CATALOGED,
          std::string(verb) + " of " + a.dsname + ": the data set is already catalogued (on volume " + e.volume + ")"));
    if (is_base)
      return fail(refuse(SVC99_RM_ALREADY_CATALOGED,
                         a.dsname + " is a generation data group: a new generation is " + a.dsname + "(+1)"));
    if (space_missing)
      return fail(refuse(SVC99_RM_NO_SPACE_GIVEN,
                         std::string(verb) + " of " + a.dsname +
                             ": no space, data class or model given, and no default space is configured "
                             "(SVC99_DEFAULT_SPACE)"));
    if (auto held = step.by_dsname.find(a.dsname); held != step.by_dsname.end() && status != status_new)
      return fail(refuse(SVC99_RM_ALREADY_CATALOGED,
                         std::string(verb) + " of " + a.dsname + ": this job step made it under DD " +
                             step.dds[held->second.front()].ddname + " and has not catalogued it"));
    if (no_space) apply_default_space(r);
    a.partitioned = new_partitioned(r);
    if (member_of_sequential) return fail(rm_member_of_sequential);
    if (id.empty()) {
      detail::note_cause(detail::engine()->enqueues().cause());
      return fail(rc_file_failure);
    }
    if (!a.journaled) return fail(rc_catalog_failure);
    clear_cause();
    detail::FileResult f = detail::create_dataset(a.path, a.partitioned);
    if (f == detail::FileResult::exists) {
      const std::string link = last_cause();  // a link planted under the name says so
      return fail(refuse(
          SVC99_RM_ALREADY_CATALOGED,
          std::string(verb) + " of " + a.dsname + ": " +
              (link.empty() ? "not catalogued, but its file " + a.path + " exists (svc99 verify lists it)" : link)));
    }
    if (f == detail::FileResult::no_room) return fail(SVC99_RM_NO_ROOM);
    if (f != detail::FileResult::ok) return fail(rc_file_failure);
    a.created = true;
    a.catalog = r->normal_disp == disp_catlg;
    if (a.volume.empty()) a.volume = step.config.volume;
    return 0;
  }
  if (found == detail::CatalogResult::not_found && is_base)
    return fail(refuse(SVC99_RM_NOT_CATALOGED,
                       a.dsname + " is a generation data group: name a generation, such as " + a.dsname + "(0)"));
  if (found == detail::CatalogResult::not_found)
    return fail(refuse(SVC99_RM_NOT_CATALOGED, not_catalogued_cause(verb, a, volume_given)));
  if (!detail::dataset_file_exists(a.path)) {
    detail::note_cause("the catalogued data set " + a.dsname + " has no file " + a.path);
    return fail(rc_file_failure);
  }
  a.partitioned = partitioned_org(r->dsorg) || e.dsorg == "PO" || e.dsorg == "POU" || e.dsorg == "PDSM";
  if (!a.member.empty() && !a.partitioned) return fail(rm_member_of_sequential);
  if (std::string why = file_fault(a, a.partitioned); !why.empty())
    return fail(refuse(rc_file_failure, "the catalogued data set " + a.dsname + " cannot be used: " + why));
  fill_from_catalog(r, e);
  if (a.volume.empty()) a.volume = e.volume;
  return 0;
}

// What a DD stands for, as a cause names it.
std::string holding(const Dd &d) {
  const uint8_t kind = d.image.alloc_kind;
  if (kind & kind_terminal) return "the terminal";
  if ((kind & kind_dummy) && d.dsname.empty()) return "DUMMY";
  if ((kind & kind_sysout) && d.dsname.empty()) return "SYSOUT";
  return d.dsname.empty() ? "no data set" : d.member.empty() ? d.dsname : d.dsname + "(" + d.member + ")";
}

int32_t allocate(Record *r) {
  if (r->length != SVC99_RESOURCE_REQUEST_SIZE) return rc_bad_record;
  if (step.pending.index != none) roll_back(step.pending.index);
  step.pending = Pending{};
  std::string dd = dd_key(r);
  if (dd.empty() || dd == "SYS00000") {
    dd = generated_ddname();
    if (dd.empty()) return SVC99_RM_TABLE_FULL;
  } else if (std::string why = detail::ddname_fault(dd); !why.empty()) {
    return refuse(rc_unusable_name, "not a usable DD name: " + detail::shown(dd) + " (" + why + ")");
  } else if (std::size_t held = find_by_ddname(dd); held != none) {
    return refuse(SVC99_RM_DDNAME_IN_USE,
                  "the DD name " + dd + " is already allocated in this job step (to " + holding(step.dds[held]) + ")");
  }
  if (step.free_slots.empty() && step.dds.size() >= step.config.max_dds) return SVC99_RM_TABLE_FULL;

  Allocation a;
  a.member = trimmed(r->member, 8);
  a.dsname = dsname_of(r);
  uint8_t kind = r->alloc_kind;
  if (kind & (kind_terminal | kind_dummy | kind_sysout)) {
    if ((kind & kind_sysout) && r->status) return SVC99_RM_INCONSISTENT;
    // A SYSOUT DD is written to its spool file: refused now when the spool cannot be written.
    if ((kind & (kind_terminal | kind_dummy | kind_sysout)) == kind_sysout)
      if (std::string why = detail::spool_unavailable(); !why.empty()) return refuse(rc_file_failure, why);
    if (a.dsname.size() > 44) a.dsname.resize(44);  // kept for information only, never a path
  } else {
    int32_t rc = allocate_dataset(r, a);
    // A number taken for a generation that was not made goes back, unless its name was
    // found taken already, which the next (+1) should not meet again.
    if (rc && a.reserved && rc != SVC99_RM_ALREADY_CATALOGED) detail::gdg_give_back(a.gdg_base, a.reserved);
    if (rc) return rc;
  }

  std::size_t i = step.dds.size();
  if (step.free_slots.empty()) {
    step.dds.emplace_back();
  } else {
    i = step.free_slots.back();
    step.free_slots.pop_back();
  }
  Dd &d = step.dds[i];
  d.used = true;
  d.ddname = dd;
  d.dsname = a.dsname;
  d.member = a.member;
  d.path = a.path;
  d.volume = a.volume;
  d.enq = a.enq;
  d.created = a.created;
  d.journaled = a.journaled;
  d.row_catalogued = r->normal_disp == disp_catlg;
  d.row_keeps = keeps_at_abend(r->normal_disp, r->cond_disp);
  d.partitioned = a.partitioned;
  d.gdg_base = a.gdg_base;
  d.relative = a.relative;
  d.reserved = a.reserved;
  pad(r->ddname, 8, dd);
  r->open_count = 0;
  std::memcpy(&d.image, r, sizeof *r);
  keep_ext(d, ext_of(r));
  d.image.dsname_ptr = 0;
  d.image.generation_given = 0;  // the DD holds the absolute name
  d.image.generation = 0;
  uint8_t *slot = detail::lowarea_dd_slot(i);
  std::memset(slot, 0, 64);
  std::memcpy(slot, d.dsname.data(), d.dsname.size());
  if (!d.volume.empty()) pad(reinterpret_cast<char *>(slot + 48), 6, d.volume);
  if (a.temporary && !r->dsname_ptr) r->dsname_ptr = detail::addr32(slot);
  // A DUMMY allocation answers with the name the mainframe gives it.
  if (dummy_without_name(d)) {
    std::memcpy(slot, null_file, sizeof null_file - 1);
    r->dsname_ptr = detail::addr32(slot);
  }
  if (!a.gdg_base.empty()) r->dsname_ptr = detail::addr32(slot);  // DALRTDSN answers the absolute name
  // The volume the data set lives on, returned through DALRTVOL when the caller gave none.
  Ext *x = ext_of(r);
  if (x && !x->volser_ptr && !d.volume.empty()) {
    x->volser_ptr = detail::addr32(slot + 48);
    x->volser_count = 1;
  }
  index_dd(i);
  step.pending.index = i;
  step.pending.catalog_on_complete = a.catalog;
  return 0;
}

int32_t allocation_complete() {
  Pending &p = step.pending;
  if (p.index == none || !p.catalog_on_complete) return 0;
  Dd &d = step.dds[p.index];
  detail::CatalogResult c = catalog_entry(entry_of(d));
  if (c == detail::CatalogResult::not_found) {
    d.catalogued_here = true;
    return 0;
  }
  p.failed = true;
  return c == detail::CatalogResult::found ? SVC99_RM_ALREADY_CATALOGED : rc_catalog_failure;
}

void allocation_finish() {
  Pending &p = step.pending;
  if (p.index != none && p.failed) {
    roll_back(p.index);
  } else if (p.index != none) {
    Dd &d = step.dds[p.index];
    if (d.relative > 0) step.generations.created(d.gdg_base, d.relative, d.dsname);
    d.reserved = 0;  // the generation is made: its number stays taken
  }
  p = Pending{};
}

int32_t find_dsn(Record *r) {
  std::string name = dsname_of(r);
  std::string temp = detail::temporary_name(name);
  if (!temp.empty()) name = temp;
  std::string member = trimmed(r->member, 8);
  step.located = none;
  // A relative generation of a base names the generation the job step resolves it to.
  if (std::optional<int> relative = gdg::parse_relative(member); relative && temp.empty()) {
    Allocation a;
    a.dsname = name;
    Record probe = *r;
    probe.generation = static_cast<int16_t>(*relative);
    if (resolve_generation(&probe, a, status_shr) != 0) return rc_not_found;
    name = a.dsname;
    member.clear();
  }
  auto it = step.by_dsname.find(name);
  if (it == step.by_dsname.end()) return rc_not_found;
  for (std::size_t i : it->second)
    if (member.empty() || step.dds[i].member == member) {
      step.located = i;
      return 0;
    }
  return rc_not_found;
}

int32_t dd_of_dsn(Record *r) {
  if (step.located == none) return 0;
  describe(r, step.located);
  return 1;
}

int32_t find_dd_record(Record *r) {
  std::size_t i = find_by_ddname(dd_key(r));
  if (i == none) return rc_not_found;
  step.located = i;
  describe(r, i);
  return 0;
}

int32_t update_dd(Record *r) {
  std::size_t i = find_by_ddname(dd_key(r));
  if (i == none) return rc_dd_not_allocated;
  Dd &d = step.dds[i];
  if (step.saved.index == none) step.saved = SavedSettings{i, d.image, d.ext};
  if (r->normal_disp) d.image.normal_disp = r->normal_disp;
  d.image.sysout_class = r->sysout_class;
  std::memcpy(d.image.sysout_dest_user, r->sysout_dest_user, 8);
  std::memcpy(d.image.sysout_writer, r->sysout_writer, 8);
  if (const Ext *x = ext_of(r)) {
    d.ext.hold = x->hold;
    d.ext.spin = x->spin;
  }
  return 0;
}

// Deletes DD d's data set, file and entry, all or nothing: 0, or a refusal that leaves the
// file, the entry and the journal as they were. The deletion stands in the journal first
// (a data set this job step made stands there already, as a deletion when its row, written
// at the allocation, does not keep it; a DELETE given only now, at the unallocation, turns
// the row into a deletion first); the file is moved into the job step's scratch directory,
// which a failure below undoes; the entry goes with the row in one catalog change, the
// moment of the deletion; then the moved file goes (or, if it cannot, with the scratch
// directory). A job step that dies between leaves its row, and the job step that settles
// it finishes the deletion; the moved file goes with the dead job step's scratch
// directory. Without a scratch directory the file is deleted in place, before the entry.
int32_t delete_for(Dd &d) {
  const std::string id = detail::step_id();
  const bool already = d.journaled && !d.row_keeps;
  if (!already && !id.empty()) {
    const detail::CatalogResult c = detail::journal_note({id, d.dsname, true, false});
    if (c != detail::CatalogResult::found) {
      const std::string why = c == detail::CatalogResult::failed ? detail::engine()->catalog().cause() : "";
      detail::note_cause("the journal could not take the deletion of " + d.dsname + (why.empty() ? "" : ": " + why));
      return rc_catalog_failure;
    }
  }
  const bool noted = already || !id.empty();
  // The row left standing is the deletion's, which a settling finishes.
  auto deletion_row = [&] {
    d.journaled = true;
    d.row_catalogued = true;
    d.row_keeps = false;
  };
  // The row back as it stood; if that fails, the deletion's row stays, forgotten when the
  // DD goes (or settled as the deletion asked for, should the job step die first).
  auto restore_row = [&] {
    if (!noted || already) return;
    const detail::CatalogResult c = d.journaled ? detail::journal_note({id, d.dsname, d.row_catalogued, d.row_keeps})
                                                : detail::journal_forget(id, d.dsname);
    if (c == detail::CatalogResult::failed) deletion_row();
  };
  std::string aside;
  const bool in_place = !detail::scratch_unavailable().empty();
  const detail::FileResult f = in_place ? detail::delete_dataset(d.path) : detail::move_aside(d.path, &aside);
  if (f == detail::FileResult::failed) {
    restore_row();
    return rc_file_failure;
  }
  if ((noted ? detail::catalog_erase_forgetting(d.dsname, id) : detail::catalog_erase(d.dsname)) ==
      detail::CatalogResult::failed) {
    if (in_place && f == detail::FileResult::ok) {
      deletion_row();  // the row stays for a settling to finish
      return rc_catalog_failure;
    }
    if (!aside.empty() && !detail::put_back(aside, d.path)) {
      deletion_row();  // the file is gone with the scratch directory: the row finishes the deletion
      return rc_catalog_failure;
    }
    restore_row();
    return rc_catalog_failure;
  }
  if (noted) d.journaled = false;  // forgotten with the entry
  if (!aside.empty()) detail::delete_dataset(aside);
  return 0;
}

// The disposition in force for DD i's data set. At an abnormal end the conditional
// disposition applies, else the normal one, as on the platform. Without either, a data set
// this job step made (NEW, or MOD of one that was not there) is deleted and any other kept.
uint8_t disposition_of(const Dd &d, bool abnormal) {
  uint8_t disp = abnormal ? abend_disp(d.image.normal_disp, d.image.cond_disp) : d.image.normal_disp;
  if (!disp) disp = d.created ? disp_delete : disp_keep;
  return disp;
}

// The disposition of DD i, done: 0 or the reason it cannot be done now (its cause noted).
// Every part of it counts: the entry made or removed, the file removed, the generations
// rolled off, the journal row forgotten.
int32_t dispose(std::size_t i, bool abnormal = false) {
  Dd &d = step.dds[i];
  if (d.path.empty()) return 0;  // DUMMY, SYSOUT, terminal
  bool others = shared_in_step(d);
  if (d.dsname.rfind("&&", 0) == 0) {
    if (!others && detail::delete_dataset(d.path) == detail::FileResult::failed) return rc_file_failure;
    return 0;
  }
  const uint8_t disp = disposition_of(d, abnormal);
  switch (disp) {
    case disp_catlg: {
      // One this job step catalogued has its entry still: it held the name exclusively since.
      detail::CatalogResult c = d.catalogued_here ? detail::CatalogResult::found : catalog_entry(entry_of(d));
      if (c == detail::CatalogResult::failed) return rc_catalog_failure;
      if (!abnormal && !roll_off_after(d)) return rc_catalog_failure;
      return 0;
    }
    case disp_uncatlg: return detail::catalog_erase(d.dsname) == detail::CatalogResult::failed ? rc_catalog_failure : 0;
    case disp_delete: {
      if (others) return SVC99_RM_IN_USE;
      bool upgraded = false;
      if (d.enq != Enq::exclusive) {
        if (detail::enq_acquire(d.dsname, true) != 0) return refuse(SVC99_RM_IN_USE, held_cause("DELETE", d.dsname));
        upgraded = true;
      }
      int32_t rc = delete_for(d);
      if (upgraded) detail::enq_release(d.dsname, true);
      return rc;
    }
    default:  // KEEP
      if (!abnormal && d.catalogued_here && !roll_off_after(d)) return rc_catalog_failure;
      return 0;
  }
}

// The disposition done and the data set's journal row forgotten: 0, or why not (the DD
// stays as it was; doing it again redoes nothing that was done).
int32_t dispose_and_forget(std::size_t i, bool abnormal = false) {
  if (int32_t rc = dispose(i, abnormal)) return rc;
  Dd &d = step.dds[i];
  if (!d.journaled) return 0;
  if (detail::journal_forget(detail::step_id(), d.dsname) == detail::CatalogResult::failed) {
    detail::note_cause("the disposition was done, but the journal row of " + d.dsname +
                       " could not be forgotten: " + last_cause());
    return rc_catalog_failure;
  }
  d.journaled = false;
  return 0;
}

const char *disposition_name(uint8_t disp) {
  switch (disp) {
    case disp_catlg: return "CATLG";
    case disp_uncatlg: return "UNCATLG";
    case disp_delete: return "DELETE";
    default: return "KEEP";
  }
}

std::vector<UndoneDisposition> undone;  // by the last end of a job step

// A disposition the end of the job step could not do: reported, and its intent noted in the
// journal, so that the next job step's recovery (a deletion) or `svc99 verify --repair` (an
// entry to make) completes it; a data set to keep is kept.
void leave_undone(std::size_t i, bool abnormal) {
  Dd &d = step.dds[i];
  const uint8_t disp = disposition_of(d, abnormal);
  UndoneDisposition u{d.ddname, d.dsname, disposition_name(disp), last_cause(), false};
  if (u.cause.empty()) u.cause = "the disposition could not be done";
  const std::string id = detail::step_id();
  const bool deletes = disp == disp_delete;
  std::string line =
      "host disposition not done: " + u.disposition + " of " + u.dsname + " (DD " + u.ddname + "): " + u.cause + "; ";
  if (!id.empty() && detail::journal_note({id, d.dsname, disp == disp_catlg || deletes, !deletes,
                                           disp == disp_uncatlg}) == detail::CatalogResult::found) {
    u.journaled = true;
    d.journaled = true;
    d.row_catalogued = disp == disp_catlg || deletes;
    d.row_keeps = !deletes;
    line += "noted in the journal for the next job step or svc99 verify --repair";
  } else if (!id.empty() && detail::note_undone(id, u.disposition, d.dsname)) {
    // The catalog takes no write (a full disk): the intent waits beside it until the next
    // job step can journal it, and its row from the allocation is not settled before.
    u.journaled = true;
    line += "the journal could not be written (" + last_cause() + "), so the intent waits in " +
            detail::data_directory() + "/.undone for the next job step";
  } else {
    line += "it could not be noted for the next job step either: " + last_cause();
  }
  detail::log_line(line);
  undone.push_back(std::move(u));
}

DdInfo info_of(const Dd &d) {
  DdInfo o;
  o.ddname = d.ddname;
  o.dsname = d.dsname;
  o.member = d.member;
  o.status = d.image.status;
  o.normal_disp = d.image.normal_disp;
  o.cond_disp = d.image.cond_disp;
  o.alloc_kind = d.image.alloc_kind;
  o.permanent = d.image.permanent != 0;
  o.convertible = d.image.convertible != 0;
  o.open_count = d.open_count;
  o.recfm = unset_text(d.image.recfm) ? "" : trimmed(d.image.recfm, 4);
  o.lrecl = d.image.lrecl;
  o.blksize = d.image.blksize;
  return o;
}

int32_t unallocate(Record *r) {
  std::size_t i = find_by_ddname(dd_key(r));
  if (i == none) return rc_dd_not_allocated;
  if (step.dds[i].open_count > 0) return SVC99_RM_IN_USE;
  const Dd &d = step.dds[i];
  const uint8_t applied = d.path.empty()                 ? 0
                          : d.dsname.rfind("&&", 0) == 0 ? disp_delete  // a temporary data set goes with its DD
                                                         : disposition_of(d, false);
  int32_t rc = dispose_and_forget(i);
  if (rc) return rc;
  if (step.freed.size() == 1000) step.freed.pop_front();
  step.freed.push_back({info_of(step.dds[i]), applied, detail::utc_text(std::time(nullptr))});
  forget_dd(i);
  return 0;
}

void jobstep_info(void *record) {
  auto *info = static_cast<svc99_jobstep_info *>(record);
  std::memset(info, 0, sizeof *info);
  info->environment = static_cast<uint8_t>(step.config.environment);
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  int century = (tm.tm_year + 1900) / 100;
  info->century[0] = static_cast<char>('0' + century / 10 % 10);
  info->century[1] = static_cast<char>('0' + century % 10);
}

}  // namespace

std::vector<UndoneDisposition> undone_dispositions() {
  std::lock_guard<std::recursive_mutex> guard(lock());
  return undone;
}

std::vector<DdInfo> dd_table() {
  std::lock_guard<std::recursive_mutex> guard(lock());
  std::vector<DdInfo> out;
  for (const Dd &d : step.dds)
    if (d.used) out.push_back(info_of(d));
  return out;
}

std::vector<FreedDd> freed_dds() {
  std::lock_guard<std::recursive_mutex> guard(lock());
  return {step.freed.begin(), step.freed.end()};
}

std::optional<DdInfo> find_dd(const std::string &ddname) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  std::size_t i = find_by_ddname(ddname);
  if (i == none) return std::nullopt;
  return info_of(step.dds[i]);
}

bool set_dd_format(const std::string &ddname, const std::string &recfm, uint16_t lrecl, uint16_t blksize,
                   std::string *error) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  const std::size_t i = find_by_ddname(ddname);
  std::string why;
  if (i == none) why = "DD " + ddname + " is not allocated";
  Dd *d = i == none ? nullptr : &step.dds[i];
  if (d && !d->created)
    why = "DD " + ddname + ": its data set was not made by this job step, and has its own attributes";
  if (d && why.empty() && !unset_text(d->image.recfm)) why = "DD " + ddname + " has a record format already";
  if (d && why.empty() && (recfm.empty() || recfm.size() > 4)) why = "not a record format: " + detail::shown(recfm);
  if (!why.empty()) {
    if (error) *error = why;
    return false;
  }
  pad(d->image.recfm, 4, recfm);
  const bool variable = recfm[0] == 'V';
  d->image.lrecl = lrecl;
  d->image.min_reclen = variable ? 1 : lrecl;
  d->image.max_datalen = variable && lrecl >= 4 ? lrecl - 4 : lrecl;
  d->image.blksize = blksize;
  if (d->catalogued_here && !d->dsname.empty() && d->dsname[0] != '&') {
    detail::Engine *e = detail::engine();
    if (!e || e->catalog().set_format(d->dsname, recfm, lrecl, blksize) == detail::CatalogResult::failed) {
      if (error) *error = "cannot write the catalog entry of " + d->dsname + ": " + (e ? e->catalog().cause() : "");
      return false;
    }
  }
  return true;
}

bool open_dd(const std::string &ddname) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  std::size_t i = find_by_ddname(ddname);
  if (i == none) return false;
  ++step.dds[i].open_count;
  return true;
}

bool close_dd(const std::string &ddname) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  std::size_t i = find_by_ddname(ddname);
  if (i == none || step.dds[i].open_count == 0) return false;
  --step.dds[i].open_count;
  return true;
}

namespace detail {

std::recursive_mutex &host_lock() {
  static std::recursive_mutex m;
  return m;
}

std::string default_volume() { return step.config.volume; }

std::string parse_space(std::string_view text, Space *out) {
  std::string t;
  for (char c : text)
    if (c != ' ') t += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  Space sp;
  std::string_view rest = t;
  auto eat = [&](std::string_view w) {
    if (rest.substr(0, w.size()) != w) return false;
    rest.remove_prefix(w.size());
    return true;
  };
  auto number = [&](uint32_t lo, uint32_t hi, uint32_t *v) {
    std::size_t n = 0;
    uint64_t value = 0;
    while (n < rest.size() && n < 9 && rest[n] >= '0' && rest[n] <= '9') value = value * 10 + (rest[n++] - '0');
    if (n == 0 || value < lo || value > hi) return false;
    rest.remove_prefix(n);
    *v = static_cast<uint32_t>(value);
    return true;
  };
  const std::string form =
      "is not a space: expected TRK(primary,secondary), CYL(primary,secondary), "
      "BLOCK(length)(primary,secondary) or NONE";
  if (t == "NONE") {
    if (out) *out = sp;
    return "";
  }
  if (eat("TRK(")) {
    std::memcpy(sp.unit, "TRK ", 4);
  } else if (eat("CYL(")) {
    std::memcpy(sp.unit, "CYL ", 4);
  } else if (eat("BLOCK(")) {
    uint32_t length = 0;
    if (!number(1, 65535, &length)) return "has a block length that is not 1 to 65535";
    if (!eat(")(")) return form;
    std::memcpy(sp.unit, &length, 4);  // as the module passes an average block length
  } else {
    return form;
  }
  if (!number(1, 16777215, &sp.primary)) return "has a primary quantity that is not 1 to 16777215";
  if (eat(",") && !number(0, 16777215, &sp.secondary)) return "has a secondary quantity that is not 0 to 16777215";
  if (!eat(")") || !rest.empty()) return form;
  sp.given = true;
  if (out) *out = sp;
  return "";
}

bool jobstep_start(const Config &config, std::string *) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  step = JobStep{};
  step.config = config;
  parse_space(config.default_space, &step.default_space);  // checked at installation
  // The table and its indexes start empty and grow with the DDs the step allocates: a step
  // of a few DDs touches a few slots, and the process a program's start copies stays small.
  step.started = true;
  return true;
}

void jobstep_stop(bool abnormal) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  if (!step.started) return;
  if (step.pending.index != none) roll_back(step.pending.index);
  step.pending = Pending{};
  // The end of the job step: every DD left gets its normal (or conditional) disposition, in
  // reverse order of the table so that DDs sharing a data set leave the deletion to the
  // last one.
  undone.clear();
  for (std::size_t i = step.dds.size(); i-- > 0;) {
    Dd &d = step.dds[i];
    if (!d.used) continue;
    d.open_count = 0;
    clear_cause();
    const int32_t rc = dispose_and_forget(i, abnormal);
    // A deletion left to another DD of the step that holds the data set too is no failure;
    // a temporary data set goes with the scratch directory.
    const bool reported = rc != 0 && !(rc == SVC99_RM_IN_USE && shared_in_step(d)) && d.dsname.rfind("&&", 0) != 0;
    if (reported) leave_undone(i, abnormal);
    forget_dd(i, reported);
  }
  step = JobStep{};
}

int32_t allocsrv(int32_t function, void *record) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  if (!step.started) return rc_not_installed;
  if (!record) return rc_bad_record;
  auto *r = static_cast<Record *>(record);
  // A job step whose catalog and ENQs are lost refuses every request; only its own
  // bookkeeping (the job step's information, the end of an allocation or request) goes on.
  if (engine_lost() && function != SVC99_RM_JOBSTEP_INFO && function != SVC99_RM_ALLOC_FINISH &&
      function != SVC99_RM_END_REQUEST)
    return engine_refusal();
  auto checked = [](int32_t rc) { return rc != 0 && engine_lost() ? rc_session_lost : rc; };
  switch (function) {
    case SVC99_RM_JOBSTEP_INFO:
      clear_cause();  // a new request
      jobstep_info(record);
      return 0;
    case SVC99_RM_ALLOC_PREPARE:
      if (r->length != SVC99_RESOURCE_REQUEST_SIZE) return rc_bad_record;
      if (step.pending.index != none) roll_back(step.pending.index);
      step.pending = Pending{};
      return 0;
    case SVC99_RM_ALLOCATE: return checked(allocate(r));
    case SVC99_RM_ALLOC_COMPLETE: return checked(allocation_complete());
    case SVC99_RM_ALLOC_FINISH: allocation_finish(); return 0;
    case SVC99_RM_FIND_DSN: return find_dsn(r);
    case SVC99_RM_DD_OF_DSN: return dd_of_dsn(r);
    case SVC99_RM_FIND_DD: return find_dd_record(r);
    case SVC99_RM_UPDATE_DD: return update_dd(r);
    case SVC99_RM_UNALLOCATE: return checked(unallocate(r));
    case SVC99_RM_UNALLOC_COMPLETE: return 0;
    case SVC99_RM_POLL: return rc_nothing_to_wait_for;
    case SVC99_RM_END_REQUEST:
      if (step.saved.index != none) {
        step.dds[step.saved.index].image = step.saved.image;
        step.dds[step.saved.index].ext = step.saved.ext;
        step.saved.index = none;
      }
      if (step.pending.index != none) roll_back(step.pending.index);
      step.pending = Pending{};
      step.located = none;
      return 0;
    default: return rc_unknown_function;
  }
}

int32_t runsrv(int32_t function, void *) {
  std::lock_guard<std::recursive_mutex> guard(lock());
  if (!step.started) return rc_not_installed;
  switch (function) {
    case SVC99_EM_SERIALIZE: {
      if (engine_lost()) return engine_refusal();
      int32_t rc = serialize_acquire();
      return rc == SVC99_RM_DSN_CONFLICT ? rc_serialized_elsewhere : rc;
    }
    case SVC99_EM_RELEASE: return serialize_release() ? 0 : rc_not_serialized;
    default: return rc_unknown_function;
  }
}

}  // namespace detail
}  // namespace svc99::refhost
