#pragma once
// The outcome of a line diff: which lines of each side are changed, and the
// hunks formed by the maximal runs of changed lines.

#include <cstdint>
#include <vector>

#include "resolver/layers/diff/hunk.hpp"

namespace resolver::layers::diff {

// One flag per line of each side: 1 = removed (old) or added (new).
struct ChangeMarks {
  std::vector<std::uint8_t> old_changed;
  std::vector<std::uint8_t> new_changed;

  ChangeMarks(std::size_t old_count, std::size_t new_count) : old_changed(old_count, 0), new_changed(new_count, 0) {}
};

// One hunk per maximal run of changed lines, numbered as unified-diff headers.
std::vector<Hunk> hunks_from_marks(const ChangeMarks& marks);

}  // namespace resolver::layers::diff
