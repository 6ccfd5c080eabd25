// Generation data groups, apart from where they are stored.
#include "generations.h"

#include <cstdio>

#include "internal.h"
#include "svc99/host.h"
#include "svc99/refhost.h"

namespace svc99::refhost::detail::gdg {
namespace {

// True for an empty string, so a caller whose text may be empty has to test for that itself, as
// parse_relative does.
bool digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Expects text that digits() has accepted; the callers pass at most four characters, so the value
// cannot overflow.
unsigned decimal(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

std::string relative_text(const std::string &base, int relative) {
  char n[8];
  std::snprintf(n, sizeof n, relative > 0 ? "+%d" : "%d", relative);
  return base + "(" + n + ")";
}

Resolution refuse(int32_t code, std::string cause) {
  Resolution r;
  r.code = code;
  r.cause = std::move(cause);
  return r;
}

Resolution name_of(std::string name) {
  Resolution r;
  r.kind = Resolution::named;
  r.name = std::move(name);
  return r;
}

}  // namespace

std::string check_definition(const Definition &d) {
  // The first fault found is the one reported. The raw name goes through shown() here; the length
  // message below can print it as it is, since it has passed dsname_fault by then.
  if (std::string why = dsname_fault(d.name); !why.empty())
    return "not a valid data set name: " + shown(d.name) + " (" + why + ")";
  if (d.name.size() > base_name_max)
    return "a generation data group's name has at most " + std::to_string(base_name_max) + " characters: " + d.name;
  if (d.limit < limit_min || d.limit > limit_max)
    return "the limit must be " + std::to_string(limit_min) + " to " + std::to_string(limit_max) + ", not " +
           std::to_string(d.limit);
  return "";
}

std::string generation_name(std::string_view base, unsigned number) {
  char suffix[16];
  // The remainder keeps the number to four digits, so the suffix has the nine characters that
  // parse_generation expects.
  std::snprintf(suffix, sizeof suffix, ".G%04uV00", number % 10000);
  return std::string(base) + suffix;
}

std::optional<Absolute> parse_generation(std::string_view name) {
  constexpr std::size_t suffix = 9;  // ".GnnnnVnn"
  if (name.size() <= suffix || name.size() > 44) return std::nullopt;
  std::string_view s = name.substr(name.size() - suffix);
  if (s[0] != '.' || s[1] != 'G' || s[6] != 'V' || !digits(s.substr(2, 4)) || !digits(s.substr(7, 2)))
    return std::nullopt;
  Absolute a{std::string(name.substr(0, name.size() - suffix)), decimal(s.substr(2, 4)), decimal(s.substr(7, 2))};
  // G0000 is refused because the numbers run from 1.
  if (a.number == 0 || a.base.size() > base_name_max || !valid_dsname(a.base)) return std::nullopt;
  return a;
}

std::optional<int> parse_relative(std::string_view m) {
  if (m.empty() || m.size() > 4) return std::nullopt;
  const bool signed_ = m[0] == '+' || m[0] == '-';
  std::string_view digits_part = signed_ ? m.substr(1) : m;
  if (digits_part.empty() || digits_part.size() > 3 || !digits(digits_part)) return std::nullopt;
  // An unsigned number counts only when it is all zeros: "0" and "000" give 0, while "12" is
  // refused and "-12" gives -12.
  if (!signed_ && m.find_first_not_of('0') != std::string_view::npos) return std::nullopt;
  const int n = static_cast<int>(decimal(digits_part));
  if (n > 255) return std::nullopt;
  return m[0] == '-' ? -n : n;
}

unsigned number_of(int64_t sequence) {
  // Counting from zero makes the round come out right: sequence 9999 gives 9998 and so number
  // 9999, and sequence 10000 gives 0 and so number 1.
  int64_t m = (sequence - 1) % number_max;
  if (m < 0) m += number_max;
  return static_cast<unsigned>(m) + 1;
}

int64_t sequence_of(unsigned number, int64_t latest) {
  // The cast keeps the subtraction signed; in unsigned arithmetic a number below the latest one
  // would wrap to a huge value.
  int64_t ahead = (static_cast<int64_t>(number) - number_of(latest)) % number_max;
  if (ahead < 0) ahead += number_max;
  if (ahead == 0) return latest;
  // With latest 10000, which is number 1, number 2 is 1 ahead and gives 10001; number 9999 is 9998
  // ahead, over the 4999 allowed, and gives 10000 - 1 = 9999.
  return ahead <= number_max / 2 ? latest + ahead : latest - (number_max - ahead);
}

std::size_t roll_off_count(std::size_t existing, const Definition &d) {
  if (existing + 1 <= d.limit) return 0;
  // With a limit of 3 and 3 existing, one more makes 4: 1 rolls off, or all 3 under EMPTY.
  return d.empty ? existing : existing + 1 - d.limit;
}

Resolution StepGenerations::resolve(const std::string &base, int relative, Use use, const GenerationLookup &lookup) {
  auto it = bases_.find(base);
  if (it == bases_.end()) {
    std::optional<std::vector<std::string>> generations = lookup(base);
    // Nothing is remembered on this path, so a later request for the base looks it up again.
    if (!generations)
      return refuse(SVC99_RM_NOT_CATALOGED, "no generation data group " + base + " is defined in the catalog");
    it = bases_.emplace(base, Memory{std::move(*generations), {}}).first;
  }
  const Memory &m = it->second;
  const std::string asked = relative_text(base, relative);

  if (relative > 0) {
    const auto k = static_cast<std::size_t>(relative);
    // Tested before the use, so even a create request gets the existing name once this step has
    // made (+k).
    if (k <= m.created.size()) return name_of(m.created[k - 1]);
    if (use == Use::read)
      return refuse(SVC99_RM_NOT_CATALOGED, asked + " names no generation yet: this job step has not created it");
    if (k > m.created.size() + 1)
      return refuse(SVC99_RM_UNUSABLE_NAME_LAST,
                    asked + " needs " + relative_text(base, relative - 1) + " created first in the same job step");
    // No name is given here: the caller numbers the generation and reports it through created()
    // once it is made.
    Resolution r;
    r.kind = Resolution::new_generation;
    return r;
  }
  if (use == Use::create)
    return refuse(SVC99_RM_UNUSABLE_NAME_LAST, asked + " names an existing generation: a new one is (+1)");
  const auto back = static_cast<std::size_t>(-relative);
  // With three generations, (0) takes index 2 and (-2) index 0, while (-3) is refused; an empty
  // group refuses (0) too.
  if (back >= m.at_first.size())
    return refuse(SVC99_RM_NOT_CATALOGED, asked + " names no generation: the group had " +
                                              std::to_string(m.at_first.size()) + " when this job step first named it");
  return name_of(m.at_first[m.at_first.size() - 1 - back]);
}

void StepGenerations::created(const std::string &base, int relative, const std::string &name) {
  auto it = bases_.find(base);
  if (it == bases_.end() || relative <= 0) return;
  std::vector<std::string> &c = it->second.created;
  // Only the next number in order is added, so a repeated report of (+1) leaves the first name in
  // place and created[k - 1] stays the name of (+k).
  if (static_cast<std::size_t>(relative) == c.size() + 1) c.push_back(name);
}

}  // namespace svc99::refhost::detail::gdg
