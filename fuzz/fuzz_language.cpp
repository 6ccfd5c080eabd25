// The request language on any text: reading never fails in any other way than a fault with
// its column within the text (or just after it), and reading into kept storage (one request
// and one fault, read into again and again) says exactly what a reading into fresh storage
// says. The first byte is the job's message class, the rest the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "language.h"

namespace {

using namespace svc99::cli;

bool same_units(const std::vector<Unit> &a, const std::vector<Unit> &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Unit &x = a[i], &y = b[i];
    if (x.key != y.key || x.info != y.info || x.column != y.column || x.label != y.label ||
        x.params.size() != y.params.size())
      return false;
    for (std::size_t k = 0; k < x.params.size(); ++k)
      if (x.params[k].bytes != y.params[k].bytes || x.params[k].text != y.params[k].text) return false;
  }
  return true;
}

bool same(const Request &a, const Request &b) {
  if (a.verb != b.verb || a.reuse_ddname != b.reuse_ddname || a.free_all != b.free_all ||
      !same_units(a.units, b.units) || a.then.size() != b.then.size())
    return false;
  for (std::size_t i = 0; i < a.then.size(); ++i)
    if (!same(a.then[i], b.then[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const ParseOptions options{static_cast<char>(data[0])};
  const std::string_view text(reinterpret_cast<const char *>(data + 1), size - 1);

  static RequestReader reader;
  static Request kept;
  static ParseError kept_fault;
  const bool ok = reader.read(text, options, kept, kept_fault);

  RequestReader fresh_reader;
  Request fresh;
  ParseError fresh_fault;
  if (fresh_reader.read(text, options, fresh, fresh_fault) != ok) std::abort();
  if (ok && !same(kept, fresh)) std::abort();
  if (!ok && (kept_fault.column != fresh_fault.column || kept_fault.message != fresh_fault.message ||
              kept_fault.column == 0 || kept_fault.column > text.size() + 1 || kept_fault.message.empty()))
    std::abort();
  return 0;
}
