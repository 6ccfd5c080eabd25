// How a job step of the svc99 command ends besides its normal end: SIGINT, SIGTERM and
// SIGHUP end it abnormally (the reference host applies the conditional dispositions, then
// the command exits with 128 + the signal's number); Ctrl-C at the prompt only cancels the
// line being typed.
#pragma once

namespace svc99::cli {

// Arms the signals; call once the reference host is installed.
void arm_abnormal_ends();
// readline() for the prompt: a line (to be freed), or null at the end of input. Ctrl-C
// discards the line typed so far and prompts again.
char *prompt_line(const char *prompt);
// The normal end of the job step, unless a signal is ending it abnormally (then this
// waits for that end, which exits the process).
void end_job_step();

}  // namespace svc99::cli
