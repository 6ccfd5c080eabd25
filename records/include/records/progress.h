// A line on a terminal that says how far a long piece of work has come: rewritten in place
// (a carriage return, the text, blanks over what the line before had beyond it), at most
// once an interval, and at the end left as a total or cleared. It writes only when its
// stream is a terminal, so that output sent to a file or a pipe never holds it.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string_view>

namespace svc99::records {

class Progress {
 public:
  // On standard error, when standard error is a terminal.
  Progress();
  // On `out` when `terminal` (so a test can see what a terminal would).
  Progress(std::ostream &out, bool terminal, std::chrono::milliseconds interval = std::chrono::milliseconds(250));

  bool terminal() const { return terminal_; }
  // Whether a line is due: on a terminal, and the interval gone by since the last line (or
  // since the start, so that quick work shows nothing).
  bool due();
  // The text in place of the line shown before.
  void show(std::string_view text);
  // The text, and its line ended: it stays on the screen as the total.
  void finish(std::string_view text);
  // The line taken off the screen: what is written next starts where it started.
  void clear();
  // The line shown ended, so that a message of its own starts on a line of its own.
  void interrupt();
  // Seconds since the start.
  double seconds() const;

 private:
  std::ostream &out_;
  bool terminal_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point start_, last_;
  std::size_t width_ = 0;  // the length of the line on the screen; 0 : none
};

}  // namespace svc99::records
