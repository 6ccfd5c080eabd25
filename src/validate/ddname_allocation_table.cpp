// DD-name allocation (verb 06): the DD to make available, and the return unit that learns
// whether it is a DUMMY allocation.
#include "validate/tables.h"

namespace svc99::validate {
namespace {

constexpr KeyRule rows[] = {
    {0x0001, "DDNDDNAM", count(1), length(1, 8), ddname_check, text(VR_FIELD(ddname))},
    // The length is the room offered for the answer.
    {0x0002, "DDNRTDUM", count(1), at_least(1), any_value, return_list},
};
static_assert(sorted_by_key(rows));

}  // namespace

const KeyTable ddname_allocation_table = table(rows);

}  // namespace svc99::validate
