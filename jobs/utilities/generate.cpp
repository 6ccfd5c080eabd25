#include "utilities/generate.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "letter_case.h"

namespace svc99::jobs {
namespace {

using records::Form;
using records::Format;

// A control statement as SYSIN holds it: columns 1 to 71 of one or more records, a
// nonblank column 72 continuing it on the next, whose text starts in column 16.
struct Statement {
  std::size_t line = 0;  // the SYSIN record it starts in
  std::string label, operation;
  std::vector<std::pair<std::string, std::string>> operands;  // KEYWORD, value as written
  std::string text;                                           // as listed
};

// A field of a RECORD statement: `length` bytes from input position `from` (1-based) or a
// literal, placed at output position `to`.
struct Field {
  uint32_t length = 0;
  uint32_t from = 0;
  std::string literal;
  uint32_t to = 1;
};

// The statements that change the copy: members of a partitioned output, each ended by the
// input record its RECORD IDENT names, and the fields of the output records.
struct Group {
  std::vector<std::string> names;  // the member and its aliases
  std::optional<Field> ident;      // the group ends after the record that holds this literal
  std::vector<Field> fields;
};

// The items of a parenthesised list, split at commas outside apostrophes: "(8,'A,B',1)".
std::vector<std::string> list_items(std::string v) {
  if (v.size() >= 2 && v.front() == '(' && v.back() == ')') v = v.substr(1, v.size() - 2);
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : v) {
    if (c == '\'') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.emplace_back();
      continue;
    }
    out.back() += c;
  }
  return out;
}

bool number(const std::string &s, uint32_t *out) {
  if (s.empty() || s.size() > 5 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *out = static_cast<uint32_t>(std::stoul(s));
  return true;
}

// 'text' with its doubled apostrophes single, or nullopt when it is not a literal.
std::optional<std::string> literal(const std::string &s) {
  if (s.size() < 3 || s.front() != '\'' || s.back() != '\'') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\'' && s[i + 1] == '\'') ++i;
  }
  return out;
}

class Generate {
 public:
  Generate(const CopyStep &step, std::vector<std::string> &listing) : step_(step), listing_(listing) {}

  uint32_t run() {
    listing_.push_back("DATA SET UTILITY - GENERATE");
    const std::vector<CopyDd> sysprint = step_.dd ? step_.dd("SYSPRINT") : std::vector<CopyDd>{};
    if (sysprint.empty()) return missing("SYSPRINT");
    const std::vector<CopyDd> sysin = step_.dd("SYSIN"), in = step_.dd("SYSUT1"), out = step_.dd("SYSUT2");
    if (sysin.empty()) return missing("SYSIN");
    if (in.empty()) return missing("SYSUT1");
    if (out.empty()) return missing("SYSUT2");
    std::vector<Statement> statements;
    if (!read_sysin(sysin, statements)) return end(generate_failed);
    std::vector<Group> groups;
    if (!plan(statements, groups)) return end(generate_statement_error);
    return end(copy(in, out.front(), groups));
  }

 private:
  uint32_t missing(const std::string &dd) {
    message("VRG0010E", "DD " + dd + " IS MISSING: THE STEP NEEDS SYSPRINT, SYSIN, SYSUT1 AND SYSUT2");
    return end(generate_dd_missing);
  }
  uint32_t end(uint32_t code) {
    message("VRG0001I",
            "PROCESSING ENDED, " + std::to_string(copied_) + " RECORDS COPIED, RETURN CODE " + std::to_string(code));
    return code;
  }
  void message(const char *id, const std::string &text) { listing_.push_back(std::string(id) + " " + text); }

