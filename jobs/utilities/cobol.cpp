// The COBOL compiler and the binder of a job's compile and link steps, both over GnuCOBOL.
//
// IGYCRCTL compiles the source in SYSIN (its records in the data set's format, read through
// the records room) as fixed-format COBOL in GnuCOBOL's IBM dialect into an object, its
// copybooks the members of the SYSLIB libraries; the listing and the compiler's messages go
// to SYSPRINT and the object to SYSLIN, which the link step reads. IEWBLINK links the
// objects in SYSLIN, and those its INCLUDE statements bring in, into a GnuCOBOL module
// written as a member of SYSLMOD, where STEPLIB finds it and the runner starts it through
// its driver by the member's name.
//
// An object in SYSLIN is a line `SVC99 OBJECT name length` followed by the object's bytes,
// so that several objects and control statements can share a data set written with MOD.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "letter_case.h"
#include "records/records.h"
#include "runner.h"
#include "utilities.h"

namespace fs = std::filesystem;

namespace svc99::jobs {
namespace {

constexpr const char *object_tag = "SVC99 OBJECT ";

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records of a source or copybook data set (or member) as lines into `out`, read
// through the records room in the data set's record format, as the runner reads a program's
// SYSIN, so F, FB, V and VB sources read alike; a data set without a record format is read
// as 80-byte records. A fixed-length file holding line feeds was written by a text tool and
// is read as its lines. Trailing blanks are dropped. False with *error when it cannot be read.
bool read_as_lines(const UtilityDd &d, std::string &out, std::string *error) {
  const bool given = !d.recfm.empty();
  records::Format format;
  const std::string why =
      records::parse_format(given ? d.recfm : "FB", given && d.lrecl ? d.lrecl : 80, d.blksize, &format);
  if (!why.empty()) {
    *error = why;
    return false;
  }
  auto add = [&](std::string line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    out += line;
    out += '\n';
  };
  if (format.form == records::Form::fixed) {
    const std::string data = slurp(d.path);
    if (data.find('\n') != std::string::npos) {
      std::istringstream in(data);
      for (std::string line; std::getline(in, line);) add(line);
      return true;
    }
  }
  records::Reader reader;
  if (!reader.open(d.path, format, error)) return false;
  std::string record;
  records::Reader::Next next;
  while ((next = reader.next(record)) == records::Reader::Next::record) add(record);
  if (next == records::Reader::Next::error) {
    *error = reader.error();
    return false;
  }
  return true;
}

// The member name a data set name gives ("" when none).
std::string member_of(const std::string &dsname) {
  const std::size_t open = dsname.find('(');
  if (open == std::string::npos || dsname.back() != ')') return {};
  return dsname.substr(open + 1, dsname.size() - open - 2);
}

// The options of a PARM: split at commas outside parentheses, in upper case.
std::vector<std::string> parm_options(const std::string &parm) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char c : parm) {
    if (c == '(') ++depth;
    if (c == ')' && depth) --depth;
    if ((c == ',' || c == ' ') && !depth) {
      if (!cur.empty()) out.push_back(upper(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) out.push_back(upper(cur));
  return out;
}

// The compiler options GnuCOBOL has an equivalent of; the others are listed as ignored. The
// listing itself (SOURCE, LIST, MAP) is always made.
struct OptionRow {
  const char *option;
  std::vector<const char *> cobc;
};
const std::vector<OptionRow> &option_table() {
  static const std::vector<OptionRow> rows = {
      {"APOST", {"-fsingle-quote"}},
      {"SQ", {"-fsingle-quote"}},
      {"QUOTE", {}},
      {"Q", {}},
      {"TRUNC(BIN)", {"-fnotrunc"}},
      {"TRUNC(STD)", {"-fbinary-truncate"}},
      {"TRUNC(OPT)", {"-fnotrunc"}},
      {"SSRANGE", {"-fec=EC-BOUND"}},
      {"SSR", {"-fec=EC-BOUND"}},
      {"TEST", {"-g", "-fsource-location"}},
      {"NOTEST", {}},
      {"SOURCE", {}},
      {"S", {}},
      {"NOSOURCE", {"-fno-tsource"}},
      {"NOS", {"-fno-tsource"}},
      {"LIB", {}},
      {"OBJECT", {}},
      {"OBJ", {}},
      {"DYNAM", {}},
      {"DYN", {}},
  };
  return rows;
}

// Runs a program with its output and errors into `output`, in the directory `dir` when one
// is given; its exit status, or -1 when it could not be started. No shell: the arguments
// reach it as they are.
int run_captured(const std::vector<std::string> &argv, const std::string &output, const std::string &dir = "") {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) _exit(127);
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::close(fd);
    }
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The PROGRAM-ID of a source in lines, as written ("" when there is none).
std::string program_id(const std::string &source) {
  const std::string up = upper(source);
  const std::size_t at = up.find("PROGRAM-ID");
  if (at == std::string::npos) return {};
  std::size_t i = at + 10;
  while (i < up.size() && (up[i] == '.' || up[i] == ' ')) ++i;
  std::string name;
  while (i < up.size() && (std::isalnum(static_cast<unsigned char>(up[i])) || up[i] == '-' || up[i] == '_'))
    name += source[i++];  // as written: the entry's symbol keeps its case
  return name;
}

// Lines of SYSPRINT, appended to its file (or the step's output when the step has none).
struct Printer {
  UtilityStep &step;
  std::string path;
  explicit Printer(UtilityStep &s) : step(s) {
    const std::vector<UtilityDd> dds = s.dd ? s.dd("SYSPRINT") : std::vector<UtilityDd>{};
    if (!dds.empty()) path = dds.front().path;
  }
  void line(const std::string &text) {
    if (path.empty()) {
      if (step.print) step.print(text);
      return;
    }
    std::ofstream(path, std::ios::app) << text << '\n';
  }
  void text(const std::string &lines) {
    std::istringstream in(lines);
    for (std::string l; std::getline(in, l);) line(l);
  }
};

const char *cobc_program() {
  const char *c = std::getenv("SVC99_COBC");
  return c && *c ? c : "cobc";
}

uint32_t compile(UtilityStep &step) {
  Printer print(step);
  print.line("IGYCRCTL: GnuCOBOL compile, fixed format, IBM dialect");
  const std::vector<UtilityDd> sysin = step.dd("SYSIN");
  if (sysin.empty()) {
    print.line("IGYCRCTL: no SYSIN DD: nothing to compile");
    return 16;
  }
  // Absolute, as the compiler runs in it (below).
  std::error_code absolute_ec;
  const std::string work = fs::absolute(step.scratch(), absolute_ec).string();
  std::string source;
  std::string name;
  for (const UtilityDd &d : sysin) {
    if (d.dummy) continue;
    std::error_code ec;
    if (fs::is_directory(d.path, ec)) {
      print.line("IGYCRCTL: SYSIN " + d.dsname + " is a library; a member of it is needed");
      return 16;
    }
    std::string why;
    if (!read_as_lines(d, source, &why)) {
      print.line("IGYCRCTL: SYSIN " + (d.dsname.empty() ? std::string("data") : d.dsname) + " cannot be read: " + why);
      return 16;
    }
    if (name.empty()) name = member_of(d.dsname);
  }
  if (name.empty()) name = upper(program_id(source));
  if (name.empty()) name = "SOURCE";
  const std::string source_file = work + "/" + name + ".cbl";
  if (!(std::ofstream(source_file, std::ios::binary) << source)) {
    print.line("IGYCRCTL: the step's scratch space cannot hold the source");
    return 16;
  }

  // A compiler named by a relative path is found from where the step runs, not from its
  // scratch directory.
  std::string cobc = cobc_program();
  if (cobc.find('/') != std::string::npos) cobc = fs::absolute(cobc, absolute_ec).string();
  std::vector<std::string> argv = {cobc, "-c", "-std=ibm", "-fixed"};
  // Each library of SYSLIB a directory of its members as copybooks, in the concatenation's order.
  int lib = 0;
  for (const UtilityDd &d : step.dd("SYSLIB")) {
    std::error_code ec;
    if (d.dummy || !fs::is_directory(d.path, ec)) continue;
    const std::string dir = work + "/syslib" + std::to_string(++lib);
    fs::create_directories(dir, ec);
    // Each member read with its library's record format.
    for (const fs::directory_entry &m : fs::directory_iterator(d.path, ec)) {
      const std::string member = m.path().filename().string();
      if (!m.is_regular_file(ec) || !valid_member(member)) continue;
      UtilityDd copybook = d;
      copybook.path = m.path().string();
      std::string lines, why;
      if (!read_as_lines(copybook, lines, &why)) {
        print.line("IGYCRCTL: SYSLIB " + d.dsname + "(" + member + ") cannot be read: " + why);
        return 16;
      }
      if (!(std::ofstream(dir + "/" + member, std::ios::binary) << lines)) {
        print.line("IGYCRCTL: the step's scratch space cannot hold the copybooks");
        return 16;
      }
    }
    argv.push_back("-I");
    argv.push_back(dir);
  }

  std::vector<std::string> ignored;
  for (const std::string &o : parm_options(step.parm)) {
    const auto &rows = option_table();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const OptionRow &r) { return o == r.option; });
    if (row == rows.end()) {
      ignored.push_back(o);
      continue;
    }
    for (const char *c : row->cobc) argv.emplace_back(c);
  }
  if (!step.parm.empty()) print.line("IGYCRCTL: options: " + step.parm);
  if (!ignored.empty()) {
    std::string list;
    for (const std::string &o : ignored) list += (list.empty() ? "" : ",") + o;
    print.line("IGYCRCTL: options ignored (no GnuCOBOL equivalent): " + list);
  }

