/*
 * Turns the hunks of a change into line segments, joins the maps of successive changes, and
 * carries a line range through the result. from_hunks yields a map with one part; compose strings
 * parts together in order; carry_range turns each part's changed segments back into hunks and
 * applies them part by part. Both builders also add to the shared counters that emit_counters
 * reports.
 */
#include "resolver/linemap/line_map.hpp"

#include <algorithm>
#include <chrono>
#include <tuple>

namespace resolver::linemap {

perf::Counter MAPS_BUILT{perf::Run::pass, "linemap.maps-built"};
perf::Counter SEGMENTS_TOTAL{perf::Run::pass, "linemap.segments-total"};
perf::Counter COMPOSE_US{perf::Run::pass, "linemap.compose-us"};
perf::Counter PROJECT_US{perf::Run::pass, "linemap.project-us"};
perf::Counter PROJECT_FALLBACKS{perf::Run::pass, "linemap.project-fallbacks"};

namespace {

std::uint64_t micros_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

layers::Hunk LineMapSegment::as_hunk() const {
  return {hunk_old_start, old_start == 0 ? 0 : old_end - old_start + 1, new_start,
          new_start == 0 ? 0 : new_end - new_start + 1};
}

// Hunks must come in ascending order, since next_old and next_new only track the first line after
// the last hunk handled.
LineMap LineMap::from_hunks(const std::vector<layers::Hunk>& hunks, std::uint32_t old_count) {
  auto span = perf::span("linemap.from-hunks");
  LineMap map;
  auto& segs = map.segments_;
  segs.reserve(2 * hunks.size() + 1);
  map.part_starts_.push_back(0);
  std::uint32_t next_old = 1, next_new = 1;
  for (const layers::Hunk& h : hunks) {
    // The last old line left alone above the hunk. With no old lines, old_start names the line the
    // insertion follows, so {1,0,2,1} and {2,1,2,1} both give 1. The zero check keeps the unsigned
    // subtraction from wrapping.
    const std::uint32_t before = h.old_len == 0 ? h.old_start : (h.old_start == 0 ? 0 : h.old_start - 1);
    if (before >= next_old) {
      const std::uint32_t new_end = next_new + (before - next_old);
      segs.push_back({next_old, before, next_new, new_end, next_old, true});
      next_new = new_end + 1;
      next_old = before + 1;
    }
    LineMapSegment changed;
    if (h.old_len > 0) {
      changed.old_start = h.old_start;
      changed.old_end = h.old_start + h.old_len - 1;
    }
    if (h.new_len > 0) {
      changed.new_start = h.new_start;
      changed.new_end = h.new_start + h.new_len - 1;
    }
    changed.hunk_old_start = h.old_start;
    segs.push_back(changed);
    // A side without lines keeps its position: after old 3-4 became new 5-6, the deletion
    // {5,2,7,0} moves next_old to 7 and leaves next_new at 7.
    if (h.old_len > 0) next_old = h.old_start + h.old_len;
    if (h.new_len > 0) next_new = h.new_start + h.new_len;
  }
  if (next_old <= old_count) segs.push_back({next_old, old_count, next_new, next_new + old_count - next_old, next_old, true});
  perf::add(MAPS_BUILT, 1);
  perf::add(SEGMENTS_TOTAL, segs.size());
  return map;
}

LineMap LineMap::compose(const LineMap& earlier, const LineMap& later) {
  const auto start = std::chrono::steady_clock::now();
  LineMap out;
  out.segments_.reserve(earlier.segments_.size() + later.segments_.size());
  // Part boundaries are carried over and rebased onto the output, so an already composed map can
  // be composed again, and an empty map adds nothing.
  for (const LineMap* in : {&earlier, &later}) {
    const auto& parts = in->part_starts_;
    for (std::size_t p = 0; p < parts.size(); ++p) {
      const std::size_t from = parts[p];
      const std::size_t to = p + 1 < parts.size() ? parts[p + 1] : in->segments_.size();
      const auto first_out = static_cast<std::uint32_t>(out.segments_.size());
      for (std::size_t i = from; i < to; ++i)
        if (!in->segments_[i].unchanged) out.segments_.push_back(in->segments_[i]);
      // A change without hunks moves nothing and needs no part of its own.
      if (out.segments_.size() > first_out) out.part_starts_.push_back(first_out);
    }
  }
  perf::add(COMPOSE_US, micros_since(start));
  perf::add(MAPS_BUILT, 1);
  perf::add(SEGMENTS_TOTAL, out.segments_.size());
  return out;
}

// The range is signed because deletions may push it below 1 between changes. For example, 10-12
// becomes 13-15 after three lines are inserted above it, then 11-13 after two are deleted.
std::pair<std::uint32_t, std::uint32_t> LineMap::carry_range(std::int64_t start, std::int64_t end) const {
  std::vector<layers::Hunk> change;
  for (std::size_t p = 0; p < part_starts_.size(); ++p) {
    const std::size_t to = p + 1 < part_starts_.size() ? part_starts_[p + 1] : segments_.size();
    change.clear();
    for (std::size_t i = part_starts_[p]; i < to; ++i)
      if (!segments_[i].unchanged) change.push_back(segments_[i].as_hunk());
    std::tie(start, end) = layers::carry_range_unclamped(change, start, end);
  }
  return layers::clamp_carried_range(start, end);
}

void emit_counters() {
  perf::counter(MAPS_BUILT);
  perf::counter(SEGMENTS_TOTAL);
  perf::counter(COMPOSE_US);
  perf::counter(PROJECT_US);
  perf::counter(PROJECT_FALLBACKS);
}

}  // namespace resolver::linemap
