#include "help.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "keys.h"
#include "language.h"
#include "letter_case.h"

namespace svc99::cli {
namespace {

// Keys that the module's tables hold but refuse, and keys the command knows that a verb's
// table does not define.
struct Caveat {
  uint8_t verb;
  uint16_t key;
  std::string_view text;
};
constexpr std::string_view refused = "validated, then refused as not supported (VRN0109)";
constexpr Caveat caveats[] = {
    {1, 0x8002, refused},
    {1, 0x8017, refused},
    {1, 0x8019, refused},
    {2, 0x8017, refused},
    {2, 0x801A, refused},
    {5, 0x0001, refused},
    {7, 0x000D, refused},
    {7, 0x000F, refused},
    {7, 0x0010, "not a key of information retrieval in this module (VRN0111)"},
    {7, 0x8017, refused},
    {7, 0xC00F, "recognised but not supported (VRN0110)"},
    {7, 0xC017, refused},
    {7, 0xC018, refused},
    {7, 0xC019, refused},
    {7, 0xC01A, refused},
    {7, 0xC01B, refused},
};

std::string verb_line(uint8_t v) {
  std::string out = std::string(verb_word(v)) + " (" + std::string(verb_description(v)) + ")";
  if (!verb_caveat(v).empty()) out += " [" + std::string(verb_caveat(v)) + "]";
  return out;
}

}  // namespace

std::string_view verb_caveat(uint8_t verb) {
  return verb >= 3 && verb <= 5 ? "validated, not performed: VRN0132" : std::string_view{};
}

std::string_view key_caveat(uint8_t verb, uint16_t key) {
  for (const Caveat &c : caveats)
    if (c.verb == verb && c.key == key) return c.text;
  return {};
}

// A keyword's own caveat: that of the first of its keys that has one.
std::string_view keyword_caveat(uint8_t verb, const KeywordKeys &k) {
  for (uint16_t key : k.keys)
    if (!key_caveat(verb, key).empty()) return key_caveat(verb, key);
  return {};
}

// The keywords of a verb as one list, each marked where the module refuses its unit.
std::string keyword_list(uint8_t verb, std::size_t indent, std::size_t width) {
  std::string out;
  std::size_t at = indent;
  for (const KeywordKeys &k : keyword_keys(verb)) {
    std::string name(k.names.substr(0, k.names.find('|')));
    // The module refuses the unit after validating it, or knows no such key for the verb.
    if (const std::string_view caveat = keyword_caveat(verb, k); !caveat.empty())
      name += caveat.find("VRN0111") != std::string_view::npos ? "(undefined)" : "(refused)";
    if (at + name.size() + 1 > width) {
      out.append("\n").append(indent, ' ');
      at = indent;
    }
    out += " " + name;
    at += name.size() + 1;
  }
  return out;
}

bool help_text(const std::string &verb, std::string &out) {
  out.clear();
  if (verb.empty()) {
    for (uint8_t v = 1; v <= 7; ++v) out += verb_line(v) + ":\n   " + keyword_list(v, 3, 100) + "\n";
    out +=
        "(refused): the module validates the keyword's unit, then refuses it ('svc99 help VERB' says how);\n"
        "(undefined): the module has no such key for the verb (VRN0111).\n"
        "Keywords may be abbreviated as long as the abbreviation is unique, and separated by blanks or commas.\n"
        "any verb: a text unit by mnemonic or key, e.g. DALVLSER(VOL001,VOL002) or X'0060'(A,,X'C1'); "
        "'svc99 help VERB' shows one verb's keywords with their text units\n";
    return true;
  }
  const std::string w = lower(verb);
  for (uint8_t v = 1; v <= 7; ++v) {
    if (w != verb_word(v)) continue;
    out = verb_line(v) + "\n";
    for (const KeywordKeys &k : keyword_keys(v)) {
      std::string line = "  " + std::string(k.names);
      line.resize(std::max<std::size_t>(line.size() + 1, 30), ' ');
      std::string units;
      for (uint16_t key : k.keys) {
        const KeyInfo *info = find_key(v, key);
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", key);
        units +=
            (units.empty() ? "" : ", ") + (info ? std::string(info->name) + " " : std::string{}) + "X'" + hex + "'";
      }
      if (units.empty())
        units = k.names == "reuse" ? "no unit: frees the DD first when it is allocated"
                : k.names == "all" ? "no unit: frees every DD of the job step, one request each"
                : k.names == "msg" ? "no unit: messages always come with the report"
                                   : "no unit";
      line += units;
      if (const std::string_view c = keyword_caveat(v, k); !c.empty()) line += "  [" + std::string(c) + "]";
      out += line + "\n";
    }
    return true;
  }
  out = "'" + verb + "' is not a verb: expected alloc, free, concat, decat, riu, ddalloc or info";
  return false;
}

std::string keyword_footer() {
  std::string out = "Requests: a verb and its keywords ('svc99 help VERB' for the text units each builds):\n";
  for (uint8_t v = 1; v <= 7; ++v) out += "  " + verb_line(v) + ":\n     " + keyword_list(v, 5, 110) + "\n";
  out +=
      "(refused): the module validates the keyword's unit, then refuses it; (undefined): the module has no such\n"
      "key for the verb (VRN0111). Keywords may be abbreviated while unique and separated by blanks or commas;\n"
      "sysout(*) is the job's message class (set msgclass(c), default A),\n"
      "da(*) the terminal, reuse frees the DD first, free fi(a,b) frees each, free all every DD of the job step.\n"
      "Or text units with exactly the parameters written: DALVLSER(VOL001,VOL002), X'0060'(A,,X'C1C2'),\n"
      "DALRTDSN(*44) for 44 bytes of room. Unquoted words are upper-cased; 'quoted' text is sent as written, but a\n"
      "quoted data set name is upper-cased and keeps its apostrophes. In a job step, 'set ebcdic mode(4)' changes\n"
      "the settings for the lines after it, and 'exec PROGRAM [ARGS...]' runs a program with the step's DDs\n"
      "(DD_<ddname>) whose own svc99_text/SVC99TXT calls are performed in the step.\n"
      "Exit status: the worst register 15 (0, 4, 12) or the highest exit status of a program run with exec (127\n"
      "when it cannot be started); 2 for a usage or parse error (nothing is submitted); 128 + the signal when\n"
      "SIGINT, SIGTERM or SIGHUP ends the job step abnormally. Ctrl-C at the prompt only cancels the line.";
  return out;
}

}  // namespace svc99::cli
