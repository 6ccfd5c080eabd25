// `exec PROGRAM [ARGS...]`: a program run inside the job step. Its environment names every
// DD of the step (DD_<ddname>, a spool file for SYSOUT) and the step's socket, over which
// its own text-entry calls are performed here, in the step, while it runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace svc99::cli {

struct ProgramRun {
  bool started = false;
  int status = 0;     // the exit status, or 128 + the signal that ended it
  int signal = 0;     // the signal that ended it, else 0
  std::string error;  // why it could not be started or served
};

// The program and its arguments from the text after `exec`, split at blanks: "..." and
// '...' group words and lose their quotes ('' inside apostrophes and \" inside quotes
// stand for the quote itself).
std::vector<std::string> program_words(std::string_view line);

// share_stdin false: the program's standard input is /dev/null (the step reads its own
// lines from the command's).
ProgramRun run_program(const std::vector<std::string> &argv, bool share_stdin);

// The exit status a program that cannot be started gives the step, as a shell does.
constexpr int not_started_status = 127;

}  // namespace svc99::cli
