#pragma once
// Histogram line diff, after Git's: the rarest line common to both sides of a
// region anchors the longest common run around it, and the lines before and
// after that run are diffed the same way. A region whose common lines all
// occur too often on the old side is diffed with Myers instead.

#include <cstdint>

#include "resolver/layers/diff/change_runs.hpp"
#include "resolver/layers/diff/lines.hpp"

namespace resolver::layers::diff {

// Marks the removed and added lines of `lines` in `marks` (sized to match).
void histogram_diff(const InternedLines& lines, ChangeMarks& marks);

}  // namespace resolver::layers::diff
