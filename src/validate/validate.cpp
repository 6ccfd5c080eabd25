#include "validate/validate.h"

#include "validate/engine.h"
#include "validate/tables.h"

namespace svc99::validate {
namespace {

// The key table of each verb, by S99VERB; the driver hands over only verbs 1 to 7.
constexpr const KeyTable *verb_tables[8] = {
    nullptr,
    &allocation_table,
    &unallocation_table,
    &concatenation_table,
    &deconcatenation_table,
    &remove_in_use_table,
    &ddname_allocation_table,
    &info_retrieval_table,
};

// A verb without a table: every key but 0 is not valid.
constexpr KeyTable no_keys{};

}  // namespace

void unit(Request &r) {
  const uint8_t verb = r.verb();
  const KeyTable *t = verb < 8 ? verb_tables[verb] : nullptr;
  run(t ? *t : no_keys, r);
}

}  // namespace svc99::validate
