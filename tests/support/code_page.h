// The IBM-1047 code page as two 256-byte tables, built once from iconv, for test and fuzz
// hosts that convert the way a real host would.
#pragma once

#include <array>
#include <cstdint>

namespace svc99::test {

struct CodePage {
  std::array<uint8_t, 256> to_e{};  // ASCII (Latin-1) to EBCDIC
  std::array<uint8_t, 256> to_a{};  // EBCDIC to ASCII
};

// Aborts with a message when the C library has no IBM-1047 converter.
const CodePage &ibm1047();

}  // namespace svc99::test
