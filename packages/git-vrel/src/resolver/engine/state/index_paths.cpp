#include "resolver/engine/state/index_paths.hpp"

#include <functional>

#include "vrel_core/open_table.hpp"

namespace resolver::engine {

namespace {

std::size_t hash_of(std::string_view path) { return std::hash<std::string_view>{}(path); }

}  // namespace

IndexPaths::IndexPaths(std::span<const git::IndexEntryView> entries) : entries_(entries) {
  if (entries.empty()) return;
  // At most half full, so that a probe ends after a slot or two.
  const std::size_t size = vrel_core::open_table::size_for(entries.size());
  slots_.resize(size);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < entries.size();) {
    const std::string_view path = entries[i].path_view();
    std::size_t end = i + 1;
    while (end < entries.size() && entries[end].path_view() == path) ++end;
    std::size_t slot = hash_of(path) & mask;
    while (slots_[slot].first != 0) slot = (slot + 1) & mask;
    slots_[slot] = Run{static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(end - i)};
    i = end;
  }
}

std::span<const git::IndexEntryView> IndexPaths::at(std::string_view path) const {
  if (slots_.empty()) return {};
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash_of(path) & mask; slots_[slot].first != 0; slot = (slot + 1) & mask) {
    const Run run = slots_[slot];
    if (entries_[run.first - 1].path_view() == path) return entries_.subspan(run.first - 1, run.size);
  }
  return {};
}

}  // namespace resolver::engine
