// How a job step of the svc99 command ends besides its normal end: SIGINT, SIGTERM and
// SIGHUP end it abnormally (the reference host applies the conditional dispositions, then
// the command exits with 128 + the signal's number); Ctrl-C at the prompt only cancels the
// line being typed. The end falls between two requests: it waits for the request in
// progress, its own or one a program run by exec sent, for at most ending_wait.
#pragma once

#include <chrono>
#include <mutex>

namespace svc99::cli {

// Held while the job step performs a request; the abnormal end takes it before ending.
std::timed_mutex &request_lock();
// How long the abnormal end waits for the request in progress before it ends the step anyway.
constexpr std::chrono::seconds ending_wait{5};

// Arms the signals; call once the reference host is installed.
void arm_abnormal_ends();
// readline() for the prompt: a line (to be freed), or null at the end of input. Ctrl-C
// discards the line typed so far and prompts again.
char *prompt_line(const char *prompt);
// The normal end of the job step, unless a signal is ending it abnormally (then this
// waits for that end, which exits the process).
void end_job_step();

}  // namespace svc99::cli
