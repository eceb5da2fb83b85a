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

// Where a lookup of `hash` ends in `table` (a power of two long, never full):
// the first slot that `used` calls taken and `matches` accepts, or else the
// free slot where such an item would go.
template <class Slot, class Used, class Matches>
std::size_t probe(const std::vector<Slot>& table, std::size_t hash, Used used, Matches matches) {
  const std::size_t mask = table.size() - 1;
  std::size_t at = hash & mask;
  while (used(table[at]) && !matches(table[at])) at = (at + 1) & mask;
  return at;
}

// The slot holding the item `matches` accepts, or null.
template <class Slot, class Used, class Matches>
const Slot* find(const std::vector<Slot>& table, std::size_t hash, Used used, Matches matches) {
  if (table.empty()) return nullptr;
  const Slot& slot = table[probe(table, hash, used, matches)];
  return used(slot) ? &slot : nullptr;
}

// The slot a lookup of `hash` looks at first, or null in an empty table.
template <class Slot>
const Slot* first(const std::vector<Slot>& table, std::size_t hash) {
  return table.empty() ? nullptr : &table[hash & (table.size() - 1)];
}

// Starts loading the slot a lookup of `hash` looks at first, so that a
// lookup made a little later finds it in the cache.
template <class Slot>
void prefetch(const std::vector<Slot>& table, std::size_t hash) {
  if (const Slot* slot = first(table, hash)) __builtin_prefetch(slot);
}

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
  for (const Slot& slot : table) {
    if (!used(slot)) continue;
    grown[probe(grown, hash_of(slot), used, [](const Slot&) { return false; })] = slot;
  }
  table = std::move(grown);
}

}  // namespace vrel_core::open_table
