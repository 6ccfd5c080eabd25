// docs/messages.md against the message catalogue the reference host prints from: the same
// ids, severities and texts, and as many inserts named as the text places.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "svc99/refhost.h"

namespace svc99::refhost {
namespace {

// One table row without its id, which is the key of the map. Each cell is stored without the blank
// on either side, so it can be compared directly with what the host prints.
struct DocRow {
  std::string severity, text, inserts;
};

// The rows "| VRNnnnn | severity | text | inserts | ..." of the catalogue table.
std::map<std::string, DocRow> documented() {
  std::ifstream in(SVC99_SOURCE_DIR "/docs/messages.md");
  std::map<std::string, DocRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| VRN", 0) != 0) continue;
    std::vector<std::string> cells;
    // Dropping the leading "| " makes the id the first cell. Each cell then loses its last
    // character and one leading blank: " E " becomes "E".
    std::stringstream s(line.substr(2));
    for (std::string cell; std::getline(s, cell, '|');) cells.push_back(cell.substr(0, cell.size() - 1));
    for (std::string &c : cells)
      if (!c.empty() && c[0] == ' ') c.erase(0, 1);
    if (cells.size() >= 4) rows[cells[0]] = {cells[1], cells[2], cells[3]};
  }
  return rows;
}

TEST(MessageCatalogue, DocumentedTableIsTheOneTheHostPrints) {
  const std::map<std::string, DocRow> rows = documented();
  std::size_t known = 0;
  for (int n = 100; n < 200; ++n) {
    const std::string id = "VRN0" + std::to_string(n);
    // Each insert is replaced by its own placeholder, so the line comes back with the catalogue's
    // unfilled text.
    const std::string line = message_text(id, {"{1}", "{2}", "{3}"});
    const bool in_catalogue = line.find("Message text not available") == std::string::npos;
    const auto row = rows.find(id);
    ASSERT_EQ(in_catalogue, row != rows.end()) << id;
    if (!in_catalogue) continue;
    ++known;
    // The id takes positions 0 to 6, the severity position 7 and the text starts at 9.
    EXPECT_EQ(row->second.severity, line.substr(7, 1)) << id;
    EXPECT_EQ(row->second.text, line.substr(9)) << id;
    // Ends as the highest placeholder number in the text, not as a count.
    int placed = 0;
    for (int k = 1; k <= 3; ++k)
      if (row->second.text.find(std::string("{").append(std::to_string(k)).append("}")) != std::string::npos)
        placed = k;
    const auto named = std::count(row->second.inserts.begin(), row->second.inserts.end(), ',') + 1;
    EXPECT_EQ(named, placed) << id;
  }
  EXPECT_EQ(known, 33u);
  // The loop sees only VRN0100 to VRN0199; this total also catches a row documented outside that
  // range.
  EXPECT_EQ(rows.size(), 33u);
}

}  // namespace
}  // namespace svc99::refhost
