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
  const uint8_t blank = ebcdic ? 0x40 : 0x20;
  note_text_changed();
  if (bytes.empty())
    fill_blank(field, width, blank);
  else
    copy_padded(field, width, bytes.data(), bytes.size(), blank);
}

Outcome DirectExecution::run() {
  note_text_changed();  // the test wrote ValidatedRequest by hand
  Request &r = current_request();
  execute::run(r);
  Outcome o;
  o.r15 = r.return_code;
  o.s99error = load_be16(built_.block + SVC99_RB_S99ERROR);
  o.s99info = load_be16(built_.block + SVC99_RB_S99INFO);
  return o;
}

ResourceRequest as_request(const Bytes &record) {
  ResourceRequest rq{};
  std::memcpy(&rq, record.data(), record.size() < sizeof rq ? record.size() : sizeof rq);
  return rq;
}

ResourceRequestExt as_ext(const Bytes &ext) {
  ResourceRequestExt x{};
  std::memcpy(&x, ext.data(), ext.size() < sizeof x ? ext.size() : sizeof x);
  return x;
}

void ExecutionTest::SetUp() {
  install_fake_host();
  fake().allocsrv = [this](int32_t fn, void *record) -> int32_t {
    if (fn == SVC99_RM_JOBSTEP_INFO) {
      auto *info = static_cast<JobStepInfo *>(record);
      info->environment = environment;
      std::memcpy(info->century, century, 2);
      return 0;
    }
    auto it = results.find(fn);
    if (it != results.end()) return it->second;
    return fn == SVC99_RM_DD_OF_DSN ? 1 : 0;
  };
}

const RmCall &ExecutionTest::call(int32_t fn) const {
  for (const RmCall &c : fake().rm_calls)
    if (c.function == fn) return c;
  ADD_FAILURE() << "no ALLOCSRV call " << fn;
  static const RmCall none{0, Bytes(SVC99_RESOURCE_REQUEST_SIZE), Bytes(SVC99_RESOURCE_REQUEST_EXT_SIZE)};
  return none;
}

}  // namespace svc99::test