  // SYSIN's records as statements; false (code 12) when it cannot be read.
  bool read_sysin(const std::vector<CopyDd> &sysin, std::vector<Statement> &out) {
    Statement pending;
    bool continued = false;
    std::size_t number = 0;
    for (const CopyDd &d : sysin) {
      if (d.dummy) continue;
      Format f;
      if (std::string why =
              records::parse_format(d.recfm.empty() ? "FB" : d.recfm, d.lrecl ? d.lrecl : 80, d.blksize, &f);
          !why.empty()) {
        message("VRG0011E", "SYSIN CANNOT BE READ: " + why);
        return false;
      }
      records::Reader r;
      std::string why;
      if (!r.open(d.path, f, &why)) {
        message("VRG0011E", "SYSIN CANNOT BE READ: " + why);
        return false;
      }
      std::string record;
      for (records::Reader::Next n; (n = r.next(record)) != records::Reader::Next::end;) {
        if (n == records::Reader::Next::error) {
          message("VRG0011E", "SYSIN CANNOT BE READ: " + r.error());
          return false;
        }
        ++number;
        std::string text = record.substr(0, std::min<std::size_t>(record.size(), 71));
        const bool goes_on = record.size() > 71 && record[71] != ' ';
        while (!text.empty() && text.back() == ' ') text.pop_back();
        listing_.push_back(text);
        if (!continued && (text.empty() || text[0] == '*')) continue;  // a blank or comment line
        if (continued) {
          std::size_t from = text.find_first_not_of(' ');
          pending.text += from == std::string::npos ? "" : text.substr(from);
        } else {
          pending = Statement{};
          pending.line = number;
          pending.text = text;
        }
        continued = goes_on;
        if (!continued) out.push_back(split(pending));
      }
    }
    if (continued) out.push_back(split(pending));
    return true;
  }