  const std::string module = work + "/" + name + ".o", listing = work + "/" + name + ".lst",
                    messages = work + "/messages";
  // Compiled in the scratch directory under its own name, so that the listing's heading and
  // the messages name the source as NAME.cbl.
  const std::string source_name = (name[0] == '-' ? "./" : "") + name + ".cbl";
  argv.insert(argv.end(), {"-o", module, "-t", listing, source_name});
  const int status = run_captured(argv, messages, work);
  if (status == 127 || status < 0) {
    print.line(std::string("IGYCRCTL: the compiler ") + cobc_program() + " could not be started");
    return 16;
  }
  // The listing and messages name the source as NAME.cbl, not by the step's scratch directory.
  auto without_work = [&](std::string text) {
    for (std::size_t at; (at = text.find(work + "/")) != std::string::npos;) text.erase(at, work.size() + 1);
    return text;
  };
  print.text(without_work(slurp(listing)));
  const std::string said = without_work(slurp(messages));
  print.text(said);

  uint32_t code = 0;
  std::istringstream in(said);
  for (std::string l; std::getline(in, l);) {
    if (l.find(": warning:") != std::string::npos) code = std::max<uint32_t>(code, 4);
    if (l.find(": error:") != std::string::npos) code = std::max<uint32_t>(code, 8);
  }
  std::error_code ec;
  if (status != 0 || !fs::exists(module, ec)) {
    code = std::max<uint32_t>(code, code >= 8 ? 8 : 12);
    print.line("IGYCRCTL: no object made; return code " + std::to_string(code));
    return code;
  }

