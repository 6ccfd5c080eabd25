#include "records/progress.h"

#include <unistd.h>

#include <iostream>
#include <string>

namespace svc99::records {

Progress::Progress() : Progress(std::cerr, ::isatty(STDERR_FILENO) == 1) {}

Progress::Progress(std::ostream &out, bool terminal, std::chrono::milliseconds interval)
    : out_(out), terminal_(terminal), interval_(interval) {
  start_ = last_ = std::chrono::steady_clock::now();
}

bool Progress::due() {
  if (!terminal_) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < interval_) return false;
  last_ = now;
  return true;
}

void Progress::show(std::string_view text) {
  if (!terminal_) return;
  std::string line = "\r";
  line += text;
  if (text.size() < width_) line.append(width_ - text.size(), ' ');
  out_ << line << std::flush;
  width_ = text.size();
  last_ = std::chrono::steady_clock::now();
}

void Progress::finish(std::string_view text) {
  if (!terminal_) return;
  show(text);
  out_ << "\n" << std::flush;
  width_ = 0;
}

void Progress::clear() {
  if (!terminal_ || width_ == 0) return;
  out_ << "\r" << std::string(width_, ' ') << "\r" << std::flush;
  width_ = 0;
}

void Progress::interrupt() {
  if (!terminal_ || width_ == 0) return;
  out_ << "\n" << std::flush;
  width_ = 0;
}

double Progress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

}  // namespace svc99::records
