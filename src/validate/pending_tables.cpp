// Verbs whose keys have no rows yet: every key but 0 is rejected with VRN0111. A verb's
// own file takes its definition from here when its rows are written.
#include "validate/tables.h"

namespace svc99::validate {

const KeyTable unallocation_table{};
const KeyTable concatenation_table{};
const KeyTable deconcatenation_table{};
const KeyTable remove_in_use_table{};
const KeyTable ddname_allocation_table{};
const KeyTable info_retrieval_table{};

}  // namespace svc99::validate
