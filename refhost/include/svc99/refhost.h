// The reference host: every service the dynamic-allocation module calls, backed by a job
// step held in this process (its DD table), a persistent catalog in an SQLite file, data
// sets as files under a data directory, ENQs shared with other processes through lock
// files, a selectable EBCDIC code page, a message catalogue and a trace facility.
//
// One process is one job step. install() opens the catalog, builds the code page tables
// and hands the services to the module through svc99_set_resolver; uninstall() ends the
// job step (each DD still allocated gets its normal disposition) and gives the module back
// its default lookup. None of these functions throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace svc99::refhost {

// Settings; from_environment() takes each one from its variable, else the default.
struct Config {
  std::string catalog{};           // SQLite catalog file   ($SVC99_CATALOG, default "svc99-catalog.db")
  std::string data_dir{};          // data sets directory   ($SVC99_DATA, default "svc99-data")
  std::string codepage{};          // "IBM-1047" (default), "IBM-037", "IBM-1140" ($SVC99_CODEPAGE)
  std::string message_log{};       // "" = standard error, else a file path ($SVC99_MSGLOG)
  std::string trace_file{};        // "" = no trace file ($SVC99_TRACE)
  std::string trace_properties{};  // e.g. "ENTRY=1,ENQ=1" ($SVC99_TRACE_PROPS)
  int trace_level = 0;             // ($SVC99_TRACE_LEVEL)
  bool echo_messages = true;       // write message lines to the log/stderr ($SVC99_MSGECHO=0 turns it off)
  int environment = 13;            // JobStepInfo environment code; 13 = serialize through RUNSRV ($SVC99_ENVIRONMENT)
  std::size_t max_dds = 4096;      // DD table capacity of the job step ($SVC99_MAX_DDS)
  std::string volume = "MVSX01";   // volume serial recorded for new data sets given none ($SVC99_VOLUME)
  // A job step (the default) makes a missing catalog file and data directory where the
  // directory each would be in exists. An installation for a command that only reads
  // (listcat, verify, info) makes neither: a missing one is refused, naming it.
  bool read_only = false;
  // Who may use what the host makes (data sets, directories, lock and spool files, a new
  // catalog): "private" (the default), read and written by the user only (files 0600,
  // directories 0700), or "group", by the user's group too (0660, 02770 with the group
  // kept), for users sharing one data directory ($SVC99_SHARE).
  std::string share{};
  // The installation's default space: what a NEW data set (or MOD of one that is not there)
  // gets when its request gives no space, data class or model. As allocation keywords write
  // it: "TRK(1,1)" (the default), "CYL(10,5)", "BLOCK(800)(100,10)"; "NONE" refuses such a
  // request instead ($SVC99_DEFAULT_SPACE).
  std::string default_space = "TRK(1,1)";
  // On a PostgreSQL catalog, the seconds a job step's lease lasts without being renewed: the
  // names of a job step whose session to the server was lost stay its own for that long
  // (unless it is known to have stopped), so that no other job step writes where its
  // programs might. 1 to 3600; below 20, as tests set it, a job step may not be able to end
  // its programs in time ($SVC99_PG_LEASE, default 30).
  int pg_lease = 30;
  // What from_environment() could not read: each variable that does not parse or is out of
  // range, named with its value. install() refuses a configuration that has any, as it
  // refuses fields out of range.
  std::string environment_error{};
  static Config from_environment();
};

// One message as the module issued it: id, inserts (their texts as passed) and the line.
struct LoggedMessage {
  std::string id{};
  std::vector<std::string> inserts;
  std::string text{};  // "VRN0102E ..." line
};

