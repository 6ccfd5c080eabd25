#include "submit.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "convert.h"
#include "letter_case.h"
#include "reader.h"
#include "status.h"
#include "svc99/refhost.h"

namespace svc99::cli {
namespace {

using jobs::Dd;
using jobs::DdKind;
using jobs::Job;
using jobs::Referback;
using jobs::Step;

constexpr int usage_error = 2;

std::string login_name() {
  if (const passwd *pw = getpwuid(geteuid()); pw && pw->pw_name) return pw->pw_name;
  if (const char *user = std::getenv("USER"); user && *user) return user;
  if (const char *logname = std::getenv("LOGNAME"); logname && *logname) return logname;
  return {};
}

const char *kind_name(jobs::ListingLine::Kind k) {
  switch (k) {
    case jobs::ListingLine::Kind::statement: return "statement";
    case jobs::ListingLine::Kind::continuation: return "continuation";
    case jobs::ListingLine::Kind::comment: return "comment";
    case jobs::ListingLine::Kind::data: return "data";
    case jobs::ListingLine::Kind::substituted: return "substituted";
    case jobs::ListingLine::Kind::ignored: return "ignored";
  }
  return "statement";
}

// The data set names the DDs of the job stand for, as far as the JCL says them: what a scan
// shows where the runner would use the names it allocated.
class ScanNames {
 public:
  explicit ScanNames(const Job &job) : job_(job) {}

  void at_step(std::size_t index) { step_ = index; }

  std::optional<std::string> dsname_of(const Referback &r, int depth = 0) const {
    const Dd *dd = find(r);
    if (!dd || depth > 16 || dd->kind != DdKind::dataset) return std::nullopt;
    if (dd->dsname_ref.given()) return dsname_of(dd->dsname_ref, depth + 1);
    if (dd->dsname.empty()) return "&&" + dd->name;
    std::string name = dd->dsname;
    if (!dd->member.empty()) name += "(" + dd->member + ")";
    if (dd->generation)
      name += "(" + std::string(*dd->generation > 0 ? "+" : "") + std::to_string(*dd->generation) + ")";
    return name;
  }

  std::optional<std::string> ddname_of(const Referback &r) const {
    const Dd *dd = find(r);
    if (!dd) return std::nullopt;
    return dd->name;
  }

 private:
  const Dd *find(const Referback &r) const {
    const auto in = [&](const Step &st) -> const Dd * {
      for (const Dd &d : st.dds)
        if (d.name == r.ddname) return &d;
      return nullptr;
    };
    if (r.step.empty()) return step_ < job_.steps.size() ? in(job_.steps[step_]) : nullptr;
    for (std::size_t i = 0; i < step_ && i < job_.steps.size(); ++i) {
      const Step &st = job_.steps[i];
      if (st.name == r.step && (r.procstep.empty() || st.procstep == r.procstep)) return in(st);
    }
    return nullptr;
  }

  const Job &job_;
  std::size_t step_ = 0;
};

struct ShownDd {
  std::string label;  // the DD's name, or `(concatenated)`
  std::size_t line = 0;
  std::string request;
  std::string error;
};

std::vector<ShownDd> requests_of(const std::vector<Dd> &dds, const ScanNames &names) {
  jobs::ConvertContext context;
  context.dsname_of = [&](const Referback &r) { return names.dsname_of(r); };
  context.ddname_of = [&](const Referback &r) { return names.ddname_of(r); };
  std::vector<ShownDd> out;
  std::string group;
  for (const Dd &dd : dds) {
    if (!dd.name.empty()) group = dd.name;
    ShownDd shown;
    shown.label = dd.name.empty() ? "(concatenated)" : (dd.procstep.empty() ? "" : dd.procstep + ".") + dd.name;
    shown.line = dd.origin.line;
    jobs::DdRequest request;
    if (jobs::convert_dd(dd, group, context, request, shown.error)) shown.request = request.text;
    out.push_back(std::move(shown));
  }
  return out;
}

nlohmann::ordered_json json_dds(const std::vector<ShownDd> &dds) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ShownDd &d : dds)
    list.push_back({{"name", d.label},
                    {"line", d.line},
                    {"request", d.error.empty() ? nlohmann::ordered_json(d.request) : nlohmann::ordered_json()},
                    {"error", d.error.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(d.error)}});
  return list;
}

