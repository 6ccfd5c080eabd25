#include "execute/execute.h"

#include "execute/execute_internal.h"
#include "execute/records.h"
#include "host/services.h"

namespace svc99::execute {
namespace {

constexpr uint32_t rc_failed = 4;
constexpr uint32_t rc_invalid = 12;

char override_flag = '0';

}  // namespace

void error(Request &r, uint16_t code) {
  r.set_error(code);
  r.return_code = rc_failed;
}

void service_error(Request &r, int32_t result) {
  r.set_error(SVC99_ERR_NOT_PERFORMED);
  r.set_info(static_cast<uint16_t>(static_cast<uint32_t>(result) & 0xFFFF));
  r.return_code = rc_failed;
}

void invalid_value(Request &r) {
  r.set_error(SVC99_ERR_INVALID_VALUE);
  r.return_code = rc_invalid;
}

char &override_indicator() { return override_flag; }

void run(Request &r) {
  Records &rec = records();
  host::allocsrv(SVC99_RM_JOBSTEP_INFO, rec.jobstep);
  override_indicator() = '0';
  // Execution compares with ASCII blanks and literals: convert the whole text part at once.
  if (r.ebcdic()) {
    host::charmap(host::Direction::to_ascii, reinterpret_cast<uint8_t *>(rec.validated) + validated_text_offset,
                  validated_text_size);
    note_text_changed();
  }
  init_resource_request();

  switch (r.verb()) {
    case SVC99_VERB_ALLOCATE: perform_allocation(r); break;
    case SVC99_VERB_UNALLOCATE: perform_unallocation(r); break;
    case SVC99_VERB_CONCATENATE: perform_concatenation(r); break;
    case SVC99_VERB_DECONCATENATE: perform_deconcatenation(r); break;
    case SVC99_VERB_REMOVE_INUSE: perform_remove_inuse(r); break;
    case SVC99_VERB_DDNAME_ALLOCATE: perform_ddname_allocation(r); break;
    case SVC99_VERB_INFO_RETRIEVAL: perform_info_retrieval(r); break;
    default: break;
  }

  if (!failed(r)) write_returned_values(r);
  host::allocsrv(SVC99_RM_END_REQUEST, rec.request);
}

}  // namespace svc99::execute
