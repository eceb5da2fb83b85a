#include "resolver/walker/path_index.hpp"

#include <gtest/gtest.h>

namespace {

using resolver::walker::PathIndex;
using Paths = std::vector<std::string>;
using Anchors = std::vector<std::uint32_t>;

TEST(PathIndex, MovesSwapTheLastPathIntoTheFreedPlace) {
  PathIndex idx;
  idx.add(0, "a");
  idx.add(1, "b");
  idx.add(2, "a");
  idx.add(3, "c");
  EXPECT_EQ(idx.tracked_paths(), (Paths{"a", "b", "c"}));
  EXPECT_EQ(*idx.anchors_at("a"), (Anchors{0, 2}));

  // A path that still has anchors stays where it is.
  idx.remove_path_if_empty("a");
  EXPECT_EQ(idx.tracked_paths(), (Paths{"a", "b", "c"}));

  EXPECT_FALSE(idx.move(1, "b"));
  EXPECT_TRUE(idx.move(1, "d"));  // b empties and c takes its place; d joins at the end
  EXPECT_EQ(idx.tracked_paths(), (Paths{"a", "c", "d"}));
  EXPECT_EQ(idx.anchors_at("b"), nullptr);
  EXPECT_EQ(idx.path_of(1), "d");

  EXPECT_TRUE(idx.move(0, "c"));  // a keeps anchor 2
  EXPECT_EQ(*idx.anchors_at("c"), (Anchors{3, 0}));
  EXPECT_TRUE(idx.move(2, "c"));  // a empties; the last path moves into its place
  EXPECT_EQ(idx.tracked_paths(), (Paths{"d", "c"}));
  idx.add(4, "e");
  EXPECT_TRUE(idx.move(4, "d"));  // removing the last entry moves nothing
  EXPECT_EQ(idx.tracked_paths(), (Paths{"d", "c"}));
  ASSERT_EQ(idx.tracked_keys().size(), 2u);
  EXPECT_EQ(idx.tracked_keys()[1].keys[0].h1, resolver::bloom::hash_path("c").h1);
}

}  // namespace
