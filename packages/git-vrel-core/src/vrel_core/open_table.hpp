#pragma once
// Sizing and growing the flat hash tables the hot paths use: open
// addressing with linear probing over a table a power of two long and at
// most half full. A lookup is nearly always one probe of one flat array,
// with no node per item, and the place it will look at can be prefetched.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

namespace vrel_core::open_table {

// The length of a table that holds `items` at most half full.
inline std::size_t size_for(std::size_t items) { return std::bit_ceil(std::max<std::size_t>(16, 2 * items)); }

// Grows `table` (slots made by default are free) to hold `items`, placing
// each slot `used` accepts again where `hash_of` sends it; a table already
// large enough is left as it is.
template <class Slot, class Used, class HashOf>
void reserve(std::vector<Slot>& table, std::size_t items, Used used, HashOf hash_of) {
  const std::size_t size = size_for(items);
  if (size <= table.size()) return;
  std::vector<Slot> grown(size);
  const std::size_t mask = size - 1;
  for (const Slot& slot : table) {
    if (!used(slot)) continue;
    std::size_t at = hash_of(slot) & mask;
    while (used(grown[at])) at = (at + 1) & mask;
    grown[at] = slot;
  }
  table = std::move(grown);
}

}  // namespace vrel_core::open_table