// Opens the catalog and the data directory (making them as Config::read_only says), checks
// that they belong together, builds the code page tables and calls svc99_set_resolver. The
// catalog records its data directory's identity, an id written once into both: a data
// directory of another catalog, or one without the identity while the catalog lists data
// sets (a mistyped path), is refused naming both paths. On failure returns false with *error set (when error is not
// null) and leaves the module's lookup as it was. Installing again first uninstalls.
bool install(const Config &config, std::string *error);
// What the last install() made because it was missing: "a new catalog C and data directory
// D", "a new catalog C", "a new data directory D", or "" when nothing.
std::string made_at_install();
// Ends the job step (normal dispositions of every DD left, temporary data sets deleted,
// every ENQ released), closes the catalog and restores the module's default lookup.
void uninstall();
// Ends the job step abnormally, as an abend does: each DD still allocated gets its
// conditional disposition (a data set the job step made, without one, is deleted; any other
// is kept), then as uninstall(). The svc99 command calls it on SIGINT, SIGTERM and SIGHUP
// outside its prompt; the host calls it itself before a fatal stop of the run.
void abend();
// A function the reference host calls first at each end of the job step (uninstall(),
// abend(), the fatal stop of the run) and as soon as it finds its catalog's session lost,
// before any disposition is applied or any ENQ let go: a run time that starts programs in
// the job step ends them there, so that none outlives the job step's hold on its data
// sets. It may be called from another thread than the job step's, and more than once.
// Null (the default): none.
void set_programs_ender(void (*end_programs)());
// A function the reference host calls with each descriptor that comes to hold an ENQ of the
// job step after the step started (on SQLite the open description of a name's lock file,
// whose locks last while any copy of it is open), `held` true, as soon as it holds it and
// before the request that took it is answered; and with `held` false before it lets go of
// it and closes it. A run time whose programs run in processes of their own keeps a copy in
// a process that lives as long as they do (the svc99 command's supervisor does), so that a
// job step killed outright does not release what its program can still write through.
// Called under the host's lock, on the thread of the request. Null (the default): none.
void set_hold_keeper(void (*keep)(int fd, bool held));
bool installed();
// The reference host's entry for a service name ("ALLOCSRV", ...), as install() hands it
// to the module; null for a name it does not serve. For a run time that forwards some
// services to the reference host from its own resolver.
void *service(const char *name);

// Messages issued since the last call (at most the last 10,000 are kept).
std::vector<LoggedMessage> take_messages();
// The one-line cause of the job step's last host failure (catalog, data set file, lock,
// scratch area), e.g. "cannot create /data/A.B: Permission denied"; "" when none since
// clear_cause() or the start of the request. Each cause also goes to the message log as
// "host failure: CAUSE". The module's outcome codes do not carry it.
std::string last_cause();
// Text for an operator's screen or log: each byte outside printable ASCII as X'hh', so
// that no value can carry a terminal's control sequence or a line of its own.
std::string printable(std::string_view text);
// The modes the installed host makes files and directories with (Config::share).
unsigned created_file_mode();
unsigned created_directory_mode();
void clear_cause();
// The catalogue's line for id with the inserts placed ("VRN0101E ...").
std::string message_text(const std::string &id, const std::vector<std::string> &inserts);
// The same line written into `line`, in the storage it already has when that is enough.
void message_text(const std::string &id, const std::vector<std::string> &inserts, std::string &line);

// In-place conversion with the selected code page.
void to_ascii(uint8_t *data, size_t n);
void to_ebcdic(uint8_t *data, size_t n);

// Changes a trace setting and, once the module has registered its callback, calls it.
void set_trace_property(const std::string &name, int value);
void set_trace_level(int level);

// ---- The job step ---------------------------------------------------------------------

// One DD of the job step's table.
struct DdInfo {
  std::string ddname{};  // blank-trimmed
  std::string dsname{};  // "" for DUMMY, SYSOUT and terminal allocations
  std::string member{};
  uint8_t status = 0;       // X'01' OLD, X'02' MOD, X'04' NEW, X'08' SHR (as allocated)
  uint8_t normal_disp = 0;  // as allocated or overridden
  uint8_t cond_disp = 0;
  uint8_t alloc_kind = 0;  // 0, X'80' temporary, X'40' DUMMY, X'20' SYSOUT, X'10' terminal
  bool permanent = false;
  bool convertible = false;
  int open_count = 0;
  // The DCB attributes the DD has: as allocated, else its data set's (its catalog entry's,
  // or for a temporary data set the DD's of this job step that holds it); "" and 0 when none.
  std::string recfm{};
  uint16_t lrecl = 0;
  uint16_t blksize = 0;
};
std::vector<DdInfo> dd_table();

