// svc99: writes SVC 99 requests as people write them, submits them to the module running on
// the reference host, and shows what came back. One process is one job step.
#include <editline/readline.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catutil/catalog_commands.h"
#include "catutil/command.h"
#include "dataio.h"
#include "ends.h"
#include "exec.h"
#include "gdg_commands.h"
#include "help.h"
#include "holdings.h"
#include "jobs_commands.h"
#include "language.h"
#include "operator.h"
#include "program.h"
#include "reasons.h"
#include "session.h"
#include "submit.h"
#include "svc99/refhost.h"
#include "svc99/svc99.h"
#include "trace_reader.h"

namespace {

using namespace svc99::cli;
namespace refhost = svc99::refhost;
namespace catutil = svc99::catutil;
namespace fs = std::filesystem;

// Status 2 is given when the words, a file, a line or the host set-up stop the command, and it is
// the lowest status of a step in which an unreadable line was skipped. Status 12 stands for a
// request that found no storage or a definition that was not made.
constexpr int usage_error = 2;

// Reads and clears in one go, so that the cause left by one request is not reported again with the
// next. The session gets this function through the HostLink built in main.
std::string take_cause() {
  std::string cause = refhost::last_cause();
  refhost::clear_cause();
  return cause;
}

// Copies the names out of the host's DD table, in the table's order, so the result does not change
// when a later request allocates or frees.
std::vector<std::string> allocated_ddnames() {
  std::vector<std::string> out;
  for (const refhost::DdInfo &d : refhost::dd_table()) out.push_back(d.ddname);
  return out;
}

std::vector<Message> take_messages() {
  std::vector<Message> out;
  for (refhost::LoggedMessage &m : refhost::take_messages())
    out.push_back(Message{std::move(m.id), std::move(m.inserts), std::move(m.text)});
  return out;
}

// The indent of -1 keeps the whole value on one line, which the one-record-per-line output needs.
// The replace handler writes U+FFFD for bytes that are not valid UTF-8; with the default handler
// dump would throw, for instance on a request typed in another encoding.
std::string json_line(const nlohmann::ordered_json &j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Where records go. With --json the whole run is one JSON array, one record per line,
// each line written as soon as its request has ended (a reader of a pipe sees it at once).
class Output {
 public:
  explicit Output(bool json) : json_(json) {}
  bool json() const { return json_; }
  void record(const nlohmann::ordered_json &j) {
    std::cout << (started_ ? "," : "[\n") << json_line(j) << "\n";
    std::cout.flush();
    started_ = true;
  }
  void text(const std::string &t) {
    std::cout << t;
    std::cout.flush();
  }
  void finish() {
    if (json_) std::cout << (started_ ? "]\n" : "[]\n");
    std::cout.flush();
  }
  // A failure of the command itself, said on standard error; with --json also a record of
  // the document: `failure` says what failed (usage, setup, input), `error` why.
  void failure(const std::string &kind, const std::string &message) {
    std::cerr << message << "\n";
    if (json_) record(failure_record(kind, message));
  }
  static nlohmann::ordered_json failure_record(const std::string &kind, const std::string &message) {
    return {{"schema_version", json_schema_version}, {"failure", kind}, {"error", message}};
  }

 private:
  bool json_;
  bool started_ = false;
};

// A failure that ends the command before its job step: said, recorded, the document closed.
int fail(Output &out, const std::string &kind, const std::string &message, int rc = usage_error) {
  out.failure(kind, message);
  out.finish();
  return rc;
}

void print_parse_error(Output &out, std::size_t line, const std::string &text, const ParseError &e) {
  if (out.json()) {
    out.record(json_parse_error(line, text, e.column, e.message));
    return;
  }
  // A long request is shown as a window around the column, so that the caret stays readable.
  constexpr std::size_t before = 60, after = 40;
  // Columns count from 1 and column 0 is treated as the start; a column past the end is held to
  // the text's length. For column 100 of a 300-character text, at is 99, from is 39 and to is 139:
  // the 100 characters shown have dots on both sides, and the caret is set 3 + 99 - 39 = 63 places
  // in, the 3 being the leading dots.
  const std::size_t at = e.column > 0 ? std::min(e.column - 1, text.size()) : 0;
  const std::size_t from = at > before ? at - before : 0;
  const std::size_t to = std::min(text.size(), at + after);
  const std::string head = from > 0 ? "..." : "";
  const std::string shown = head + text.substr(from, to - from) + (to < text.size() ? "..." : "");
  std::cerr << "svc99: " << (line ? "line " + std::to_string(line) + ", " : "") << "column " << e.column << ": "
            << e.message << "\n  " << shown << "\n  " << std::string(head.size() + at - from, ' ') << "^\n";
}

// Handed to explain_code as its source of message wording. The explain command returns from main
// before refhost::install, so this function is passed along for use without an installed host.
std::string message_text(const std::string &id, const std::vector<std::string> &inserts) {
  return refhost::message_text(id, inserts);
}

// Explains codes and message ids, each on its own; 2 when any cannot be read.
int explain_codes(const std::vector<std::string> &codes, Output &out, const char *prefix) {
  if (codes.empty()) {
    std::cerr << prefix
              << "expected a code: S99ERROR (0410, X'0410'), S99ERROR and S99INFO (X'04200000'), a result of the "
                 "entries (68157440, -21), R15=n, a host status (20003) or a message id (VRN0111)\n";
    return usage_error;
  }
  int rc = 0;
  for (const std::string &c : codes) {
    Explanation e = explain_code(c, message_text);
    if (out.json())
      out.record(e.json);
    else if (e.ok)
      out.text(e.text);
    else
      std::cerr << prefix << e.text << "\n";
    if (!e.ok) rc = usage_error;
  }
  return rc;
}

// One line of a job step or of the terminal, parsed: a request, a `set` line or nothing.
struct Line {
  std::size_t number = 0;
  std::string text;
  bool is_set = false;
  std::vector<std::string> set_words;
  std::vector<std::string> program;  // `exec PROGRAM [ARGS...]`
  bool listalc = false;              // `listalc [status] [history]`
  bool listalc_status = false, listalc_history = false;
  Request request;
};

// Parses a line; false (with the error reported) when it cannot be read.
bool read_line(const std::string &raw, std::size_t number, Settings &probe, Output &out, Line &line, bool &empty) {
  line = Line{};
  line.number = number;
  std::string text = strip_comment(raw);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
  std::size_t lead = text.find_first_not_of(" \t");
  empty = lead == std::string::npos;
  if (empty) return true;
  line.text = text.substr(lead);
  std::vector<std::string> words = split_words(line.text);
  std::string first = words.front();
  for (char &c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (first == "set") {
    line.is_set = true;
    line.set_words.assign(words.begin() + 1, words.end());
    if (line.set_words.empty()) return true;  // shows the settings
    if (auto err = apply_set(line.set_words, probe)) {
      print_parse_error(out, number, line.text, ParseError{1, *err});
      return false;
    }
    return true;
  }
  if (first == "listalc") {
    line.listalc = true;
    if (auto err = listalc_options(std::vector<std::string>(words.begin() + 1, words.end()), &line.listalc_status,
                                   &line.listalc_history)) {
      print_parse_error(out, number, line.text, ParseError{1, *err});
      return false;
    }
    return true;
  }
  if (first == "exec") {
    line.program = program_words(std::string_view(line.text).substr(4));
    if (line.program.empty() || line.program[0].empty()) {
      print_parse_error(out, number, line.text, ParseError{1, "exec: expected a program: exec PROGRAM [ARGS...]"});
      return false;
    }
    return true;
  }
  ParseResult p = parse_request(line.text, ParseOptions{probe.message_class});
  if (auto *e = std::get_if<ParseError>(&p)) {
    print_parse_error(out, number, line.text, *e);
    return false;
  }
  if (auto e = long_ddname(std::get<Request>(p), line.text)) {
    print_parse_error(out, number, line.text, *e);
    return false;
  }
  line.request = std::move(std::get<Request>(p));
  return true;
}

// The highest exit status of the programs the step has run.
int programs_worst = 0;
// The command joined its parent's job step (SVC99_JOBSTEP): its requests are performed there.
bool joined_step = false;
// Programs read the command's standard input, unless the step's lines come from it.
bool programs_share_stdin = true;

// The step's status: the worst register 15 and the programs' exit statuses.
int step_status(const Session &session) { return std::max(session.worst(), programs_worst); }

// Runs a program of the step. In text its output follows its `exec` line, with each of its
// requests that failed or drew messages as it ends; with --json its standard output goes to a
// spool file of its own (standard error when there is none), so that standard output holds
// the JSON document alone, and its requests go into its record.
void run_exec(const Line &l, Output &out) {
  static int programs_run = 0;
  ProgramOptions options;
  options.share_stdin = programs_share_stdin;
  if (out.json()) {
    options.stdout_file = svc99::text::spool_file("exec-" + std::to_string(++programs_run) + ".stdout");
    options.stdout_to_stderr = options.stdout_file.empty();
  } else {
    out.text((l.number ? std::to_string(l.number) + ": " : "") + l.text + "\n");
    options.request = [&out](const ProgramRequest &r) { out.text(program_request_text(r)); };
  }
  const ProgramRun run =
      joined_step ? run_program_in_joined_step(l.program, programs_share_stdin) : run_program(l.program, options);
  const int status = run.started ? run.status : not_started_status;
  programs_worst = std::max(programs_worst, status);
  if (out.json()) {
    nlohmann::ordered_json j;
    j["schema_version"] = 1;
    j["line"] = l.number ? nlohmann::ordered_json(l.number) : nlohmann::ordered_json(nullptr);
    j["exec"] = l.program;
    j["started"] = run.started;
    j["status"] = status;
    j["error"] = run.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(run.error);
    j["stdout"] =
        options.stdout_file.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(options.stdout_file);
    j["requests"] = nlohmann::ordered_json::array();
    for (const ProgramRequest &r : run.requests) j["requests"].push_back(program_request_json(r));
    out.record(j);
    return;
  }
  if (!run.error.empty())
    std::cerr << "svc99: " << (l.number ? "line " + std::to_string(l.number) + ", " : "") << "exec: " << run.error
              << "\n";
  std::string how = run.started ? "exit status " : "not started, status ";
  if (run.signal) {
    const char *abbrev = sigabbrev_np(run.signal);
    how = "ended by " +
          (abbrev ? "SIG" + std::string(abbrev) + " (signal " + std::to_string(run.signal) + ")"
                  : "signal " + std::to_string(run.signal)) +
          ", status ";
  }
  out.text("  " + how + std::to_string(status) + "\n");
}

// The spool files of the step's SYSOUT DDs, at its end.
void list_spool(Output &out) {
  const std::vector<std::string> files = svc99::text::spool_files();
  if (files.empty()) return;
  if (out.json()) {
    out.record(nlohmann::ordered_json{{"schema_version", 1}, {"sysout", files}});
    return;
  }
  for (const std::string &f : files) out.text("sysout: " + f + "\n");
}

// The dispositions the end of the job step could not do, each with its cause; true when
// there are any (the step's status is then at least 4).
bool report_undone(Output &out) {
  const std::vector<refhost::UndoneDisposition> undone = refhost::undone_dispositions();
  if (undone.empty()) return false;
  if (out.json()) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const refhost::UndoneDisposition &u : undone)
      list.push_back({{"ddname", u.ddname},
                      {"dsname", u.dsname},
                      {"disposition", u.disposition},
                      {"cause", u.cause},
                      {"journaled", u.journaled}});
    out.record(nlohmann::ordered_json{{"schema_version", 1}, {"undone", list}});
    return true;
  }
  for (const refhost::UndoneDisposition &u : undone)
    out.text("not done at the end of the job step: " + u.disposition + " of " + u.dsname + " (DD " + u.ddname +
             "): " + u.cause +
             (u.journaled ? "; noted in the journal: the next job step or 'svc99 verify --repair' completes it\n"
                          : "; the data set stays as it is\n"));
  return true;
}

// The job step named by SVC99_JOBSTEP, connected; -1 with the reason when it cannot be.
int connect_step(const std::string &path, std::string &why) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    why = "the job step's socket name is too long: " + path;
    return -1;
  }
  std::strcpy(addr.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    why = "the job step at " + path + " cannot be reached: " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// One line of requests performed in the joined job step; the DDs it changed are set in this
// process's environment, as the program entries set them.
JoinedAnswer ask_step(int &fd, const std::string &path, const std::string &line) {
  JoinedAnswer j;
  static std::vector<uint8_t> wire;
  static svc99::text::Answer a;
  if (fd < 0 || !svc99::text::exchange(fd, 'R', line, wire) || !svc99::text::decode(wire.data(), wire.size(), a)) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    j.reason = "the job step in " + path + " did not answer";
    return j;
  }
  if (a.code < 0 && a.r15 == 0 && a.s99error == 0) {
    j.reason = a.reason;
    return j;
  }
  j.answered = true;
  j.reason = a.code < 0 ? a.reason : "";
  j.r15 = a.r15;
  j.s99error = a.s99error;
  j.s99info = a.s99info;
  j.cause = a.cause;
  for (const svc99::text::AnswerMessage &m : a.messages) j.messages.push_back(Message{m.id, m.inserts, m.text});
  for (const svc99::text::AnswerValue &v : a.values)
    j.values.push_back(JoinedAnswer::Value{v.key, v.ordinal, v.keyword, v.bytes});
  for (const svc99::text::DdChange &c : a.dd_changes) {
    const std::string variable = "DD_" + c.ddname;
    if (c.path.empty())
      ::unsetenv(variable.c_str());
    else
      ::setenv(variable.c_str(), c.path.c_str(), 1);
  }
  return j;
}

