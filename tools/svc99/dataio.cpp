#include "dataio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "ends.h"
#include "letter_case.h"
#include "meanings.h"
#include "operator.h"
#include "program.h"
#include "records/progress.h"
#include "records/records.h"
#include "report.h"

namespace svc99::cli {
namespace {

namespace fs = std::filesystem;
using records::Format;
using records::Reader;
using records::Writer;

constexpr int usage_error = 2, data_refused = 8, failed = 12;
constexpr const char *io_dd = "SVC99IO";

// The request words an import takes for a new data set: its space, volume, classes and DCB.
constexpr const char *attribute_keywords[] = {
    "tracks",   "trk",       "cyl",      "cylinders", "block",    "blklen",    "avblock", "space", "dir",
    "dirblks",  "release",   "rlse",     "round",     "vol",      "volume",    "volser",  "unit",  "expdt",
    "retpd",    "blksize",   "blk",      "dsorg",     "keylen",   "keyoff",    "lrecl",   "recfm", "like",
    "storclas", "storclass", "mgmtclas", "mgmtclass", "dataclas", "dataclass", "recorg"};
// Those among them that say how much space the data set has; without one, import gives it
// space for its data.
constexpr const char *space_keywords[] = {"tracks", "trk",     "cyl",  "cylinders", "block",
                                          "blklen", "avblock", "like", "dataclas",  "dataclass"};
// DCB words as a DD statement writes them, and the request word each one is.
struct DcbWord {
  const char *dcb;
  const char *request;
};
constexpr DcbWord dcb_words[] = {{"RECFM", "recfm"},      {"LRECL", "lrecl"},       {"BLKSIZE", "blksize"},
                                 {"DSORG", "dsorg"},      {"KEYLEN", "keylen"},     {"UNIT", "unit"},
                                 {"LIKE", "like"},        {"DATACLAS", "dataclas"}, {"STORCLAS", "storclas"},
                                 {"MGMTCLAS", "mgmtclas"}};

template <std::size_t N>
bool among(const char *const (&table)[N], const std::string &word) {
  for (const char *t : table)
    if (word == t) return true;
  return false;
}

// The words of a DCB list split at its commas (none inside parentheses).
std::vector<std::string> split_commas(const std::string &s) {
  std::vector<std::string> out(1);
  int depth = 0;
  for (char c : s) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

// A data set name as written on the command line: 'A.B', A.B, 'LIB(MEM)', 'GDG(+1)'.
struct Target {
  std::string name;    // without the member or generation
  std::string member;  // a member, or a relative generation as written ("+1", "0", "-1")
  bool generation = false;
  int relative = 0;
  std::string written() const { return member.empty() ? name : name + "(" + member + ")"; }
};

bool read_target(std::string word, Target &t, std::string *error) {
  if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') word = word.substr(1, word.size() - 2);
  word = upper(word);
  if (const std::size_t open = word.find('('); open != std::string::npos) {
    if (word.back() != ')' || open + 2 > word.size() - 1) {
      *error = "'" + word + "' is not a data set name: a member or generation is written NAME(MEMBER) or NAME(+1)";
      return false;
    }
    t.member = word.substr(open + 1, word.size() - open - 2);
    word.resize(open);
    const char first = t.member[0];
    if (first == '+' || first == '-' || (first >= '0' && first <= '9')) {
      char *end = nullptr;
      const long n = std::strtol(t.member.c_str(), &end, 10);
      if (*end || n > 255 || n < -255) {
        *error = "'" + word + "(" + t.member + ")' is not a relative generation: (+1), (0) or (-1) and the like";
        return false;
      }
      t.generation = true;
      t.relative = static_cast<int>(n);
    }
  }
  if (!refhost::valid_dsname(word)) {
    *error = "'" + word + "' is not a data set name: qualifiers of 1 to 8 letters, digits, @ # $ -, joined by dots";
    return false;
  }
  t.name = word;
  return true;
}

// What an import is told to write into: a data set or member that is there already, or one
// that the allocation makes.
struct Plan {
  bool exists = false;        // the data set (or member) has records already
  bool new_data_set = false;  // the allocation makes the data set (or the library of the member)
  std::optional<refhost::CatalogEntry> entry;
};

// A line on standard error while records move, when standard error is a terminal: records,
// bytes and rate, at most four times a second, and the total at the end.
class Progress {
 public:
  explicit Progress(const char *what) : what_(what) {}
  void tick(uint64_t records, uint64_t bytes) {
    if ((records & 255) != 0 || !line_.due()) return;
    line_.show(text(records, bytes));
  }
  void done(uint64_t records, uint64_t bytes) {
    if (line_.terminal()) line_.finish(text(records, bytes));
  }
  // A message of its own starts on a line of its own.
  void interrupt() { line_.interrupt(); }

 private:
  std::string text(uint64_t records, uint64_t bytes) const {
    const double seconds = line_.seconds();
    char line[160];
    std::snprintf(line, sizeof line, "svc99 %s: %llu records, %llu bytes, %.1f MB/s", what_,
                  static_cast<unsigned long long>(records), static_cast<unsigned long long>(bytes),
                  seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0);
    return line;
  }
  const char *what_;
  records::Progress line_;
};

// The job step the command's import or export runs in: the reference host installed, the
// data set allocated through the module under one DD, freed at the end.
// What an import or export did, for its JSON record.
struct DataOutcome {
  std::string data_set;             // as allocated (a relative generation resolved), with its member
  std::optional<uint64_t> records;  // records written (import) or read (export), once it is done
  std::string error;                // the last thing said of a failure
};

class Step {
 public:
  Step(const char *command, DataOutcome &outcome) : command_(command), outcome_(outcome) {}
  ~Step() {
    if (installed_) end_job_step();
  }

  bool install(const refhost::Config &config) {
    std::string error;
    if (!refhost::install(config, &error)) {
      say("the reference host could not be set up: " + error);
      return false;
    }
    installed_ = true;
    report_made();
    arm_abnormal_ends();
    return true;
  }
  // Performs a request; false, with the module's messages and the host's cause said, when
  // it fails.
  bool perform(const std::string &request) {
    text::perform(request, answer_);
    if (answer_.code == 0) return true;
    char codes[64];
    std::snprintf(codes, sizeof codes, "R15 %u S99ERROR X'%04X' S99INFO X'%04X'", answer_.r15, answer_.s99error,
                  answer_.s99info);
    std::string why = answer_.reason;
    if (why.empty())
      if (const Reason *r = find_reason(answer_.s99error)) why = std::string(r->module_meaning);
    say(request + ": " + codes + (why.empty() ? "" : ": " + why));
    for (const text::AnswerMessage &m : answer_.messages) std::cerr << "  " << m.text << "\n";
    if (!answer_.cause.empty()) std::cerr << "  cause: " << answer_.cause << "\n";
    return false;
  }
  std::string returned(const char *keyword) const {
    for (const text::AnswerValue &v : answer_.values)
      if (v.keyword == keyword) {
        std::string s(v.bytes.begin(), v.bytes.end());
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
        return s;
      }
    return {};
  }
  bool allocated() const { return !text::dd_file(io_dd).empty(); }
  // Frees the DD: with `disposition` ("delete") in place of its own, when given.
  bool free(const std::string &disposition = "") {
    return perform("free fi(" + std::string(io_dd) + ")" + (disposition.empty() ? "" : " " + disposition));
  }
  void say(const std::string &text) const {
    std::cerr << "svc99 " << command_ << ": " << text << "\n";
    outcome_.error = text;
  }

 private:
  const char *command_;
  DataOutcome &outcome_;
  bool installed_ = false;
  text::Answer answer_;
};

// Record format of a catalog entry; "" when usable.
std::string entry_format(const refhost::CatalogEntry &e, Format &f) {
  const std::string why = records::parse_format(e.recfm, e.lrecl, e.blksize, &f);
  return why.empty() ? "" : e.name + " has " + why;
}

// A file written beside `path` and put in its place (or added to its end) once every record
// is written, so that a refused import leaves the data set as it was.
class StagedFile {
 public:
  ~StagedFile() { discard(); }
  bool open(const std::string &path, std::string *error) {
    path_ = path;
    const fs::path p(path);
    staged_ = (p.parent_path() / ("." + p.filename().string() + ".svc99-" + std::to_string(getpid()))).string();
    const int fd = ::open(staged_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 || !(file_ = fdopen(fd, "wb"))) {
      *error = "cannot make " + staged_ + ": " + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      staged_.clear();
      return false;
    }
    return true;
  }
  std::FILE *file() const { return file_; }
  const std::string &name() const { return staged_; }
  // The staged records become the file's (replace) or follow its own (append).
  bool commit(bool append, std::string *error) {
    if (std::fflush(file_) != 0 || ::fsync(fileno(file_)) != 0) {
      *error = "cannot write " + staged_ + ": " + std::strerror(errno);
      return false;
    }
    std::fclose(file_);
    file_ = nullptr;
    if (!append) {
      if (std::rename(staged_.c_str(), path_.c_str()) != 0) {
        *error = "cannot put " + staged_ + " in the place of " + path_ + ": " + std::strerror(errno);
        return false;
      }
      staged_.clear();
      return true;
    }
    const int in = ::open(staged_.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    bool ok = in >= 0 && out >= 0 && ::fstat(out, &st) == 0;
    char buffer[65536];
    for (ssize_t n; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
      ok = n > 0;
      for (ssize_t done = 0; ok && done < n;) {
        const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
        ok = w > 0;
        done += w;
      }
    }
    ok = ok && ::fsync(out) == 0;
    if (!ok) {
      *error = "cannot add the records to " + path_ + ": " + std::strerror(errno);
      if (out >= 0 && ::ftruncate(out, st.st_size) != 0) *error += " (and it could not be cut back)";
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    discard();
    return ok;
  }
  void discard() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!staged_.empty()) ::unlink(staged_.c_str());
    staged_.clear();
  }

 private:
  std::string path_, staged_;
  std::FILE *file_ = nullptr;
};

bool conversion_for(const std::string &codepage) { return !codepage.empty(); }

// Whether a member named for export is missing from its library: the allocation of a
// member that is not there succeeds, and reading it is what finds it gone.
bool present(const std::string &path);
bool member_missing(const Target &t, const std::string &path) {
  return !t.member.empty() && !t.generation && !present(path);
}

// The import's records into the staged file: from lines (--text) or whole records. Returns 0,
// or data_refused / failed with the cause said.
int import_records(const DataCommands &d, std::FILE *in, const std::string &in_name, const Format &format,
                   std::FILE *out, const std::string &out_name, Step &step, uint64_t *count) {
  Writer w;
  w.attach(out, out_name, format);
  Progress progress("import");
  const bool convert = conversion_for(d.codepage);
  std::string record;
  if (d.text) {
    char *line = nullptr;
    std::size_t room = 0;
    uint64_t number = 0;
    std::string error;
    for (ssize_t n; (n = ::getline(&line, &room, in)) >= 0;) {
      ++number;
      std::string_view l(line, static_cast<std::size_t>(n));
      if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (!records::line_to_record(format, l, ' ', record, &error)) {
        std::free(line);
        progress.interrupt();
        step.say(in_name + ", line " + std::to_string(number) + ": " + error + "; nothing was imported");
        return data_refused;
      }
      if (convert) refhost::to_ebcdic(reinterpret_cast<uint8_t *>(record.data()), record.size());
      if (!w.write(record)) {
        std::free(line);
        progress.interrupt();
        step.say(w.error());
        return failed;
      }
      progress.tick(w.records(), w.bytes());
    }
    std::free(line);
    if (std::ferror(in)) {
      progress.interrupt();
      step.say("cannot read " + in_name + ": " + std::strerror(errno));
      return failed;
    }
  } else {
    Format given = format;
    given.rdw = d.rdw ? records::Rdw::inclusive : records::Rdw::data_length;
    Reader r;
    r.attach(in, in_name, given);
    for (Reader::Next n; (n = r.next(record)) != Reader::Next::end;) {
      if (n == Reader::Next::error) {
        progress.interrupt();
        step.say(r.error() + "; nothing was imported");
        return data_refused;
      }
      if (convert) refhost::to_ebcdic(reinterpret_cast<uint8_t *>(record.data()), record.size());
      bool misfit = false;
      if (!w.write(record, &misfit)) {
        progress.interrupt();
        step.say(misfit
                     ? in_name + ", record " + std::to_string(r.records()) + ": " + w.error() + "; nothing was imported"
                     : w.error());
        return misfit ? data_refused : failed;
      }
      progress.tick(w.records(), w.bytes());
    }
  }
  progress.done(w.records(), w.bytes());
  *count = w.records();
  return 0;
}

// Whether a file or directory is there (a link counts, and is left to the host to refuse).
bool present(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

int run_import(const DataCommands &d, refhost::Config config, DataOutcome &outcome) {
  Step step("import", outcome);
  if (d.import_words.size() < 2) {
    step.say("expected FILE 'DSN' [attributes]");
    return usage_error;
  }
  if (d.replace && d.append) {
    step.say("--replace and --append exclude each other");
    return usage_error;
  }
  if (d.text && d.rdw) {
    step.say("--rdw is for records with descriptor words, and --text reads lines");
    return usage_error;
  }
  Target t;
  std::string error, words;
  if (!read_target(d.import_words[1], t, &error)) {
    step.say(error);
    return usage_error;
  }
  const std::vector<std::string> given(d.import_words.begin() + 2, d.import_words.end());
  if (!attribute_words(given, words, &error)) {
    step.say(error);
    return usage_error;
  }
  const std::string &in_name = d.import_words[0];
  std::FILE *in = in_name == "-" ? stdin : std::fopen(in_name.c_str(), "rbe");
  if (!in) {
    step.say("cannot open " + in_name + ": " + std::strerror(errno));
    return failed;
  }
  struct Closer {
    std::FILE *f;
    ~Closer() {
      if (f != stdin) std::fclose(f);
    }
  } closer{in};

  if (!d.codepage.empty()) config.codepage = d.codepage;
  if (!step.install(config)) return failed;

  // What is there already decides the request: NEW (and catalogued) for a data set or
  // library that is not, OLD to write one anew, MOD to add to one.
  Plan plan;
  const bool member = !t.member.empty() && !t.generation;
  plan.entry = refhost::catalog_find(t.name);
  if (t.generation) {
    plan.exists = t.relative <= 0;
  } else if (member) {
    if (plan.entry && upper(plan.entry->dsorg).rfind("PO", 0) != 0) {
      step.say(t.name + " is a sequential data set (DSORG " + plan.entry->dsorg + "): it has no members");
      return usage_error;
    }
    plan.new_data_set = !plan.entry;
    plan.exists = plan.entry && present(refhost::dataset_path(t.name) + "/" + t.member);
    if (plan.new_data_set && words.find("dir(") == std::string::npos && words.find("dsorg(po") == std::string::npos &&
        words.find("like(") == std::string::npos) {
      step.say(t.name + " is not catalogued: a new library needs its directory, e.g. dir(10)");
      return usage_error;
    }
  } else {
    plan.exists = plan.entry.has_value();
    plan.new_data_set = !plan.exists;
    const bool library = plan.entry
                             ? upper(plan.entry->dsorg).rfind("PO", 0) == 0
                             : words.find(" dir(") != std::string::npos || words.find(" dsorg(po") != std::string::npos;
    if (library) {
      step.say(t.name + " is a library: name the member to write, '" + t.name + "(MEMBER)'");
      return usage_error;
    }
  }
  if (plan.exists && !d.replace && !d.append) {
    step.say(t.written() + " exists: --replace writes it anew, --append adds the records after its own");
    return usage_error;
  }
  if (member && plan.exists && d.append) {
    step.say("a member is written whole: --replace writes " + t.written() + " anew");
    return usage_error;
  }
  if ((plan.exists || (member && !plan.new_data_set)) && !words.empty()) {
    step.say("the attributes are for a new data set, and " + t.written() +
             " is there: its records are as its entry says" +
             (plan.entry ? " (RECFM " + plan.entry->recfm + " LRECL " + std::to_string(plan.entry->lrecl) + ")" : ""));
    return usage_error;
  }

  std::string request = "alloc fi(" + std::string(io_dd) + ") da('" + t.written() + "')";
  const bool makes = plan.new_data_set || (t.generation && !plan.exists);
  if (makes) {
    // A data set is given the record format of 80-byte lines unless its attributes say one.
    if (words.find(" recfm(") == std::string::npos && words.find(" like(") == std::string::npos) words += " recfm(fb)";
    if (words.find(" lrecl(") == std::string::npos && words.find(" like(") == std::string::npos &&
        words.find(" recfm(u") == std::string::npos)
      words += " lrecl(80)";
    request += " new catalog" + words;
    bool has_space = false;
    for (std::size_t at = 0; at < words.size();) {
      const std::size_t end = std::min(words.find(' ', at + 1), words.size());
      const std::string w = words.substr(at + 1, end - at - 1);
      has_space = has_space || among(space_keywords, lower(w.substr(0, w.find('('))));
      at = end;
    }
    if (!has_space) {
      // Space for the data: tracks of 56,664 bytes, as a 3390 holds them.
      struct stat st {};
      const uint64_t bytes = ::fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
      const uint64_t tracks = bytes / 56664 + 1;
      request += tracks < 65535
                     ? " tracks space(" + std::to_string(tracks) + "," + std::to_string(tracks / 2 + 1) + ")"
                     : " cyl space(" + std::to_string(tracks / 15 + 1) + "," + std::to_string(tracks / 30 + 1) + ")";
    }
  } else {
    request += d.append ? " mod" : " old";
  }
  request += " rtdsn";
  if (!step.perform(request)) return failed;
  const std::string real = step.returned("DALRTDSN").empty() ? t.name : step.returned("DALRTDSN");
  outcome.data_set = member ? real + "(" + t.member + ")" : real;
  const std::optional<refhost::CatalogEntry> entry = refhost::catalog_find(real);
  Format format;
  if (!entry)
    error = real + " has no catalog entry after its allocation";
  else
    error = entry_format(*entry, format);
  if (error.empty() && d.rdw && format.form != records::Form::variable)
    error = "--rdw is for V and VB data sets, and " + real + " has RECFM " + format.recfm();
  const std::string path = text::dd_file(io_dd);
  StagedFile staged;
  if (error.empty()) staged.open(path, &error);
  int rc = 0;
  uint64_t count = 0;
  if (!error.empty()) {
    step.say(error);
    rc = failed;
  } else {
    rc = import_records(d, in, in_name == "-" ? "standard input" : in_name, format, staged.file(), staged.name(), step,
                        &count);
  }
  if (rc == 0 && !staged.commit(d.append && plan.exists, &error)) {
    step.say(error);
    rc = failed;
  }
  staged.discard();
  if (rc != 0) {
    // A data set the import made goes again, so that a refused import leaves nothing.
    step.free(makes ? "delete" : "");
    return rc;
  }
  if (!step.free()) return failed;
  outcome.records = count;
  return 0;
}

int run_export(const DataCommands &d, refhost::Config config, DataOutcome &outcome) {
  Step step("export", outcome);
  if (d.export_words.empty() || d.export_words.size() > 2) {
    step.say("expected 'DSN' [FILE]");
    return usage_error;
  }
  if (d.text && d.rdw) {
    step.say("--rdw is for records with descriptor words, and --text writes lines");
    return usage_error;
  }
  Target t;
  std::string error;
  if (!read_target(d.export_words[0], t, &error)) {
    step.say(error);
    return usage_error;
  }
  const std::string out_name = d.export_words.size() == 2 ? d.export_words[1] : "-";
  if (!d.codepage.empty()) config.codepage = d.codepage;
  config.read_only = true;
  if (!step.install(config)) return failed;
  if (!step.perform("alloc fi(" + std::string(io_dd) + ") da('" + t.written() + "') shr rtdsn")) return failed;
  const std::string real = step.returned("DALRTDSN").empty() ? t.name : step.returned("DALRTDSN");
  outcome.data_set = !t.member.empty() && !t.generation ? real + "(" + t.member + ")" : real;
  const std::optional<refhost::CatalogEntry> entry = refhost::catalog_find(real);
  Format format;
  error = entry ? entry_format(*entry, format) : real + " has no catalog entry";
  if (error.empty() && d.rdw && format.form != records::Form::variable)
    error = "--rdw is for V and VB data sets, and " + real + " has RECFM " + format.recfm();
  const std::string path = text::dd_file(io_dd);
  Reader r;
  std::error_code ec;
  if (error.empty() && fs::is_directory(path, ec))
    error = real + " is a library: name the member to export, '" + real + "(MEMBER)'";
  if (error.empty() && member_missing(t, path)) error = t.written() + " has no such member";
  if (error.empty()) r.open(path, format, &error);

  // A regular file (or none yet) is written beside and put in place at the end; standard
  // output, a pipe or a device is written as the records come.
  std::FILE *out = nullptr;
  StagedFile staged;
  struct stat st {};
  const bool direct = out_name == "-" || (::stat(out_name.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
  if (error.empty()) {
    if (out_name == "-") {
      out = stdout;
    } else if (direct) {
      out = std::fopen(out_name.c_str(), "wbe");
      if (!out) error = "cannot open " + out_name + ": " + std::strerror(errno);
    } else if (staged.open(fs::absolute(out_name).string(), &error)) {
      out = staged.file();
    }
  }
  if (!error.empty()) {
    step.say(error);
    step.free();
    return failed;
  }
  const std::string shown = out_name == "-" ? "standard output" : out_name;
  Progress progress("export");
  const bool convert = conversion_for(d.codepage);
  Writer w;
  Format to = format;
  to.rdw = d.rdw ? records::Rdw::inclusive : records::Rdw::data_length;
  w.attach(out, shown, to);
  std::string record, line;
  int rc = 0;
  uint64_t bytes = 0;
  for (Reader::Next n; rc == 0 && (n = r.next(record)) != Reader::Next::end;) {
    if (n == Reader::Next::error) {
      progress.interrupt();
      step.say(r.error());
      rc = data_refused;
      break;
    }
    if (convert) refhost::to_ascii(reinterpret_cast<uint8_t *>(record.data()), record.size());
    if (d.text) {
      records::record_to_line(format, record, ' ', line);
      if (line.find('\n') != std::string::npos) {
        progress.interrupt();
        step.say(real + ", record " + std::to_string(r.records()) +
                 ": holds a line feed, so its line would be two; export it without --text");
        rc = data_refused;
        break;
      }
      line += '\n';
      if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
        progress.interrupt();
        step.say("cannot write " + shown + ": " + std::strerror(errno));
        rc = failed;
      }
      bytes += line.size();
    } else if (!w.write(record)) {
      progress.interrupt();
      step.say(w.error());
      rc = failed;
    }
    progress.tick(r.records(), d.text ? bytes : w.bytes());
  }
  if (rc == 0) {
    progress.done(r.records(), d.text ? bytes : w.bytes());
    if (!staged.name().empty()) {
      if (!staged.commit(false, &error)) {
        step.say(error);
        rc = failed;
      }
    } else if (std::fflush(out) != 0 || std::ferror(out)) {
      step.say("cannot write " + shown + ": " + std::strerror(errno));
      rc = failed;
    }
  }
  if (direct && out && out != stdout) std::fclose(out);
  staged.discard();
  if (!step.free()) return failed;
  if (rc == 0) outcome.records = r.records();
  return rc;
}

}  // namespace

bool attribute_words(const std::vector<std::string> &given, std::string &words, std::string *error) {
  words.clear();
  for (const std::string &g : given) {
    std::string w = g;
    if (upper(w).rfind("DCB=", 0) == 0) {
      w = w.substr(4);
      if (w.size() >= 2 && w.front() == '(' && w.back() == ')') w = w.substr(1, w.size() - 2);
    }
    for (const std::string &part : split_commas(w)) {
      if (part.empty()) continue;
      const std::size_t eq = part.find('='), open = part.find('(');
      if (eq != std::string::npos && (open == std::string::npos || eq < open)) {
        const std::string key = upper(part.substr(0, eq));
        std::string value = part.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '(' && value.back() == ')') value = value.substr(1, value.size() - 2);
        const DcbWord *found = nullptr;
        for (const DcbWord &dw : dcb_words)
          if (key == dw.dcb) found = &dw;
        if (!found || value.empty()) {
          *error = "'" + part + "' is not an attribute: RECFM=, LRECL=, BLKSIZE=, DSORG=, KEYLEN=, UNIT=, LIKE= or " +
                   "a request word such as recfm(fb) lrecl(80) tracks space(5,5)";
          return false;
        }
        words += " " + std::string(found->request) + "(" + lower(value) + ")";
        continue;
      }
      const std::string key = lower(part.substr(0, open));
      if (!among(attribute_keywords, key)) {
        *error = "'" + part + "' is not an attribute of a new data set: its space (tracks, cyl, block, space, dir, " +
                 "release), volume, unit, classes, expiry and DCB (recfm, lrecl, blksize, dsorg, keylen, like)";
        return false;
      }
      words += " " + lower(part);
    }
  }
  return true;
}

DataCommands add_data_commands(CLI::App &app) {
  DataCommands d;
  d.import =
      app.add_subcommand("import", "bring a file's data into a data set or member: records, or lines with --text");
  d.import->fallthrough();
  d.import
      ->add_option("WORDS", d.import_words,
                   "FILE ('-': standard input), 'DSN' or 'LIB(MEMBER)', then attributes "
                   "of a new data set: recfm(fb) lrecl(80) ... or RECFM=FB,LRECL=80")
      ->required();
  d.exporting =
      app.add_subcommand("export", "write a data set's or member's records into a file: or lines with --text");
  d.exporting->fallthrough();
  d.exporting->add_option("WORDS", d.export_words, "'DSN' or 'LIB(MEMBER)', then FILE (default '-': standard output)")
      ->required();
  for (CLI::App *sub : {d.import, d.exporting}) {
    sub->add_flag("--text", d.text, "lines: F records padded with blanks to LRECL or trimmed of them");
    sub->add_flag("--rdw", d.rdw, "V records with descriptor words that count their own 4 bytes, as the platform's");
    sub->add_option("--codepage", d.codepage,
                    "convert the data to (import) or from (export) EBCDIC: IBM-1047, IBM-037 or IBM-1140");
  }
  d.import->add_flag("--replace", d.replace, "write an existing data set or member anew");
  d.import->add_flag("--append", d.append, "add the records after those of an existing data set");
  return d;
}

std::optional<int> run_data_command(const DataCommands &d, refhost::Config config, bool json) {
  if (!*d.import && !*d.exporting) return std::nullopt;
  const bool importing = static_cast<bool>(*d.import);
  const std::vector<std::string> &words = importing ? d.import_words : d.export_words;
  // The file the records come from or go to; with --json, standard output holds the document.
  const std::string file = importing ? (words.empty() ? "" : words[0]) : (words.size() == 2 ? words[1] : "-");
  using json_t = nlohmann::ordered_json;
  auto dump = [](const json_t &j) { return j.dump(-1, ' ', false, json_t::error_handler_t::replace); };
  if (json && !importing && file == "-") {
    const std::string message = "svc99 export: with --json the document goes to standard output: name a FILE";
    std::cerr << message << "\n";
    std::cout << "[\n"
              << dump({{"schema_version", json_schema_version}, {"failure", "usage"}, {"error", message}}) << "\n]\n";
    return usage_error;
  }
  DataOutcome outcome;
  const int rc = importing ? run_import(d, std::move(config), outcome) : run_export(d, std::move(config), outcome);
  if (json) {
    json_t j;
    j["schema_version"] = json_schema_version;
    j["command"] = importing ? "import" : "export";
    j["file"] = file == "-" ? json_t() : json_t(file);
    j["data_set"] = outcome.data_set.empty() ? json_t() : json_t(outcome.data_set);
    j["text"] = d.text;
    j["records"] = outcome.records ? json_t(*outcome.records) : json_t();
    j["status"] = rc;
    j["error"] = rc == 0 || outcome.error.empty() ? json_t() : json_t(outcome.error);
    std::cout << "[\n" << dump(j) << "\n]\n";
  }
  return rc;
}

}  // namespace svc99::cli
