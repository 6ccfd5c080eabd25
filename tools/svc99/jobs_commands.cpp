#include "jobs_commands.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "exec.h"
#include "runner.h"
#include "spool.h"
#include "status.h"

namespace svc99::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr int failed = 12;

std::atomic<bool> cancel_requested{false};

// SIGINT, SIGTERM, SIGHUP and SIGUSR1 (`svc99 cancel`) cancel the job: its program is ended
// and the job goes on to its end as a cancelled job does.
extern "C" void on_cancel(int) { cancel_requested.store(true); }

void arm_cancel() {
  struct sigaction sa {};
  sa.sa_handler = on_cancel;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) ::sigaction(s, &sa, nullptr);
}

std::string dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// A failure before the job could run: said on standard error, and with --json as the
// document's one record.
int setup_failure(const std::string &message, bool json_out) {
  std::cerr << "svc99 submit: " << message << "\n";
  if (json_out)
    std::cout << "[\n"
              << dump({{"schema_version", 1}, {"failure", "setup"}, {"error", "svc99 submit: " + message}}) << "\n]\n";
  return failed;
}

std::string time_text(std::time_t t) {
  if (!t) return "-";
  std::tm tm{};
  localtime_r(&t, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S", &tm);
  return b;
}

int exit_status_of(const jobs::JobRun &run) {
  if (run.cancelled) return jobs::status_cancelled;
  if (run.abend) return jobs::status_abend;
  if (run.jcl_error) return jobs::status_jcl_error;
  return jobs::exit_status(run.highest);
}

jobs::ProgramEnd launch(const jobs::ProgramStart &start) {
  ProgramOptions o;
  o.share_stdin = false;
  o.stdin_file = start.stdin_file;
  o.stdout_file = start.stdout_file;
  o.stdout_append = true;
  o.stderr_file = start.stderr_file;
  o.environment = start.environment;
  o.cpu_limit = start.time_limit;
  o.cancel = start.cancel;
  const ProgramRun run = run_program(start.argv, o);
  jobs::ProgramEnd end;
  end.started = run.started;
  end.error = run.error;
  end.status = run.signal ? 0 : run.status;
  end.signal = run.signal;
  end.cancelled = run.cancelled;
  end.timed_out = !run.cancelled && start.time_limit && (run.signal == SIGXCPU || run.signal == SIGKILL);
  return end;
}

json run_json(const jobs::JobRun &run, const std::string &file, const std::string &spool, int status) {
  json steps = json::array();
  for (const jobs::StepRecord &s : run.steps) {
    const jobs::Completion &c = s.completion;
    steps.push_back({{"name", s.name},
                     {"program", s.program},
                     {"status", c.flushed     ? "bypassed"
                                : c.jcl_error ? "not run"
                                : c.abend     ? "abend"
                                              : "ended"},
                     {"code", c.ran && !c.abend ? json(c.code) : json(nullptr)},
                     {"abend", c.abend ? json(jobs::abend_text(*c.abend)) : json(nullptr)},
                     {"why", c.why.empty() ? json(nullptr) : json(c.why)}});
  }
  std::vector<std::string> sysout;
  if (std::optional<jobs::JobRecord> r = jobs::load_job(spool))
    for (const json &s : r->sysout) sysout.push_back(s.value("name", ""));
  return {{"schema_version", 1},
          {"command", "submit"},
          {"file", file},
          {"job", run.name},
          {"id", run.id},
          {"owner", run.owner},
          {"scan", false},
          {"status", status},
          {"highest", run.highest},
          {"abend", run.abend ? json(jobs::abend_text(*run.abend)) : json(nullptr)},
          {"cancelled", run.cancelled},
          {"jcl_error", run.jcl_error},
          {"error", run.error.empty() ? json(nullptr) : json(run.error)},
          {"steps", steps},
          {"spool", spool},
          {"sysout", sysout}};
}

std::optional<jobs::JobRecord> find_job(const refhost::Config &config, const std::string &id, std::string &dir) {
  std::string wanted = id;
  for (char &c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (wanted.size() != 8 || wanted.compare(0, 3, "JOB") != 0 ||
      wanted.find_first_not_of("0123456789", 3) != std::string::npos)
    return std::nullopt;
  dir = jobs::jobs_directory(config.data_dir) + "/" + wanted;
  return jobs::load_job(dir);
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string status_shown(const jobs::JobRecord &r) {
  if ((r.status == "waiting" || r.status == "running") && !r.alive()) return "lost";  // its process is gone
  return r.status;
}

}  // namespace

int run_submitted_job(const jobs::Reading &reading, const std::string &file, const std::string &owner,
                      unsigned wait_seconds, const refhost::Config &config, bool json_out) {
  const std::string who = "svc99 submit: ";
  std::string error;
  if (!refhost::install(config, &error))
    return setup_failure("the reference host could not be set up: " + error, json_out);
  refhost::set_hold_keeper(&keep_hold);  // the ENQs a step's program takes itself
  // After JOB99999 the numbers start again at JOB00000; one whose output is still in the
  // spool is passed over.
  char id[16] = "";
  std::string spool;
  for (int tries = 0; tries < 1000 && spool.empty(); ++tries) {
    uint64_t number = 0;
    if (!refhost::next_job_number(&number, &error)) {
      refhost::uninstall();
      return setup_failure("no job number from the catalog: " + error, json_out);
    }
    std::snprintf(id, sizeof id, "JOB%05llu", static_cast<unsigned long long>(number % 100000));
    const std::string dir = jobs::jobs_directory(config.data_dir) + "/" + id;
    std::error_code ec;
    if (!fs::exists(dir, ec)) spool = dir;
  }
  if (spool.empty()) {
    refhost::uninstall();
    return setup_failure("no free job number: the spool holds the output of the last 1000 numbers given; purge some",
                         json_out);
  }
  if (!jobs::JobSpool::make(spool, &error)) {
    refhost::uninstall();
    return setup_failure(error, json_out);
  }
  arm_cancel();
  jobs::RunOptions options;
  options.job_id = id;
  options.spool_dir = spool;
  options.owner = owner;
  options.wait_seconds = wait_seconds;
  options.launch = launch;
  options.cancel = &cancel_requested;
  if (!json_out) options.progress = [](const std::string &line) { std::cout << line << std::endl; };
  const jobs::JobRun run = jobs::run_job(reading.job, reading.listing, options);
  refhost::uninstall();

  const int status = exit_status_of(run);
  if (!run.spool_error.empty()) std::cerr << who << run.spool_error << "\n";
  if (json_out) {
    std::cout << "[\n" << dump(run_json(run, file, spool, status)) << "\n]\n";
    return status;
  }
  if (!run.error.empty()) std::cerr << who << run.error << "\n";
  if (run.highest >= static_cast<uint32_t>(jobs::status_code_above))
    std::cout << "highest return code " << run.highest << ", shown as exit status " << jobs::status_code_above << "\n";
  std::cout << "output: svc99 output " << id << "\n";
  return status;
}

JobsCommands add_jobs_commands(CLI::App &app) {
  JobsCommands c;
  c.jobs = app.add_subcommand("jobs", "list the jobs in the spool: id, name, owner, status, highest code, times");
  c.jobs->fallthrough();
  c.output = app.add_subcommand("output", "print a job's output: its log, JCL, messages and SYSOUT, or one of them");
  c.output->fallthrough();
  c.output->add_option("JOB", c.job, "the job's id, JOBnnnnn")->required();
  c.output->add_option("PART", c.part, "STEP.DD of a SYSOUT DD, or log, jcl or messages");
  c.purge = app.add_subcommand("purge", "remove an ended job's output from the spool");
  c.purge->fallthrough();
  c.purge->add_option("JOB", c.job, "the job's id, JOBnnnnn")->required();
  c.cancel = app.add_subcommand("cancel", "end a running job: its program ended, as an abend S222");
  c.cancel->fallthrough();
  c.cancel->add_option("JOB", c.job, "the job's id, JOBnnnnn")->required();
  return c;
}

std::optional<int> run_jobs_command(const JobsCommands &c, const refhost::Config &config, bool json_out) {
  if (c.jobs && *c.jobs) {
    const std::vector<jobs::JobRecord> all = jobs::list_jobs(jobs::jobs_directory(config.data_dir));
    if (json_out) {
      json list = json::array();
      for (const jobs::JobRecord &r : all)
        list.push_back({{"id", r.id},
                        {"name", r.name},
                        {"owner", r.owner},
                        {"status", status_shown(r)},
                        {"highest", r.highest},
                        {"abend", r.abend.empty() ? json(nullptr) : json(r.abend)},
                        {"start", r.start ? json(static_cast<int64_t>(r.start)) : json(nullptr)},
                        {"end", r.end ? json(static_cast<int64_t>(r.end)) : json(nullptr)}});
      std::cout << "[\n" << dump({{"schema_version", 1}, {"command", "jobs"}, {"jobs", list}}) << "\n]\n";
      return 0;
    }
    std::printf("%-8s  %-8s  %-8s  %-9s  %7s  %-19s  %-19s\n", "ID", "NAME", "OWNER", "STATUS", "HIGHEST", "START",
                "END");
    for (const jobs::JobRecord &r : all)
      std::printf("%-8s  %-8s  %-8s  %-9s  %7s  %-19s  %-19s\n", r.id.c_str(), r.name.c_str(), r.owner.c_str(),
                  status_shown(r).c_str(), r.abend.empty() ? std::to_string(r.highest).c_str() : r.abend.c_str(),
                  time_text(r.start).c_str(), time_text(r.end).c_str());
    return 0;
  }
  const char *verb = c.output && *c.output   ? "output"
                     : c.purge && *c.purge   ? "purge"
                     : c.cancel && *c.cancel ? "cancel"
                                             : nullptr;
  if (!verb) return std::nullopt;
  const std::string who = std::string("svc99 ") + verb + ": ";
  // A refusal: said on standard error, and with --json as the document's one record.
  auto refuse = [&](const std::string &message) {
    std::cerr << who << message << "\n";
    if (json_out)
      std::cout << "[\n" << dump({{"schema_version", 1}, {"failure", "input"}, {"error", who + message}}) << "\n]\n";
    return failed;
  };
  std::string dir;
  const std::optional<jobs::JobRecord> job = find_job(config, c.job, dir);
  if (!job) {
    return refuse("no job " + c.job + " in the spool " + jobs::jobs_directory(config.data_dir));
  }

  if (*c.purge) {
    if (job->active()) {
      return refuse(job->id + " is running: cancel it first (svc99 cancel " + job->id + ")");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) {
      return refuse("cannot remove " + dir + ": " + ec.message());
    }
    std::cout << job->id << " purged\n";
    return 0;
  }
  if (*c.cancel) {
    if (!job->active()) {
      return refuse(job->id + " is not running (" + status_shown(*job) + ")");
    }
    if (::kill(job->pid, SIGUSR1) != 0) {
      return refuse("cannot signal the job's process " + std::to_string(job->pid) + ": " + std::strerror(errno));
    }
    // The job ends its program and disposes of its data sets; its record says when it has.
    for (int i = 0; i < 100; ++i) {
      std::optional<jobs::JobRecord> now = jobs::load_job(dir);
      if (!now || !now->active()) break;
      ::usleep(100000);
    }
    std::cout << job->id << " cancelled\n";
    return 0;
  }

  // output: every part, or the one asked for.
  struct Part {
    std::string name, file, recfm;
    uint32_t lrecl = 0;
  };
  std::vector<Part> parts = {
      {"log", dir + "/log", "", 0}, {"jcl", dir + "/jcl", "", 0}, {"messages", dir + "/messages", "", 0}};
  // A SYSOUT file is the job's own, in its directory, whatever its record says.
  for (const json &s : job->sysout)
    parts.push_back({s.value("name", ""), dir + "/" + fs::path(s.value("file", "")).filename().string(),
                     s.value("recfm", ""),
                     s.contains("lrecl") && s["lrecl"].is_number() ? s["lrecl"].get<uint32_t>() : 0});
  std::string wanted = c.part;
  for (char &ch : wanted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  bool found = false;
  json files = json::array();
  for (const Part &p : parts) {
    std::string upper_name = p.name;
    for (char &ch : upper_name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (!wanted.empty() && upper_name != wanted) continue;
    found = true;
    const std::string text = jobs::printable_output(slurp(p.file), p.recfm, p.lrecl);
    if (json_out) {
      files.push_back({{"name", p.name}, {"text", text}});
    } else {
      if (wanted.empty()) std::cout << "---- " << p.name << " ----\n";
      std::cout << text;
    }
  }
  if (!found) {
    return refuse(job->id + " has no output " + c.part + ": give STEP.DD of a SYSOUT DD, log, jcl or messages");
  }
  if (json_out)
    std::cout << "[\n"
              << dump({{"schema_version", 1}, {"command", "output"}, {"id", job->id}, {"files", files}}) << "\n]\n";
  return 0;
}

}  // namespace svc99::cli