  // The object to SYSLIN, named after the program, for the link step.
  const std::vector<UtilityDd> syslin = step.dd("SYSLIN");
  if (!syslin.empty() && !syslin.front().dummy) {
    const std::string bytes = slurp(module);
    const std::string id = program_id(source).empty() ? name : program_id(source);
    const UtilityDd &out = syslin.front();
    std::ofstream o(out.path, std::ios::binary | (out.mod ? std::ios::app : std::ios::trunc));
    o << object_tag << id << ' ' << bytes.size() << '\n' << bytes;
    if (!o) {
      print.line("IGYCRCTL: the object could not be written to SYSLIN");
      return 12;
    }
    print.line("IGYCRCTL: object " + id + " written to SYSLIN, " + std::to_string(bytes.size()) + " bytes");
  }
  print.line("IGYCRCTL: return code " + std::to_string(code));
  return code;
}

// An object of SYSLIN.
struct Object {
  std::string name, bytes;
};

// What the binder does with each of its control statements. The module here is one GnuCOBOL
// module entered by its member's name, so the statements about a load module's layout and
// attributes have nothing to change and are noted; those that would make it otherwise than
// it is written (other names for it or its symbols, overlays, autocall libraries' contents)
// are refused, and then no module is saved.
enum class Statement { include, entry, name, noted, refused };
const std::vector<std::pair<const char *, Statement>> &statement_table() {
  static const std::vector<std::pair<const char *, Statement>> rows = {
      {"INCLUDE", Statement::include},  {"ENTRY", Statement::entry},     {"NAME", Statement::name},
      {"MODE", Statement::noted},       {"SETCODE", Statement::noted},   {"SETSSI", Statement::noted},
      {"SETOPT", Statement::noted},     {"PAGE", Statement::noted},      {"ORDER", Statement::noted},
      {"IDENTIFY", Statement::noted},   {"LIBRARY", Statement::noted},   {"ALIAS", Statement::refused},
      {"CHANGE", Statement::refused},   {"REPLACE", Statement::refused}, {"INSERT", Statement::refused},
      {"OVERLAY", Statement::refused},  {"EXPAND", Statement::refused},  {"IMPORT", Statement::refused},
      {"AUTOCALL", Statement::refused}, {"RENAME", Statement::refused},
  };
  return rows;
}

