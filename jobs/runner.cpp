#include "runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "convert.h"
#include "letter_case.h"
#include "meanings.h"
#include "program.h"
#include "records/records.h"
#include "spool.h"
#include "svc99/host.h"
#include "svc99/refhost.h"

namespace svc99::jobs {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// The dispositions as the job step's DD table holds them.
constexpr uint8_t disp_uncatlg = 0x01, disp_catlg = 0x02, disp_delete = 0x04, disp_keep = 0x08;
constexpr uint8_t status_new = 0x04;
constexpr uint8_t kind_dummy = 0x40, kind_sysout = 0x20;

std::string clock_text(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[16];
  std::strftime(b, sizeof b, "%H:%M:%S", &tm);
  return b;
}

bool compare(int64_t left, RelOp op, int64_t right) {
  switch (op) {
    case RelOp::gt: return left > right;
    case RelOp::ge: return left >= right;
    case RelOp::eq: return left == right;
    case RelOp::lt: return left < right;
    case RelOp::le: return left <= right;
    case RelOp::ne: return left != right;
  }
  return false;
}

constexpr const char *relop_names[] = {"GT", "GE", "EQ", "LT", "LE", "NE"};

// A signal that ended a program, as the abend the platform gives such an end. SIGFPE has one
// code: the process's status cannot tell a data exception from a divide. Any other signal n
// is the user abend Unnnn.
struct SignalAbend {
  int signal;
  AbendCode code;
};
constexpr SignalAbend signal_abends[] = {
    {SIGSEGV, {true, 0x0C4}}, {SIGBUS, {true, 0x0C4}},  {SIGILL, {true, 0x0C1}},
    {SIGFPE, {true, 0x0CB}},  {SIGXCPU, {true, 0x322}}, {SIGTRAP, {true, 0x0C1}},
};
constexpr AbendCode abend_cancelled{true, 0x222}, abend_time{true, 0x322}, abend_not_found{true, 0x806},
    abend_output_limit{true, 0x722};

AbendCode signal_abend(int signal) {
  for (const SignalAbend &s : signal_abends)
    if (s.signal == signal) return s.code;
  return {false, static_cast<uint32_t>(signal)};
}

// The name a DD's data set is known by in the passed table and in backward references:
// `NAME` or `NAME(MEMBER)`.
std::string full_name(const std::string &dsname, const std::string &member) {
  return member.empty() ? dsname : dsname + "(" + member + ")";
}
std::string base_name(const std::string &full) { return full.substr(0, full.find('(')); }

// A step's program as the log and messages name it: NAME, or the backward reference in full
// (`*.STEP.PROCSTEP.DD` for a DD of a procedure's step).
std::string program_text(const Step &step) {
  if (!step.program_ref.given()) return upper(step.program);
  const Referback &r = step.program_ref;
  return "*." + (r.step.empty() ? "" : r.step + ".") + (r.procstep.empty() ? "" : r.procstep + ".") + r.ddname;
}

// `BASE(+1)`, `BASE(0)`, `BASE(-1)`: a relative generation as a DD names it.
std::string relative_name(const Dd &dd) {
  const int32_t g = dd.generation.value_or(0);
  return dd.dsname + "(" + (g > 0 ? "+" : "") + std::to_string(g) + ")";
}

// What the module answered, as one line for the messages.
std::string answer_text(const text::Answer &a) {
  std::string out;
  for (const text::AnswerMessage &m : a.messages) out += (out.empty() ? "" : "; ") + m.text;
  char codes[96];
  if (a.code < 0 && a.r15 == 0)
    std::snprintf(codes, sizeof codes, "result %d", a.code);
  else
    std::snprintf(codes, sizeof codes, "R15 %u, S99ERROR X'%04X', S99INFO X'%04X'", a.r15, a.s99error, a.s99info);
  out += (out.empty() ? "" : "; ") + std::string(codes);
  if (!a.reason.empty()) {
    out += ": " + a.reason;
  } else if (a.cause.empty() && a.messages.empty() && a.s99error != 0) {
    // The module's own refusal, with no host cause behind it: what its code means.
    if (const cli::Reason *r = cli::find_reason(a.s99error); r && !r->module_meaning.empty())
      out += ": " + std::string(r->module_meaning);
  }
  if (!a.cause.empty()) out += "; cause: " + a.cause;
  return out;
}

bool perform(const std::string &request, text::Answer &a) {
  a.clear();
  text::perform(request, a);
  return a.code == 0;
}

// A data set passed to later steps, held until a step receives it or the job ends.
struct Passed {
  bool created = false;  // made in this job: deleted at the end of the job when no step kept it
  bool temporary = false;
  std::string anchor;  // a temporary one: the runner's DD that holds it between steps
};

// One DD the runner allocated for a step.
struct Allocated {
  std::string ddname;  // as allocated
  std::string label;   // the DD as the JCL names it (`IN`, `IN+1` for a concatenation's second member)
  std::string group;   // the DD name of the JCL statement (or of the concatenation's first member)
  std::string dsname;  // full name, as the job step holds it; "" for DUMMY and SYSOUT
  const Dd *dd = nullptr;
  DdRequest request;
  bool passing = false;  // passed on at a normal end
  bool receiving = false;
  bool created = false;  // made in this job
  bool temporary = false;
  bool sysout = false;
  std::string file;  // its file, once allocated
  // The record format a built-in program wrote a DD with that gave none (a SYSOUT's
  // listing shows its records as lines by it).
  std::string written_recfm;
  uint32_t written_lrecl = 0;
};

// The backward references' view of the job: the data set each DD of each step was given.
struct StepDds {
  std::string name, procstep;
  std::map<std::string, std::string> dsnames;  // JCL DD name -> full data set name
};

class Runner {
 public:
  Runner(const Job &job, const std::vector<ListingLine> &listing, const RunOptions &options)
      : job_(job), listing_(listing), options_(options), spool_(options.spool_dir) {}

  JobRun run();

 private:
  // ---- The spool ----
  void log(const std::string &line) {
    const std::string stamped = clock_text(std::time(nullptr)) + " " + line;
    spool_.append("log", stamped + "\n");
    if (options_.progress) options_.progress(stamped);
  }
  void message(const std::string &line) { spool_.append("messages", line + "\n"); }
  void save_record(const char *status);
  void log_end();
  // The record between steps: brought up to date at most once a second, as nothing another
  // process reads of it (status, process, the names held) changes from step to step; the
  // log has each step as it ends.
  void save_progress() {
    if (std::chrono::steady_clock::now() - saved_ >= std::chrono::seconds(1)) save_record("running");
  }

  // ---- The job's ENQs ----
  bool take_job_enqueues();
  void release_job_enqueues();

  // ---- Steps ----
  bool clauses_chosen(const Step &step, bool &tests_abend);
  bool evaluate(const Expr &e);
  const StepRecord *find_record(const std::string &step, const std::string &procstep) const;
  bool job_cond_holds(std::string &why) const;
  bool step_cond_holds(const Step &step, std::string &why) const;
  void run_step(std::size_t index);

  // ---- DDs ----
  bool allocate_dds(const std::vector<Dd> &dds, std::size_t step_index, std::vector<Allocated> &out,
                    std::string &error);
  bool allocate_one(const Dd &dd, const std::string &ddname, const std::string &label, const std::string &group,
                    std::size_t step_index, std::vector<Allocated> &out, std::string &error);
  void free_dds(std::vector<Allocated> &dds, bool abnormal, const std::string &step_label);
  std::optional<std::string> dsname_of(const Referback &r, std::size_t step_index,
                                       const std::vector<Allocated> &current) const;
  std::string runner_ddname(const char *prefix) {
    char b[16];
    std::snprintf(b, sizeof b, "#%s%05u", prefix, ++ddnames_ % 100000);
    return b;
  }
  void end_of_job_dispositions();

  // ---- Programs ----
  std::string dd_path(const std::vector<Allocated> &dds, const std::string &ddname);
  std::string lines_of(const std::vector<Allocated> &dds, const std::string &ddname);
  std::vector<std::string> library_directories(const std::vector<Allocated> &dds, const std::string &group);
  Completion run_program(const Step &step, std::vector<Allocated> &dds, std::size_t index);
  void enforce_outlim(const std::vector<Allocated> &dds, Completion &c);

