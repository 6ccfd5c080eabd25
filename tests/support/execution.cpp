#include "support/execution.h"

#include <cstring>

#include "execute/execute.h"
#include "host/bytes.h"

namespace svc99::test {

DirectExecution::DirectExecution(const Built &b, std::initializer_list<std::size_t> return_entries) : built_(b) {
  Request &r = current_request();
  r.registers = b.registers;
  r.block = b.block;
  r.charset_flag = b.charset_flag;
  r.ordinal = 0;
  r.error_count = 0;
  r.return_code = 0;
  r.set_error(0);
  r.set_info(0);
  r.returned->clear();
  for (std::size_t k : return_entries) r.returned->add(b.unit(k));
  execute::reset();
  reset_validated(r.verb(), r.blank());
}

void DirectExecution::put_text(uint8_t *field, std::size_t width, std::string_view value) const {
  const bool ebcdic = built_.charset_flag != 0;
  const Bytes bytes = ebcdic ? to_ebcdic(value) : Bytes(value.begin(), value.end());
  copy_padded(field, width, bytes.data(), bytes.size(), ebcdic ? 0x40 : 0x20);
}

Outcome DirectExecution::run() {
  Request &r = current_request();
  execute::run(r);
  Outcome o;
  o.r15 = r.return_code;
  o.s99error = load_be16(built_.block + SVC99_RB_S99ERROR);
  o.s99info = load_be16(built_.block + SVC99_RB_S99INFO);
  return o;
}

}  // namespace svc99::test
