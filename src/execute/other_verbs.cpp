// Verbs 02 to 07: placeholders that perform nothing until their steps are in place.
#include "execute/execute_internal.h"

namespace svc99::execute {

void perform_unallocation(Request &) {}
void perform_concatenation(Request &) {}
void perform_deconcatenation(Request &) {}
void perform_remove_inuse(Request &) {}
void perform_ddname_allocation(Request &) {}
void perform_info_retrieval(Request &) {}

}  // namespace svc99::execute