  const Job &job_;
  const std::vector<ListingLine> &listing_;
  const RunOptions &options_;
  JobSpool spool_;
  JobRun result_;
  std::vector<StepDds> step_dds_;
  std::map<std::string, Passed> passed_;
  // Relative generations as the JCL names them (`BASE(+1)`), fixed for the job: the generation
  // each stands for since a DD of the job was first allocated to it.
  std::map<std::string, std::string> generations_;
  std::vector<Dd> libraries_;  // JOBLIB and JOBCAT
  std::vector<Allocated> job_libraries_;
  std::vector<std::pair<std::string, bool>> holds_;  // the job's ENQs: name, exclusive
  std::map<std::size_t, bool> if_values_;            // IF statements evaluated so far
  std::chrono::steady_clock::time_point saved_;      // when the record was last saved
  unsigned ddnames_ = 0;
  unsigned scratch_files_ = 0;
  std::size_t sysouts_ = 0;
  json sysout_list_ = json::array();
};

// ---- OUTLIM -------------------------------------------------------------------------------

// A SYSOUT DD with OUTLIM: its file and the records counted in it so far.
struct Limited {
  std::string label;  // the DD as the JCL names it
  std::string file;
  std::string recfm;  // the DD's, as `svc99 output` reads the file
  uint32_t lrecl = 0;
  uint32_t limit = 0;
  RecordCount count;
};

std::vector<Limited> limited_sysouts(const std::vector<Allocated> &dds) {
  std::vector<Limited> out;
  for (const Allocated &a : dds)
    if (a.sysout && a.dd && a.dd->outlim && *a.dd->outlim && !a.file.empty()) {
      const uint32_t lrecl = a.dd->dcb.lrecl.value_or(0);
      out.push_back(
          {a.label, a.file, a.dd->dcb.recfm, lrecl, *a.dd->outlim, RecordCount(a.dd->dcb.recfm, lrecl, *a.dd->outlim)});
    }
  return out;
}

// Counts what the file holds beyond what was counted (from its start again when it has been
// cut or written anew).
void count_more(Limited &l) {
  const int fd = ::open(l.file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size < l.count.bytes()) l.count = RecordCount(l.recfm, l.lrecl, l.limit);
    char buffer[65536];
    for (uint64_t at = l.count.bytes(); at < size;) {
      const ssize_t n = ::pread(fd, buffer, std::min<uint64_t>(sizeof buffer, size - at), static_cast<off_t>(at));
      if (n <= 0) break;
      l.count.add(std::string_view(buffer, static_cast<std::size_t>(n)));
      at += static_cast<uint64_t>(n);
    }
  }
  ::close(fd);
}

std::string outlim_text(const Limited &l) {
  return "SYSOUT DD " + l.label + " exceeded OUTLIM=" + std::to_string(l.limit) + "; its first " +
         std::to_string(l.limit) + " records are kept";
}

// Watches a running program's SYSOUT DDs with OUTLIM, and the job's cancel: either one turns
// the program's stop flag, with which the launcher ends it.
class OutputWatch {
 public:
  OutputWatch(std::vector<Limited> &limited, const std::atomic<bool> *cancel) : limited_(limited), cancel_(cancel) {
    thread_ = std::thread([this] { watch(); });
  }
  ~OutputWatch() { finish(); }
  const std::atomic<bool> *stop_flag() const { return &stop_; }
  // Ends the watch; the DD that went over its limit, or nullptr.
  const Limited *finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return exceeded_;
  }

 private:
  static constexpr std::chrono::milliseconds interval{50};
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      if (cancel_ && cancel_->load()) stop_.store(true);
      for (Limited &l : limited_) {
        count_more(l);
        if (!exceeded_ && l.count.records(true) > l.limit) {
          exceeded_ = &l;
          stop_.store(true);
        }
      }
      wake_.wait_for(lock, interval, [this] { return done_; });
    }
  }

  std::vector<Limited> &limited_;
  const std::atomic<bool> *cancel_;
  std::atomic<bool> stop_{false};
  const Limited *exceeded_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

// ---- The job's ENQs -----------------------------------------------------------------------

// Every permanent data set name the job's DDs give, exclusive when any of its DDs needs it:
// OLD, NEW or MOD, or a DELETE disposition. Relative generations are enqueued by the steps
// that name them, as the generation is known only then.
std::vector<std::pair<std::string, bool>> job_names(const Job &job) {
  std::map<std::string, bool> names;
  auto add = [&](const Dd &dd) {
    if (dd.kind != DdKind::dataset || dd.temporary || dd.dsname.empty() || dd.dsname_ref.given() || dd.generation)
      return;
    const Status st = dd.disp.status == Status::none ? Status::new_ : dd.disp.status;
    const bool exclusive =
        st != Status::shr || dd.disp.normal == Disposition::delete_ || dd.disp.abnormal == Disposition::delete_;
    names[dd.dsname] = names[dd.dsname] || exclusive;
  };
  for (const Dd &dd : job.joblib) add(dd);
  for (const Dd &dd : job.jobcat) add(dd);
  for (const Step &s : job.steps)
    for (const Dd &dd : s.dds) add(dd);
  return {names.begin(), names.end()};
}

