#include "resolver/engine/state/index_paths.hpp"

#include <functional>

#include "vrel_core/open_table.hpp"

namespace resolver::engine {

namespace {

std::size_t hash_of(std::string_view path) { return std::hash<std::string_view>{}(path); }
constexpr auto used = [](const auto& run) { return run.first != 0; };

}  // namespace

IndexPaths::IndexPaths(std::span<const git::IndexEntryView> entries) : entries_(entries) {
  if (entries.empty()) return;
  // At most half full, so that a probe ends after a slot or two.
  slots_.resize(vrel_core::open_table::size_for(entries.size()));
  for (std::size_t i = 0; i < entries.size();) {
    const std::string_view path = entries[i].path_view();
    std::size_t end = i + 1;
    while (end < entries.size() && entries[end].path_view() == path) ++end;
    // Each path has one run, so its slot is the first free one.
    const std::size_t slot =
        vrel_core::open_table::probe(slots_, hash_of(path), used, [](const Run&) { return false; });
    slots_[slot] = Run{static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(end - i)};
    i = end;
  }
}

std::span<const git::IndexEntryView> IndexPaths::at(std::string_view path) const {
  const Run* run = vrel_core::open_table::find(slots_, hash_of(path), used,
                                               [&](const Run& r) { return entries_[r.first - 1].path_view() == path; });
  return run ? entries_.subspan(run->first - 1, run->size) : std::span<const git::IndexEntryView>();
}

}  // namespace resolver::engine
