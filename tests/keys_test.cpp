// svc99/keys.h names every row of every verb's key table, in table order, with its key.
#include "svc99/keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "validate/tables.h"

namespace svc99::test {
namespace {

using Named = std::vector<std::pair<std::string, unsigned>>;

// The header is read as text because macro names and their order are gone once it is compiled.
// File order is kept, so the comparison also catches rows that are out of order.
Named header_defines() {
  std::ifstream in(SVC99_SOURCE_DIR "/include/svc99/keys.h");
  Named out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string directive, name, value;
    // A line needs three tokens and a value starting with 0x to count, so a guard macro without a
    // value drops out at the third extraction.
    if (s >> directive >> name >> value && directive == "#define" && value.rfind("0x", 0) == 0)
      out.emplace_back(name, std::stoul(value, nullptr, 16));
  }
  return out;
}

TEST(PublicKeys, HeaderHasEveryRowOfTheKeyTables) {
  using namespace validate;
  Named rows;
  // This order must match the order of the verbs' sections in the header.
  for (const KeyTable *t : {&allocation_table, &unallocation_table, &concatenation_table, &deconcatenation_table,
                            &remove_in_use_table, &ddname_allocation_table, &info_retrieval_table})
    for (std::size_t i = 0; i < t->size; ++i) rows.emplace_back(t->rows[i].name, t->rows[i].key);
  EXPECT_EQ(header_defines(), rows);
  // DINRTDSN and DUNOVDSP are both 5: a key is unique only within its verb.
  static_assert(DALDDNAM == 0x0001 && DINRTDSN == 0x0005 && DUNOVDSP == 0x0005);
}

}  // namespace
}  // namespace svc99::test