bool Runner::take_job_enqueues() {
  const std::vector<std::pair<std::string, bool>> wanted = job_names(job_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.wait_seconds);
  std::string last_waiting;
  for (;;) {
    std::vector<std::string> busy;
    std::string failure;
    for (const auto &[name, exclusive] : wanted) {
      refhost::clear_cause();
      const int32_t rc = refhost::hold_dataset(name, exclusive);
      if (rc == 0) {
        holds_.emplace_back(name, exclusive);
      } else if (rc == SVC99_RM_DSN_CONFLICT) {
        busy.push_back(name);
      } else {
        failure = name + ": " + refhost::last_cause();
        break;
      }
    }
    if (busy.empty() && failure.empty()) break;
    release_job_enqueues();
    if (!failure.empty()) {
      result_.error = "the job's data sets could not be enqueued: " + failure;
      log(result_.error);
      return false;
    }
    std::string names;
    for (const std::string &n : busy) {
      std::string holder = JobSpool::holder_of(spool_.jobs_directory(), n, options_.job_id);
      if (holder.empty()) {
        // Not a job of this spool: the job step the host names, on whichever machine.
        std::vector<refhost::NameHolder> held;
        std::string ignored;
        if (refhost::holders(n, &held, &ignored))
          for (const refhost::NameHolder &h : held)
            if (h.name == n && !h.this_step) {
              holder = "the job step of process " + std::to_string(h.pid) + " on " + h.machine +
                       (h.program.empty() ? "" : " (" + h.program + ")");
              break;
            }
      }
      names += (names.empty() ? "" : ", ") + n + " (held by " + (holder.empty() ? "another job step" : holder) + ")";
    }
    if (options_.cancel && options_.cancel->load()) {
      result_.cancelled = true;
      result_.error = "the job was cancelled while it waited for its data sets: " + names;
      log(result_.error);
      return false;
    }
    if (options_.wait_seconds == 0 || std::chrono::steady_clock::now() >= deadline) {
      result_.error = "the job's data sets are in use: " + names;
      log(result_.error + (options_.wait_seconds ? "; gave up waiting" : "; not waited for (--wait SECONDS)"));
      return false;
    }
    if (names != last_waiting) log("waiting for data sets: " + names);
    last_waiting = names;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

void Runner::release_job_enqueues() {
  for (const auto &[name, exclusive] : holds_) refhost::release_dataset(name, exclusive);
  holds_.clear();
}

// ---- Conditions ---------------------------------------------------------------------------

// `step` alone names a step of the job that runs a program, not a step of a procedure (the
// reader has made a procedure's own references `stepname.procstep`); of steps of one name the
// first is meant, as on the platform.
const StepRecord *Runner::find_record(const std::string &step, const std::string &procstep) const {
  for (const StepRecord &r : result_.steps)
    if (r.name == step && r.procstep == procstep) return &r;
  return nullptr;
}

// Whether an IF lets its steps run after an abend: it tests ABEND, ¬ABEND or ABENDCC (with or
// without a step name). RUN does not: a step inside `IF S1.RUN` is bypassed after an abend.
bool refers_to_abend(const Expr &e) {
  if (e.kind == ExprKind::compare) return e.subject == Subject::abend || e.subject == Subject::abendcc;
  for (const Expr &o : e.operands)
    if (refers_to_abend(o)) return true;
  return false;
}

bool Runner::evaluate(const Expr &e) {
  switch (e.kind) {
    case ExprKind::not_: return !evaluate(e.operands[0]);
    case ExprKind::and_: return evaluate(e.operands[0]) && evaluate(e.operands[1]);
    case ExprKind::or_: return evaluate(e.operands[0]) || evaluate(e.operands[1]);
    case ExprKind::compare: break;
  }
  // A test of a named step that did not start is false, whatever it tests; only RUN tests that.
  const StepRecord *named = nullptr;
  if (!e.step.empty()) {
    named = find_record(e.step, e.procstep);
    const bool started = named && (named->completion.ran || named->completion.abend);
    if (!started) return e.subject == Subject::run ? compare(0, e.op, e.value) : false;
  }
  switch (e.subject) {
    case Subject::rc: {
      if (named)
        return named->completion.ran && !named->completion.abend && compare(named->completion.code, e.op, e.value);
      // The highest code of the steps that ended normally so far.
      return compare(result_.highest, e.op, e.value);
    }
    case Subject::abend: {
      const bool abended = named ? named->completion.abend.has_value() : result_.abend.has_value();
      return compare(abended ? 1 : 0, e.op, e.value);
    }
    case Subject::run: return compare(named && named->completion.ran ? 1 : 0, e.op, e.value);
    case Subject::abendcc: {
      // The step's abend, or the most recent one of the job.
      bool abended = false;
      AbendCode code;
      for (const StepRecord &r : result_.steps)
        if ((!named || &r == named) && r.completion.abend) {
          abended = true;
          code = *r.completion.abend;
        }
      const bool same = abended && code.system == e.abend.system && code.code == e.abend.code;
      return e.op == RelOp::ne ? !same : same;
    }
  }
  return false;
}

bool Runner::clauses_chosen(const Step &step, bool &tests_abend) {
  tests_abend = false;
  for (const Clause &c : step.clauses) {
    if (c.if_index >= job_.conditions.size()) return false;
    const Expr &expr = job_.conditions[c.if_index].expr;
    tests_abend = tests_abend || refers_to_abend(expr);
    // An IF is evaluated when the first step of its clauses is reached: the steps before it
    // have all ended by then, and none of its own has run.
    auto [it, fresh] = if_values_.emplace(c.if_index, false);
    if (fresh) it->second = evaluate(expr);
    if (it->second == c.else_branch) return false;
  }
  return true;
}

std::string cond_text(const CondTest &t) {
  return "(" + std::to_string(t.code) + "," + relop_names[static_cast<int>(t.op)] +
         (t.step.empty() ? "" : "," + t.step + (t.procstep.empty() ? "" : "." + t.procstep)) + ")";
}

// A COND test holds when `code op RC` holds for the step it names, or for any earlier step
// that ended normally when it names none; a step that did not run, or ended abnormally, is not
// tested.
bool cond_tests_hold(const std::vector<CondTest> &tests, const std::vector<StepRecord> &steps,
                     const std::function<const StepRecord *(const std::string &, const std::string &)> &find,
                     std::string &why) {
  for (const CondTest &t : tests) {
    auto holds = [&](const StepRecord &r) {
      return r.completion.ran && !r.completion.abend && compare(t.code, t.op, r.completion.code);
    };
    bool hit = false;
    if (t.step.empty()) {
      for (const StepRecord &r : steps)
        if (holds(r)) hit = true;
    } else if (const StepRecord *r = find(t.step, t.procstep)) {
      hit = holds(*r);
    }
    if (hit) {
      why = "COND=" + cond_text(t) + " holds";
      return true;
    }
  }
  return false;
}

bool Runner::job_cond_holds(std::string &why) const {
  return cond_tests_hold(
      job_.cond.tests, result_.steps, [this](const std::string &s, const std::string &p) { return find_record(s, p); },
      why);
}

bool Runner::step_cond_holds(const Step &step, std::string &why) const {
  return cond_tests_hold(
      step.cond.tests, result_.steps, [this](const std::string &s, const std::string &p) { return find_record(s, p); },
      why);
}

// ---- DDs ----------------------------------------------------------------------------------

std::optional<std::string> Runner::dsname_of(const Referback &r, std::size_t step_index,
                                             const std::vector<Allocated> &current) const {
  if (r.step.empty()) {
    for (const Allocated &a : current)
      if (a.group == r.ddname && !a.dsname.empty()) return a.dsname;
    return std::nullopt;
  }
  for (std::size_t i = 0; i < std::min(step_index, step_dds_.size()); ++i) {
    const StepDds &s = step_dds_[i];
    if (s.name != r.step || s.procstep != r.procstep) continue;
    auto it = s.dsnames.find(r.ddname);
    if (it != s.dsnames.end()) return it->second;
  }
  // A step that did not run: the name as its JCL gives it.
  for (std::size_t i = 0; i < step_index && i < job_.steps.size(); ++i) {
    const Step &st = job_.steps[i];
    if (st.name != r.step || st.procstep != r.procstep) continue;
    for (const Dd &d : st.dds)
      if (d.name == r.ddname && d.kind == DdKind::dataset && !d.dsname.empty() && !d.dsname_ref.given())
        return full_name(d.dsname, d.member);
  }
  return std::nullopt;
}

// The dispositions the runner asks for where the JCL says PASS or receives a passed data set:
// a new permanent data set passed on is catalogued, so that a later step finds it by its
// name, and a step that receives it with KEEP uncatalogues it again (a new data set kept is
// not catalogued); an omitted disposition of a received data set is DELETE for one made in
// the job and KEEP for one that existed.
Dd with_dispositions(const Dd &in, const Passed *received, bool &passing, bool &created) {
  Dd d = in;
  const Status st = d.disp.status == Status::none ? Status::new_ : d.disp.status;
  Disposition &normal = d.disp.normal, &abnormal = d.disp.abnormal;
  if (d.temporary && (normal == Disposition::keep || normal == Disposition::catlg)) normal = Disposition::pass;
  passing = normal == Disposition::pass;
  // MOD of a permanent name that is not catalogued, with no volume given, makes it as NEW does.
  const bool mod_makes = st == Status::mod && !received && !d.temporary && !d.generation && !d.dsname.empty() &&
                         !d.dsname_ref.given() && d.volumes.empty() && d.volume_ref_dsname.empty() &&
                         !d.volume_ref.given() && !refhost::catalog_find(d.dsname);
  created = st == Status::new_ || mod_makes || (received && received->created);
  const bool temp = d.temporary;
  if (temp) {
    if (passing) normal = Disposition::keep;  // the converter makes it PASS again and says so
    return d;
  }
  if (passing) {
    normal = created ? Disposition::catlg : Disposition::keep;
    if (abnormal == Disposition::none) abnormal = created ? Disposition::delete_ : Disposition::keep;
  } else if (received) {
    if (normal == Disposition::none) normal = created ? Disposition::delete_ : Disposition::keep;
    if (abnormal == Disposition::none) abnormal = normal;
  }
  if (received && created) {
    if (normal == Disposition::keep) normal = Disposition::uncatlg;
    if (abnormal == Disposition::keep) abnormal = Disposition::uncatlg;
  }
  return d;
}

bool Runner::allocate_one(const Dd &dd, const std::string &ddname, const std::string &label, const std::string &group,
                          std::size_t step_index, std::vector<Allocated> &out, std::string &error) {
  Allocated a;
  a.ddname = ddname;
  a.label = label;
  a.group = group;
  a.dd = &dd;
  a.sysout = dd.kind == DdKind::sysout;
  // The data set it names, to know whether it receives a passed one.
  std::string named;
  if (dd.kind == DdKind::dataset) {
    if (dd.dsname_ref.given()) {
      if (std::optional<std::string> n = dsname_of(dd.dsname_ref, step_index, out)) named = base_name(*n);
    } else if (dd.generation) {
      auto g = generations_.find(relative_name(dd));
      if (g != generations_.end()) named = g->second;
    } else {
      named = dd.dsname;
    }
  }
  const Status st = dd.disp.status == Status::none ? Status::new_ : dd.disp.status;
  auto passed = named.empty() || st == Status::new_ ? passed_.end() : passed_.find(named);
  a.receiving = passed != passed_.end();
  // A backward reference to a temporary data set names a temporary data set: its KEEP is a
  // PASS, and the runner's hold on it between steps stays its own.
  Dd resolved = dd;
  if (dd.kind == DdKind::dataset && dd.dsname_ref.given() && named.rfind("&&", 0) == 0) resolved.temporary = true;
  Dd d = dd.kind == DdKind::dataset
             ? with_dispositions(resolved, a.receiving ? &passed->second : nullptr, a.passing, a.created)
             : dd;
  if (dd.kind != DdKind::dataset) a.passing = false;
  a.temporary = resolved.temporary;

  ConvertContext context;
  context.dsname_of = [&](const Referback &r) { return dsname_of(r, step_index, out); };
  context.ddname_of = [&](const Referback &r) -> std::optional<std::string> {
    if (!r.step.empty()) return std::nullopt;
    for (const Allocated &o : out)
      if (o.group == r.ddname) return o.ddname;
    return std::nullopt;
  };
  if (!convert_dd(d, ddname, context, a.request, error)) {
    error = label + ": " + error;
    return false;
  }
  text::Answer answer;
  if (!perform(a.request.text, answer)) {
    error = label + ": " + a.request.text + ": " + answer_text(answer);
    message(label + " NOT ALLOCATED: " + answer_text(answer));
    return false;
  }
  if (std::optional<refhost::DdInfo> info = refhost::find_dd(ddname)) {
    if (!info->dsname.empty() && !(info->alloc_kind & (kind_dummy | kind_sysout)))
      a.dsname = full_name(info->dsname, info->member);
  }
  if (dd.kind == DdKind::dataset && dd.generation && !a.dsname.empty())
    generations_.emplace(relative_name(dd), base_name(a.dsname));
  a.file = text::dd_file(ddname);
  if (dd.kind == DdKind::instream && !a.file.empty()) {
    // In-stream records, 80 bytes each, back to back, as the program reads them.
    records::Format format;
    records::parse_format("FB", 80, 0, &format);
    records::Writer w;
    std::string rec;
    bool written = w.open(a.file, format, false, nullptr);
    for (std::size_t i = 0; written && i < dd.data.size(); ++i) {
      rec.assign(dd.data[i], 0, 80);
      rec.resize(80, ' ');
      written = w.write(rec);
    }
    if (!w.close() || !written) message(label + " IN-STREAM DATA NOT WRITTEN: " + w.error());
  }
  std::string shown = a.sysout                                                  ? "SYSOUT"
                      : dd.kind == DdKind::dummy || dd.kind == DdKind::deferred ? "DUMMY"
                      : dd.kind == DdKind::instream                             ? "in-stream data"
                                                                                : a.dsname;
  if (dd.kind == DdKind::instream && !a.dsname.empty()) shown += " " + a.dsname;
  message(label + " ALLOCATED TO " + ddname + ": " + shown + (a.receiving ? " (received)" : ""));
  out.push_back(std::move(a));
  return true;
}

bool Runner::allocate_dds(const std::vector<Dd> &dds, std::size_t step_index, std::vector<Allocated> &out,
                          std::string &error) {
  std::string group;
  std::size_t member = 0;
  // DDNAME=X defers a DD to a later one named X, whose data set is allocated under the
  // deferring DD's name (and not again under its own).
  std::set<std::size_t> deferred_to;
  std::map<std::size_t, std::size_t> filled_by;
  for (std::size_t i = 0; i < dds.size(); ++i) {
    if (dds[i].kind != DdKind::deferred) continue;
    for (std::size_t j = i + 1; j < dds.size(); ++j)
      if (dds[j].name == dds[i].deferred_ddname) {
        filled_by[i] = j;
        deferred_to.insert(j);
        break;
      }
  }
  for (std::size_t i = 0; i < dds.size(); ++i) {
    if (deferred_to.count(i)) continue;
    const Dd &dd = filled_by.count(i) ? dds[filled_by[i]] : dds[i];
    if (filled_by.count(i)) {
      group = dds[i].name;
      member = 0;
      if (!allocate_one(dd, group, group, group, step_index, out, error)) return false;
      continue;
    }
    std::string ddname;
    if (!dd.name.empty()) {
      group = dd.name;
      member = 0;
      // The module refuses the program libraries' and catalogs' names: the runner's own.
      if (dd.name == "STEPLIB" || dd.name == "JOBLIB")
        ddname = runner_ddname(dd.name == "STEPLIB" ? "SL" : "JL");
      else if (reserved_ddname(dd.name))
        ddname = runner_ddname("CT");
      else
        ddname = dd.name;
    } else {
      ++member;
      ddname = runner_ddname("C");
    }
    const std::string label = member ? group + "+" + std::to_string(member) : group;
    if (!allocate_one(dd, ddname, label, group, step_index, out, error)) return false;
  }
  return true;
}

// The end of a step's DDs: each one's disposition (at an abnormal end its conditional one),
// a passed data set held for the later steps, a received one let go of, a SYSOUT moved into
// the job's spool; one message per DD.
void Runner::free_dds(std::vector<Allocated> &dds, bool abnormal, const std::string &step_label) {
  text::Answer answer;
  for (Allocated &a : dds) {
    std::optional<refhost::DdInfo> info = refhost::find_dd(a.ddname);
    if (a.sysout && !a.file.empty()) {
      const std::string name = step_label + "." + a.label;
      const std::string file = spool_.take_sysout(a.file, ++sysouts_, name);
      // A SYSOUT the program allocated itself has no DD statement: the job's class, lines.
      const Dd none;
      const Dd &dd = a.dd ? *a.dd : none;
      sysout_list_.push_back(
          {{"name", name},
           {"file", file},
           {"class", std::string(1, dd.sysout.output_class ? dd.sysout.output_class : job_.msgclass)},
           {"recfm", dd.dcb.recfm.empty() ? a.written_recfm : dd.dcb.recfm},
           {"lrecl", dd.dcb.lrecl            ? json(*dd.dcb.lrecl)
                     : a.written_lrecl != 0u ? json(a.written_lrecl)
                                             : json(nullptr)}});
    }
    // A data set passed on is known by its name, without the member its DD named, as a later
    // step receives it: its STEPLIB names the library whose member a step wrote.
    const std::string passed_name = base_name(a.dsname);
    // A temporary data set passed on: held by a DD of the runner's until it is received.
    if (!abnormal && a.passing && a.temporary && !a.dsname.empty() && !passed_.count(passed_name)) {
      Passed p;
      p.created = a.created;
      p.temporary = true;
      p.anchor = runner_ddname("P");
      if (!perform("alloc DALDDNAM(" + p.anchor + ") DALDSNAM(" + passed_name + ") DALSTATS(OLD)", answer)) {
        message(a.label + " " + a.dsname + " NOT PASSED: " + answer_text(answer));
        p.anchor.clear();
      }
      if (!p.anchor.empty()) passed_[passed_name] = p;
    }
    std::string request = "free DALDDNAM(" + a.ddname + ")";
    uint8_t disp = info ? info->normal_disp : 0;
    // Made by the step: NEW, or MOD of a name that was not there (MOD treated as NEW), whose
    // omitted dispositions are a new data set's.
    const bool made = info && (info->status == status_new || (a.created && !a.receiving));
    if (abnormal && info && !(info->alloc_kind & (kind_dummy | kind_sysout))) {
      // An omitted conditional disposition is the normal one; after PASS (carried as KEEP),
      // or with neither given, DELETE for a data set the step made and KEEP for one that was.
      disp = info->cond_disp                                        ? info->cond_disp
             : info->normal_disp != 0 && !a.passing && !a.receiving ? info->normal_disp
             : made                                                 ? disp_delete
                                                                    : disp_keep;
      request += disp == disp_delete    ? " delete"
                 : disp == disp_catlg   ? " catlg"
                 : disp == disp_uncatlg ? " uncatlg"
                                        : " keep";
    }
    if (!disp && info) disp = made || info->status == 0 ? disp_delete : disp_keep;
    // A received temporary data set deleted at an abnormal end is let go of by the runner's
    // hold too, so that it goes now and not again at the end of the job.
    if (abnormal && a.receiving && a.temporary && disp == disp_delete) {
      auto held = passed_.find(passed_name);
      if (held != passed_.end()) {
        if (!held->second.anchor.empty()) perform("free DALDDNAM(" + held->second.anchor + ")", answer);
        passed_.erase(held);
      }
    }
    const bool done = perform(request, answer);
    if (a.dsname.empty()) continue;
    std::string what;
    if (!done) {
      what = std::string(disp == disp_catlg    ? "NOT CATLGD"
                         : disp == disp_delete ? "NOT DELETED"
                                               : "NOT FREED") +
             ": " + answer_text(answer);
    } else if (a.temporary) {
      // Still held for the job after an abnormal end: kept, and deleted at the end of the job.
      const bool held = passed_.count(passed_name) != 0;
      what = held && abnormal ? "KEPT" : held && a.passing ? "PASSED" : "DELETED";
    } else if (!abnormal && a.passing) {
      what = "PASSED";
    } else {
      // KEEP of a passed data set the job made is asked for as UNCATLG (the runner had
      // catalogued it to pass it on): what the JCL asked for, and what happened, is KEPT.
      Disposition written = Disposition::none;
      if (a.dd)
        written = abnormal && a.dd->disp.abnormal != Disposition::none ? a.dd->disp.abnormal : a.dd->disp.normal;
      const bool kept = a.receiving && a.created && written == Disposition::keep;
      what = disp == disp_catlg              ? "CATLGD"
             : disp == disp_delete           ? "DELETED"
             : disp == disp_uncatlg && !kept ? "UNCATLGD"
                                             : "KEPT";
    }
    message(a.label + " " + a.dsname + " " + what);
    if (done && !abnormal && a.passing && !a.temporary) {
      Passed p;
      p.created = a.created;
      passed_[passed_name] = p;
    }
  }
  // Received data sets that were not passed on again: a temporary one goes with its holder.
  for (Allocated &a : dds) {
    if (!a.receiving || abnormal || a.passing) continue;
    auto it = passed_.find(base_name(a.dsname));
    if (it == passed_.end()) continue;
    if (!it->second.anchor.empty()) perform("free DALDDNAM(" + it->second.anchor + ")", answer);
    passed_.erase(it);
  }
}

// Passed data sets that no step received: deleted when the job made them, kept when they
// existed (in either end of the job).
void Runner::end_of_job_dispositions() {
  text::Answer answer;
  for (auto &[name, p] : passed_) {
    if (p.temporary) {
      if (!p.anchor.empty()) perform("free DALDDNAM(" + p.anchor + ")", answer);
      message("(end of job) " + name + " DELETED");
      continue;
    }
    if (!p.created) {
      message("(end of job) " + name + " KEPT");
      continue;
    }
    const std::string dd = runner_ddname("D");
    const bool done =
        perform("alloc DALDDNAM(" + dd + ") DALDSNAM('" + name + "') DALSTATS(OLD) DALNDISP(DELETE)", answer) &&
        perform("free DALDDNAM(" + dd + ")", answer);
    message("(end of job) " + name + (done ? " DELETED" : " NOT DELETED: " + answer_text(answer)));
  }
  passed_.clear();
}

// ---- Programs -----------------------------------------------------------------------------

std::string Runner::dd_path(const std::vector<Allocated> &dds, const std::string &ddname) {
  std::vector<const Allocated *> members;
  for (const Allocated &a : dds)
    if (a.group == ddname) members.push_back(&a);
  if (members.empty()) return {};
  if (members.size() == 1) return members[0]->file;
  // A concatenation is read as one input: its members' files one after the other.
  const std::string path = spool_.scratch_file("concat-" + std::to_string(++scratch_files_));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const Allocated *a : members) {
    std::ifstream in(a->file, std::ios::binary);
    out << in.rdbuf();
  }
  return path;
}

// The records of a DD as lines, for a program's standard input: fixed-length records split
// at their length with their trailing blanks removed; anything else as it is.
std::string Runner::lines_of(const std::vector<Allocated> &dds, const std::string &ddname) {
  const std::string path = spool_.scratch_file("sysin-" + std::to_string(++scratch_files_));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const Allocated &a : dds) {
    if (a.group != ddname || a.file.empty() || a.sysout) continue;
    // The data set's record format: in-stream data is FB 80; else the catalog's, else the DD's.
    std::string recfm = a.dd ? a.dd->dcb.recfm : "";
    uint32_t lrecl = a.dd && a.dd->dcb.lrecl ? *a.dd->dcb.lrecl : 0;
    if (a.dd && a.dd->kind == DdKind::instream) {
      recfm = "FB";
      lrecl = 80;
    } else if (!a.dsname.empty()) {
      if (std::optional<refhost::CatalogEntry> e = refhost::catalog_find(base_name(a.dsname))) {
        if (!e->recfm.empty()) recfm = e->recfm;
        if (e->lrecl) lrecl = e->lrecl;
      }
    }
    records::Format format;
    const bool as_records = !recfm.empty() && (recfm[0] == 'F' || recfm[0] == 'V') &&
                            records::parse_format(recfm, lrecl ? lrecl : 80, 0, &format).empty();
    if (!as_records) {
      std::ifstream in(a.file, std::ios::binary);
      out << in.rdbuf();
      continue;
    }
    records::Reader reader;
    std::string error, record;
    if (!reader.open(a.file, format, &error)) continue;
    while (reader.next(record) == records::Reader::Next::record) {
      while (!record.empty() && record.back() == ' ') record.pop_back();
      out << record << '\n';
    }
  }
  return path;
}