  // Label, operation and KEYWORD=value operands of a statement's text.
  static Statement split(Statement s) {
    std::string t = s.text;
    std::size_t at = 0;
    if (!t.empty() && t[0] != ' ') {
      at = t.find(' ');
      s.label = t.substr(0, at);
      if (at == std::string::npos) at = t.size();
    }
    at = t.find_first_not_of(' ', at);
    if (at == std::string::npos) return s;
    std::size_t end = t.find(' ', at);
    s.operation = upper(t.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return s;
    at = t.find_first_not_of(' ', end);
    if (at == std::string::npos) return s;
    // The operands end at the first blank outside apostrophes; what follows is a comment.
    std::string operands;
    bool quoted = false;
    for (; at < t.size() && (quoted || t[at] != ' '); ++at) {
      if (t[at] == '\'') quoted = !quoted;
      operands += t[at];
    }
    std::string item;
    int depth = 0;
    quoted = false;
    auto flush = [&] {
      if (item.empty()) return;
      const std::size_t eq = item.find('=');
      s.operands.emplace_back(upper(item.substr(0, eq)), eq == std::string::npos ? "" : item.substr(eq + 1));
      item.clear();
    };
    for (char c : operands) {
      if (c == '\'') quoted = !quoted;
      if (!quoted && c == '(') ++depth;
      if (!quoted && c == ')') --depth;
      if (c == ',' && !quoted && depth == 0) {
        flush();
        continue;
      }
      item += c;
    }
    flush();
    return s;
  }

  bool refuse(const Statement &s, const std::string &why) {
    message("VRG0020E", "STATEMENT ON SYSIN RECORD " + std::to_string(s.line) + " REFUSED: " + why);
    return false;
  }

  // A FIELD=(length,input,conversion,output) or IDENT=(length,'literal',input) operand.
  bool field_of(const Statement &s, const std::string &value, bool ident, Field &f) {
    const std::vector<std::string> items = list_items(value);
    if (items.empty() || !number(items[0], &f.length) || f.length == 0)
      return refuse(s, (ident ? "IDENT" : "FIELD") + std::string(" needs a length first: ") + value);
    if (ident) {
      const std::optional<std::string> lit = items.size() > 1 ? literal(items[1]) : std::nullopt;
      if (items.size() != 3 || !lit || lit->size() != f.length || !number(items[2], &f.from) || f.from == 0)
        return refuse(s, "IDENT is (length,'literal',position), the literal of that length: " + value);
      f.literal = *lit;
      return true;
    }
    if (items.size() > 4) return refuse(s, "FIELD is (length,input,conversion,output): " + value);
    if (items.size() > 1 && !items[1].empty()) {
      if (std::optional<std::string> lit = literal(items[1])) {
        f.literal = lit->substr(0, f.length);
        f.literal.resize(f.length, ' ');
      } else if (!number(items[1], &f.from) || f.from == 0) {
        return refuse(s, "FIELD's input is a position or a 'literal': " + value);
      }
    } else {
      f.from = 1;
    }
    if (items.size() > 2 && !items[2].empty())
      return refuse(s, "conversion " + upper(items[2]) +
                           " is not performed: the fields of records are copied as they are (packed, zoned and "
                           "hexadecimal conversions are a program's)");
    if (items.size() > 3 && (!number(items[3], &f.to) || f.to == 0))
      return refuse(s, "FIELD's output is a position: " + value);
    return true;
  }

  // The statements as groups; false (code 8) when one is wrong, and nothing is copied.
  bool plan(const std::vector<Statement> &statements, std::vector<Group> &groups) {
    bool ok = true, generate_seen = false;
    for (const Statement &s : statements) {
      const std::string &op = s.operation;
      if (op == "GENERATE") {
        if (generate_seen) ok = refuse(s, "GENERATE is given once, before the others");
        generate_seen = true;
        for (const auto &[key, value] : s.operands) {
          uint32_t n = 0;
          if (key != "MAXNAME" && key != "MAXFLDS" && key != "MAXGPS" && key != "MAXLITS")
            ok = refuse(s, "GENERATE takes MAXNAME, MAXFLDS, MAXGPS and MAXLITS, not " + key);
          else if (!number(value, &n))
            ok = refuse(s, key + " is a number");
        }
      } else if (op == "LABELS") {
        message("VRG0021I", "LABELS ACCEPTED: THE DATA SETS HERE HAVE NO USER LABELS");
      } else if (op == "EXITS") {
        ok = refuse(s, "EXITS name user routines, which this utility does not load");
      } else if (op == "MEMBER") {
        Group g;
        for (const auto &[key, value] : s.operands) {
          if (key != "NAME") {
            ok = refuse(s, "MEMBER takes NAME=, not " + key);
            continue;
          }
          for (const std::string &n : list_items(value)) g.names.push_back(upper(n));
        }
        if (g.names.empty()) ok = refuse(s, "MEMBER needs NAME=member or NAME=(member,alias,...)");
        for (const std::string &n : g.names)
          if (n.empty() || n.size() > 8 || std::isdigit(static_cast<unsigned char>(n[0])) ||
              !std::all_of(n.begin(), n.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '$' || c == '#' || c == '@';
              }))
            ok = refuse(s, "not a member name: " + n);
        groups.push_back(std::move(g));
      } else if (op == "RECORD") {
        if (groups.empty()) groups.emplace_back();  // the fields of a copy without members
        Group &g = groups.back();
        for (const auto &[key, value] : s.operands) {
          Field f;
          if (key == "IDENT") {
            if (g.ident) ok = refuse(s, "a member's group has one IDENT");
            if (field_of(s, value, true, f))
              g.ident = f;
            else
              ok = false;
          } else if (key == "FIELD") {
            if (field_of(s, value, false, f))
              g.fields.push_back(f);
            else
              ok = false;
          } else if (key == "LABELS") {
          } else {
            ok = refuse(s, "RECORD takes IDENT, FIELD and LABELS, not " + key);
          }
        }
      } else {
        ok = refuse(s, (op.empty() ? "no operation" : op) +
                           std::string(" is not a statement of this utility: GENERATE, EXITS, LABELS, MEMBER, RECORD"));
      }
    }
    const bool members = std::any_of(groups.begin(), groups.end(), [](const Group &g) { return !g.names.empty(); });
    if (ok && members && !groups.front().names.size()) {
      message("VRG0020E", "RECORD BEFORE THE FIRST MEMBER: EVERY GROUP OF A PARTITIONED OUTPUT STARTS WITH MEMBER");
      ok = false;
    }
    return ok;
  }

