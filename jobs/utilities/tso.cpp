// TSO commands in batch (IKJEFT01, IKJEFT1B): each command of SYSTSIN runs in the job step
// through svc99's command language, its output to SYSTSPRT; the step's code is the highest
// command's.
//
//   ALLOC / ALLOCATE, FREE   the request language (text/), as `svc99` takes it
//   LISTCAT, DELETE          the catalog utility's commands
//
// Data set names without apostrophes take the user's prefix (the job's owner), as in TSO.
//   LISTALC                  the DDs the job step holds
//   CALL 'LIB(PGM)' 'PARM'   a program of a library, as a step's program is run; a name
//                            without apostrophes is completed as TSO completes it (below)
#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "catutil/utility.h"
#include "letter_case.h"
#include "program.h"
#include "runner.h"
#include "svc99/refhost.h"
#include "utilities.h"

namespace svc99::jobs {
namespace {

// The commands of SYSTSIN: a line ending in `-` or `+` goes on in the next (`+` drops the
// next line's leading blanks); blank lines are skipped.
std::vector<std::string> commands_of(const std::vector<std::string> &lines) {
  std::vector<std::string> out;
  std::string cur;
  bool going_on = false, drop_blanks = false;
  for (std::string line : lines) {
    if (line.size() > 72) line.resize(72);  // columns 73-80: sequence numbers
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (going_on && drop_blanks)
      line.erase(0, line.find_first_not_of(' ') == std::string::npos ? line.size() : line.find_first_not_of(' '));
    const bool more = !line.empty() && (line.back() == '-' || line.back() == '+');
    drop_blanks = more && line.back() == '+';
    if (more) line.pop_back();
    cur += line;
    going_on = more;
    if (more) continue;
    if (cur.find_first_not_of(' ') != std::string::npos) out.push_back(cur.substr(cur.find_first_not_of(' ')));
    cur.clear();
  }
  if (cur.find_first_not_of(' ') != std::string::npos) out.push_back(cur.substr(cur.find_first_not_of(' ')));
  return out;
}

// A word of CALL, and whether it was written in apostrophes.
struct Word {
  std::string text;
  bool quoted = false;
};

// The words of CALL: a data set name and a PARM, each maybe in apostrophes (doubled inside).
std::vector<Word> quoted_words(const std::string &text) {
  std::vector<Word> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ' || text[i] == ',') {
      ++i;
      continue;
    }
    std::string w;
    const bool quoted = text[i] == '\'';
    if (quoted) {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '\'') {
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            w += '\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        w += text[i];
      }
    } else {
      while (i < text.size() && text[i] != ' ' && text[i] != ',') w += text[i++];
    }
    out.push_back({w, quoted});
  }
  return out;
}

// A data set name of a TSO command as TSO reads it: in apostrophes the data set's whole
// name; without them the user's prefix goes in front (`WORK.DATA` is 'USER1.WORK.DATA').
// A temporary name (&&X) and a name with no prefix to add stay as written.
std::string qualified(const std::string &name, const std::string &prefix) {
  if (name.empty() || name[0] == '\'' || name[0] == '&' || prefix.empty()) return name;
  return "'" + prefix + "." + upper(name) + "'";
}

// Each name of a list (`A B,'C.D'` or `X(MEMBER)`) qualified, the separators kept.
std::string qualified_list(const std::string &list, const std::string &prefix) {
  std::string out, cur;
  int depth = 0;
  bool quoted = false;
  for (char c : list) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && c == '(') ++depth;
    if (!quoted && c == ')' && depth) --depth;
    if (!quoted && !depth && (c == ' ' || c == ',')) {
      out += qualified(cur, prefix) + c;
      cur.clear();
      continue;
    }
    cur += c;
  }
  return out + qualified(cur, prefix);
}