bool run_one(Session &session, const Line &l, Settings &s, Output &out, bool echo = true) {
  if (l.listalc && joined_step) {
    std::cerr << "svc99: " << (l.number ? "line " + std::to_string(l.number) + ", " : "")
              << "listalc lists the DDs of the job step that runs it: this command joined the job step of "
              << std::getenv(svc99::text::jobstep_variable) << " (its own listalc shows them)\n";
    return true;
  }
  if (l.listalc) {
    if (out.json()) {
      nlohmann::ordered_json j = listalc_json();
      j["line"] = l.number ? nlohmann::ordered_json(l.number) : nlohmann::ordered_json(nullptr);
      out.record(j);
    } else {
      out.text((l.number && echo ? std::to_string(l.number) + ": " + l.text + "\n" : std::string()) +
               listalc_text(l.listalc_status, l.listalc_history));
    }
    return true;
  }
  if (!l.program.empty()) {
    run_exec(l, out);
    return true;
  }
  if (l.is_set) {
    if (l.set_words.empty()) {
      if (!out.json()) out.text("  " + describe_settings(s) + "\n");
    } else {
      apply_set(l.set_words, s);
    }
    return true;
  }
  bool ok = false;
  for (const Result &r : session.run_line(l.request, l.text, l.number, s, ok)) {
    if (out.json())
      out.record(json_report(r));
    else
      out.text(text_report(r, echo));
  }
  if (!ok) {
    out.failure("setup", "svc99: no storage below 4 GiB for the request");
    return false;
  }
  return true;
}

