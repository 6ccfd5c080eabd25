// Validation of one text unit against the key table of the request's verb.
#pragma once

#include "intake/request.h"

namespace svc99::validate {

// Checks the current text unit of r under the verb; a rejection has issued its message(s)
// and added to the error count when this returns.
void unit(Request &r);

}  // namespace svc99::validate