// Operands split at commas outside parentheses.
std::vector<std::string> operands_of(const std::string &text) {
  std::vector<std::string> out;
  std::string cur;
  int depth = 0;
  for (char c : text) {
    if (c == '(') ++depth;
    if (c == ')' && depth) --depth;
    if (c == ',' && !depth) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// The binder's input: SYSLIN's objects and control statements, and what INCLUDE brings in.
struct Binder {
  UtilityStep &step;
  Printer &print;
  std::vector<Object> objects;
  std::string name_statement, entry_statement;
  bool named = false;  // a NAME statement ended the module
  uint32_t code = 0;
  bool failed = false;  // nothing is saved

  void fail(const std::string &why, uint32_t c) {
    print.line("IEWBLINK: " + why);
    code = std::max(code, c);
    failed = true;
  }

  // Objects and control statements of one data set (or member); `where` names it in messages.
  void read(const std::string &data, const std::string &where, int depth) {
    std::size_t at = 0;
    std::string pending;  // a statement continued after a comma
    while (at < data.size() && !failed) {
      if (data.compare(at, std::char_traits<char>::length(object_tag), object_tag) == 0) {
        const std::size_t eol = data.find('\n', at);
        std::istringstream head(data.substr(at, eol == std::string::npos ? std::string::npos : eol - at));
        std::string w1, w2, name;
        std::size_t size = 0;
        head >> w1 >> w2 >> name >> size;
        if (eol == std::string::npos || !head || size > data.size() - eol - 1) {
          fail("an object in " + where + " is cut short", 12);
          return;
        }
        if (named) {
          fail("object " + name + " in " + where + " comes after the NAME statement " + name_statement +
                   ": one module a step here",
               12);
          return;
        }
        objects.push_back({name, data.substr(eol + 1, size)});
        at = eol + 1 + size;
        continue;
      }
      // A control statement: a line, or an 80-byte record; columns 72-80 are no part of it.
      std::size_t end = data.find('\n', at);
      if (end == std::string::npos || end - at > 80) end = std::min(data.size(), at + 80);
      std::string record = data.substr(at, end - at);
      at = end < data.size() && data[end] == '\n' ? end + 1 : end;
      if (!record.empty() && record[0] == '*') continue;  // a comment
      if (record.size() > 71) record.resize(71);
      while (!record.empty() && (record.back() == ' ' || record.back() == '\r')) record.pop_back();
      if (record.find_first_not_of(' ') == std::string::npos) continue;
      print.line(" " + record);
      pending += pending.empty() ? record : record.substr(record.find_first_not_of(' '));
      if (pending.back() == ',') continue;
      statement(pending, where, depth);
      pending.clear();
    }
    if (!pending.empty() && !failed) statement(pending, where, depth);
  }

  void statement(const std::string &text, const std::string &where, int depth) {
    std::istringstream words(upper(text));
    std::string verb, operands;
    words >> verb;
    std::getline(words, operands);
    operands.erase(0, operands.find_first_not_of(' '));
    operands.erase(operands.find_last_not_of(' ') + 1);
    const auto &rows = statement_table();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto &r) { return verb == r.first; });
    if (row == rows.end()) {
      fail(verb + " in " + where + " is not a control statement of the binder", 8);
      return;
    }
    switch (row->second) {
      case Statement::include:
        for (const std::string &o : operands_of(operands))
          if (!o.empty() && o[0] != '-') include(o, depth);  // -ATTR, -IMPORTS: load modules' parts
        break;
      case Statement::entry: entry_statement = operands; break;
      case Statement::name:
        // NAME member(R): (R) replaces a member of that name, as every save here does.
        name_statement = operands.substr(0, operands.find('('));
        named = true;
        break;
      case Statement::noted: print.line("IEWBLINK: " + verb + " changes nothing in a GnuCOBOL module; noted"); break;
      case Statement::refused:
        fail(verb +
                 " is not supported: a GnuCOBOL module here has one name and its programs' own symbols; "
                 "no module saved",
             8);
        break;
    }
  }

  // INCLUDE ddname(member,...) or INCLUDE ddname: the objects (and statements) of members of
  // the DD's libraries, the first of the concatenation that has each, or of its data set.
  void include(const std::string &operand, int depth) {
    if (depth >= 16) {
      fail("INCLUDE " + operand + " is nested too deeply (an INCLUDE of itself?)", 12);
      return;
    }
    const std::size_t open = operand.find('(');
    const std::string ddname = operand.substr(0, open);
    std::vector<std::string> members;
    if (open != std::string::npos) {
      if (operand.back() != ')') {
        fail("INCLUDE " + operand + ": write ddname(member,...)", 12);
        return;
      }
      members = operands_of(operand.substr(open + 1, operand.size() - open - 2));
    }
    const std::vector<UtilityDd> dds = step.dd(ddname);
    if (dds.empty()) {
      fail("INCLUDE " + operand + ": the step has no " + ddname + " DD", 12);
      return;
    }
    std::error_code ec;
    if (members.empty()) {
      for (const UtilityDd &d : dds) {
        if (d.dummy) continue;
        if (fs::is_directory(d.path, ec)) {
          fail("INCLUDE " + ddname + ": " + d.dsname + " is a library; name its members", 12);
          return;
        }
        included(slurp(d.path), ddname + " " + d.dsname, depth);
      }
      return;
    }
    for (const std::string &member : members) {
      if (!valid_member(member)) {
        fail("INCLUDE " + operand + ": " + member + " is not a member name", 12);
        return;
      }
      const auto found = std::find_if(dds.begin(), dds.end(), [&](const UtilityDd &d) {
        return !d.dummy && fs::is_regular_file(fs::path(d.path) / member, ec);
      });
      if (found == dds.end()) {
        fail("INCLUDE " + ddname + "(" + member + "): no member " + member + " in the " + ddname + " libraries", 12);
        return;
      }
      included(slurp((fs::path(found->path) / member).string()),
               ddname + " " + found->dsname.substr(0, found->dsname.find('(')) + "(" + member + ")", depth);
      if (failed) return;
    }
  }

  void included(const std::string &data, const std::string &where, int depth) {
    static const std::string elf = std::string(1, '\x7f') + "ELF";  // a shared object: a load module
    if (data.compare(0, elf.size(), elf) == 0) {
      fail("INCLUDE of " + where + ": a load module cannot be included; only objects the compiler wrote", 12);
      return;
    }
    print.line("IEWBLINK: including " + where);
    read(data, where, depth + 1);
  }
};

