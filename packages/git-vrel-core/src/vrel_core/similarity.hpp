#pragma once
// How alike two texts are as multisets of lines: the weighted Jaccard index of
// their white-space-normalised lines, used to propose near matches.

#include <string_view>

namespace vrel_core::similarity {

// Sum over distinct lines of the smaller count divided by the sum of the
// larger count, in [0, 1]; 0.0 when neither text has a line. Line order is
// ignored; invalid UTF-8 counts as U+FFFD, CR LF as LF, and white-space runs
// as one space (none at either end).
double jaccard_similarity(std::string_view a, std::string_view b);

}  // namespace vrel_core::similarity
