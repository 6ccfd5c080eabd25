// What a reason code means: its class, what this module means by it, and its public
// meaning where one is known. The two are kept apart and shown apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace svc99::cli {

struct Reason {
  uint16_t code;
  std::string_view module_meaning;  // when this module sets it
  std::string_view public_meaning;  // IBM's wording where quoted, else the public description
};

const Reason *find_reason(uint16_t s99error);
// The class named by the second hexadecimal digit of S99ERROR ("invalid parameter list").
std::string_view reason_class(uint16_t s99error);
// Register 15: 0 done, 4 refused or failed, 12 invalid request.
std::string_view register15_meaning(uint32_t r15);

// A code as people write it: 0410, X'0410', 0x0410; or a decimal BPXWDYN-style result
// with S99ERROR in the high two bytes and S99INFO in the low two. Empty when unreadable.
struct ReadCode {
  uint16_t s99error = 0;
  std::optional<uint16_t> s99info;
  std::optional<uint32_t> decimal;  // the decimal result as written, when the code was one
};
std::optional<ReadCode> read_code(std::string_view text);

// Several lines explaining a code, for `svc99 explain`.
std::string explain(const ReadCode &code);

}  // namespace svc99::cli
