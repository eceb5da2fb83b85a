#pragma once
// How alike two texts are as multisets of lines: the weighted Jaccard index of
// their white-space-normalised lines, used to propose near matches.

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vrel_core::similarity {

// Sum over distinct lines of the smaller count divided by the sum of the
// larger count, in [0, 1]; 0.0 when neither text has a line. Line order is
// ignored; invalid UTF-8 counts as U+FFFD, CR LF as LF, and white-space runs
// as one space (none at either end).
double jaccard_similarity(std::string_view a, std::string_view b);

// Lines compared with every window of consecutive lines of other texts: the
// needle's lines are counted once and the window slides, so a scan is linear
// in the other text's size. Each value is what jaccard_similarity gives for
// the needle's lines and the window's lines, each line ended by LF. Lines
// are taken as they are (invalid UTF-8 already replaced).
class WindowSimilarity {
 public:
  explicit WindowSimilarity(const std::vector<std::string_view>& needle);
  // The similarity of every window of `height` lines of `lines`, by first
  // line; empty when there are fewer lines than `height` or `height` is 0.
  std::vector<double> scan(const std::vector<std::string_view>& lines, std::uint32_t height) const;

 private:
  // The needle line's index in `needle_counts_`, or -1 for a line it lacks.
  std::int64_t id_of(std::string_view line, std::string& scratch) const;

  std::deque<std::string> keys_;  // normalised needle lines that needed a copy
  std::unordered_map<std::string_view, std::uint32_t> ids_;
  std::vector<std::uint64_t> needle_counts_;
  std::uint64_t needle_lines_ = 0;
};

}  // namespace vrel_core::similarity