  // The output's format: its own, with what it leaves open taken from the input's.
  bool output_format(const CopyDd &out, const Format &in, Format &f) {
    if (out.sysout && out.recfm.empty()) {
      // Printed: each record one line of the spool, as a program's DISPLAY writes them.
      f = in;
      message("VRG0005I", "SYSUT2 IS SYSOUT WITHOUT A RECORD FORMAT: EACH RECORD IS PRINTED AS A LINE");
      return true;
    }
    if (out.recfm.empty()) {
      f = in;
      f.lrecl = out.lrecl ? out.lrecl : in.lrecl;
      f.blksize = out.blksize ? out.blksize : in.blksize;
      message("VRG0002I", "SYSUT2 TAKES ITS ATTRIBUTES FROM SYSUT1: RECFM=" + f.recfm() +
                              ",LRECL=" + std::to_string(f.lrecl) + ",BLKSIZE=" + std::to_string(f.blksize));
      if (step_.take_attributes) step_.take_attributes("SYSUT2", f);
      return true;
    }
    uint32_t lrecl = out.lrecl;
    if (!lrecl) {
      // A V output of an F input holds its records with their descriptor words; the other
      // way round, or alike, the input's length.
      lrecl = in.lrecl;
      if (!out.recfm.empty() && out.recfm[0] == 'V' && in.form == Form::fixed) lrecl += records::rdw_size;
      if (!out.recfm.empty() && out.recfm[0] == 'F' && in.form == Form::variable) lrecl -= records::rdw_size;
    }
    if (std::string why = records::parse_format(out.recfm, lrecl, out.blksize ? out.blksize : in.blksize, &f);
        !why.empty()) {
      message("VRG0012E", "SYSUT2 CANNOT BE WRITTEN: " + why);
      return false;
    }
    return true;
  }

  // A record made to fit the output: fields placed, then padded with blanks or cut short.
  void convert(const Format &to, const Group *group, std::string &record) {
    if (group && !group->fields.empty()) {
      std::string built;
      for (const Field &f : group->fields) {
        const std::string part =
            f.literal.empty() ? (f.from <= record.size() ? record.substr(f.from - 1, f.length) : "") : f.literal;
        const std::size_t end = f.to - 1 + f.length;
        if (built.size() < end) built.resize(end, ' ');
        built.replace(f.to - 1, part.size(), part);
      }
      record.swap(built);
    }
    const uint32_t most = to.longest();
    if (record.size() > most) {
      record.resize(most);
      ++truncated_;
    }
    if (to.form == Form::fixed) record.resize(most, ' ');
    if (to.form == Form::undefined && record.empty()) record.assign(1, ' ');
  }

