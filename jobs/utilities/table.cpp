// The built-in programs, by the names jobs call them. Each is a small program over the same
// step a user's program has (runner.h, UtilityStep): its DDs' files, its PARM, its standard
// output. A row is added here for each one.
#include <filesystem>

#include "runner.h"
#include "svc99/refhost.h"
#include "utilities.h"
#include "utilities/generate.h"

namespace svc99::jobs {
namespace {

// IEFBR14 does nothing and returns 0: its DDs' dispositions do the work.
uint32_t iefbr14(UtilityStep &) { return 0; }

// IEBGENER, the copy utility (utilities/generate.h), over the step's DDs; its listing into
// SYSPRINT, or the step's standard output when the step has none.
uint32_t iebgener(UtilityStep &u) {
  std::vector<UtilityDd> sysut2;
  CopyStep step;
  step.dd = [&](const std::string &ddname) {
    std::vector<CopyDd> out;
    for (const UtilityDd &d : u.dd(ddname)) {
      CopyDd c;
      c.path = d.path;
      c.dsname = d.dsname;
      c.dummy = d.dummy;
      c.sysout = d.sysout;
      c.mod = d.mod;
      std::error_code ec;
      c.partitioned = !d.dummy && std::filesystem::is_directory(d.path, ec);
      c.recfm = d.recfm;
      c.lrecl = d.lrecl;
      c.blksize = d.blksize;
      out.push_back(std::move(c));
    }
    if (ddname == "SYSUT2") sysut2 = u.dd(ddname);
    return out;
  };
  // A model-less NEW output keeps the attributes it was written with.
  step.take_attributes = [&](const std::string &, const records::Format &f) {
    if (!sysut2.empty() && u.written_as) u.written_as(sysut2.front().ddname, f);
  };
  std::vector<std::string> listing;
  const uint32_t code = run_generate(step, listing);
  std::string text;
  for (const std::string &l : listing) text += l + "\n";
  print_to_sysprint(u, "SYSPRINT", text);
  return code;
}

}  // namespace

const std::vector<UtilityRow> &utilities() {
  static const std::vector<UtilityRow> rows = {
      {"IEBGENER", iebgener}, {"IEFBR14", iefbr14},   {"IGYCRCTL", igycrctl}, {"IEWBLINK", iewblink},
      {"IDCAMS", idcams},     {"IKJEFT01", ikjeft01}, {"IKJEFT1B", ikjeft01}, {"SORT", sort_program},
  };
  return rows;
}

}  // namespace svc99::jobs
