// Concatenation (verb 03): the DD names to join, each judged by itself. Nothing is kept:
// the verb is validated in full but not performed.
#include "validate/tables.h"

namespace svc99::validate {
namespace {

constexpr KeyRule rows[] = {
    {0x0001, "DCCDDNAM", several(1, 255), length(1, 8), ddname_check, nothing},
    {0x0004, "DCCPERMC", count(0), no_length, any_value, nothing},
};
static_assert(sorted_by_key(rows));

}  // namespace

const KeyTable concatenation_table = table(rows);

}  // namespace svc99::validate
