// What the command tells people about the request language: the keywords of each verb,
// marked where the module validates a verb or key but does not perform or support it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace svc99::cli {

// What the module does with a verb or a key that it does not perform; empty when it does.
std::string_view verb_caveat(uint8_t verb);
std::string_view key_caveat(uint8_t verb, uint16_t key);

// `help` (every verb) or `help VERB`; false with `out` holding the error for an unknown verb.
bool help_text(const std::string &verb, std::string &out);
// The keyword list at the end of --help.
std::string keyword_footer();

}  // namespace svc99::cli
