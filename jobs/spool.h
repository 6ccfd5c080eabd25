// The jobs' spool: one directory per job under the data directory's `.spool/jobs/`, holding
// the job's record (job.json: id, name, owner, status, codes, times, steps, SYSOUT files,
// the data sets it holds), its job log (`log`), its JCL as read (`jcl`), the allocation
// messages (`messages`) and each SYSOUT DD as a file of its own (`sysout-NNN-STEP.DD`).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace svc99::jobs {

struct JobRecord {
  std::string id, name, owner;
  std::string status;  // waiting, running, ended, abend, jcl error, cancelled, failed
  uint32_t highest = 0;
  std::string abend;  // the first abend, "" for none
  std::time_t start = 0, end = 0;
  pid_t pid = 0;             // the process that runs the job
  uint64_t pid_started = 0;  // that process's start time (clock ticks since boot), so a reused pid is no match
  nlohmann::ordered_json steps = nlohmann::ordered_json::array();
  nlohmann::ordered_json sysout = nlohmann::ordered_json::array();    // {name, file, class, recfm, lrecl}
  nlohmann::ordered_json enqueues = nlohmann::ordered_json::array();  // {name, exclusive}
  std::string error;
  // Whether the process that runs it is still there (for a waiting or running job).
  bool alive() const;
  bool active() const { return (status == "waiting" || status == "running") && alive(); }
};

// `<data>/.spool/jobs`, from the data directory as configured.
std::string jobs_directory(const std::string &data_dir);

// A job's spool directory, written by its runner.
class JobSpool {
 public:
  explicit JobSpool(std::string dir) : dir_(std::move(dir)) {}
  ~JobSpool();
  JobSpool(const JobSpool &) = delete;
  JobSpool &operator=(const JobSpool &) = delete;
  // Makes the job's directory; false with *error set.
  static bool make(const std::string &dir, std::string *error);

  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  // Appends to one of the job's files; the file stays open until the job's spool is let go
  // of, so that a line costs one write.
  void append(const std::string &name, const std::string &text);
  // The first append that could not be written whole (a full disk): "FILE: cause", or "".
  const std::string &write_error() const { return write_error_; }
  // Moves a SYSOUT DD's spool file into the job's spool as its n-th SYSOUT; its new path.
  std::string take_sysout(const std::string &file, std::size_t n, const std::string &name) const;
  // A file of the job's scratch space (removed at the end of the job).
  std::string scratch_file(const std::string &name) const;
  void remove_scratch() const;
  // Writes the job's record in place of the one before; false with *error set when it cannot
  // be written whole (a full disk), and then the record before stays as it was.
  bool save(JobRecord record, std::string *error);
  std::string jobs_directory() const;

  // The running job, other than `except`, that holds a data set name: "JOB00012 NAME", or "".
  static std::string holder_of(const std::string &jobs_dir, const std::string &dsname, const std::string &except);

 private:
  std::string dir_;
  std::vector<std::pair<std::string, int>> open_;  // the files appended to, with their descriptors
  uint64_t started_ = 0;                           // this process's start time, once read
  std::string write_error_;
};

// The job's record; nullopt when the directory holds none.
std::optional<JobRecord> load_job(const std::string &dir);
// Every job's record, in the order of their ids.
std::vector<JobRecord> list_jobs(const std::string &jobs_dir);

// A SYSOUT file's records as lines: fixed-length records (RECFM F...) split at LRECL, with
// the ASA control character of RECFM ...A turned into the line feeds and form feeds it
// stands for; anything else as it was written.
std::string printable_output(const std::string &data, const std::string &recfm, uint32_t lrecl);

// The records of a SYSOUT file as printable_output reads them, counted from its bytes given
// in order (the file as it grows, so the runner can hold it to OUTLIM while its program
// writes): fixed-length records for RECFM F... without a line feed, variable ones at their
// descriptor words for RECFM V... while the descriptors hold, else lines.
class RecordCount {
 public:
  RecordCount(const std::string &recfm, uint32_t lrecl, uint64_t limit);
  void add(std::string_view bytes);
  // The records so far; with `complete`, a last one not yet whole is not counted.
  uint64_t records(bool complete) const;
  // The length of the file's first `limit` records (all of it when it holds no more).
  uint64_t limit_length() const;
  uint64_t bytes() const { return size_; }

 private:
  enum class Form : uint8_t { lines, fixed, variable };
  Form form_ = Form::lines;
  uint32_t lrecl_ = 0;
  uint64_t limit_ = 0;
  uint64_t size_ = 0;
  // As lines: the line feeds seen, the end of the last one and of the limit-th one.
  uint64_t newlines_ = 0, last_line_end_ = 0, limit_line_end_ = 0;
  // As variable records: whole records, the end of the limit-th, the descriptor being read
  // and the data bytes of the current record still to come.
  bool variable_ok_ = true;
  uint64_t variable_records_ = 0, limit_record_end_ = 0, data_left_ = 0;
  unsigned char rdw_[4] = {};
  uint32_t rdw_got_ = 0;
};

}  // namespace svc99::jobs
