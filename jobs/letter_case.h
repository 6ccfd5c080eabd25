// A name or word in capitals or small letters, as the readers of JCL, control statements and
// commands compare them: only the letters a-z and A-Z change, whatever the process's locale.
#pragma once

#include <string>
#include <string_view>

namespace svc99 {

inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char &c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace svc99
