// One job step of requests: each request is built, submitted and reported in turn, in one
// process, so that later requests see the DD table that earlier ones left.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "block.h"
#include "report.h"

namespace svc99::cli {

struct Settings {
  CallOptions call;
  bool call_form_given = false;  // else the call form follows the character set
  bool dump = false;
  bool json = false;
  char message_class = 'A';  // the class of sysout(*): the job's message class
};

// The call form a request uses: the one given, else a native call for ASCII and a
// mainframe call for EBCDIC (where the module's default character set is EBCDIC anyway).
CallOptions effective(const Settings &s);

// An addressing mode as written: 4, B, A (or 0004, 000B, 000A).
std::optional<uint16_t> read_mode(std::string m);

// Applies the words of a `set` line (`set ebcdic mode(4) dump`); an error text when a
// word is not understood.
std::optional<std::string> apply_set(const std::vector<std::string> &words, Settings &s);
// The settings as a `set` line would give them (`ascii mode(A) callform(0) nodump`).
std::string describe_settings(const Settings &s);

// What a job step this command joined answered for one line of requests.
struct JoinedAnswer {
  bool answered = false;  // false: the job step could not be reached or did not answer
  std::string reason;     // why not, or why the line was refused before any request
  uint32_t r15 = 0;
  uint16_t s99error = 0, s99info = 0;
  std::vector<Message> messages;
  std::string cause;
  struct Value {
    uint16_t key = 0;
    uint32_t ordinal = 0;
    std::string keyword;
    Bytes bytes;
  };
  std::vector<Value> values;
};

struct HostLink {
  Converter to_ebcdic = nullptr;
  Converter to_ascii = nullptr;
  std::function<std::vector<Message>()> take_messages;
  // The host's one-line cause of a failure in the last request; "" when none.
  std::function<std::string()> take_cause;
  // The DD names allocated in the job step now (for `reuse` and `free all`).
  std::function<std::vector<std::string>()> allocated_ddnames;
  // Held while each request is submitted, when given: the abnormal end of the job step
  // takes it too, so that it falls between two requests.
  std::timed_mutex *request_lock = nullptr;
  // When set, each line's requests are sent to the job step this command joined (a
  // program's nested command), which performs them among its own.
  std::function<JoinedAnswer(const std::string &line)> joined;
};

class Session {
 public:
  explicit Session(HostLink host) : host_(std::move(host)) {}

  // Submits one request; false in `ok` when no low memory could be had.
  Result run(const Request &req, const std::string &source, std::size_t line, const Settings &s, bool &ok);
  // Submits every request a line stands for: the free of `reuse` first, one free per DD of
  // `free all`, the request itself, then those of `free fi(a,b)`; stops when `ok` turns false.
  std::vector<Result> run_line(const Request &req, const std::string &source, std::size_t line, const Settings &s,
                               bool &ok);
  // 0, 4 or 12 by the worst register 15 so far.
  int worst() const { return worst_; }

 private:
  // Holds the host's request lock, when it has one, so that one request is served at a time.
  std::unique_lock<std::timed_mutex> one_at_a_time() const;
  // Keeps the worst return code of the requests submitted.
  void count(uint32_t r15);
  HostLink host_;
  LowStorage storage_;
  int worst_ = 0;
};

// A DD name longer than 8 characters written with a keyword (`fi(toolongddname)`), which the
// module would refuse for its length: the command says so before sending. A unit written by
// mnemonic or key (`DALDDNAM(toolongddname)`, `X'0001'(...)`) is sent as written, for those
// who test the module.
std::optional<ParseError> long_ddname(const Request &req, const std::string &source);

// One line of a job step without its comments: a '#' at the start or after a blank begins a
// comment that runs to the end of the line ('#' inside a name is a national character), and
// /* ... */ is a comment wherever it stands (one without its */ runs to the end of the
// line); neither inside apostrophes or quotes.
std::string strip_comment(const std::string &line);

// Joins the lines of a job step or of the prompt as TSO does: a line whose last character
// (trailing blanks and comments aside) is '-' or '+', outside apostrophes and quotes, goes
// on in the next line. The mark is dropped; '-' keeps the blanks before it and the next
// line as it is, '+' keeps the blanks before it and drops the leading blanks of the next.
class LineJoiner {
 public:
  // Takes the next line as read; true when a whole line is ready in `whole` (its comments
  // removed).
  bool add(const std::string &raw, std::string &whole);
  // A line is continued and waits for its next.
  bool pending() const { return pending_; }
  // The line so far, when the input ends after a continued line.
  std::string finish();

 private:
  std::string so_far_;
  bool pending_ = false, drop_blanks_ = false;
};

}  // namespace svc99::cli
