// The reference host's rooms and the services they provide to the module.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "generations.h"
#include "store.h"
#include "svc99/refhost.h"

namespace svc99::refhost::detail {

// ---- Services, as the module calls them -------------------------------------------------
int32_t vrnmsg(const char id[7], const uint8_t control[3], const uint8_t *insert1, const uint8_t *insert2,
               const uint8_t *insert3);
int32_t charmap(const uint8_t control[8], const uint8_t length[4], uint8_t *data);
int32_t allocsrv(int32_t function, void *record);
int32_t runsrv(int32_t function, void *record);
int32_t dslocate(const char function[4], uint8_t area[8], uint8_t *catalog_record, char names[260], uint8_t status[4]);
int32_t tracer_get(int32_t flags, const char component[16], int32_t *handle);
int32_t comp_property_get(int32_t flags, const int32_t *handle, const char property[10], int32_t zero, int32_t *value);
int32_t tracer_level_get(int32_t flags, const int32_t *handle, int32_t *level);
int32_t tracer_notify(int32_t flags, const uint32_t block[3]);
int32_t trace(int32_t flags, const int32_t *handle, const uint32_t params[8]);
int32_t host_display(const char *text, int32_t length, int32_t end_line);
void host_stop_run(int32_t status);

// The run time's programs ender (set_programs_ender), and its call when one is set.
extern std::atomic<void (*)()> programs_ender;
// The run time's keeper of ENQ descriptors (set_hold_keeper), and its call when one is set.
extern std::atomic<void (*)(int, bool)> hold_keeper;
void keep_hold(int fd, bool held);
void end_programs();

// One lock for the host's state: the module's calls and the public functions take it.
std::recursive_mutex &host_lock();

// ---- Set-up of each room; each start returns false with *error set ---------------------
bool messages_start(const Config &config, std::string *error);
// Keeps a host failure's one-line cause for last_cause() and writes it to the message log.
void note_cause(const std::string &cause);
void log_line(const std::string &line);  // one line of the host's own to the message log
// A line the operator must see whatever the echo setting: to the message log file when
// there is one, and to standard error once.
void log_notice(const std::string &line);
void messages_stop();
bool codepage_start(const std::string &name, std::string *error);
bool trace_start(const Config &config, std::string *error);
void trace_stop();
bool lowarea_start(std::size_t dd_slots, std::string *error);
void lowarea_stop();
// *made: the data directory was missing and has been made.
bool datasets_start(const Config &config, std::string *error, bool *made);
void datasets_stop();
std::string data_directory();       // absolute, without a trailing slash; "" before datasets_start
std::string scratch_unavailable();  // why temporary data sets cannot be made; "" when they can
// Why SYSOUT cannot be spooled (<data>/.spool, made when missing, cannot be written); "" when
// it can.
std::string spool_unavailable();
std::string default_volume();  // the job step's volume for new data sets given none
// A space as allocation keywords write it: TRK(p[,s]), CYL(p[,s]) or BLOCK(n)(p[,s]), in any
// case; NONE for none. The unit in the form of the record's space_unit.
struct Space {
  bool given = false;
  char unit[4] = {' ', ' ', ' ', ' '};
  uint32_t primary = 0, secondary = 0;
};
// "" when text is a space (into *out), else why not.
std::string parse_space(std::string_view text, Space *out);
bool jobstep_start(const Config &config, std::string *error);
// The end of the job step: the normal dispositions of every DD left, or at an abnormal end
// the conditional ones.
void jobstep_stop(bool abnormal = false);

// ---- Data sets: names, files and ENQs --------------------------------------------------
bool valid_member(std::string_view member);
// Why a name is not a data set name, or a member name ("" when it is one), as a cause says it:
// "its qualifier INTERRUPTED has 11 characters, at most 8".
std::string dsname_fault(std::string_view name);
std::string member_fault(std::string_view member);
// Why a DD name cannot become a variable name (DD_<NAME>) or a file name (a spool file), or
// a volume serial a value on the operator's screen: "" when it can.
std::string ddname_fault(std::string_view ddname);
std::string volser_fault(std::string_view volser);
// Text from a caller for a cause line: each byte outside printable ASCII as X'hh'.
std::string shown(std::string_view text);
// A temporary name (&NAME or &&NAME) whose rest passes the data set name rules, in its
// canonical form "&&NAME"; "" when name is not such a name.
std::string temporary_name(std::string_view name);
enum class FileResult { ok, exists, missing, no_room, failed };
// Files beneath the data directory are reached from it one component at a time, none of
// them followed when it is a symbolic link, so that nothing a link points at outside the
// directory is read, made or removed. A path outside the data directory is the operator's
// own and followed as given.
// The directory holding path (an O_PATH descriptor) and *leaf, its last component; -1 with
// errno ELOOP when a component on the way is a link.
int open_parent(const std::string &path, std::string *leaf);
// openat of the leaf with O_NOFOLLOW (a link: -1, errno ELOOP).
int open_beneath(const std::string &path, int flags, mode_t mode = 0);
enum class FileKind { none, file, directory, link, other };
FileKind file_kind(const std::string &path);  // of the leaf itself, never followed
// Why the file at path cannot be a data set's file (a link, or neither file nor directory);
// "" when it can or there is none.
std::string file_fault(const std::string &path);
// The modes new data set files and directories are made with (before the umask).
mode_t dataset_file_mode();
mode_t dataset_directory_mode();
mode_t lock_file_mode();
mode_t lock_directory_mode();
// After making a file or directory: its mode set whatever the umask took, when the group
// shares the data directory.
void made_file(int fd);
void made_directory(const std::string &path);
// mkdir -p with the directory mode; false with errno set.
bool make_directory(const std::string &path);
FileResult create_dataset(const std::string &path, bool partitioned);
FileResult delete_dataset(const std::string &path);
// A deletion in two steps: the file (or directory) at path moved into the job step's scratch
// directory, where it goes with that directory (ok, *aside naming it; missing; failed with
// the cause noted, also when the job step has no scratch directory), and put back.
FileResult move_aside(const std::string &path, std::string *aside);
bool put_back(const std::string &aside, const std::string &path);
bool dataset_file_exists(const std::string &path);
// A disposition that the end of a job step left undone and could not journal (the catalog
// took no write): an empty file <data>/.undone/STEP+DISPOSITION+NAME, which a full disk
// still allows. The recovery of a later job step journals it (see recovery.cpp).
bool note_undone(const std::string &step, const std::string &disposition, const std::string &name);
struct UndoneNote {
  std::string step, disposition, name, path;
};
std::vector<UndoneNote> undone_notes(const std::string &name = "");  // of one name, or all
// The job step's ENQs and serialization, through its engine's Enqueues (see store.h);
// rc_file_failure while no engine is open.
// A name taken afresh is settled first (settle_name); enq_take leaves that to its caller.
int32_t enq_acquire(const std::string &name, bool exclusive);
int32_t enq_take(const std::string &name, bool exclusive);
bool engine_lost();        // see Engine::lost()
void engine_watch();       // see Engine::start_watch()
int32_t engine_refusal();  // rc_session_lost, with the loss as the job step's cause
void enq_release(const std::string &name, bool exclusive);
bool enq_held(const std::string &name);
// The holds that holders() reports, sorted by name; false with the cause noted.
bool enq_holders(const std::string &prefix, std::vector<NameHolder> *out);
// Who holds a name, as a cause says it: "exclusively by job step ID (process P on machine M,
// program G, since T)", several joined by "; "; "" when nobody can be named.
std::string holders_text(const std::string &name);
// This machine's name, as scratch directories and holders show it.
std::string machine_name();
// The name of the program this process runs.
std::string program_name();
// A moment as holders and freed DDs show it: "YYYY-MM-DD HH:MM:SS UTC".
std::string utc_text(std::time_t t);
// Whether a name is the prefix or lies under it (whole qualifiers); "" matches every name.
bool under_prefix(const std::string &name, const std::string &prefix);
int32_t serialize_acquire();  // 0, SVC99_RM_DSN_CONFLICT or rc_file_failure
bool serialize_release();     // false when not held

// ---- Catalog ----------------------------------------------------------------------------
// The job step's catalog, through its engine's Catalog; failed while no engine is open.
CatalogResult catalog_lookup(const std::string &name, CatalogEntry *entry);
CatalogResult catalog_insert(const CatalogEntry &entry);  // found: already catalogued
CatalogResult catalog_erase(const std::string &name);
CatalogResult journal_note(const JournalEntry &e);
CatalogResult journal_forget(const std::string &step, const std::string &name);
// Catalog::lookup_noting and Catalog::erase_forgetting of the job step's catalog.
CatalogResult catalog_lookup_noting(const std::string &name, bool base_counts, const JournalEntry &row,
                                    CatalogEntry *entry, bool *is_base, bool *journaled, bool *others);
// Catalog::lookup_checking for this job step.
CatalogResult catalog_lookup_checking(const std::string &name, CatalogEntry *entry, bool *others);
CatalogResult catalog_erase_forgetting(const std::string &name, const std::string &step);
// The job step's identity in the journal; "" when it has none (see Enqueues::step_id).
std::string step_id();
// What job steps that died left (see docs/host.md, recovery): run when a job step starts.
void recover_dead_steps();
// What it would do, reported ("would delete NAME, ...") and not done: for the installations
// that only read.
void preview_recovery();
// Settles the journal rows that other job steps left for a name whose ENQ this job step
// has just taken (in either mode), before the name is used: a dead job step's row as its
// abnormal end would have; a living one's is a conflict (its cause names that job step).
// 0, SVC99_RM_DSN_CONFLICT, rc_catalog_failure or rc_file_failure.
int32_t settle_name(const std::string &name);
// Settles the rows of dead job steps for the generations of a base, before the job step
// first resolves its relative generations.
void settle_generations(const std::string &base);

// ---- Generation data groups in the catalog (gdg_catalog.cpp, on any engine) -------------
// The base and its catalogued generations, oldest first (either may be null).
CatalogResult gdg_lookup(const std::string &base, GdgBase *b, std::vector<std::string> *generations);
// Numbers the base's next generation: a sequence that no other job step is given.
CatalogResult gdg_reserve(const std::string &base, int64_t *sequence);
// Gives an unused sequence back while no later one has been given.
void gdg_give_back(const std::string &base, int64_t sequence);
// Catalogs an entry; a generation of a defined base joins it in the same transaction.
CatalogResult catalog_join(const CatalogEntry &entry);
// Rolls off the base's oldest generations beyond its limit (EMPTY: all but the newest), in
// one transaction. *to_scratch: the base's rolled-off generations that wait to be
// scratched (they stay listed until gdg_scratched).
CatalogResult gdg_roll_off(const std::string &base, std::vector<std::string> *to_scratch);
bool gdg_awaiting_scratch(const std::string &name);
void gdg_scratched(const std::string &name);

// The space unit as the catalog record holds it: four bytes, blanks when none.
std::string space_unit_bytes(const std::string &unit);

// ---- Low memory: storage whose address goes out in 4 bytes -----------------------------
// A 64-byte slot per DD (its data set name, NUL-terminated, at 0; its volume serial at 48),
// and a small area for the trace notification record.
uint8_t *lowarea_dd_slot(std::size_t index);
uint8_t *lowarea_notify_area();  // 64 bytes
uint32_t addr32(const void *p);

}  // namespace svc99::refhost::detail
