// Deconcatenation (verb 04): the one DD name of the concatenation to split. Nothing is
// kept: the verb is validated in full but not performed.
#include "validate/tables.h"

namespace svc99::validate {
namespace {

constexpr KeyRule rows[] = {
    {0x0001, "DDCDDNAM", count(1), length(1, 8), ddname_check, nothing},
};
static_assert(sorted_by_key(rows));

}  // namespace

const KeyTable deconcatenation_table = table(rows);

}  // namespace svc99::validate