  uint32_t copy(const std::vector<CopyDd> &in, const CopyDd &out, const std::vector<Group> &groups) {
    // Each data set of the input with its own format; the first one's is the input's.
    std::vector<Format> formats;
    for (const CopyDd &d : in) {
      Format f;
      if (d.dummy) {
        formats.push_back(f);
        continue;
      }
      if (d.recfm.empty()) {
        message("VRG0011E", "SYSUT1 CANNOT BE READ: " + (d.dsname.empty() ? std::string("its data set") : d.dsname) +
                                " HAS NO RECORD FORMAT");
        return generate_failed;
      }
      if (std::string why = records::parse_format(d.recfm, d.lrecl, d.blksize, &f); !why.empty()) {
        message("VRG0011E", "SYSUT1 CANNOT BE READ: " + why);
        return generate_failed;
      }
      formats.push_back(f);
    }
    const std::size_t first = std::find_if(in.begin(), in.end(), [](const CopyDd &d) { return !d.dummy; }) - in.begin();
    Format to;
    if (out.dummy) {
      to.form = Form::undefined;
      to.blksize = 0;
    } else if (!output_format(out, first < in.size() ? formats[first] : Format{}, to)) {
      return generate_failed;
    }
    const bool members = !groups.empty() && !groups.front().names.empty();
    if (members && !out.partitioned) {
      message("VRG0012E",
              "SYSUT2 CANNOT BE WRITTEN: MEMBER STATEMENTS NEED A PARTITIONED OUTPUT NAMED WITHOUT A MEMBER");
      return generate_failed;
    }
    if (!members && out.partitioned) {
      message("VRG0012E",
              "SYSUT2 CANNOT BE WRITTEN: IT IS A LIBRARY: NAME ITS MEMBER ON THE DD OR WITH A MEMBER STATEMENT");
      return generate_failed;
    }

    std::size_t group = 0;
    records::Writer w;
    std::string why;
    const bool lines = out.sysout && out.recfm.empty();
    std::FILE *printed = nullptr;
    std::string line;
    auto write = [&](const std::string &record) -> bool {
      if (out.dummy) return true;
      if (!lines) return w.write(record);
      records::record_to_line(to, record, ' ', line);
      line += '\n';
      return std::fwrite(line.data(), 1, line.size(), printed) == line.size();
    };
    auto open_output = [&]() -> bool {
      if (out.dummy) return true;
      if (lines) {
        if ((printed = std::fopen(out.path.c_str(), "ab"))) return true;
        message("VRG0012E", "SYSUT2 CANNOT BE WRITTEN: " + out.path + ": " + std::strerror(errno));
        return false;
      }
      const std::string path = members ? out.path + "/" + groups[group].names.front() : out.path;
      if (w.open(path, to, out.mod && !members, &why)) return true;
      message("VRG0012E", "SYSUT2 CANNOT BE WRITTEN: " + why);
      return false;
    };
    auto close_output = [&]() -> bool {
      if (out.dummy) return true;
      if (lines) {
        const bool ok = printed && std::fclose(printed) == 0;
        printed = nullptr;
        if (!ok) message("VRG0012E", "SYSUT2 CANNOT BE WRITTEN: " + out.path + ": " + std::strerror(errno));
        return ok;
      }
      if (!w.close()) {
        message("VRG0012E", "SYSUT2 CANNOT BE WRITTEN: " + w.error());
        return false;
      }
      if (members) {
        const std::string made = out.path + "/" + groups[group].names.front();
        for (std::size_t a = 1; a < groups[group].names.size(); ++a) {
          std::error_code ec;
          std::filesystem::copy_file(made, out.path + "/" + groups[group].names[a],
                                     std::filesystem::copy_options::overwrite_existing, ec);
          if (ec) {
            message("VRG0012E", "SYSUT2 CANNOT BE WRITTEN: alias " + groups[group].names[a] + ": " + ec.message());
            return false;
          }
        }
        message("VRG0003I", "MEMBER " + groups[group].names.front() + " WRITTEN");
      }
      return true;
    };
    if (!open_output()) return generate_failed;
    std::string record;
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i].dummy) continue;
      records::Reader r;
      if (!r.open(in[i].path, formats[i], &why)) {
        message("VRG0011E", "SYSUT1 CANNOT BE READ: " + why);
        return generate_failed;
      }
      for (records::Reader::Next n; (n = r.next(record)) != records::Reader::Next::end;) {
        if (n == records::Reader::Next::error) {
          message("VRG0011E", "SYSUT1 CANNOT BE READ: " + r.error());
          close_output();
          return generate_failed;
        }
        const Group *g = groups.empty() ? nullptr : &groups[group];
        const bool ends_group = g && g->ident && record.size() >= g->ident->from - 1 + g->ident->length &&
                                record.compare(g->ident->from - 1, g->ident->length, g->ident->literal) == 0;
        convert(to, g, record);
        if (!write(record)) {
          message("VRG0012E",
                  "SYSUT2 CANNOT BE WRITTEN: " + (lines ? out.path + ": " + std::strerror(errno) : w.error()));
          close_output();
          return generate_failed;
        }
        ++copied_;
        if (ends_group && members && group + 1 < groups.size()) {
          if (!close_output()) return generate_failed;
          ++group;
          if (!open_output()) return generate_failed;
        }
      }
    }
    if (!close_output()) return generate_failed;
    // Members named after the input ran out are written empty.
    while (members && group + 1 < groups.size()) {
      ++group;
      if (!open_output() || !close_output()) return generate_failed;
    }
    if (truncated_) {
      message("VRG0004W", std::to_string(truncated_) + " RECORDS CUT SHORT TO THE " + std::to_string(to.longest()) +
                              " BYTES OF SYSUT2'S RECORDS");
      return generate_warning;
    }
    return generate_done;
  }

  const CopyStep &step_;
  std::vector<std::string> &listing_;
  uint64_t copied_ = 0, truncated_ = 0;
};

}  // namespace

uint32_t run_generate(const CopyStep &step, std::vector<std::string> &listing) { return Generate(step, listing).run(); }

}  // namespace svc99::jobs