// A disposition that the end of a job step could not do (the catalog could not be written,
// the file could not be removed, another job step holds the data set): the data set stays
// as it was, and the intent is noted in the journal where it can be, so that the next job
// step's recovery (a deletion) or `svc99 verify --repair` (an entry to make) completes it.
struct UndoneDisposition {
  std::string ddname{};
  std::string dsname{};
  std::string disposition{};  // "CATLG", "UNCATLG", "DELETE" or "KEEP": the one in force
  std::string cause{};
  bool journaled = false;  // the intent stands in the journal
};
// What the last end of a job step (uninstall(), abend()) left undone, in the order it met
// them; each one is also a line "host disposition not done: ..." in the message log.
std::vector<UndoneDisposition> undone_dispositions();
// A DD the job step has freed, with the disposition that was applied (X'01' UNCATLG,
// X'02' CATLG, X'04' DELETE, X'08' KEEP; 0 for one with no data set of ours behind it).
struct FreedDd {
  DdInfo dd;
  uint8_t disposition = 0;
  std::string when{};  // "YYYY-MM-DD HH:MM:SS UTC"
};
// The DDs freed since the job step began, oldest first (at most the last 1,000).
std::vector<FreedDd> freed_dds();
std::optional<DdInfo> find_dd(const std::string &ddname);

// Gives the data set of a DD that this job step made without a record format the one a
// program wrote it with, as the platform's OPEN records a DCB's attributes for a new data
// set: in the DD (so that a later CATLG and its returned attributes carry them) and, when it
// is catalogued, in its entry. False with *error set when the DD is not allocated, its data
// set was not made by this job step, or it has a record format already.
bool set_dd_format(const std::string &ddname, const std::string &recfm, uint16_t lrecl, uint16_t blksize,
                   std::string *error);

// A run time's open and close of a DD: an open DD cannot be unallocated. False when the
// DD is not allocated (or, for close, not open).
bool open_dd(const std::string &ddname);
bool close_dd(const std::string &ddname);

// ---- Catalog and data sets ------------------------------------------------------------

struct CatalogEntry {
  std::string name{};
  std::string volume = "MVSX01";
  std::string dsorg = "PS";  // organisation text, blank-padded to 4 in the catalog record
  std::string recfm = "FB";
  uint16_t lrecl = 80;
  uint16_t blksize = 0;
  uint8_t keylen = 0;
  uint32_t keyoff = 0;
  std::string space_unit{};  // "TRK", "CYL", or 4 bytes of an average block length; "" = none
  uint16_t primary_qty = 0;
  uint16_t secondary_qty = 0;
  uint16_t directory_qty = 0;
  std::string expiration = "00000000";  // YYYYMMDD, "00000000" = none
  std::string created{};                // YYYY-MM-DD (UTC) when catalogued; "" = today, or unknown when read
};

// Catalogs a data set (its file is not created). False when the name is not a valid data
// set name, is already catalogued, or the catalog cannot be written.
bool catalog_define(const CatalogEntry &entry, std::string *error);
// Many entries in one transaction (loading a large catalog).
bool catalog_define_many(const std::vector<CatalogEntry> &entries, std::string *error);
std::optional<CatalogEntry> catalog_find(const std::string &name);
std::vector<std::string> catalog_names(const std::string &prefix = "");
bool catalog_remove(const std::string &name);

// ---- The operator's services -------------------------------------------------------
// Each takes a name's ENQ exclusively before it acts, so that nothing a living job step
// holds (this one included) is touched; such a name is refused, or reported as in use.

