#include "validate/validate.h"

#include "diag/messages.h"

namespace svc99::validate {

void unit(Request &r) {
  if (r.key() == 0) return;
  diag::reject_key(r, diag::msg::VRN0111);
}

}  // namespace svc99::validate
