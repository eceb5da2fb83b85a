#include "resolver/linemap/line_map.hpp"

#include <gtest/gtest.h>

namespace {

using resolver::layers::Hunk;
using resolver::linemap::LineMap;
using resolver::linemap::LineMapSegment;

LineMapSegment same(std::uint32_t os, std::uint32_t oe, std::uint32_t ns, std::uint32_t ne) {
  return {os, oe, ns, ne, os, true};
}
LineMapSegment changed(std::uint32_t os, std::uint32_t oe, std::uint32_t ns, std::uint32_t ne, std::uint32_t hunk) {
  return {os, oe, ns, ne, hunk, false};
}

TEST(LineMap, FromHunks) {
  struct Case {
    const char* what;
    std::vector<Hunk> hunks;
    std::uint32_t old_count;
    std::vector<LineMapSegment> want;
  };
  const std::vector<Case> cases = {
      {"no hunks", {}, 3, {same(1, 3, 1, 3)}},
      {"empty file", {}, 0, {}},
      {"replacement", {{2, 1, 2, 1}}, 3, {same(1, 1, 1, 1), changed(2, 2, 2, 2, 2), same(3, 3, 3, 3)}},
      {"insertion", {{1, 0, 2, 1}}, 2, {same(1, 1, 1, 1), changed(0, 0, 2, 2, 1), same(2, 2, 3, 3)}},
      {"deletion", {{2, 1, 1, 0}}, 3, {same(1, 1, 1, 1), changed(2, 2, 0, 0, 2), same(3, 3, 2, 2)}},
      {"insertion at the top", {{0, 0, 1, 2}}, 1, {changed(0, 0, 1, 2, 0), same(1, 1, 3, 3)}},
      {"hunk reaching the end", {{2, 2, 2, 1}}, 3, {same(1, 1, 1, 1), changed(2, 3, 2, 2, 2)}},
      {"two hunks",
       {{2, 1, 2, 3}, {5, 2, 7, 0}},
       7,
       {same(1, 1, 1, 1), changed(2, 2, 2, 4, 2), same(3, 4, 5, 6), changed(5, 6, 0, 0, 5), same(7, 7, 7, 7)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LineMap::from_hunks(c.hunks, c.old_count).segments(), c.want) << c.what;
  }
}

TEST(LineMap, ComposeKeepsChangedSegmentsAndCounts) {
  LineMap earlier = LineMap::from_hunks({{2, 1, 2, 1}}, 3);
  LineMap later = LineMap::from_hunks({{1, 0, 2, 1}}, 2);
  const auto built = perf::get(resolver::linemap::MAPS_BUILT);
  const auto segments = perf::get(resolver::linemap::SEGMENTS_TOTAL);
  LineMap both = LineMap::compose(earlier, later);
  EXPECT_EQ(both.segments(), (std::vector<LineMapSegment>{changed(2, 2, 2, 2, 2), changed(0, 0, 2, 2, 1)}));
  EXPECT_EQ(perf::get(resolver::linemap::MAPS_BUILT), built + 1);
  EXPECT_EQ(perf::get(resolver::linemap::SEGMENTS_TOTAL), segments + 2);
  EXPECT_EQ(earlier.segments().size(), 3u);  // inputs stay as they were
  // Composing onto an empty map gives the changed segments alone.
  EXPECT_EQ(LineMap::compose(LineMap{}, earlier).segments(), (std::vector<LineMapSegment>{changed(2, 2, 2, 2, 2)}));
}

// Within one change every hunk is compared with the range in that change's
// old numbering; each later change sees the range the earlier ones produced.
TEST(LineMap, CarryRangeThroughComposedChanges) {
  LineMap one = LineMap::from_hunks({{5, 1, 5, 11}, {28, 2, 38, 1}}, 40);
  // Old lines 28-29 lie below 20-25, so only the first hunk moves it.
  EXPECT_EQ(one.carry_range(20, 25), (std::pair<std::uint32_t, std::uint32_t>{30, 35}));
  EXPECT_EQ(one.carry_range(20, 25), resolver::layers::apply_hunks_to_range({{5, 1, 5, 11}, {28, 2, 38, 1}}, 20, 25));

  // Range 10-12: an insertion of 3 lines after line 5 moves it to 13-15; the
  // second change deletes old lines 1-2 of that text: 11-13.
  LineMap first = LineMap::from_hunks({{5, 0, 6, 3}}, 20);
  LineMap second = LineMap::from_hunks({{1, 2, 0, 0}}, 23);
  LineMap both = LineMap::compose(LineMap::compose(LineMap{}, first), second);
  EXPECT_EQ(both.carry_range(10, 12), (std::pair<std::uint32_t, std::uint32_t>{11, 13}));
  // The change boundary matters: an insertion after line 12 lies above 13-15
  // in the second change's numbering, though not above the original 10-12.
  LineMap third = LineMap::from_hunks({{12, 0, 13, 4}}, 23);
  LineMap later = LineMap::compose(LineMap::compose(LineMap{}, first), third);
  EXPECT_EQ(later.carry_range(10, 12), (std::pair<std::uint32_t, std::uint32_t>{17, 19}));

  // The clamp comes once, at the end.
  EXPECT_EQ(LineMap{}.carry_range(0, 5), (std::pair<std::uint32_t, std::uint32_t>{1, 5}));
  EXPECT_EQ(LineMap{}.carry_range(5, 3), (std::pair<std::uint32_t, std::uint32_t>{5, 5}));
}

TEST(LineMap, EmitCountersPrintsNothingWithTimingOff) {
  perf::ENABLED.store(false);
  const auto built = perf::get(resolver::linemap::MAPS_BUILT);
  testing::internal::CaptureStderr();
  resolver::linemap::emit_counters();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(perf::get(resolver::linemap::MAPS_BUILT), built);
}

}  // namespace
