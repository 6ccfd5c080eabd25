// The generation data group commands of the svc99 command.
#include "gdg_commands.h"

#include <cctype>
#include <vector>

namespace svc99::cli {
namespace {

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

struct Word {
  std::string key;  // upper case
  std::optional<std::string> value;
};

// Words of the form KEY or KEY(VALUE), separated by blanks or commas.
bool split_words(const std::string &text, std::vector<Word> *out, std::string *error) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == ',' || text[i] == '\t') {
      ++i;
      continue;
    }
    Word w;
    std::size_t start = i;
    while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i]))) ++i;
    w.key = upper(text.substr(start, i - start));
    if (w.key.empty()) {
      *error = "expected a keyword at column " + std::to_string(start + 1) + ", found '" + text.substr(start, 1) + "'";
      return false;
    }
    if (i < text.size() && text[i] == '(') {
      std::size_t close = text.find_first_of("()", i + 1);
      if (close == std::string::npos || text[close] == '(') {
        *error = "the parenthesis after " + w.key + " is not closed";
        return false;
      }
      w.value = text.substr(i + 1, close - i - 1);
      i = close + 1;
    }
    out->push_back(std::move(w));
  }
  return true;
}

bool is(const std::string &key, std::initializer_list<const char *> names) {
  for (const char *n : names)
    if (key == n) return true;
  return false;
}

}  // namespace

std::optional<refhost::GdgDefinition> parse_define_gdg(const std::string &text, std::string *error) {
  std::vector<Word> words;
  if (!split_words(text, &words, error)) return std::nullopt;
  refhost::GdgDefinition d;
  bool named = false, limited = false;
  std::optional<bool> scratch, empty;
  auto flag = [&](std::optional<bool> &f, bool v, const std::string &key) {
    if (f && *f != v) {
      *error = key + " contradicts " + (v ? "NO" + key : key.substr(2));
      return false;
    }
    f = v;
    return true;
  };
  for (const Word &w : words) {
    const bool valued = is(w.key, {"GDG", "GENERATIONDATAGROUP", "LIMIT", "LIM"});
    if (!valued && !is(w.key, {"SCRATCH", "SCR", "NOSCRATCH", "NSCR", "EMPTY", "EMP", "NOEMPTY", "NEMP"})) {
      *error = "unknown keyword " + w.key + ": expected gdg(NAME), limit(n), scratch, noscratch, empty or noempty";
      return std::nullopt;
    }
    if (valued != w.value.has_value()) {
      *error = valued ? w.key + " needs a value in parentheses" : w.key + " takes no value";
      return std::nullopt;
    }
    if (is(w.key, {"GDG", "GENERATIONDATAGROUP"})) {
      std::string name = *w.value;
      if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
      d.name = upper(name);
      named = true;
    } else if (is(w.key, {"LIMIT", "LIM"})) {
      const std::string &v = *w.value;
      if (v.empty() || v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos) {
        *error = "LIMIT takes a number from 1 to 255, not '" + v + "'";
        return std::nullopt;
      }
      d.limit = static_cast<unsigned>(std::stoul(v));
      if (d.limit < 1 || d.limit > 255) {
        *error = "LIMIT takes a number from 1 to 255, not " + v;
        return std::nullopt;
      }
      limited = true;
    } else if (is(w.key, {"SCRATCH", "SCR"})) {
      if (!flag(scratch, true, "SCRATCH")) return std::nullopt;
    } else if (is(w.key, {"NOSCRATCH", "NSCR"})) {
      if (!flag(scratch, false, "NOSCRATCH")) return std::nullopt;
    } else if (is(w.key, {"EMPTY", "EMP"})) {
      if (!flag(empty, true, "EMPTY")) return std::nullopt;
    } else if (!flag(empty, false, "NOEMPTY")) {
      return std::nullopt;
    }
  }
  if (!named) {
    *error = "the name is missing: define gdg(NAME) limit(n)";
    return std::nullopt;
  }
  if (!limited) {
    *error = "LIMIT is missing: define gdg(" + d.name + ") limit(n), n from 1 to 255";
    return std::nullopt;
  }
  d.scratch = scratch.value_or(false);
  d.empty = empty.value_or(false);
  return d;
}

std::string gdg_attributes(const refhost::GdgDefinition &d) {
  return "limit " + std::to_string(d.limit) + (d.scratch ? ", scratch" : ", noscratch") +
         (d.empty ? ", empty" : ", noempty");
}

std::string gdg_listing(const refhost::GdgInfo &g) {
  const std::size_t n = g.generations.size();
  std::string out = g.definition.name + "  generation data group, " + gdg_attributes(g.definition) + ", " +
                    std::to_string(n) + (n == 1 ? " generation\n" : " generations\n");
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t back = n - 1 - i;
    out.append("  ")
        .append(g.generations[i])
        .append(back ? std::string("  (-").append(std::to_string(back)).append(")\n") : "  (0)\n");
  }
  for (const std::string &name : g.awaiting_scratch) out += "  " + name + "  rolled off, to be scratched\n";
  return out;
}

nlohmann::ordered_json gdg_json(const refhost::GdgInfo &g) {
  nlohmann::ordered_json j;
  j["name"] = g.definition.name;
  j["limit"] = g.definition.limit;
  j["scratch"] = g.definition.scratch;
  j["empty"] = g.definition.empty;
  j["generations"] = g.generations;
  j["awaiting_scratch"] = g.awaiting_scratch;
  return j;
}

}  // namespace svc99::cli