void print_dds(const std::vector<ShownDd> &dds, std::ostream &out) {
  for (const ShownDd &d : dds) {
    out << "  " << d.label << " (line " << d.line << "): ";
    out << (d.error.empty() ? d.request : "cannot be converted: " + d.error) << "\n";
  }
}

}  // namespace

std::vector<std::string> procedure_libraries() {
  std::vector<std::string> dirs;
  const char *setting = std::getenv("SVC99_PROCLIB");
  const std::string list = setting ? setting : SVC99_DEFAULT_PROCLIB;
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    if (colon > start) dirs.push_back(list.substr(start, colon - start));
    start = colon + 1;
  }
  return dirs;
}

std::optional<std::string> library_member(const std::string &data_dir, const std::string &library,
                                          const std::string &member, std::string &fault) {
  // The reader has checked both names (a data set name, a member name): neither leads out of
  // the data directory. A symbolic link is no library or member.
  const std::string dir = data_dir + "/" + library, path = dir + "/" + member;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fault = "no partitioned data set " + library + " in the data directory " + data_dir;
    return std::nullopt;
  }
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fault = "cannot read its member " + member;
    return std::nullopt;
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool default_owner(const std::string &login, std::string &owner, std::string &error) {
  owner = upper(login);
  if (jobs::valid_name(owner)) return true;
  error = "the user name '" + login +
          "' cannot be a data set name qualifier (&SYSUID): 1 to 8 letters, digits or @ # $, not starting with a "
          "digit; give the owner with --owner ID";
  return false;
}

SubmitCommand add_submit_command(CLI::App &app) {
  SubmitCommand s;
  s.app = app.add_subcommand("submit", "run a job written in JCL (--scan: check it and list it, run nothing)");
  s.app->fallthrough();
  s.app->add_option("FILE", s.file, "the job's JCL ('-' for standard input)")->required();
  s.app->add_flag("--scan", s.scan, "check the job and print its JCL as expanded, with line numbers; run nothing");
  s.app->add_option("--owner", s.owner, "the user the job runs for, &SYSUID (default: the login name, upper-cased)");
  s.app->add_option("--wait", s.wait, "wait up to SECONDS for data sets that other jobs hold (default: fail at once)");
  s.app->add_option("--set", s.sets, "give the symbol NAME the value VALUE (NAME=VALUE; SET in the job may change it)");
  return s;
}

