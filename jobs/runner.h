// The runner: a job as data (job.h) performed step by step in this process's job step of
// the reference host. Each DD becomes the request a program would send (convert.h), handed
// to the module as a program's text entry hands it; what has no text unit is the runner's
// part: passed and temporary data sets held to the end of the job, in-stream data written
// into temporary data sets, concatenations read as one input, the program libraries under
// DD names of the runner's own, the conditions that choose the steps, the job's ENQs held
// from before its first step to its end, and the job's spool (docs/jcl.md, "Running a job").
//
// One job is one job step of the reference host: relative generations are resolved once per
// job step there, so once per job here, and temporary data sets live as long as the job.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job.h"
#include "records/records.h"
#include "statement.h"

namespace svc99::jobs {

// How a step's program is started. The command provides the launcher: it serves the
// program's text entries in the job step while the program runs, as `exec` does.
struct ProgramStart {
  std::vector<std::string> argv;
  std::vector<std::string> environment;       // NAME=VALUE over the step's own (DD_<name> of each DD)
  std::string stdin_file;                     // "" : /dev/null
  std::string stdout_file;                    // appended to
  std::string stderr_file;                    // appended to; "" : the command's standard error
  uint32_t time_limit = 0;                    // seconds; 0 : none
  const std::atomic<bool> *cancel = nullptr;  // when it turns true, the program is ended
};

struct ProgramEnd {
  bool started = false;
  int status = 0;  // the exit status
  int signal = 0;  // the signal that ended it, else 0
  bool timed_out = false;
  bool cancelled = false;
  std::string error;  // why it could not be started
};

using ProgramLauncher = std::function<ProgramEnd(const ProgramStart &)>;

// One data set of a DD as the step has it allocated (each member of a concatenation).
struct UtilityDd {
  std::string ddname;  // the DD name the runner allocated it under
  std::string path;    // its file ("/dev/null" for DUMMY)
  std::string dsname;  // "" for DUMMY and SYSOUT
  bool dummy = false;
  bool sysout = false;
  bool mod = false;   // DISP=MOD: written at its end
  std::string recfm;  // from the DD, else the catalog; "" when neither says
  uint32_t lrecl = 0, blksize = 0;
};

// What a built-in program sees of its step: the same as a user's program (its DDs' files,
// its PARM, its standard output), in this process.
struct UtilityStep {
  std::string program;
  std::string parm;
  std::string owner;  // the user the job runs for (&SYSUID), upper case: TSO's prefix
  // The file of a DD of the step ("" when the step has no such DD); for a concatenation the
  // members as one file.
  std::function<std::string(const std::string &ddname)> dd_file;
  // Each data set of a DD, in the order of its concatenation; empty when the step has no such DD.
  std::function<std::vector<UtilityDd>(const std::string &ddname)> dd;
  // A data set allocated by name for the program (OLD when `output`, else SHR) under a DD
  // name of the runner's own, the job's ENQ rules applying as to any allocation; freed by
  // `free` (with the disposition it had). Empty optional with *why when it fails.
  std::function<std::optional<UtilityDd>(const std::string &dsname, bool output, std::string *why)> allocate;
  std::function<void(const std::string &dsname)> free;
  // A directory of the job's scratch space for this step (made when first asked for).
  std::function<std::string()> scratch;
  // Runs a program file (an executable, or a GnuCOBOL module through the driver) with a
  // PARM, as a step's program is run, its output to the step's; its return code, or an
  // empty optional with *why when it could not be started or ended abnormally.
  std::function<std::optional<uint32_t>(const std::string &path, const std::string &parm, std::string *why)> call;
  std::function<void(const std::string &line)> print;  // a line to the step's standard output
  // The record format the program wrote a DD (UtilityDd::ddname) with when its DD gave none:
  // a new data set's entry takes it, and a SYSOUT is listed by it.
  std::function<void(const std::string &ddname, const records::Format &format)> written_as;
  // True once the job is cancelled (`svc99 cancel`, Ctrl-C): a long-running program polls it
  // and stops; the step then ends with S222 as an external program's does.
  std::function<bool()> cancelled;
};

// A built-in program: its completion code.
using Utility = std::function<uint32_t(UtilityStep &)>;

// The built-in programs by name, found after the step's and job's libraries and the program
// path, so that a shop's own program of the same name wins.
struct UtilityRow {
  const char *name;
  Utility run;
};
const std::vector<UtilityRow> &utilities();

// How a step ended.
struct Completion {
  bool ran = false;      // the step's program was started (or a built-in run)
  bool flushed = false;  // bypassed: its conditions kept it from running
  std::string why;       // why it was bypassed, or why it failed before its program ran
  uint32_t code = 0;     // the return code
  std::optional<AbendCode> abend;
  bool jcl_error = false;  // a DD could not be allocated: the job ends here
};

struct StepRecord {
  std::string name, procstep, program;
  Completion completion;
  std::time_t start = 0, end = 0;
};

struct RunOptions {
  std::string job_id;     // JOBnnnnn
  std::string spool_dir;  // the job's spool directory, made before the run
  std::string owner;
  unsigned wait_seconds = 0;  // how long to wait for the job's data sets; 0 : fail at once
  ProgramLauncher launch;
  const std::atomic<bool> *cancel = nullptr;
  // Told of each line of the job log as it is written (the command's progress on a terminal).
  std::function<void(const std::string &)> progress;
};

struct JobRun {
  std::string id, name, owner;
  std::vector<StepRecord> steps;
  uint32_t highest = 0;            // the highest return code of the steps that ran
  std::optional<AbendCode> abend;  // the first abend
  bool cancelled = false;
  bool jcl_error = false;  // the job ended at a DD that could not be allocated, or before its first step
  std::string error;       // what ended it so
  // Why the job's last record (job.json) could not be written, "" when it was: `svc99 jobs`
  // and `output` then show the record written before it.
  std::string spool_error;
  std::time_t start = 0, end = 0;
};

// Runs the job in the installed reference host's job step; every line of the job log, the
// allocation messages and each SYSOUT DD go into options.spool_dir.
JobRun run_job(const Job &job, const std::vector<ListingLine> &listing, const RunOptions &options);

// `S0C4` or `U0100`.
std::string abend_text(const AbendCode &code);

}  // namespace svc99::jobs