std::vector<std::string> Runner::library_directories(const std::vector<Allocated> &dds, const std::string &group) {
  std::vector<std::string> out;
  for (const Allocated &a : dds)
    if (a.group == group && !a.file.empty()) out.push_back(a.file);
  return out;
}

// A data set's record format, length and block size from its catalog entry, where the DD
// gave none.
void catalog_attributes(const std::string &dsname, UtilityDd &d) {
  if (dsname.empty() || (!d.recfm.empty() && d.lrecl)) return;
  const std::optional<refhost::CatalogEntry> e = refhost::catalog_find(base_name(dsname));
  if (!e) return;
  if (d.recfm.empty()) d.recfm = e->recfm;
  if (!d.lrecl) d.lrecl = e->lrecl;
  if (!d.blksize) d.blksize = e->blksize;
}

// A data set the job made that a program has written and that has no record format yet (no
// DCB on its DD, no LIKE or model) is given RECFM=U, the format the platform's OPEN takes when
// no DCB names one, with the largest block, 32760: its bytes stay as the program wrote them.
// An empty one keeps none, for a later writer to give. The built-in programs record their own.
void record_undefined_format(const std::vector<Allocated> &dds) {
  for (const Allocated &a : dds) {
    if (!a.created || a.dsname.empty() || a.sysout || a.file.empty() || !a.dd || !a.dd->dcb.recfm.empty()) continue;
    std::error_code ec;
    if (!fs::is_regular_file(a.file, ec) || fs::file_size(a.file, ec) == 0) continue;
    const std::optional<refhost::DdInfo> info = refhost::find_dd(a.ddname);
    if (!info || !info->recfm.empty()) continue;
    std::string refused;  // a data set of another job step's making keeps what it has
    refhost::set_dd_format(a.ddname, "U", 0, 32760, &refused);
  }
}

