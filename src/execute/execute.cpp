#include "execute/execute.h"

namespace svc99::execute {

void reset() {}

void run(Request &) {}

}  // namespace svc99::execute
