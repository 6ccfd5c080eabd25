#include "intake/request.h"

#include "host/bytes.h"

namespace svc99 {

void Request::set_error(uint16_t code) { store_be16(block + SVC99_RB_S99ERROR, code); }
void Request::set_info(uint16_t code) { store_be16(block + SVC99_RB_S99INFO, code); }
uint16_t Request::error() const { return load_be16(block + SVC99_RB_S99ERROR); }
uint16_t Request::key() const { return load_be16(unit); }
uint16_t Request::count() const { return load_be16(unit + 2); }
uint16_t Request::param_length() const { return load_be16(param); }

Request &current_request() {
  static ReturnedUnitList returned;
  static Request request = [] {
    Request r;
    r.returned = &returned;
    return r;
  }();
  return request;
}

}  // namespace svc99
