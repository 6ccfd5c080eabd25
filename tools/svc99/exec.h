// `exec PROGRAM [ARGS...]`: a program run inside the job step. Its environment names every
// DD of the step (DD_<ddname>, a spool file for SYSOUT) and the step's socket, over which
// its own text-entry calls are performed here, in the step, while it runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "report.h"

namespace svc99::cli {

// A request the program sent that the step's report shows: one that failed or drew
// messages or a cause from the host.
struct ProgramRequest {
  std::string text;  // as the program wrote it
  int32_t code = 0;  // the result code the program got
  uint32_t r15 = 0;
  uint16_t s99error = 0, s99info = 0;
  std::vector<Message> messages;
  std::string cause;  // the host's cause of the failure, "" for none
  std::string error;  // why the text could not be read or performed, "" for none
};

// The request's lines for the step's report, under its program's `exec` line.
std::string program_request_text(const ProgramRequest &r);
// The request as an entry of the program's JSON record.
nlohmann::ordered_json program_request_json(const ProgramRequest &r);

struct ProgramOptions {
  bool share_stdin = true;        // false: standard input is /dev/null (the step reads its lines there)
  std::string stdout_file;        // the program's standard output into this file; "" as the command's
  bool stdout_to_stderr = false;  // else to the command's standard error
  std::function<void(const ProgramRequest &)> request;  // told of each request shown, as it ends,
                                                        // instead of keeping it in ProgramRun
  // For a job's step: standard input from a file, standard output and error appended to
  // files, variables over the step's own, a limit of processor time, and a flag that ends the
  // program (as end_programs() does) when it turns true.
  std::string stdin_file;
  bool stdout_append = false;
  std::string stderr_file;
  std::vector<std::string> environment;  // NAME=VALUE
  uint32_t cpu_limit = 0;                // seconds; past it the program ends with SIGXCPU
  const std::atomic<bool> *cancel = nullptr;
};

struct ProgramRun {
  bool started = false;
  int status = 0;                        // the exit status, or 128 + the signal that ended it
  int signal = 0;                        // the signal that ended it, else 0
  bool cancelled = false;                // ended because options.cancel turned true
  std::string error;                     // why it could not be started or served
  std::vector<ProgramRequest> requests;  // the requests shown, in the order they ended (when
                                         // ProgramOptions::request was not told of them)
};

// The program and its arguments from the text after `exec`, split at blanks and quoted as
// the POSIX shell quotes: inside '...' every character is itself; inside "..." a backslash
// escapes only ", \ and $ (any other backslash is itself); outside quotes a backslash takes
// the next character as it is. Nothing else of the shell (no variables, no globbing):
// `exec sh -c '...'` runs a line through the shell.
std::vector<std::string> program_words(std::string_view line);
// Removes the socket directories (/tmp/svc99-step-PID.XXXXXX) that job steps of this user
// killed on this machine left, as a job step's start removes their scratch directories.
void sweep_step_sockets();

ProgramRun run_program(const std::vector<std::string> &argv, const ProgramOptions &options);

// Ends the program that runs now, if one does, and what it started (see docs/host.md): its
// process group is sent SIGTERM, then SIGKILL after program_grace; returns once they are
// gone (at most the grace and two seconds). Safe from any thread.
void end_programs();
constexpr std::chrono::seconds program_grace{5};
// The reference host's keeper of ENQ descriptors (refhost::set_hold_keeper): each one the
// job step comes to hold while a program runs is handed to the program's supervisor, which
// keeps a copy until the step lets go of it, or until nothing below the supervisor is left.
void keep_hold(int fd, bool held);

// The same for a command that joined its parent's job step: the program gets this process's
// environment as it is (the parent's socket, the DDs as they stand) and waits for nothing else.
ProgramRun run_program_in_joined_step(const std::vector<std::string> &argv, bool share_stdin);

// The exit status a program that cannot be started gives the step, as a shell does.
constexpr int not_started_status = 127;

}  // namespace svc99::cli