// The command with the names in the operands `keys` name (KEY(names)) qualified; with
// `first`, also its first operand (DELETE's names, a list in parentheses or one name).
std::string qualify(const std::string &command, const std::vector<std::string> &keys, bool first,
                    const std::string &prefix) {
  if (prefix.empty()) return command;
  std::string out;
  std::size_t i = command.find_first_not_of(' ');
  i = command.find(' ', i == std::string::npos ? command.size() : i);  // after the verb
  if (i == std::string::npos) return command;
  out = command.substr(0, i);
  bool quoted = false, at_first = first;
  while (i < command.size()) {
    const char c = command[i];
    if (c == '\'') {
      quoted = !quoted;
      at_first = false;  // a name in apostrophes is whole as it is
    }
    if (quoted || c == ' ' || c == ',' || c == '\'') {
      out += c;
      ++i;
      continue;
    }
    // An operand: a word, maybe with a value in parentheses; or a list in parentheses.
    std::size_t word_end = i;
    while (word_end < command.size() && command[word_end] != '(' && command[word_end] != ' ' &&
           command[word_end] != ',' && command[word_end] != '\'')
      ++word_end;
    const std::string word = upper(command.substr(i, word_end - i));
    std::size_t end = word_end;  // past the value's closing parenthesis
    bool value = false;          // a value in parentheses that close
    if (end < command.size() && command[end] == '(') {
      int depth = 0;
      bool in_quote = false;
      for (; end < command.size(); ++end) {
        if (command[end] == '\'') in_quote = !in_quote;
        if (in_quote) continue;
        if (command[end] == '(') ++depth;
        if (command[end] == ')' && --depth == 0) break;
      }
      value = end < command.size();
      if (value) ++end;
    }
    const bool is_first = at_first;
    at_first = false;
    if (!value && end > word_end) {  // parentheses that do not close: the rest as written
      out += command.substr(i);
      break;
    }
    const bool keyed = value && std::find(keys.begin(), keys.end(), word) != keys.end();
    if (keyed || (is_first && word.empty() && value)) {
      const std::size_t open = word_end + 1, close = end - 1;  // the value between parentheses
      out += command.substr(i, open - i) + qualified_list(command.substr(open, close - open), prefix) + ")";
    } else if (is_first && !word.empty()) {
      out += qualified_list(command.substr(i, end - i), prefix);
    } else {
      out += command.substr(i, end - i);
    }
    i = end;
  }
  return out;
}

// The library and member CALL names, as TSO names them: a name in apostrophes is the data
// set's whole name; one without them is completed with the user's prefix in front and the
// descriptive qualifier LOAD at the end when its last qualifier is not LOAD (`CALL TEST(P)`
// is 'PREFIX.TEST.LOAD(P)', `CALL (P)` is 'PREFIX.LOAD(P)'); without a member, TEMPNAME.
struct CallName {
  std::string library, member;
};
CallName call_name(const Word &word, const std::string &prefix) {
  std::string name = upper(word.text), member = "TEMPNAME";
  const std::size_t open = name.find('(');
  if (open != std::string::npos && name.back() == ')') {
    member = name.substr(open + 1, name.size() - open - 2);
    name.resize(open);
  }
  if (!word.quoted) {
    const std::size_t dot = name.rfind('.');
    if (name.empty() || name.substr(dot == std::string::npos ? 0 : dot + 1) != "LOAD")
      name += name.empty() ? "LOAD" : ".LOAD";
    if (!prefix.empty()) name = prefix + "." + name;
  }
  return {name, member};
}

struct Tso {
  UtilityStep &step;
  std::string out;

  void line(const std::string &l) { out += l + "\n"; }

  uint32_t request(const std::string &verb, const std::string &rest) {
    text::Answer answer;
    text::perform(verb + " " + rest, answer);
    for (const text::AnswerMessage &m : answer.messages) line(m.text);
    if (answer.code == 0) return 0;
    char codes[96];
    std::snprintf(codes, sizeof codes, "R15 %u, S99ERROR X'%04X', S99INFO X'%04X'", answer.r15, answer.s99error,
                  answer.s99info);
    line(upper(verb) + " FAILED: " + codes + (answer.reason.empty() ? "" : ": " + answer.reason));
    return 12;
  }

