// Lists whose entries keep their storage between uses: an entry set aside goes to the
// list's spares and is taken again for a later entry.
#pragma once

#include <cstddef>
#include <vector>

namespace svc99::cli {

// An entry taken from the spares, or made when there is none; `made` counts the entries
// made for these spares, which get room for all of them, so that setting entries aside
// never grows the spares.
template <class T>
T &take_spare(std::vector<T> &entries, std::vector<T> &spare, std::size_t &made) {
  if (spare.empty()) {
    if (spare.capacity() < ++made) spare.reserve(2 * made);
    return entries.emplace_back();
  }
  entries.push_back(std::move(spare.back()));
  spare.pop_back();
  return entries.back();
}

}  // namespace svc99::cli
