// Generation data groups, apart from where they are stored: the absolute names BASE.GnnnnV00,
// the numbering that wraps after 9999, what rolls off at the limit, and a job step's memory
// of the relative generations it has resolved.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "svc99/refhost.h"

namespace svc99::refhost::detail::gdg {

// A base name leaves room for ".GnnnnVnn" within the 44 characters of a data set name.
constexpr std::size_t base_name_max = 35;
constexpr unsigned limit_min = 1, limit_max = 255;
constexpr unsigned number_max = 9999;

using Definition = GdgDefinition;
// "" when the definition can be catalogued, else what is wrong with it.
std::string check_definition(const Definition &d);

// "BASE.GnnnnV00" for number 1 to 9999.
std::string generation_name(std::string_view base, unsigned number);
struct Absolute {
  std::string base{};
  unsigned number = 0;   // 1 to 9999
  unsigned version = 0;  // 0 to 99
};
// The base and number of an absolute generation name; nullopt for any other name.
std::optional<Absolute> parse_generation(std::string_view name);

// A relative generation written as a member name ("+1", "-12", "0"), as an unallocation
// by data set name hands it over; nullopt for anything else.
std::optional<int> parse_relative(std::string_view member);

// Generations are ordered by a sequence that never wraps; the number is the sequence
// counted round 1 to 9999, so G9999V00 is followed by G0001V00.
unsigned number_of(int64_t sequence);
// The sequence of an absolute number, given the base's latest sequence: the nearest one at
// most half a round ahead of it, else behind it.
int64_t sequence_of(unsigned number, int64_t latest);

// How many of the oldest `existing` generations roll off when one more joins.
std::size_t roll_off_count(std::size_t existing, const Definition &d);

// What a job step's relative generation names.
enum class Use { create, read };  // NEW, or OLD/SHR/MOD
struct Resolution {
  enum Kind { named, new_generation, refused } kind = refused;
  std::string name{};  // the absolute name (kind named)
  int32_t code = 0;    // the host result (kind refused): 10009 nothing by that name, 10044 unusable so
  std::string cause{};
};

// The catalogued generations of a base, oldest first; nullopt when no such base is defined.
using GenerationLookup = std::function<std::optional<std::vector<std::string>>(const std::string &base)>;

// Relative generations resolve once per job step, as the mainframe resolves them once per
// job: (0) and (-n) count back from the generations the base held when the step first named
// it, and (+n) keeps naming the generation the step's first allocation of it created.
class StepGenerations {
 public:
  // `relative` as the module hands it (-255 to 255); the lookup is made only when the step
  // names the base for the first time.
  Resolution resolve(const std::string &base, int relative, Use use, const GenerationLookup &lookup);
  // The allocation of (+relative) created `name`: from now on (+relative) names it.
  void created(const std::string &base, int relative, const std::string &name);
  void clear() { bases_.clear(); }

 private:
  struct Memory {
    std::vector<std::string> at_first;  // catalogued generations when first named, oldest first
    std::vector<std::string> created;   // (+1), (+2), ... as created in this step
  };
  std::unordered_map<std::string, Memory> bases_;
};

}  // namespace svc99::refhost::detail::gdg