// A pipe, fifo, socket or terminal is read as the lines arrive; a regular file whole.
bool is_stream(int fd) {
  struct stat st {};
  // When the descriptor cannot be examined the answer is false, and run_job then reads all lines
  // before it submits the first.
  if (fstat(fd, &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

// A job step's lines. From a regular file every line is read first, and nothing is
// submitted when any line has an error. From a stream each line runs when it arrives; a
// line that cannot be read is reported and skipped, and the step ends with at least 2.
int run_job(std::istream &in, Settings &s, Session &session, Output &out, bool streaming, bool numbered = true) {
  std::string raw;
  std::size_t number = 0;
  bool bad = false;
  Settings probe = s;
  // A file's lines are checked first, one at a time, and kept as text: the step's memory
  // grows with the file's bytes, not with the requests built from them, which are built
  // again, one at a time, when they run.
  std::string kept;
  struct Kept {
    std::size_t number, at, size;
  };
  std::vector<Kept> lines;
  Line l;
  // A line continued with '-' or '+' goes on in the next; the whole has its first one's number.
  LineJoiner join;
  std::string whole;
  std::size_t first = 0;
  for (bool more = true; more;) {
    more = static_cast<bool>(std::getline(in, raw));
    if (more) {
      ++number;
      if (!join.pending()) first = number;
      if (!join.add(raw, whole)) continue;
    } else if (join.pending()) {
      whole = join.finish();  // the input ended after a continued line: what there is
    } else {
      break;
    }
    bool empty = false;
    if (!read_line(whole, first, probe, out, l, empty)) {
      bad = true;
      continue;
    }
    if (empty) continue;
    if (!numbered) l.number = 0;
    if (!streaming) {
      lines.push_back({first, kept.size(), whole.size()});
      kept.append(whole);
    } else if (!run_one(session, l, s, out)) {
      return 12;
    } else {
      probe = s;
    }
  }
  if (in.bad()) {
    out.failure("input",
                "svc99: the job step could not be read to its end (after line " + std::to_string(number) + ")");
    return usage_error;
  }
  if (streaming) return std::max(step_status(session), bad ? usage_error : 0);
  if (bad) return usage_error;
  std::string().swap(raw);
  for (const Kept &k : lines) {
    bool empty = false;
    // Read as it was checked, the settings standing as they did then.
    Settings as_then = s;
    if (!read_line(kept.substr(k.at, k.size), k.number, as_then, out, l, empty)) return usage_error;
    if (!numbered) l.number = 0;
    if (!run_one(session, l, s, out)) return 12;
  }
  return step_status(session);
}

// Opens a job-step file; an error text when it is not one.
std::optional<std::string> open_job(const std::string &file, std::ifstream &job, bool &streaming) {
  std::error_code ec;
  // Tested before opening, because on Linux a directory can be opened for reading and only the
  // reads fail, which would give a far less helpful message.
  if (fs::is_directory(file, ec)) return "the job-step file " + file + " is a directory";
  job.open(file);
  if (!job) return "cannot read the job-step file " + file;
  // The kind of file decides how run_job works. status follows symbolic links, so a link to a fifo
  // is streamed like the fifo itself.
  const fs::file_status st = fs::status(file, ec);
  streaming =
      st.type() == fs::file_type::fifo || st.type() == fs::file_type::character || st.type() == fs::file_type::socket;
  return std::nullopt;
}

// The terminal's history: $XDG_STATE_HOME/svc99/history, else ~/.local/state/svc99/history.
std::string history_file() {
  // An empty result means that no history is kept: neither variable gives a usable directory, or
  // the directory cannot be made. A relative XDG_STATE_HOME is passed over in favour of HOME, as
  // it would put the history somewhere else for each working directory.
  fs::path dir;
  if (const char *state = std::getenv("XDG_STATE_HOME"); state && *state && fs::path(state).is_absolute())
    dir = state;
  else if (const char *home = std::getenv("HOME"); home && *home)
    dir = fs::path(home) / ".local" / "state";
  else
    return {};
  dir /= "svc99";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return {};
  return (dir / "history").string();
}

int interactive(Settings s, Session &session, Output &out) {
  const std::string history = history_file();
  stifle_history(1000);
  if (!history.empty()) read_history(history.c_str());
  if (!out.json())
    out.text(
        "svc99: one request per line; 'set' shows or changes the settings, 'run FILE' runs a job-step file, "
        "'explain CODE' explains a code, 'help [VERB]' lists the keywords, 'listalc [status] [history]' lists the "
        "step's DDs, 'quit' ends the job step.\n");
  // A line that cannot be read counts in the exit status until a later one reads right: a
  // typo typed again correctly does not fail the session.
  bool bad = false;
  LineJoiner join;
  for (;;) {
    char *got = prompt_line(join.pending() ? "svc99+ " : "svc99> ");
    if (!got) break;
    std::string typed = got;
    std::free(got);
    if (typed.find_first_not_of(" \t") == std::string::npos && !join.pending()) continue;
    add_history(typed.c_str());
    if (!history.empty()) write_history(history.c_str());
    std::string raw;
    if (!join.add(typed, raw)) continue;  // continued with '-' or '+': the rest follows
    std::vector<std::string> words = split_words(raw);
    if (words.empty()) continue;
    std::string first = words.front();
    for (char &c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (first == "quit" || first == "exit" || first == "end") break;
    if (first == "explain") {
      explain_codes(std::vector<std::string>(words.begin() + 1, words.end()), out, "explain: ");
      continue;
    }
    if (first == "help") {
      std::string text;
      if (!help_text(words.size() > 1 ? words[1] : std::string{}, text))
        std::cerr << "help: " << text << "\n";
      else if (out.json())
        std::cerr << text;  // the JSON document on standard output stays whole
      else
        out.text(text);
      continue;
    }
    if (first == "run") {
      if (words.size() != 2) {
        out.failure("usage", "run: expected one job-step file: run FILE");
        continue;
      }
      std::ifstream job;
      bool streaming = false;
      if (auto err = open_job(words[1], job, streaming)) {
        out.failure("input", "run: " + *err);
        continue;
      }
      bad = run_job(job, s, session, out, streaming) == usage_error;
      continue;
    }
    Line l;
    bool empty = false;
    Settings probe = s;
    if (!read_line(raw, 0, probe, out, l, empty)) {
      bad = true;
      continue;
    }
    if (!empty) bad = false;
    if (!empty) run_one(session, l, s, out, false);
  }
  return std::max(step_status(session), bad ? usage_error : 0);
}

// `svc99 define gdg(NAME) limit(n) ...` or `define gdg(name(NAME) limit(n) ...)`: a
// generation data group base in the catalog. The exit status is the catalog utility's
// condition code: 8 when the name is catalogued already, 12 for a fault in the words.
int define_command(const std::vector<std::string> &words, const refhost::Config &config, Output &out) {
  std::string text, error;
  for (const std::string &w : words) text += (text.empty() ? "" : " ") + w;
  const catutil::Command c = catutil::read_command("define", text);
  if (c.verb == catutil::Verb::invalid) {
    return fail(out, "usage", "svc99 define: " + catutil::diagnostic_text(c.fault, false), catutil::cc_logical);
  }
  const catutil::DefineGdg &d = c.define;
  catutil::DefineResult r;
  if (!refhost::install(config, &error)) {
    r = {catutil::cc_severe, catutil::Outcome::refused, error};
  } else {
    report_made();
    r = catutil::define_gdg(d);
  }
  refhost::uninstall();
  const bool done = r.outcome == catutil::Outcome::done;
  if (out.json()) {
    nlohmann::ordered_json j;
    j["schema_version"] = json_schema_version;
    j["command"] = "define gdg";
    j["name"] = d.name;
    j["limit"] = d.limit;
    j["scratch"] = d.scratch;
    j["empty"] = d.empty;
    j["defined"] = done;
    j["error"] = done ? nlohmann::ordered_json() : nlohmann::ordered_json(r.why);
    out.record(j);
  } else if (done) {
    out.text("defined generation data group " + d.name + ": " + gdg_attributes({d.name, d.limit, d.scratch, d.empty}) +
             "\n");
  } else {
    std::cerr << "svc99 define: " << d.name << " not defined: " << r.why << "\n";
  }
  out.finish();
  return r.code;
}

// `svc99 trace FILE`: every event of a trace file decoded, one line each.
int decode_trace(const std::string &file, Output &out) {
  std::ifstream in;
  std::istream *from = &std::cin;
  if (file != "-") {
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
      std::cerr << "svc99 trace: " << file << " is a directory\n";
      return usage_error;
    }
    in.open(file);
    if (!in) {
      std::cerr << "svc99 trace: cannot read the trace file " << file << "\n";
      return usage_error;
    }
    from = &in;
  }
  int rc = 0;
  std::string raw;
  // The number goes up in the loop header, so blank lines skipped by continue are counted too and
  // a message names the true line. A line that cannot be decoded sets the status to 2, and the
  // events after it are still printed.
  for (std::size_t number = 1; std::getline(*from, raw); ++number) {
    if (raw.find_first_not_of(" \r") == std::string::npos) continue;
    TraceLine t = read_trace_line(raw);
    if (!t.event) {
      std::cerr << "svc99 trace: line " << number << ": " << t.error << "\n";
      rc = usage_error;
      continue;
    }
    // One event per line, also with --json: a trace is read as it grows.
    if (out.json())
      out.text(json_line(t.event->json) + "\n");
    else
      out.text(t.event->text + "\n");
  }
  return rc;
}

// Overwrites, in place, the password of a connection string given as --catalog (a URI's
// user:PASSWORD@ or ?password=, or a password=... keyword), so that ps and /proc show it
// no more once the arguments are read. A password file or PGPASSWORD never shows at all.
void scrub_password(char *text) {
  std::string_view t(text);
  auto blank_out = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < t.size(); ++i) text[i] = '*';
  };
  if (t.rfind("postgresql://", 0) == 0 || t.rfind("postgres://", 0) == 0) {
    const std::size_t auth = t.find("//") + 2;
    const std::size_t end = std::min(t.find_first_of("/?", auth), t.size());
    const std::size_t at = t.rfind('@', end);
    if (at != std::string_view::npos && at >= auth) {
      const std::size_t colon = t.find(':', auth);
      if (colon != std::string_view::npos && colon < at) blank_out(colon + 1, at);
    }
  }
  for (std::size_t at = t.find("password"); at != std::string_view::npos; at = t.find("password", at + 1)) {
    std::size_t v = at + 8;
    while (v < t.size() && t[v] == ' ') ++v;
    if (v >= t.size() || t[v] != '=') continue;
    ++v;
    while (v < t.size() && t[v] == ' ') ++v;
    std::size_t end = v;
    if (v < t.size() && t[v] == '\'') {
      for (end = v + 1; end < t.size() && t[end] != '\''; ++end)
        if (t[end] == '\\') ++end;
      blank_out(v + 1, end);
    } else {
      while (end < t.size() && t[end] != ' ' && t[end] != '&') ++end;
      blank_out(v, end);
    }
  }
}

void scrub_catalog_passwords(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--catalog" && i + 1 < argc) scrub_password(argv[i + 1]);
    if (std::string_view(argv[i]).rfind("--catalog=", 0) == 0) scrub_password(argv[i] + 10);
  }
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{
      "svc99: submit SVC 99 requests, written as keywords or text units, to the dynamic-allocation module on the "
      "reference host. One invocation is one job step: its DDs are freed when it ends.\n"
      "  svc99 [options] \"REQUEST\"...  a request, e.g. \"alloc fi(input1) da('prod.data') shr\"; several\n"
      "                                quoted requests run in order in one job step\n"
      "  svc99 [options] run FILE      a job step: one request per line, a line ending in '-' or '+' going on in\n"
      "                                the next, '#' and /* */ comments ('-' reads standard input; a pipe, fifo\n"
      "                                or terminal runs each line as it arrives)\n"
      "  svc99 explain CODE...         what a code or message id means\n"
      "  svc99 trace FILE              the events of a trace file, decoded\n"
      "  svc99 [options] define gdg(NAME) limit(n) [scratch|noscratch] [empty|noempty]\n"
      "                                a generation data group base in the catalog (or\n"
      "                                gdg(name(NAME) limit(n) ...), as the catalog utility writes it)\n"
      "  svc99 help [VERB]             the keywords of each verb\n"
      "  svc99 listcat [LEVEL|'NAME'|level(X)|entries(X ...)] [name|volume|history|all]\n"
      "                                the catalogued data sets and generation data groups\n"
      "  svc99 delete 'NAME'... [nonvsam|gdg] [purge] [noscratch] [force] [mask]\n"
      "                                data sets and their entries (noscratch: the entries only)\n"
      "  svc99 verify [--repair [--force] | --undo]\n"
      "                                catalog entries without files, files without entries\n"
      "  svc99 submit [--scan] FILE    a job written in JCL (--scan: checked and listed, nothing run)\n"
      "  svc99 import FILE 'DSN' [attributes] [--text] [--codepage CP] [--replace|--append]\n"
      "  svc99 export 'DSN' [FILE] [--text] [--codepage CP]\n"
      "                                data into and out of a data set or member: records, or lines\n"
      "  svc99 jobs | output JOB [STEP.DD] | purge JOB | cancel JOB   the jobs in the spool\n"
      "  svc99 holders [NAME|PREFIX]   every living job step holding a name, shared or exclusive\n"
      "  svc99 [options]               requests from the terminal (line editing, history)"};
  app.set_version_flag("--version", std::string("svc99 ") + svc99_version(), "print the version of svc99 and exit");
  Settings s;
  bool ebcdic = false, ascii = false, native = false, json = false, standalone = false;
  std::string mode = "A";
  int call_form = 0;
  refhost::Config config = refhost::Config::from_environment();
  // The command shows the module's messages in its report; they go to a message log as
  // well when one is named, by --message-log or SVC99_MSGLOG (SVC99_MSGECHO=0 keeps the
  // latter quiet), as for any program on the reference host.
  config.echo_messages = config.echo_messages && !config.message_log.empty();
  std::string message_log;
  app.add_flag("--ebcdic", ebcdic, "send the request's text in EBCDIC");
  app.add_flag("--ascii", ascii, "send the request's text in ASCII (the default)");
  app.add_option("--mode", mode, "addressing mode: 4 (translated), B (big-endian native) or A (native, the default)");
  app.add_flag("--native", native, "make a native call (call form 0) also for an EBCDIC request");
  auto *cf = app.add_option("--call-form", call_form, "the call form word (0: native call)");
  app.add_flag("--dump", s.dump, "show the request as built and the returned units as annotated hex");
  app.add_flag("--standalone", standalone,
               "run a job step of its own, also in a program that a job step started (SVC99_JOBSTEP set)");
  app.add_flag("--json", json, "print one JSON document (docs/json.md); for trace, one JSON object per event");
  app.add_option("--catalog", config.catalog, "the reference host's catalog file ($SVC99_CATALOG)");
  app.add_option("--data-dir", config.data_dir, "the reference host's data set directory ($SVC99_DATA)");
  app.add_option("--codepage", config.codepage, "EBCDIC code page: IBM-1047, IBM-037 or IBM-1140 ($SVC99_CODEPAGE)");
  app.add_option("--message-log", message_log, "also write the module's message lines to this file");
  app.add_option("--trace-file", config.trace_file, "write the module's trace events to this file ($SVC99_TRACE)");
  app.add_option("--trace-props", config.trace_properties,
                 "trace properties ALL, ENTRY, ENQ, e.g. ENTRY=1,ENQ=1 ($SVC99_TRACE_PROPS)");
  app.add_option("--trace-level", config.trace_level, "trace level ($SVC99_TRACE_LEVEL)");
  std::vector<std::string> request_words;
  app.add_option("REQUEST", request_words,
                 "a request (quote it for the shell); several quoted requests are performed in order");

  auto *run = app.add_subcommand("run", "run a job step: the requests of FILE, one per line");
  run->fallthrough();
  std::string file;
  run->add_option("FILE", file, "the job-step file ('-' for standard input)")->required();
  auto *explain_cmd = app.add_subcommand("explain", "explain codes and message ids");
  explain_cmd->fallthrough();
  std::vector<std::string> codes;
  explain_cmd
      ->add_option("CODE", codes,
                   "S99ERROR as 1 to 4 hex digits (0410, X'0410', 0x0410); S99ERROR and S99INFO in hex (X'04200000', "
                   "\"0420 0000\"); a result of the program entries: 5 or more decimal digits, S99ERROR x 65536 + "
                   "S99INFO (68157440), or negative (-21); R15=n; a host status (20003); a message id (VRN0111). "
                   "Every reading of a number is shown, the entries' result first")
      ->required();
  auto *trace_cmd = app.add_subcommand("trace", "decode a trace file: one line per event");
  trace_cmd->fallthrough();
  std::string trace_file;
  trace_cmd->add_option("FILE", trace_file, "the trace file ('-' for standard input)")->required();
  auto *define_cmd = app.add_subcommand("define", "define a generation data group base in the catalog");
  define_cmd->fallthrough();
  std::vector<std::string> define_words;
  define_cmd
      ->add_option("DEFINITION", define_words,
                   "gdg(NAME) limit(n) [scratch|noscratch] [empty|noempty], or gdg(name(NAME) limit(n) ...)")
      ->required();
  auto *holders_cmd = app.add_subcommand("holders", "every living job step holding a name, on any machine");
  holders_cmd->fallthrough();
  std::string holders_prefix;
  holders_cmd->add_option("NAME", holders_prefix, "a data set name, or a prefix of whole qualifiers");
  auto *help_cmd = app.add_subcommand("help", "list the keywords of every verb, or of one");
  std::string help_verb;
  help_cmd->add_option("VERB", help_verb, "a verb: alloc, free, concat, decat, riu, ddalloc, info");
  OperatorCommands ops = add_operator_commands(app);
  SubmitCommand submit = add_submit_command(app);
  DataCommands data = add_data_commands(app);
  JobsCommands job_commands = add_jobs_commands(app);
  app.require_subcommand(0, 1);
  app.footer(keyword_footer());

  try {
    app.parse(argc, argv);
    scrub_catalog_passwords(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    // The parser's words name an argument only: say which command it belongs to.
    std::string command = "svc99";
    for (const CLI::App *sub : app.get_subcommands()) command += " " + sub->get_name();
    std::cerr << command << ": " << e.what() << "\nRun '" << command << " --help' for what it takes.\n";
    // With --json the failure is a document too, though the words could not all be read.
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], "--json") == 0) {
        std::cout << "[\n" << json_line(Output::failure_record("usage", command + ": " + e.what())) << "\n]\n";
        break;
      }
    return usage_error;
  }
  // Words after a command that takes no more fall through to the request; none is run then.
  std::string extra_words;
  if (!request_words.empty() && !app.get_subcommands().empty() && !*run) {
    std::string extra;
    for (const std::string &w : request_words) extra += (extra.empty() ? "" : " ") + w;
    extra_words = "svc99 " + app.get_subcommands().front()->get_name() + ": unexpected words: " + extra;
  }
  s.json = json;
  Output out(json);
  if (!extra_words.empty()) return fail(out, "usage", extra_words);

  if (*explain_cmd) {
    const int rc = explain_codes(codes, out, "svc99 explain: ");
    out.finish();
    return rc;
  }
  if (*trace_cmd) return decode_trace(trace_file, out);
  if (*define_cmd) return define_command(define_words, config, out);
  if (*holders_cmd) return holders_command(holders_prefix, config, json);
  if (std::optional<int> rc = run_operator_command(ops, config, json)) return *rc;
  submit.data_dir = config.data_dir;
  submit.run = [&](const svc99::jobs::Reading &reading, const SubmitCommand &c, const std::string &owner) {
    return run_submitted_job(reading, c.file, owner, c.wait, config, json);
  };
  if (std::optional<int> rc = run_submit_command(submit, json)) return *rc;
  if (std::optional<int> rc = run_data_command(data, config, json)) return *rc;
  if (std::optional<int> rc = run_jobs_command(job_commands, config, json)) return *rc;
  if (*help_cmd) {
    std::string text;
    if (!help_text(help_verb, text)) {
      std::cerr << "svc99 help: " << text << "\n";
      return usage_error;
    }
    std::cout << text;
    return 0;
  }

  if (ebcdic && ascii) {
    return fail(out, "usage", "svc99: --ebcdic and --ascii exclude each other");
  }
  const auto m = read_mode(mode);
  if (!m) {
    return fail(out, "usage", "svc99: --mode " + mode + " is not an addressing mode: expected 4, B or A");
  }
  if (auto err = check_trace_properties(config.trace_properties)) {
    return fail(out, "usage", "svc99: --trace-props: " + *err);
  }
  s.call.mode = *m;
  s.call.ebcdic = ebcdic;
  if (native || cf->count() > 0) {
    s.call.call_form = native ? 0 : call_form;
    s.call_form_given = true;
  }
  if (!s.call.ebcdic && effective(s).call_form != 0) {
    return fail(out, "usage",
                "svc99: an ASCII request needs a native call: a call with a nonzero call form is always EBCDIC "
                "(add --ebcdic)");
  }
  if (!message_log.empty()) {
    config.message_log = message_log;
    config.echo_messages = true;
  }

  // A request on the command line is parsed before the host is set up: nothing runs when it
  // cannot be read.
  // Words that were quoted into one, blanks inside (`svc99 "alloc fi(a) dummy" "free fi(a)"`),
  // are each a request, performed in order in the one job step; otherwise the words are one
  // request (`svc99 alloc fi(a) dummy`).
  std::vector<Line> ones;
  if (!request_words.empty()) {
    if (*run) {
      return fail(out, "usage", "svc99: give either a request or 'run FILE', not both");
    }
    std::vector<std::string> texts;
    if (request_words.size() > 1 && request_words.front().find_first_of(" \t") != std::string::npos) {
      texts = request_words;
    } else {
      texts.emplace_back();
      for (const std::string &w : request_words) texts.back() += (texts.back().empty() ? "" : " ") + w;
    }
    bool bad = false;
    Settings probe = s;
    for (const std::string &text : texts) {
      bool empty = false;
      Line l;
      if (!read_line(text, 0, probe, out, l, empty)) {
        bad = true;
      } else if (empty) {
        return fail(out, "usage", "svc99: the request is empty");
      } else {
        ones.push_back(std::move(l));
      }
    }
    if (bad) {
      out.finish();
      return usage_error;
    }
  }
  const Line one = ones.size() == 1 ? ones.front() : Line{};
  std::ifstream job;
  bool streaming = false;
  if (*run && file != "-") {
    if (auto err = open_job(file, job, streaming)) {
      return fail(out, "input", "svc99: " + *err);
    }
  }

  // Run by a program that a job step started: the requests join that job step, so that they
  // see its DDs and what they allocate stays in it.
  const char *step_socket = std::getenv(svc99::text::jobstep_variable);
  if (!standalone && step_socket && *step_socket && (!request_words.empty() || *run)) {
    if (s.dump || s.call.ebcdic || s.call.mode != SVC99_MODE_NATIVE || s.call_form_given)
      return fail(out, "usage",
                  "svc99: --dump, --ebcdic, --mode and the call form are for a job step of its own; this command "
                  "joins the job step of " +
                      std::string(step_socket) + " (SVC99_JOBSTEP): add --standalone");
    std::string why;
    int fd = connect_step(step_socket, why);
    if (fd < 0)
      return fail(out, "setup", "svc99: " + why + " (SVC99_JOBSTEP; --standalone runs a job step of its own)", 12);
    joined_step = true;
    const std::string path = step_socket;
    HostLink link;
    link.joined = [&fd, path](const std::string &line) { return ask_step(fd, path, line); };
    Session session(link);
    int rc = 0;
    if (!request_words.empty())
      rc = run_one(session, one, s, out) ? step_status(session) : 12;
    else if (file != "-")
      rc = run_job(job, s, session, out, streaming);
    else
      rc = run_job(std::cin, s, session, out, is_stream(STDIN_FILENO));
    out.finish();
    if (fd >= 0) ::close(fd);
    return rc;
  }

  std::string error;
  // One information retrieval only reads: it makes no catalog and no data directory.
  config.read_only = ones.size() == 1 && one.program.empty() && !one.is_set && one.request.verb == 7;
  if (!refhost::install(config, &error)) {
    return fail(out, "setup", "svc99: the reference host could not be set up: " + error);
  }
  report_made();
  sweep_step_sockets();
  refhost::set_programs_ender(&end_programs);
  refhost::set_hold_keeper(&keep_hold);
  arm_abnormal_ends();
  int rc = 0;
  Session session(HostLink{
      refhost::to_ebcdic, refhost::to_ascii, take_messages, take_cause, allocated_ddnames, &request_lock(), {}});
  if (!request_words.empty()) {
    rc = 0;
    for (const Line &l : ones)
      if (!run_one(session, l, s, out)) rc = 12;
    rc = rc ? rc : step_status(session);
  } else if (*run && file != "-") {
    rc = run_job(job, s, session, out, streaming);
  } else if (!*run && isatty(STDIN_FILENO)) {
    rc = interactive(s, session, out);
  } else {
    programs_share_stdin = false;  // the step's own lines come from there
    rc = run_job(std::cin, s, session, out, is_stream(STDIN_FILENO));
  }
  list_spool(out);
  end_job_step();
  if (report_undone(out)) rc = std::max(rc, 4);
  out.finish();
  return rc;
}