enum class ProgramKind { none, executable, module };

// An executable (ELF with an interpreter, or a script), or a GnuCOBOL module (a shared
// object without one).
ProgramKind program_kind(const std::string &path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ProgramKind::none;
  std::ifstream f(path, std::ios::binary);
  unsigned char h[64] = {};
  f.read(reinterpret_cast<char *>(h), sizeof h);
  const bool elf = f.gcount() >= 64 &&
                   std::memcmp(h,
                               "\x7f"
                               "ELF",
                               4) == 0 &&
                   h[4] == 2;  // 64-bit
  const bool runnable = (st.st_mode & 0111) != 0;
  if (!elf) return runnable ? ProgramKind::executable : ProgramKind::none;
  uint16_t type = 0;
  std::memcpy(&type, h + 16, 2);
  if (type == 2) return runnable ? ProgramKind::executable : ProgramKind::none;  // ET_EXEC
  if (type != 3) return ProgramKind::none;                                       // ET_DYN: PIE or module
  uint64_t phoff = 0;
  uint16_t phentsize = 0, phnum = 0;
  std::memcpy(&phoff, h + 32, 8);
  std::memcpy(&phentsize, h + 54, 2);
  std::memcpy(&phnum, h + 56, 2);
  for (uint16_t i = 0; i < phnum && i < 256; ++i) {
    uint32_t ptype = 0;
    f.clear();
    f.seekg(static_cast<std::streamoff>(phoff + static_cast<uint64_t>(i) * phentsize));
    f.read(reinterpret_cast<char *>(&ptype), 4);
    if (f.gcount() == 4 && ptype == 3) return runnable ? ProgramKind::executable : ProgramKind::none;  // PT_INTERP
  }
  return ProgramKind::module;
}

