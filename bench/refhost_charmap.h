// The reference host's CHARMAP, for the benchmark's EBCDIC requests and their limits.
#pragma once

#include "workload.h"

namespace svc99::bench {

// The reference host's CHARMAP entry with its IBM-1047 tables built (the reference host is
// installed once on a scratch catalog for that); null when the benchmark is built without
// the reference host or it cannot be installed.
CharmapFn *refhost_charmap();

}  // namespace svc99::bench