std::optional<int> run_submit_command(const SubmitCommand &submit, bool json) {
  if (!submit.app || !*submit.app) return std::nullopt;
  const std::string who = "svc99 submit: ";

  jobs::ReadOptions options;
  if (!submit.owner.empty()) {
    options.owner = upper(submit.owner);
    if (!jobs::valid_name(options.owner)) {
      std::cerr << who << "--owner " << submit.owner
                << ": an owner is a data set name qualifier: 1 to 8 letters, digits or @ # $, not starting with a "
                   "digit\n";
      return usage_error;
    }
  } else {
    std::string error;
    if (!default_owner(login_name(), options.owner, error)) {
      std::cerr << who << error << "\n";
      return usage_error;
    }
  }
  for (const std::string &set : submit.sets) {
    const std::size_t eq = set.find('=');
    const std::string name = upper(set.substr(0, eq));
    if (eq == std::string::npos || !jobs::valid_name(name)) {
      std::cerr << who << "--set " << set << ": expected NAME=VALUE, NAME 1 to 8 letters, digits or @ # $\n";
      return usage_error;
    }
    if (jobs::is_system_symbol(name)) {
      std::cerr << who << "--set " << set << ": &" << name << " is a system symbol"
                << (name == "SYSUID" ? " (give the owner with --owner)" : "") << "\n";
      return usage_error;
    }
    options.symbols[name] = set.substr(eq + 1);
  }
  options.procedure_libraries = procedure_libraries();
  const std::string data_dir = submit.data_dir.empty() ? refhost::Config::from_environment().data_dir : submit.data_dir;
  options.library_member = [data_dir](const std::string &library, const std::string &member, std::string &fault) {
    return library_member(data_dir, library, member, fault);
  };

  std::string text;
  if (submit.file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(submit.file, std::ios::binary);
    if (!in) {
      std::cerr << who << "cannot read " << submit.file << "\n";
      return usage_error;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  const jobs::Reading reading = jobs::read_job(text, options);
  const Job &job = reading.job;
  const bool scan = submit.scan || job.typrun_scan;
  if (reading.ok() && !scan && submit.run) return submit.run(reading, submit, options.owner);
  const int status = reading.ok() ? 0 : jobs::status_jcl_error;

  ScanNames names(job);
  std::vector<std::pair<const Step *, std::vector<ShownDd>>> steps;
  std::vector<ShownDd> job_dds;
  if (reading.ok()) {
    job_dds = requests_of(job.joblib, names);
    std::vector<ShownDd> cat = requests_of(job.jobcat, names);
    job_dds.insert(job_dds.end(), cat.begin(), cat.end());
    for (std::size_t i = 0; i < job.steps.size(); ++i) {
      names.at_step(i);
      steps.emplace_back(&job.steps[i], requests_of(job.steps[i].dds, names));
    }
  }

  if (json) {
    nlohmann::ordered_json errors = nlohmann::ordered_json::array(), listing = nlohmann::ordered_json::array(),
                           step_list = nlohmann::ordered_json::array();
    for (const jobs::Diagnostic &d : reading.errors) {
      nlohmann::ordered_json within;
      if (!d.within.empty()) within = {{"text", d.within}, {"line", d.within_at.line}, {"column", d.within_at.column}};
      errors.push_back(
          {{"line", d.at.line}, {"column", d.at.column}, {"id", d.id}, {"message", d.text}, {"within", within}});
    }
    for (const jobs::ListingLine &l : reading.listing)
      listing.push_back(
          {{"line", l.line ? nlohmann::ordered_json(l.line) : nlohmann::ordered_json()},
           {"kind", kind_name(l.kind)},
           {"text", l.text},
           {"procedure", l.procedure.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(l.procedure)}});
    for (const auto &[st, dds] : steps)
      step_list.push_back(
          {{"name", st->name},
           {"procstep", st->procstep.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(st->procstep)},
           {"line", st->origin.line},
           {"program", st->program.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(st->program)},
           {"parm", st->parm ? nlohmann::ordered_json(*st->parm) : nlohmann::ordered_json()},
           {"dds", json_dds(dds)}});
    nlohmann::ordered_json record = {
        {"schema_version", 1},
        {"command", "submit"},
        {"file", submit.file},
        {"job", job.name.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(job.name)},
        {"owner", options.owner},
        {"scan", true},
        {"ok", reading.ok()},
        {"status", status},
        {"errors", errors},
        {"listing", listing},
        {"job_dds", json_dds(job_dds)},
        {"steps", step_list}};
    std::cout << "[\n" << record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n]\n";
    return status;
  }

  for (const jobs::ListingLine &l : reading.listing) {
    char number[16];
    if (l.kind == jobs::ListingLine::Kind::substituted)
      std::snprintf(number, sizeof number, "%6s", "=");
    else
      std::snprintf(number, sizeof number, "%6zu", l.line);
    std::cout << number << "  " << l.text << "\n";
  }
  for (const jobs::Diagnostic &d : reading.errors) std::cerr << who << submit.file << ": " << jobs::format(d) << "\n";
  if (!reading.ok()) {
    std::cerr << who << submit.file << ": " << reading.errors.size()
              << (reading.errors.size() == 1 ? " error" : " errors") << " in the JCL: nothing run\n";
    return status;
  }
  std::cout << "\nJob " << job.name << ", owner " << options.owner << ", " << job.steps.size()
            << (job.steps.size() == 1 ? " step" : " steps") << ": checked, nothing run\n";
  if (!job_dds.empty()) {
    std::cout << "job libraries (allocated by the runner under names of its own):\n";
    print_dds(job_dds, std::cout);
  }
  for (const auto &[st, dds] : steps) {
    std::cout << "step " << (st->name.empty() ? "(unnamed)" : st->name)
              << (st->procstep.empty() ? "" : "." + st->procstep) << " (line " << st->origin.line
              << (st->origin.procedure.empty()
                      ? std::string()
                      : ", procedure " + st->origin.procedure + " line " + std::to_string(st->origin.procedure_line))
              << "): PGM="
              << (st->program.empty() ? "*." + st->program_ref.step + "." +
                                            (st->program_ref.procstep.empty() ? "" : st->program_ref.procstep + ".") +
                                            st->program_ref.ddname
                                      : st->program);
    if (st->parm) std::cout << " PARM='" << *st->parm << "'";
    std::cout << "\n";
    print_dds(dds, std::cout);
  }
  return status;
}

}  // namespace svc99::cli
