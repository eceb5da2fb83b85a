#pragma once
// Line maps: for one change of a file, which runs of old lines were left alone
// and which regions a hunk replaced; and the composition of several changes
// into one map, with a range carried through it.

#include <cstdint>
#include <utility>
#include <vector>

#include "perf/perf.hpp"
#include "resolver/layers/hunks.hpp"

namespace resolver::linemap {

// Process-wide counters; added to whether timing output is on or not.
extern perf::Counter MAPS_BUILT;
extern perf::Counter SEGMENTS_TOTAL;
extern perf::Counter COMPOSE_US;
extern perf::Counter PROJECT_US;
extern perf::Counter PROJECT_FALLBACKS;

struct LineMapSegment {
  std::uint32_t old_start = 0;  // 0 when the segment has no old lines
  std::uint32_t old_end = 0;
  std::uint32_t new_start = 0;  // 0 when the segment has no new lines
  std::uint32_t new_end = 0;
  // The hunk's old_start for a changed segment; the first old line otherwise.
  std::uint32_t hunk_old_start = 0;
  bool unchanged = false;
  bool operator==(const LineMapSegment&) const = default;

  // A changed segment read back as the hunk it stands for.
  layers::Hunk as_hunk() const;
};

class LineMap {
 public:
  // Ordered by old line: an unchanged run before each hunk, the hunk, and an
  // unchanged run after the last one up to `old_count`.
  static LineMap from_hunks(const std::vector<layers::Hunk>& hunks, std::uint32_t old_count);
  // The changed segments of `earlier`, then those of `later`, none renumbered.
  static LineMap compose(const LineMap& earlier, const LineMap& later);

  const std::vector<LineMapSegment>& segments() const { return segments_; }
  // Index of the first segment of each composed change. Each change is in
  // its own numbering, the new lines of the change before it.
  const std::vector<std::uint32_t>& part_starts() const { return part_starts_; }

  // Carries an inclusive range through every change in order. Within one
  // change every hunk is compared with the range as it stood before that
  // change (its old numbering), adding up the shifts of the hunks above it,
  // as apply_hunks_to_range does; the "start at least 1, end at least start"
  // clamp comes once, at the end.
  std::pair<std::uint32_t, std::uint32_t> carry_range(std::int64_t start, std::int64_t end) const;

 private:
  std::vector<LineMapSegment> segments_;
  std::vector<std::uint32_t> part_starts_;
};

// Prints the five counters as counter lines while timing output is on.
void emit_counters();

}  // namespace resolver::linemap