// A living job step's hold on a name (the platform's display of ENQ contention).
struct NameHolder {
  std::string name{};
  bool exclusive = false;  // else shared
  std::string step{};      // the job step's identity, as the journal records it
  std::string machine{};   // the host name of the machine it runs on
  long pid = 0;            // its process on that machine
  std::string program{};   // the program the process runs
  std::string since{};     // "YYYY-MM-DD HH:MM:SS UTC": when it took the name (PostgreSQL: when the job step began)
  bool this_step = false;
  // PostgreSQL: a job step whose session to the server was lost and that is not known to
  // have stopped keeps its names until its lease runs out, at this time ("YYYY-MM-DD
  // HH:MM:SS UTC"); "" for a job step that has its session.
  std::string kept_until{};
};
// Every living job step holding a name equal to `prefix` or beginning with it and a dot
// ("" for every name), on any machine sharing the catalog, in name order. False with
// *error set when the holds cannot be read.
bool holders(const std::string &prefix, std::vector<NameHolder> *out, std::string *error);

// What the recovery at the last install() did with the leftovers of dead job steps, one
// line each ("deleted NAME, made by the dead job step ID"); also in the message log. An
// installation that only reads (Config::read_only) performs no recovery: its lines say what
// the recovery would do ("would delete NAME, ...").
std::vector<std::string> recovery_report();

// Deletes a data set: its file (unless !scratch) and its catalog entry. A file without an
// entry is deleted too when scratching. False with *error set when nothing was done.
bool remove_dataset(const std::string &name, bool scratch, std::string *error);

// A name whose catalog entry and file do not agree: an entry without its file, or a file
// in the data directory without an entry.
struct VerifyFinding {
  std::string name{};
  bool entry = false;    // the entry is there (and the file is not)
  bool file = false;     // the file is there (and the entry is not)
  bool in_use = false;   // a living job step holds the name: left alone
  std::string action{};  // what repairing did: "uncatalogued", "catalogued as PS" or "PO", or why not
  // Why the name's file can be no data set's (a symbolic link, or neither a file nor a
  // directory), with or without an entry: reported, never repaired; "" otherwise.
  std::string unusable{};
};
// Lists the disagreements, in name order. With repair: an entry without its file is
// uncatalogued; a file without an entry is catalogued as it is found (PS for a file, PO for
// a directory, the default volume), so that nothing is lost and it can be deleted or used.
// A name whose file is unusable is left for the operator, with or without its entry.
// Before it uncatalogues an entry, repairing appends the entry whole to the undo file
// (verify_undo_file()), so that verify_undo() can give it back. Repairing is refused (false,
// *error saying why) while most catalogued data sets have no file, at least 3 of them: the
// sign of a data directory that is not the catalog's own. force repairs all the same.
bool verify_catalog(bool repair, std::vector<VerifyFinding> *findings, std::string *error, bool force = false);
// Catalogues again every entry of the undo file that is not catalogued now (a generation
// rejoins its base), in the order they were uncatalogued, then empties the file. *restored:
// their names. False with *error set when the file cannot be read or the catalog written.
bool verify_undo(std::vector<std::string> *restored, std::string *error);
std::string verify_undo_file();  // <data>/.svc99-verify-undo

// The data set name rules: qualifiers of 1-8 characters from A-Z 0-9 @ # $ -, the first
// not a digit or hyphen, joined by dots, at most 44 characters.
bool valid_dsname(std::string_view name);
// The file (or directory, for a partitioned data set) that holds a data set; "" when the
// name does not pass the rules. Temporary names (&&NAME) map into the job step's scratch
// directory.
std::string dataset_path(std::string_view name);
// Whether any job step on the machine (this one included) holds an ENQ on the name.
bool dataset_enqueued(std::string_view name);
// The requests this job step has sent to its catalog's server and waited for (each one
// round trip), since installation; 0 for a catalog file. For measuring.
uint64_t catalog_round_trips();

