// Remove in-use (verb 05): validated in full but not performed, so nothing is kept.
#include "validate/tables.h"

namespace svc99::validate {
namespace {

constexpr KeyRule rows[] = {
    // A task address cannot name a task of this run time: checked, then refused.
    {0x0001, "DRITCBAD", count(1), length(4), any_value, nothing, unsupported},
    {0x0002, "DRICURNT", count(0), no_length, any_value, nothing},
};
static_assert(sorted_by_key(rows));

}  // namespace

const KeyTable remove_in_use_table = table(rows);

}  // namespace svc99::validate