  uint32_t catalog(const std::string &command) {
    std::string listing;
    const int code = catutil::run_utility({" " + command}, catutil::DataSets{}, listing);
    std::istringstream in(listing);
    bool first = true;
    for (std::string l; std::getline(in, l);) {
      // The utility's title, its echo of the command and its last line belong to a listing
      // of a command stream, not to one command.
      if (first || l.empty() || l.rfind("VRC0002I", 0) == 0 || l == " " + command) {
        first = false;
        continue;
      }
      line(l);
    }
    return static_cast<uint32_t>(code);
  }

  uint32_t listalc() {
    for (const refhost::DdInfo &d : refhost::dd_table()) {
      if (d.ddname.empty() || d.ddname[0] == '#') continue;  // the runner's own
      const char *kind = d.alloc_kind & 0x40 ? "NULLFILE" : d.alloc_kind & 0x20 ? "SYSOUT" : nullptr;
      line(kind ? kind : d.member.empty() ? d.dsname : d.dsname + "(" + d.member + ")");
      line("  " + d.ddname);
    }
    return 0;
  }

  uint32_t call(const std::string &rest) {
    const std::vector<Word> words = quoted_words(rest);
    if (words.empty()) {
      line("CALL: no program named");
      return 12;
    }
    const auto [lib, member] = call_name(words[0], step.owner);
    const std::string name = lib + "(" + member + ")";
    // The name goes into a request as a data set name: nothing else may ride in it.
    if (lib.empty() || lib.size() > 44 || !std::all_of(lib.begin(), lib.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || (c && std::strchr(".@#$-", c));
        })) {
      line("CALL: " + lib + " is not a data set name");
      return 12;
    }
    if (!valid_member(member)) {
      line("CALL: " + member + " is not a member name");
      return 12;
    }
    std::string why;
    std::optional<UtilityDd> d = step.allocate(lib, false, &why);
    if (!d) {
      line("CALL: " + lib + " NOT ALLOCATED: " + why);
      return 12;
    }
    std::optional<uint32_t> code = step.call(d->path + "/" + member, words.size() > 1 ? words[1].text : "", &why);
    step.free(lib);
    if (!code) {
      line("CALL: " + name + ": " + why);
      return 12;
    }
    return *code;
  }

  uint32_t run(const std::string &command) {
    line("READY");
    line(" " + command);
    std::istringstream in(command);
    std::string verb;
    in >> verb;
    verb = upper(verb);
    const std::string rest = command.substr(verb.size());
    // Data set names without apostrophes take the user's prefix, as TSO gives them.
    if (verb == "ALLOC" || verb == "ALLOCATE")
      return request("alloc", qualify(rest, {"DA", "DSN", "DSNAME", "DATASET", "LIKE"}, false, step.owner));
    if (verb == "FREE") return request("free", qualify(rest, {"DA", "DSN", "DSNAME", "DATASET"}, false, step.owner));
    if (verb == "LISTCAT" || verb == "LISTC")
      return catalog(qualify(command, {"ENTRIES", "ENT", "ENTRY", "LEVEL", "LVL"}, false, step.owner));
    if (verb == "DELETE" || verb == "DEL") return catalog(qualify(command, {}, true, step.owner));
    if (verb == "LISTALC" || verb == "LISTA") return listalc();
    if (verb == "CALL") return call(rest);
    line("COMMAND " + verb + " NOT FOUND");
    return 12;
  }
};

}  // namespace

uint32_t ikjeft01(UtilityStep &step) {
  Tso tso{step, {}};
  uint32_t highest = 0;
  for (const std::string &c : commands_of(records_as_lines(step.dd("SYSTSIN"))))
    highest = std::max(highest, tso.run(c));
  tso.line("READY");
  tso.line("END");
  print_to_sysprint(step, "SYSTSPRT", tso.out);
  return highest;
}

}  // namespace svc99::jobs