// ---- Jobs -------------------------------------------------------------------------------
// A job runs in one job step (jobs/runner.h); these are what its runner needs beyond the
// module's services.

// The catalog's next job number: 1, 2, ..., never given twice by one catalog, also to job
// steps on other machines sharing a PostgreSQL catalog. False with *error set.
bool next_job_number(uint64_t *number, std::string *error);
// Takes a data set name's ENQ for the job (shared, or exclusive), held until
// release_dataset() or the end of the job step, so that no other job step uses the name
// meanwhile; the job step's own DDs of the name share it. Never waits: 0 when held,
// SVC99_RM_DSN_CONFLICT (from svc99/host.h) while another job step holds it in a mode that
// conflicts, else a host code with last_cause() set.
int32_t hold_dataset(const std::string &name, bool exclusive);
void release_dataset(const std::string &name, bool exclusive);

// ---- Generation data groups ------------------------------------------------------------
// A base catalogues the generations BASE.GnnnnV00 of one data set; the newest `limit` stay
// catalogued and older ones roll off (docs/host.md has the model).
struct GdgDefinition {
  std::string name{};    // at most 35 characters, so that ".GnnnnV00" fits in 44
  unsigned limit = 0;    // 1 to 255
  bool scratch = false;  // rolled-off generations are deleted, not only uncatalogued
  bool empty = false;    // at the limit every older generation rolls off, not just the oldest
};
struct GdgInfo {
  GdgDefinition definition;
  std::vector<std::string> generations;       // catalogued, oldest first
  std::vector<std::string> awaiting_scratch;  // rolled off while a job step held them
};
// Defines a base. False when the definition is out of its limits, the name is catalogued
// already (as a base or a data set), or the catalog cannot be written.
bool gdg_define(const GdgDefinition &definition, std::string *error);
std::optional<GdgInfo> gdg_find(const std::string &base);
std::vector<GdgInfo> gdg_list(const std::string &prefix = "");
// Deletes a base that has no generations; with force its generations too, entries and
// files. Refused while any job step holds one of them.
bool gdg_delete(const std::string &base, bool force, std::string *error);

// ---- Host result codes ----------------------------------------------------------------
// ALLOCSRV answers with the codes of svc99/host.h where the module tells them apart;
// these are the reference host's own (they reach the caller as S99INFO under X'0101').
constexpr int32_t rc_not_found = 4;             // RM_FIND_DD / RM_FIND_DSN: nothing found
constexpr int32_t rc_serialized_elsewhere = 4;  // EM_SERIALIZE: another job step holds it
constexpr int32_t rc_not_serialized = 8;        // EM_RELEASE without EM_SERIALIZE
constexpr int32_t rc_nothing_to_wait_for = 4;   // RM_POLL: no unallocation is waiting
constexpr int32_t rc_bad_record = 20001;        // record length or version not as expected
constexpr int32_t rc_unknown_function = 20002;  // function code not served
constexpr int32_t rc_catalog_failure = 20003;   // the catalog could not be read or written
constexpr int32_t rc_file_failure = 20004;      // the data set's file could not be made or removed
constexpr int32_t rc_dd_not_allocated = 20005;  // RM_UNALLOCATE / RM_UPDATE_DD of an unknown DD
constexpr int32_t rc_not_installed = 20006;     // a service called while the host is not installed
// The job step's connection to its shared catalog and ENQs was lost: what it held can no
// longer be trusted, so this request and every later one of the job step are refused.
constexpr int32_t rc_session_lost = 20007;
// A DD name or volume serial that cannot safely become a file or variable name: a byte
// outside printable ASCII, a blank inside it, or (a DD name) '/' or '='. The cause names it.
constexpr int32_t rc_unusable_name = 20008;

// DSLOCATE statuses besides 0 (found) and 16 (not catalogued).
constexpr uint32_t catalog_unreadable = 20;   // the catalog could not be read
constexpr uint32_t catalog_bad_function = 8;  // a function other than "GU  "

}  // namespace svc99::refhost
