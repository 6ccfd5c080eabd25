// The sort utility as a step's program: control statements from SYSIN, records from SORTIN
// (each data set of a concatenation read with its own record format) to SORTOUT, messages
// to SYSOUT, runs in the step's scratch space.
#include <algorithm>
#include <cstdio>

#include "records/progress.h"
#include "records/records.h"
#include "runner.h"
#include "utilities.h"
#include "utilities/sort.h"

namespace svc99::jobs {
namespace {

std::string format_of(const UtilityDd &dd, records::Format *format) {
  if (dd.dummy) return "";
  if (dd.recfm.empty()) return "no record format in its DD or catalog entry";
  return records::parse_format(dd.recfm, dd.lrecl, dd.blksize, format);
}

// The length OUTREC builds from a record of `lrecl` bytes.
uint32_t built_length(const std::vector<sort::OutItem> &items, uint32_t lrecl) {
  uint32_t n = 0;
  for (const sort::OutItem &o : items) {
    if (o.constant) {
      n += static_cast<uint32_t>(o.bytes.size());
    } else {
      n += o.length ? o.length : (lrecl >= o.position ? lrecl - o.position + 1 : 0);
    }
  }
  return n;
}

const char *stage_name(sort::Stage stage) {
  switch (stage) {
    case sort::Stage::reading: return "reading";
    case sort::Stage::merging: return "merging";
    case sort::Stage::writing: return "writing";
  }
  return "";
}

std::string progress_text(const std::string &program, sort::Stage stage, const sort::Counts &c) {
  char line[200];
  std::snprintf(line, sizeof line, "svc99 submit: %s: %llu records read, %llu merged, %llu written, %llu runs (%s)",
                program.c_str(), static_cast<unsigned long long>(c.read), static_cast<unsigned long long>(c.merged),
                static_cast<unsigned long long>(c.written), static_cast<unsigned long long>(c.runs), stage_name(stage));
  return line;
}

}  // namespace

uint32_t sort_program(UtilityStep &step) {
  std::string sysout;
  auto refuse = [&](const std::string &dd, const std::string &why) {
    sysout += "VSR0025E DD " + dd + " CANNOT BE USED: " + why + "\n";
    sysout += "VSR0009I END OF SORT: RETURN CODE 16\n";
    print_to_sysprint(step, "SYSOUT", sysout);
    return 16u;
  };
  const std::vector<UtilityDd> sysin = step.dd("SYSIN");
  const std::vector<UtilityDd> in = step.dd("SORTIN");
  const std::vector<UtilityDd> out = step.dd("SORTOUT");
  if (sysin.empty()) return refuse("SYSIN", "the step has no such DD");
  if (in.empty()) return refuse("SORTIN", "the step has no such DD");
  if (out.empty()) return refuse("SORTOUT", "the step has no such DD");

  std::vector<records::Format> in_formats(in.size());
  for (std::size_t i = 0; i < in.size(); ++i)
    if (std::string bad = format_of(in[i], &in_formats[i]); !bad.empty()) return refuse("SORTIN", bad);

  const std::vector<std::string> statements = records_as_lines(sysin);
  // The output's format: its DD's, else the input's (a new data set with no DCB), with the
  // length OUTREC builds when the DD gives none.
  records::Format out_format = in_formats.front();
  const UtilityDd &o = out.front();
  if (!o.recfm.empty()) {
    if (std::string bad = records::parse_format(o.recfm, o.lrecl ? o.lrecl : 1, o.blksize, &out_format); !bad.empty())
      return refuse("SORTOUT", bad);
  }
  if (!o.lrecl) {
    sort::Control control;
    sort::Fault fault;
    uint32_t data = in_formats.front().longest();
    if (sort::parse_control(statements, &control, &fault) && control.reformat)
      data = built_length(control.outrec, data);
    out_format.lrecl = out_format.form == records::Form::variable ? data + records::rdw_size : std::max(data, 1u);
  } else {
    out_format.lrecl = o.lrecl;
  }

  records::Reader reader;
  std::size_t member = 0;
  bool open = false;
  std::string in_error;
  // A cancelled job stops the sort within a few thousand records, reading or writing.
  uint32_t polled = 0;
  bool cancelled = false;
  const auto cancel_due = [&] {
    if ((++polled & 4095u) == 0 && step.cancelled && step.cancelled()) cancelled = true;
    return cancelled;
  };
  const sort::Source source = [&](std::string &record) -> int {
    if (cancel_due()) {
      in_error = "the job was cancelled";
      return -1;
    }
    for (;;) {
      if (!open) {
        while (member < in.size() && in[member].dummy) ++member;
        if (member == in.size()) return 0;
        if (!reader.open(in[member].path, in_formats[member], &in_error)) return -1;
        open = true;
      }
      switch (reader.next(record)) {
        case records::Reader::Next::record: return 1;
        case records::Reader::Next::error: in_error = reader.error(); return -1;
        case records::Reader::Next::end: break;
      }
      reader.close();
      open = false;
      ++member;
    }
  };
  records::Writer writer;
  std::string out_error;
  if (!writer.open(o.path, out_format, o.mod, &out_error)) return refuse("SORTOUT", out_error);
  if (o.recfm.empty() && step.written_as) step.written_as(o.ddname, out_format);
  const sort::Sink sink = [&](std::string_view record) { return !cancel_due() && writer.write(record); };

  sort::Options options;
  options.memory = sort::memory_setting(options.memory);
  if (step.scratch) options.scratch = step.scratch();
  // On a terminal, a long sort's progress on standard error: rewritten at most four times a
  // second, and at once when a sort that writes runs comes to its next stage; cleared at the
  // end, so that the job's own lines follow on a clean line.
  records::Progress shown;
  sort::Stage last = sort::Stage::reading;
  if (shown.terminal())
    options.report = [&](sort::Stage stage, const sort::Counts &c) {
      const bool next = stage != last && c.runs > 0;
      last = stage;
      if (next || shown.due()) shown.show(progress_text(step.program, stage, c));
    };
  int code = sort::run_program(
      statements, source, sink, options, [&] { return in_error; },
      [&] { return cancelled ? std::string("the job was cancelled") : writer.error(); }, sysout);
  shown.clear();
  if (!writer.close() && code == 0) {
    sysout += "VSR0023E SORTOUT CANNOT BE WRITTEN: " + writer.error() + "\n";
    sysout += "VSR0009I END OF SORT: RETURN CODE 16\n";
    code = 16;
  }
  print_to_sysprint(step, "SYSOUT", sysout);
  return static_cast<uint32_t>(code);
}

}  // namespace svc99::jobs