// The program in a directory: NAME, else name (a member of a library is NAME).
std::pair<std::string, ProgramKind> find_in(const std::string &dir, const std::string &program) {
  for (const std::string &n : {program, lower(program), program + ".so", lower(program) + ".so"}) {
    const std::string path = dir + "/" + n;
    const ProgramKind k = program_kind(path);
    if (k != ProgramKind::none) return {path, k};
  }
  return {{}, ProgramKind::none};
}

// The driver that starts a GnuCOBOL module with the PARM as the platform passes it:
// $SVC99_COBOL_DRIVER, else svc99-cobol beside this program, else on PATH.
std::string cobol_driver() {
  if (const char *d = std::getenv("SVC99_COBOL_DRIVER"); d && *d) return d;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "svc99-cobol";
    if (fs::exists(beside, ec)) return beside.string();
  }
  return "svc99-cobol";
}

Completion Runner::run_program(const Step &step, std::vector<Allocated> &dds, std::size_t index) {
  Completion c;
  const std::string program = upper(step.program);
  std::string path;
  ProgramKind kind = ProgramKind::none;
  const Utility *builtin = nullptr;
  std::optional<std::string> referred;  // the data set of PGM=*.STEP.DD
  if (step.program_ref.given()) {
    if (std::optional<std::string> n = referred = dsname_of(step.program_ref, index, dds)) {
      const std::size_t open = n->find('(');
      const std::string file = refhost::dataset_path(base_name(*n));
      path = open == std::string::npos ? file : file + "/" + n->substr(open + 1, n->size() - open - 2);
      kind = program_kind(path);
    }
  } else {
    std::vector<std::string> dirs = library_directories(dds, "STEPLIB");
    if (dirs.empty())
      for (const Allocated &a : job_libraries_)
        if (a.group == "JOBLIB" && !a.file.empty()) dirs.push_back(a.file);
    if (const char *p = std::getenv("SVC99_PROGRAMS"))
      for (std::string_view rest = p; !rest.empty();) {
        const std::size_t colon = rest.find(':');
        if (colon) dirs.emplace_back(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
      }
    for (const std::string &d : dirs) {
      std::tie(path, kind) = find_in(d, program);
      if (kind != ProgramKind::none) break;
    }
    if (kind == ProgramKind::none)
      for (const UtilityRow &u : utilities())
        if (program == u.name) builtin = &u.run;
  }
  if (kind == ProgramKind::none && !builtin) {
    c.ran = false;
    c.abend = abend_not_found;
    c.why = "program " + program_text(step) +
            (!step.program_ref.given() ? " not found in STEPLIB, JOBLIB, SVC99_PROGRAMS or the built-in programs"
             : referred                ? " not found: " + *referred + " is no program"
                                       : " not found: that DD was given no data set");
    return c;
  }

  const bool has_sysout_dd =
      std::any_of(dds.begin(), dds.end(), [](const Allocated &a) { return a.group == "SYSOUT"; });
  const std::string stdout_file = has_sysout_dd ? dd_path(dds, "SYSOUT") : spool_.path("log");
  c.ran = true;
  if (builtin) {
    UtilityStep u;
    u.program = program;
    u.cancelled = [this] { return options_.cancel && options_.cancel->load(); };
    u.parm = step.parm.value_or("");
    u.owner = upper(options_.owner);
    u.dd_file = [&](const std::string &dd) { return dd_path(dds, dd); };
    u.dd = [&](const std::string &ddname) {
      std::vector<UtilityDd> out;
      for (const Allocated &a : dds) {
        if (a.group != ddname) continue;
        UtilityDd d;
        d.ddname = a.ddname;
        d.path = a.file;
        d.dsname = a.dsname;
        d.sysout = a.sysout;
        d.dummy = a.dd && (a.dd->kind == DdKind::dummy || a.dd->kind == DdKind::deferred);
        d.mod = a.dd && a.dd->disp.status == Status::mod;
        if (a.dd) {
          d.recfm = a.dd->dcb.recfm;
          d.lrecl = a.dd->dcb.lrecl.value_or(0);
          d.blksize = a.dd->dcb.blksize.value_or(0);
          if (a.dd->kind == DdKind::instream) {
            d.recfm = "FB";
            d.lrecl = 80;
          }
        }
        if (!a.dsname.empty() && (d.recfm.empty() || !d.lrecl))
          if (std::optional<refhost::CatalogEntry> e = refhost::catalog_find(base_name(a.dsname))) {
            if (d.recfm.empty()) d.recfm = e->recfm;
            if (!d.lrecl) d.lrecl = e->lrecl;
            if (!d.blksize) d.blksize = e->blksize;
          }
        // A temporary data set has no entry: the job step's DD has what it was given or
        // written with.
        if (!a.dsname.empty() && (d.recfm.empty() || !d.lrecl))
          if (std::optional<refhost::DdInfo> info = refhost::find_dd(a.ddname)) {
            if (d.recfm.empty()) d.recfm = info->recfm;
            if (!d.lrecl) d.lrecl = info->lrecl;
            if (!d.blksize) d.blksize = info->blksize;
          }
        out.push_back(std::move(d));
      }
      return out;
    };
    std::map<std::string, std::string> lent;  // data set -> the runner's DD name for it
    u.allocate = [&](const std::string &dsname, bool output, std::string *why) -> std::optional<UtilityDd> {
      const std::string ddname = runner_ddname("U");
      text::Answer answer;
      if (!perform(
              "alloc DALDDNAM(" + ddname + ") DALDSNAM('" + dsname + "') DALSTATS(" + (output ? "OLD" : "SHR") + ")",
              answer)) {
        if (why) *why = answer_text(answer);
        return std::nullopt;
      }
      lent[dsname] = ddname;
      UtilityDd d;
      d.ddname = ddname;
      d.path = text::dd_file(ddname);
      d.dsname = dsname;
      catalog_attributes(dsname, d);
      return d;
    };
    u.free = [&](const std::string &dsname) {
      auto it = lent.find(dsname);
      if (it == lent.end()) return;
      text::Answer answer;
      perform("free DALDDNAM(" + it->second + ")", answer);
      lent.erase(it);
    };
    std::string scratch;
    u.scratch = [&]() {
      if (scratch.empty()) {
        scratch = spool_.scratch_file("step-" + std::to_string(++scratch_files_));
        std::error_code ec;
        fs::create_directories(scratch, ec);
      }
      return scratch;
    };
    u.print = [&](const std::string &line) { std::ofstream(stdout_file, std::ios::app) << line << "\n"; };
    u.written_as = [&](const std::string &ddname, const records::Format &f) {
      for (Allocated &a : dds) {
        if (a.ddname != ddname || (a.dd && !a.dd->dcb.recfm.empty())) continue;
        if (a.sysout) {
          a.written_recfm = f.recfm();
          a.written_lrecl = f.lrecl;
        } else {
          // Refused, and rightly, for a data set this job step did not make or one that has
          // a record format already.
          std::string why;
          refhost::set_dd_format(ddname, f.recfm(), static_cast<uint16_t>(f.lrecl), static_cast<uint16_t>(f.blksize),
                                 &why);
        }
      }
    };
    u.call = [&](const std::string &file, const std::string &parm, std::string *why) -> std::optional<uint32_t> {
      const ProgramKind k = program_kind(file);
      if (k == ProgramKind::none) {
        if (why) *why = file + " is not a program";
        return std::nullopt;
      }
      ProgramStart start;
      const std::string rc_file = spool_.scratch_file("rc-" + std::to_string(++scratch_files_));
      std::string name = upper(fs::path(file).filename().string());
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".SO") == 0) name.resize(name.size() - 3);
      start.argv = k == ProgramKind::module ? std::vector<std::string>{cobol_driver(), file, name, parm, rc_file}
                                            : std::vector<std::string>{file, parm};
      start.stdout_file = stdout_file;
      start.stderr_file = spool_.path("log");
      start.cancel = options_.cancel;
      ::unlink(rc_file.c_str());
      const ProgramEnd end = options_.launch ? options_.launch(start) : ProgramEnd{};
      if (!end.started || end.cancelled || end.timed_out || end.signal) {
        if (why)
          *why = !end.started ? (end.error.empty() ? "it could not be started" : end.error)
                 : end.signal ? "it ended by signal " + std::to_string(end.signal)
                              : "it was cancelled or ran out of time";
        return std::nullopt;
      }
      uint32_t code = static_cast<uint32_t>(end.status);
      std::ifstream rc(rc_file);
      long long full = 0;
      if (k == ProgramKind::module && rc >> full) code = static_cast<uint32_t>(full) % 4096;
      return code;
    };
    c.code = (*builtin)(u);
    if (u.cancelled()) c.abend = abend_cancelled;
    for (const auto &[name, ddname] : lent) {
      text::Answer answer;
      perform("free DALDDNAM(" + ddname + ")", answer);
    }
    if (!scratch.empty()) {
      std::error_code ec;
      fs::remove_all(scratch, ec);
    }
    return c;
  }

  ProgramStart start;
  const std::string rc_file = spool_.scratch_file("rc-" + std::to_string(++scratch_files_));
  if (kind == ProgramKind::module) {
    // A module named by a backward reference (PGM=*.LKED.SYSLMOD) is entered by its member's
    // name, as the binder gives it an entry of that name.
    const std::string entry = program.empty() ? fs::path(path).filename().string() : program;
    start.argv = {cobol_driver(), path, entry, step.parm.value_or(""), rc_file};
  } else {
    start.argv = {path};
    if (step.parm) start.argv.push_back(*step.parm);
  }
  // A concatenation's DD names the one file of its members.
  std::set<std::string> groups;
  for (const Allocated &a : dds) groups.insert(a.group);
  for (const std::string &g : groups) {
    const std::size_t n = std::count_if(dds.begin(), dds.end(), [&](const Allocated &a) { return a.group == g; });
    if (n > 1 && g != "STEPLIB") start.environment.push_back("DD_" + g + "=" + dd_path(dds, g));
  }
  const auto sysin = std::find_if(dds.begin(), dds.end(), [](const Allocated &a) { return a.group == "SYSIN"; });
  if (sysin != dds.end() && !sysin->sysout) start.stdin_file = lines_of(dds, "SYSIN");
  // GnuCOBOL's variable records in the data sets' layout: a halfword length and two zeros.
  start.environment.push_back("COB_VARSEQ_FORMAT=0");
  start.stdout_file = stdout_file;
  start.stderr_file = spool_.path("log");
  const TimeLimit &limit = step.time.given ? step.time : job_.time;
  if (limit.given && !limit.unlimited) start.time_limit = std::max<uint32_t>(limit.seconds, 1);
  start.cancel = options_.cancel;
  ::unlink(rc_file.c_str());
  // A SYSOUT DD with OUTLIM is watched while the program runs: past its limit the program is
  // ended (the step's end cuts the file to the limit).
  std::vector<Limited> limited = limited_sysouts(dds);
  std::optional<OutputWatch> watch;
  if (!limited.empty()) start.cancel = watch.emplace(limited, options_.cancel).stop_flag();
  const ProgramEnd end = options_.launch ? options_.launch(start) : ProgramEnd{};
  const Limited *exceeded = watch ? watch->finish() : nullptr;
  if (!end.started) {
    c.ran = false;
    c.abend = abend_not_found;
    c.why = end.error.empty() ? "the program could not be started" : end.error;
    return c;
  }
  record_undefined_format(dds);
  if (exceeded) {
    c.abend = abend_output_limit;
    c.why = outlim_text(*exceeded);
  } else if (end.cancelled) {
    c.abend = abend_cancelled;
  } else if (end.timed_out) {
    c.abend = abend_time;
  } else if (end.signal) {
    c.abend = signal_abend(end.signal);
  } else {
    c.code = static_cast<uint32_t>(end.status);
    // The driver of a module writes the whole return code, which an exit status cuts to 8 bits.
    if (kind == ProgramKind::module) {
      std::ifstream rc(rc_file);
      long long full = 0;
      if (rc >> full) {
        if (full >= 0 && full <= 4095)
          c.code = static_cast<uint32_t>(full);
        else if (full < 0 || full > 4095)
          c.code = static_cast<uint32_t>(full) % 4096;
      }
    }
  }
  return c;
}