uint32_t link(UtilityStep &step) {
  Printer print(step);
  print.line("IEWBLINK: GnuCOBOL module binder");
  if (!step.parm.empty()) print.line("IEWBLINK: options ignored: " + step.parm);
  Binder binder{step, print, {}, {}, {}, false, 0, false};
  for (const UtilityDd &d : step.dd("SYSLIN")) {
    if (d.dummy) continue;
    std::string data = slurp(d.path);
    // Control statements in a V or VB data set are its records, read through the records
    // room; objects are written as they are, whatever the data set's format.
    if (!d.recfm.empty() && d.recfm[0] == 'V' && data.compare(0, std::strlen(object_tag), object_tag) != 0) {
      std::string lines, why;
      if (!read_as_lines(d, lines, &why)) {
        print.line("IEWBLINK: SYSLIN " + d.dsname + " cannot be read: " + why + "; no module saved");
        return 12;
      }
      data = std::move(lines);
    }
    binder.read(data, "SYSLIN", 0);
    if (binder.failed) break;
  }
  if (binder.failed) {
    print.line("IEWBLINK: no module saved; return code " + std::to_string(binder.code));
    return binder.code;
  }
  const std::vector<Object> &objects = binder.objects;
  const std::string &name_statement = binder.name_statement;
  uint32_t code = binder.code;
  if (objects.empty()) {
    print.line("IEWBLINK: no object in SYSLIN; nothing linked");
    return 12;
  }
  const std::vector<UtilityDd> syslmod = step.dd("SYSLMOD");
  if (syslmod.empty() || syslmod.front().dummy || syslmod.front().path.empty()) {
    print.line("IEWBLINK: no SYSLMOD library to write the module into");
    return 12;
  }
  // SYSLMOD names a library, or a member of one; without a member the NAME statement names
  // it, else the program.
  const UtilityDd &lib = syslmod.front();
  std::error_code ec;
  std::string path = lib.path;
  std::string member = member_of(lib.dsname);
  if (fs::is_directory(path, ec)) {
    member = upper(!name_statement.empty() ? name_statement : objects.front().name);
    if (!valid_member(member)) {
      print.line("IEWBLINK: " + member + " is not a member name; give one in SYSLMOD or a NAME statement");
      return 12;
    }
    path += "/" + member;
  } else if (!fs::is_directory(fs::path(path).parent_path(), ec)) {
    print.line("IEWBLINK: SYSLMOD " + lib.dsname + " is not a library");
    return 12;
  }
  // The objects linked into one module; its entry is the member's name, so that a member
  // named otherwise than its program (GO) gets an entry of that name calling the program.
  const std::string work = step.scratch();
  std::vector<std::string> argv = {cobc_program(), "-b", "-o", path + ".new"};
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const std::string o = work + "/object" + std::to_string(i + 1) + ".o";
    std::ofstream(o, std::ios::binary) << objects[i].bytes;
    argv.push_back(o);
  }
  // ENTRY names the program the module starts with, when it is one of the objects; else (an
  // entry of the run time's, such as CEESTART) the first program.
  std::string entry = objects.front().name;
  if (!binder.entry_statement.empty()) {
    const auto named = std::find_if(objects.begin(), objects.end(),
                                    [&](const Object &o) { return upper(o.name) == binder.entry_statement; });
    if (named != objects.end())
      entry = named->name;
    else
      print.line("IEWBLINK: ENTRY " + binder.entry_statement + " is no program of the objects; the entry is " + entry);
  }
  auto c_name = [](const std::string &n) {
    return !n.empty() && !std::isdigit(static_cast<unsigned char>(n[0])) && std::all_of(n.begin(), n.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
  };
  if (upper(member) != upper(entry) && c_name(member) && c_name(entry) &&
      std::none_of(objects.begin(), objects.end(), [&](const Object &o) { return upper(o.name) == upper(member); })) {
    const std::string alias = work + "/entry.c";
    std::ofstream(alias) << "extern int " << entry << "(void *);\nint " << member << "(void *p) { return " << entry
                         << "(p); }\n";
    argv.push_back(alias);
    print.line("IEWBLINK: entry " + member + " calls program " + entry);
  }
  const std::string temp = path + ".new";
  const int status = run_captured(argv, work + "/link-messages");
  print.text(slurp(work + "/link-messages"));
  if (status != 0 || !fs::exists(temp, ec)) {
    fs::remove(temp, ec);
    print.line("IEWBLINK: the objects could not be linked; return code 12");
    return 12;
  }
  ::chmod(temp.c_str(), 0755);
  fs::rename(temp, path, ec);
  if (ec) {
    fs::remove(temp, ec);
    print.line("IEWBLINK: member " + member + " could not be written");
    return 12;
  }
  print.line("IEWBLINK: " + std::to_string(objects.size()) + " object(s), program " + entry + ", saved as member " +
             member + " of " + lib.dsname.substr(0, lib.dsname.find('(')) + "; return code " + std::to_string(code));
  return code;
}

}  // namespace

uint32_t igycrctl(UtilityStep &step) { return compile(step); }
uint32_t iewblink(UtilityStep &step) { return link(step); }

}  // namespace svc99::jobs
