// svc99: writes SVC 99 requests as people write them, submits them to the module running on
// the reference host, and shows what came back. One process is one job step.
#include <editline/readline.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "language.h"
#include "reasons.h"
#include "session.h"
#include "svc99/refhost.h"

namespace {

using namespace svc99::cli;
namespace refhost = svc99::refhost;

constexpr int usage_error = 2;

std::vector<Message> take_messages() {
  std::vector<Message> out;
  for (refhost::LoggedMessage &m : refhost::take_messages())
    out.push_back(Message{std::move(m.id), std::move(m.inserts), std::move(m.text)});
  return out;
}

void print_result(const Result &r, const Settings &s, bool echo) {
  if (s.json)
    std::cout << json_report(r).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  else
    std::cout << text_report(r, echo);
  std::cout.flush();
}

void print_parse_error(std::size_t line, const std::string &text, const ParseError &e, const Settings &s) {
  if (s.json) {
    nlohmann::ordered_json j;
    if (line) j["line"] = line;
    j["request"] = text;
    j["column"] = e.column;
    j["error"] = e.message;
    std::cout << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return;
  }
  // A long request is shown as a window around the column, so that the caret stays readable.
  constexpr std::size_t before = 60, after = 40;
  const std::size_t at = e.column > 0 ? std::min(e.column - 1, text.size()) : 0;
  const std::size_t from = at > before ? at - before : 0;
  const std::size_t to = std::min(text.size(), at + after);
  const std::string head = from > 0 ? "..." : "";
  const std::string shown = head + text.substr(from, to - from) + (to < text.size() ? "..." : "");
  std::cerr << "svc99: " << (line ? "line " + std::to_string(line) + ", " : "") << "column " << e.column << ": "
            << e.message << "\n  " << shown << "\n  " << std::string(head.size() + at - from, ' ') << "^\n";
}

// Explains reason codes and message ids, each on its own; 2 when any cannot be read.
int explain_codes(const std::vector<std::string> &codes, std::ostream &err, const char *prefix) {
  if (codes.empty()) {
    err << prefix << "expected a reason code (0410, X'0410', 0x0410, a decimal result) or a message id (VRN0111)\n";
    return usage_error;
  }
  int rc = 0;
  for (const std::string &c : codes) {
    if (c.size() == 7 && (c.compare(0, 3, "VRN") == 0 || c.compare(0, 3, "vrn") == 0)) {
      std::string id = c;
      for (char &ch : id) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const int n = id.find_first_not_of("0123456789", 3) == std::string::npos ? std::stoi(id.substr(3)) : 0;
      if ((n >= 101 && n <= 129) || n == 132 || (n >= 136 && n <= 138)) {
        std::cout << refhost::message_text(id, {"<insert 1>", "<insert 2>", "<insert 3>"}) << "\n";
      } else {
        err << prefix << c << " is not a message the module issues (VRN0101 to VRN0138)\n";
        rc = usage_error;
      }
    } else if (auto code = read_code(c)) {
      std::cout << explain(*code);
    } else {
      err << prefix << "'" << c << "' is not a reason code (write 0410, X'0410' or 0x0410)\n";
      rc = usage_error;
    }
  }
  return rc;
}

// One line of a job step or of the terminal, parsed: a request, a `set` line or nothing.
struct Line {
  std::size_t number = 0;
  std::string text;
  bool is_set = false;
  std::vector<std::string> set_words;
  Request request;
};

// Parses a line; false (with the error reported) when it cannot be read.
bool read_line(const std::string &raw, std::size_t number, Settings &probe, const Settings &s, Line &out, bool &empty) {
  out = Line{};
  out.number = number;
  std::string text = strip_comment(raw);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
  std::size_t lead = text.find_first_not_of(" \t");
  empty = lead == std::string::npos;
  if (empty) return true;
  out.text = text.substr(lead);
  std::vector<std::string> words = split_words(out.text);
  std::string first = words.front();
  for (char &c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (first == "set") {
    out.is_set = true;
    out.set_words.assign(words.begin() + 1, words.end());
    if (auto err = apply_set(out.set_words, probe)) {
      print_parse_error(number, out.text, ParseError{1, *err}, s);
      return false;
    }
    return true;
  }
  ParseResult p = parse_request(out.text);
  if (auto *e = std::get_if<ParseError>(&p)) {
    print_parse_error(number, out.text, *e, s);
    return false;
  }
  out.request = std::move(std::get<Request>(p));
  return true;
}

bool run_one(Session &session, const Line &l, Settings &s, bool echo = true) {
  if (l.is_set) {
    apply_set(l.set_words, s);
    return true;
  }
  bool ok = false;
  Result r = session.run(l.request, l.text, l.number, s, ok);
  if (!ok) {
    std::cerr << "svc99: no storage below 4 GiB for the request\n";
    return false;
  }
  print_result(r, s, echo);
  return true;
}

// A job step: every line is read first, and nothing is submitted when any line has an error.
int run_job(std::istream &in, Settings s, bool numbered) {
  std::vector<Line> lines;
  std::string raw;
  std::size_t number = 0;
  bool bad = false;
  Settings probe = s;
  while (std::getline(in, raw)) {
    ++number;
    Line l;
    bool empty = false;
    if (!read_line(raw, number, probe, s, l, empty)) {
      bad = true;
      continue;
    }
    if (!empty) lines.push_back(std::move(l));
  }
  if (in.bad()) {
    std::cerr << "svc99: the job step could not be read to its end (after line " << number << ")\n";
    return usage_error;
  }
  if (bad) return usage_error;
  Session session(HostLink{refhost::to_ebcdic, refhost::to_ascii, take_messages});
  for (Line &l : lines) {
    if (!numbered) l.number = 0;
    if (!run_one(session, l, s)) return 12;
  }
  return session.worst();
}

int interactive(Settings s) {
  Session session(HostLink{refhost::to_ebcdic, refhost::to_ascii, take_messages});
  std::cout << "svc99: one request per line; 'set ...' changes settings, 'explain CODE' explains a reason code, "
               "'help' lists the keywords, 'quit' ends the job step.\n";
  for (;;) {
    char *got = readline("svc99> ");
    if (!got) break;
    std::string raw = got;
    std::free(got);
    if (raw.find_first_not_of(" \t") == std::string::npos) continue;
    add_history(raw.c_str());
    std::vector<std::string> words = split_words(strip_comment(raw));
    if (words.empty()) continue;
    std::string first = words.front();
    for (char &c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (first == "quit" || first == "exit" || first == "end") break;
    if (first == "explain") {
      explain_codes(std::vector<std::string>(words.begin() + 1, words.end()), std::cout, "explain: ");
      continue;
    }
    if (first == "help") {
      for (uint8_t v = 1; v <= 7; ++v) {
        std::cout << verb_word(v) << " (" << verb_description(v) << "):";
        for (std::string_view k : keywords_of(v)) std::cout << " " << k.substr(0, k.find('|'));
        std::cout << "\n";
      }
      std::cout << "any verb: a text unit by mnemonic or key, e.g. DALVLSER(VOL001,VOL002) or X'0060'(A,,X'C1')\n";
      continue;
    }
    Line l;
    bool empty = false;
    Settings probe = s;
    if (!read_line(raw, 0, probe, s, l, empty) || empty) continue;
    run_one(session, l, s, false);
  }
  return session.worst();
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{
      "svc99: submit SVC 99 requests, written as keywords or text units, to the dynamic-allocation module on the "
      "reference host.\n"
      "  svc99 [options] \"REQUEST\"     one request, e.g. \"alloc fi(input1) da('prod.data') shr\"\n"
      "  svc99 [options] run FILE      a job step: one request per line, '#' comments ('-' reads standard input)\n"
      "  svc99 explain CODE...         what an S99ERROR reason code means\n"
      "  svc99 [options]               requests from the terminal (line editing, history)"};
  Settings s;
  bool ebcdic = false, ascii = false, native = false;
  std::string mode = "A";
  int call_form = 0;
  refhost::Config config = refhost::Config::from_environment();
  config.echo_messages = false;
  std::string message_log;
  app.add_flag("--ebcdic", ebcdic, "send the request's text in EBCDIC");
  app.add_flag("--ascii", ascii, "send the request's text in ASCII (the default)");
  app.add_option("--mode", mode, "addressing mode: 4 (translated), B (big-endian native) or A (native, the default)");
  app.add_flag("--native", native, "make a native call (call form 0) also for an EBCDIC request");
  auto *cf = app.add_option("--call-form", call_form, "the call form word (0: native call)");
  app.add_flag("--dump", s.dump, "show the request as built and the returned units as annotated hex");
  app.add_flag("--json", s.json, "print one JSON object per request");
  app.add_option("--catalog", config.catalog, "the reference host's catalog file ($SVC99_CATALOG)");
  app.add_option("--data-dir", config.data_dir, "the reference host's data set directory ($SVC99_DATA)");
  app.add_option("--codepage", config.codepage, "EBCDIC code page: IBM-1047, IBM-037 or IBM-1140 ($SVC99_CODEPAGE)");
  app.add_option("--message-log", message_log, "also write the module's message lines to this file");
  app.add_option("--trace-file", config.trace_file, "write the module's trace events to this file ($SVC99_TRACE)");
  app.add_option("--trace-props", config.trace_properties,
                 "trace properties, e.g. ALL=1 or ENTRY=1,ENQ=1 ($SVC99_TRACE_PROPS)");
  app.add_option("--trace-level", config.trace_level, "trace level ($SVC99_TRACE_LEVEL)");
  std::vector<std::string> request_words;
  app.add_option("REQUEST", request_words, "a request (quote it for the shell)");

  auto *run = app.add_subcommand("run", "run a job step: the requests of FILE, one per line");
  run->fallthrough();
  std::string file;
  run->add_option("FILE", file, "the job-step file ('-' for standard input)")->required();
  auto *explain_cmd = app.add_subcommand("explain", "explain S99ERROR reason codes and message ids");
  std::vector<std::string> codes;
  explain_cmd
      ->add_option("CODE", codes, "0410, X'0410', 0x0410, a decimal S99ERROR/S99INFO pair, or a message id (VRN0111)")
      ->required();
  app.require_subcommand(0, 1);
  app.footer(
      "Requests: a verb (alloc, free, concat, decat, riu, ddalloc, info, or X'nn') and keywords such as\n"
      "  fi(dd) da(dsn(member)) shr|old|mod|new keep|delete|catalog|uncatalog disp(s,n,c) tracks|cyl|block(n)\n"
      "  space(p,s) dir(n) dsorg(ps) recfm(f,b) lrecl(n) blksize(n) unit(u) vol(s1,s2) sysout(c) dest(d) hold\n"
      "  dummy expdt(yyddd|yyyyddd) expdl(yyyyddd) like(dsn) refdd(dd) storclas(c) mgmtclas(c) dataclas(c)\n"
      "  rtddn rtdsn rtorg rtvol (and for info: rtddn rtdsn rtmem rtsta rtndp rtcdp rtorg rtatt rttyp ...),\n"
      "or text units with exactly the parameters written: DALVLSER(VOL001,VOL002), X'0060'(A,,X'C1C2'),\n"
      "DALRTDSN(*44) for 44 bytes of room. Unquoted words are upper-cased; 'quoted' text is sent as written\n"
      "(a quoted data set name keeps its apostrophes). In a job step, 'set ebcdic mode(4)' changes the settings\n"
      "for the lines after it.\n"
      "Exit status: 0, 4 or 12 by the worst register 15; 2 for a usage or parse error (nothing is submitted).");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    app.exit(e);
    return usage_error;
  }

  if (*explain_cmd) return explain_codes(codes, std::cerr, "svc99 explain: ");

  if (ebcdic && ascii) {
    std::cerr << "svc99: --ebcdic and --ascii exclude each other\n";
    return usage_error;
  }
  const auto m = read_mode(mode);
  if (!m) {
    std::cerr << "svc99: --mode " << mode << " is not an addressing mode: expected 4, B or A\n";
    return usage_error;
  }
  s.call.mode = *m;
  s.call.ebcdic = ebcdic;
  if (native || cf->count() > 0) {
    s.call.call_form = native ? 0 : call_form;
    s.call_form_given = true;
  }
  if (!s.call.ebcdic && effective(s).call_form != 0) {
    std::cerr << "svc99: an ASCII request needs a native call: a call with a nonzero call form is always EBCDIC "
                 "(add --ebcdic)\n";
    return usage_error;
  }
  if (!message_log.empty()) {
    config.message_log = message_log;
    config.echo_messages = true;
  }

  // A request on the command line is parsed before the host is set up: nothing runs when it
  // cannot be read.
  Line one;
  if (!request_words.empty()) {
    if (*run) {
      std::cerr << "svc99: give either a request or 'run FILE', not both\n";
      return usage_error;
    }
    std::string text;
    for (const std::string &w : request_words) text += (text.empty() ? "" : " ") + w;
    bool empty = false;
    Settings probe = s;
    if (!read_line(text, 0, probe, s, one, empty)) return usage_error;
    if (empty) {
      std::cerr << "svc99: the request is empty\n";
      return usage_error;
    }
  }
  std::ifstream job;
  if (*run && file != "-") {
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
      std::cerr << "svc99: the job-step file " << file << " is a directory\n";
      return usage_error;
    }
    job.open(file);
    if (!job) {
      std::cerr << "svc99: cannot read the job-step file " << file << "\n";
      return usage_error;
    }
  }

  std::string error;
  if (!refhost::install(config, &error)) {
    std::cerr << "svc99: the reference host could not be set up: " << error << "\n";
    return usage_error;
  }
  int rc = 0;
  if (!request_words.empty()) {
    Session session(HostLink{refhost::to_ebcdic, refhost::to_ascii, take_messages});
    rc = run_one(session, one, s) ? session.worst() : 12;
  } else if (*run) {
    rc = run_job(file == "-" ? std::cin : job, s, true);
  } else if (isatty(STDIN_FILENO)) {
    rc = interactive(s);
  } else {
    rc = run_job(std::cin, s, true);
  }
  refhost::uninstall();
  return rc;
}