// At the step's end each SYSOUT DD with OUTLIM holds at most its limit of records: one that
// went over is cut there, and ends the step with S722 unless it had ended abnormally already.
void Runner::enforce_outlim(const std::vector<Allocated> &dds, Completion &c) {
  for (Limited &l : limited_sysouts(dds)) {
    count_more(l);
    if (l.count.records(false) <= l.limit) continue;
    const int fd = ::open(l.file.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(l.count.limit_length())) != 0) error = errno;
    if (fd >= 0) ::close(fd);
    if (error) message(l.label + " SYSOUT NOT CUT AT OUTLIM=" + std::to_string(l.limit) + ": " + std::strerror(error));
    if (!c.abend) {
      c.abend = abend_output_limit;
      c.why = outlim_text(l);
    }
  }
}

void Runner::run_step(std::size_t index) {
  const Step &step = job_.steps[index];
  StepRecord record;
  record.name = step.name;
  record.procstep = step.procstep;
  record.program = program_text(step);
  // A step of a procedure is `stepname.procstep`, as the platform names it.
  std::string label = step.name.empty() ? "STEP" + std::to_string(index + 1) : step.name;
  if (!step.procstep.empty()) label += "." + step.procstep;
  step_dds_.push_back(StepDds{step.name, step.procstep, {}});

  // Whether the step runs: the JOB's COND, the clauses of the IFs around it, its own COND,
  // and after an abend only COND=EVEN, COND=ONLY or an IF that tests ABEND, ¬ABEND or ABENDCC.
  std::string why;
  bool tests_abend = false;
  const bool chosen = clauses_chosen(step, tests_abend);
  const bool after_abend = result_.abend.has_value();
  if (!chosen) {
    why = "its IF clause is not chosen";
  } else if (step.cond.special == CondSpecial::only && !after_abend) {
    why = "COND=ONLY and no step has ended abnormally";
  } else if (after_abend && step.cond.special == CondSpecial::none && !tests_abend) {
    why = "an earlier step ended abnormally";
  } else {
    step_cond_holds(step, why);
  }
  if (!why.empty()) {
    record.completion.flushed = true;
    record.completion.why = why;
    log(label + " bypassed: " + why);
    result_.steps.push_back(record);
    return;
  }

  record.start = std::time(nullptr);
  const auto started = std::chrono::steady_clock::now();
  log(label + " started: PGM=" + record.program + (step.parm ? " PARM='" + *step.parm + "'" : ""));
  message("-- " + label + " (PGM=" + record.program + ")");
  std::vector<Allocated> dds;
  std::string error;
  Completion c;
  if (!allocate_dds(step.dds, index, dds, error)) {
    c.jcl_error = true;
    c.why = "a DD could not be allocated: " + error;
  } else {
    for (const Allocated &a : dds)
      if (!a.dsname.empty() && a.group == a.label) step_dds_.back().dsnames[a.group] = a.dsname;
    c = run_program(step, dds, index);
    enforce_outlim(dds, c);
  }
  record.end = std::time(nullptr);
  const bool abnormal = c.abend.has_value() || c.jcl_error;
  // What the program allocated itself goes with the step too, after the step's own DDs.
  std::set<std::string> kept;
  for (const Allocated &a : job_libraries_) kept.insert(a.ddname);
  for (const auto &[name, p] : passed_)
    if (!p.anchor.empty()) kept.insert(p.anchor);
  for (const Allocated &a : dds) kept.insert(a.ddname);
  std::vector<Allocated> own;
  for (const refhost::DdInfo &d : refhost::dd_table()) {
    if (kept.count(d.ddname)) continue;
    Allocated a;
    a.ddname = a.label = a.group = d.ddname;
    if (!d.dsname.empty() && !(d.alloc_kind & (kind_dummy | kind_sysout))) a.dsname = full_name(d.dsname, d.member);
    a.temporary = d.dsname.rfind("&&", 0) == 0;
    a.sysout = (d.alloc_kind & kind_sysout) != 0;
    if (a.sysout) a.file = text::dd_file(d.ddname);
    own.push_back(std::move(a));
  }
  free_dds(dds, abnormal, label);
  free_dds(own, abnormal, label);
  record.completion = c;
  char took[64];
  std::snprintf(took, sizeof took, " (%.2f s)",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  if (c.jcl_error) {
    log(label + " not run: " + c.why);
  } else if (c.abend) {
    log(label + " ended abnormally: " + abend_text(*c.abend) + took + (c.why.empty() ? "" : " (" + c.why + ")"));
  } else {
    char line[64];
    std::snprintf(line, sizeof line, " ended: RC %04u", c.code);
    log(label + line + took);
  }
  if (c.abend && !result_.abend) result_.abend = c.abend;
  if (c.ran && !c.abend) result_.highest = std::max(result_.highest, c.code);
  result_.steps.push_back(record);
}

void Runner::save_record(const char *status) {
  json steps = json::array();
  for (const StepRecord &s : result_.steps) {
    json st = {{"name", s.name}, {"procstep", s.procstep}, {"program", s.program}};
    st["status"] = s.completion.flushed     ? "bypassed"
                   : s.completion.jcl_error ? "not run"
                   : s.completion.abend     ? "abend"
                                            : "ended";
    st["code"] = s.completion.ran && !s.completion.abend ? json(s.completion.code) : json(nullptr);
    st["abend"] = s.completion.abend ? json(abend_text(*s.completion.abend)) : json(nullptr);
    st["why"] = s.completion.why.empty() ? json(nullptr) : json(s.completion.why);
    st["start"] = s.start ? json(static_cast<int64_t>(s.start)) : json(nullptr);
    st["end"] = s.end ? json(static_cast<int64_t>(s.end)) : json(nullptr);
    steps.push_back(st);
  }
  json enq = json::array();
  for (const auto &[name, exclusive] : holds_) enq.push_back({{"name", name}, {"exclusive", exclusive}});
  JobRecord r;
  r.id = options_.job_id;
  r.name = job_.name;
  r.owner = options_.owner;
  r.status = status;
  r.highest = result_.highest;
  r.abend = result_.abend ? abend_text(*result_.abend) : "";
  r.start = result_.start;
  r.end = result_.end;
  r.pid = ::getpid();
  r.steps = steps;
  r.sysout = sysout_list_;
  r.enqueues = enq;
  r.error = result_.error;
  // A record that cannot be written (a full disk) is said once in the log and, while no later
  // one could be written in its place, to the command at the end.
  std::string error;
  if (spool_.save(r, &error)) {
    result_.spool_error.clear();
  } else {
    if (result_.spool_error.empty()) log("the job's record could not be written: " + error);
    result_.spool_error = "the job's record could not be written: " + error;
  }
  if (result_.spool_error.empty() && !spool_.write_error().empty())
    result_.spool_error = "the job's output could not be written whole: " + spool_.write_error();
  saved_ = std::chrono::steady_clock::now();
}

// The job log's last line: the job's end, with its highest code and first abend.
void Runner::log_end() {
  char line[160];
  std::snprintf(line, sizeof line, "%s %s ended%s: highest RC %04u%s%s", options_.job_id.c_str(), job_.name.c_str(),
                result_.cancelled   ? " (cancelled)"
                : result_.jcl_error ? " (JCL error)"
                                    : "",
                result_.highest, result_.abend ? ", abend " : "",
                result_.abend ? abend_text(*result_.abend).c_str() : "");
  log(line);
}

JobRun Runner::run() {
  result_.id = options_.job_id;
  result_.name = job_.name;
  result_.owner = options_.owner;
  result_.start = std::time(nullptr);
  {
    std::string jcl;
    for (const ListingLine &l : listing_) {
      char number[16];
      if (l.kind == ListingLine::Kind::substituted)
        std::snprintf(number, sizeof number, "%6s", "=");
      else
        std::snprintf(number, sizeof number, "%6zu", l.line);
      jcl += std::string(number) + "  " + l.text + "\n";
    }
    spool_.append("jcl", jcl);
  }
  save_record("waiting");
  log(options_.job_id + " " + job_.name + " started, owner " + options_.owner);
  if (!take_job_enqueues()) {
    result_.jcl_error = !result_.cancelled;
    result_.end = std::time(nullptr);
    log_end();
    save_record(result_.cancelled ? "cancelled" : "failed");
    return result_;
  }
  save_record("running");

  std::string error, job_cond;
  if (!job_.joblib.empty() || !job_.jobcat.empty()) {
    message("-- (job libraries)");
    // The job's own DDs: the libraries live as long as the job.
    libraries_ = job_.joblib;
    libraries_.insert(libraries_.end(), job_.jobcat.begin(), job_.jobcat.end());
    if (!allocate_dds(libraries_, 0, job_libraries_, error)) {
      result_.jcl_error = true;
      result_.error = "a job library could not be allocated: " + error;
      log(result_.error);
    }
  }
  for (std::size_t i = 0; i < job_.steps.size() && !result_.jcl_error; ++i) {
    if (options_.cancel && options_.cancel->load()) {
      result_.cancelled = true;
      break;
    }
    if (job_cond_holds(job_cond)) {
      log("the rest of the job is bypassed: the JOB statement's " + job_cond);
      break;
    }
    run_step(i);
    save_progress();
    const Completion &c = result_.steps.back().completion;
    if (c.jcl_error) {
      result_.jcl_error = true;
      result_.error = c.why;
    }
    if (c.abend && c.abend->system && c.abend->code == abend_cancelled.code) result_.cancelled = true;
    if (result_.cancelled) break;
  }
  // The steps the job did not reach, each with why.
  const std::string rest = result_.cancelled   ? "the job was cancelled"
                           : result_.jcl_error ? "the job ended at a JCL error"
                                               : "the JOB statement's " + job_cond;
  for (std::size_t i = result_.steps.size(); i < job_.steps.size() && (result_.steps.size() || !result_.jcl_error);
       ++i) {
    StepRecord r;
    r.name = job_.steps[i].name;
    r.procstep = job_.steps[i].procstep;
    r.program = program_text(job_.steps[i]);
    r.completion.flushed = true;
    r.completion.why = rest;
    // The JOB statement's COND and a JCL error have their one line above; a cancel names each
    // step it kept from running, as the log does for every step bypassed.
    if (result_.cancelled)
      log((r.name.empty() ? "STEP" + std::to_string(i + 1) : r.name) + (r.procstep.empty() ? "" : "." + r.procstep) +
          " bypassed: " + rest);
    result_.steps.push_back(r);
  }
  end_of_job_dispositions();
  free_dds(job_libraries_, result_.abend.has_value(), "(job)");
  release_job_enqueues();
  result_.end = std::time(nullptr);
  log_end();
  save_record(result_.cancelled ? "cancelled" : result_.jcl_error ? "jcl error" : result_.abend ? "abend" : "ended");
  spool_.remove_scratch();
  return result_;
}

}  // namespace

std::string abend_text(const AbendCode &code) {
  char b[16];
  if (code.system)
    std::snprintf(b, sizeof b, "S%03X", code.code & 0xFFF);
  else
    std::snprintf(b, sizeof b, "U%04u", code.code % 10000);
  return b;
}

JobRun run_job(const Job &job, const std::vector<ListingLine> &listing, const RunOptions &options) {
  return Runner(job, listing, options).run();
}

}  // namespace svc99::jobs
