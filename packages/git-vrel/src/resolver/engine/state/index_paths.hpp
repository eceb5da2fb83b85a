#pragma once
// The entries of the index found by path: each path's run of entries (its
// stages, in index order) through one flat table of positions, built once
// per pass over the parse the repository handle shares. A large index makes
// a node per path in a hash map, and a copy of every path, cost more than
// the lookups they serve.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "git/index_snapshot.hpp"

namespace resolver::engine {

class IndexPaths {
 public:
  IndexPaths() = default;
  // `entries` in index order, each path's entries next to each other; they
  // must outlive the table.
  explicit IndexPaths(std::span<const git::IndexEntryView> entries);

  // The entries at exactly `path`; empty when there is none.
  std::span<const git::IndexEntryView> at(std::string_view path) const;

 private:
  struct Run {
    std::uint32_t first = 0;  // 1 + the run's first entry; 0 for a free slot
    std::uint32_t size = 0;
  };
  std::span<const git::IndexEntryView> entries_;
  std::vector<Run> slots_;  // open addressing, a power of two long
};

}  // namespace resolver::engine
