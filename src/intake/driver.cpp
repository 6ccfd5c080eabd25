// The body of VRNS099: one SVC 99 request from entry to register 15.
#include "diag/messages.h"
#include "diag/trace.h"
#include "execute/execute.h"
#include "execute/records.h"
#include "host/serial.h"
#include "host/services.h"
#include "intake/locate.h"
#include "validate/judge.h"

namespace svc99::intake {

namespace {
// The judge goes into the walk by value and its call is inlined there, so that what it
// holds stays in registers through the whole list.
struct Judging {
  validate::UnitJudge judge;
  [[gnu::always_inline]] bool operator()(Request &r, uint32_t ordinal, uint8_t *unit) {
    return judge.unit(r, ordinal, unit);
  }
};
}  // namespace

bool walk(Request &r) {
  r.error_count = 0;
  return walk_entries(r, Judging{validate::UnitJudge(r)});
}

namespace {

constexpr uint32_t rc_invalid = 12;

void reject(Request &r) {
  diag::rejected(r);
  r.set_error(SVC99_ERR_INVALID_PARMLIST);
  r.return_code = rc_invalid;
}

void serve(Request &r) {
  const bool have_list = locate_list(r);
  const uint8_t verb = r.verb();
  if (verb < SVC99_VERB_ALLOCATE || verb > SVC99_VERB_INFO_RETRIEVAL) {
    diag::unknown_verb(r);
    r.set_error(SVC99_ERR_INVALID_PARMLIST);
    r.return_code = rc_invalid;
    return;
  }
  if (!have_list) {
    r.set_error(SVC99_ERR_INVALID_PARMLIST);
    r.return_code = rc_invalid;
    return;
  }
  const bool ended = walk(r);
  if (!ended) ++r.error_count;  // a list without end is a fault of the request
  if (r.error_count != 0) {
    reject(r);
    return;
  }
  execute::run(r);
}

}  // namespace
}  // namespace svc99::intake

namespace svc99::intake {
namespace {

int32_t serve_call(uint8_t registers[64], const uint8_t mode[2], svc99_translate_fn *const *translate,
                   const int32_t *call_form, const uint8_t *charset_flag, const uint8_t *option2,
                   const uint8_t *option3) {
  trace::setup_if_first();

  Request &r = current_request();
  execute::reset();
  r.returned->clear();

  switch (locate_block(r, registers, mode, translate, call_form, charset_flag, option2, option3)) {
    case Located::ok: break;
    case Located::bad_mode:
    case Located::missing_parameter:
    case Located::no_block: set_register15(r, rc_invalid); return host::general_status();
  }

  trace::entry_event(r);
  r.return_code = 0;
  r.set_error(0);
  r.set_info(0);
  reset_validated(r.verb(), r.blank());

  serve(r);

  trace::exit_event(r);
  set_register15(r, r.return_code);
  return host::general_status();
}

}  // namespace
}  // namespace svc99::intake

extern "C" int32_t VRNS099(uint8_t registers[64], const uint8_t mode[2], svc99_translate_fn *const *translate,
                           const int32_t *call_form, const uint8_t *charset_flag, const uint8_t *option2,
                           const uint8_t *option3) {
  using namespace svc99;
  // Called again from inside a host service while this thread serves a request: the
  // request in progress owns the module's state, so this call changes nothing but its
  // own register 15.
  if (host::serving_on_this_thread()) {
    if (registers != nullptr) store_be32(registers + 60, intake::rc_invalid);
    return host::general_status();
  }
  host::acquire();
  const int32_t status = intake::serve_call(registers, mode, translate, call_form, charset_flag, option2, option3);
  host::release();
  return status;
}
