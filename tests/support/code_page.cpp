#include "support/code_page.h"

#include <iconv.h>

#include <cstdio>
#include <cstdlib>

namespace svc99::test {
namespace {

void fill(const char *from, const char *to, std::array<uint8_t, 256> &table) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fputs("iconv has no IBM1047 converter\n", stderr);
    std::abort();
  }
  for (int c = 0; c < 256; ++c) {
    char in = static_cast<char>(c), out = 0;
    char *ip = &in, *op = &out;
    std::size_t il = 1, ol = 1;
    iconv(cd, &ip, &il, &op, &ol);
    table[c] = static_cast<uint8_t>(out);
  }
  iconv_close(cd);
}

}  // namespace

const CodePage &ibm1047() {
  static const CodePage page = [] {
    CodePage p;
    fill("ISO-8859-1", "IBM1047", p.to_e);
    fill("IBM1047", "ISO-8859-1", p.to_a);
    return p;
  }();
  return page;
}

}  // namespace svc99::test
