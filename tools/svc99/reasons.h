// What a reason code means: its class, what this module means by it, and its public
// meaning where one is known. The two are kept apart and shown apart.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A host status (the reference host's result of a service) with its meaning and the
// S99ERROR the module makes of it; null when the host has no such status.
struct HostStatus {
  int32_t status;
  uint16_t s99error;  // 0: reaches the caller in S99INFO under X'0101'; 0xFFFF: no code (a wait)
  std::string_view meaning;
};
const HostStatus *find_host_status(int32_t status);

// What a message id means: its condition and the names of its inserts, in order.
struct MessageInfo {
  std::string_view id;
  std::string_view condition;
  std::string_view inserts;  // '|'-separated insert names
};
const MessageInfo *find_message(std::string_view id);
// The ids the module issues, for error texts.
std::string_view message_ids();

// Explains one code as the command prints it or people write it:
//   S99ERROR: 0410, 36C, X'0410', 0x0410;
//   S99ERROR and S99INFO as 8 hexadecimal digits: 04200000, X'04200000', 0x04200000;
//   a decimal result of 9 or 10 digits (S99ERROR in the high half, S99INFO in the low);
//   register 15: 0, 4, 12 or R15=n;
//   a host status: 10001 and up, 20001 and up;
//   a message id: VRN0102.
// `message_text` gives the catalogue's line for an id with the inserts placed.
using MessageText = std::string (*)(const std::string &id, const std::vector<std::string> &inserts);
struct Explanation {
  bool ok = false;              // false: the code could not be read (`text` says why)
  std::string text;             // lines for people
  nlohmann::ordered_json json;  // the same, every field present
};
Explanation explain_code(std::string_view code, MessageText message_text);

}  // namespace svc99::cli
