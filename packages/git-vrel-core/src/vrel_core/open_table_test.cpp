#include "vrel_core/open_table.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <vector>

namespace {

namespace open_table = vrel_core::open_table;

// Probing masks with the size, so it is a power of two; at most half full,
// probe runs stay short; and it is the least such size above a floor that
// spares tiny tables from growing at every insert.
TEST(OpenTable, SizeIsThePowerOfTwoThatLeavesItAtMostHalfFull) {
  const std::size_t smallest = open_table::size_for(0);
  std::size_t last = smallest;
  for (std::size_t items = 0; items <= 5000; ++items) {
    SCOPED_TRACE(items);
    const std::size_t size = open_table::size_for(items);
    ASSERT_TRUE(std::has_single_bit(size));
    ASSERT_GE(size, 2 * items);
    ASSERT_TRUE(size == smallest || size / 2 < 2 * items);
    ASSERT_GE(size, last);
    last = size;
  }
}

// Slots hold a key (0: free); every key must be found again by probing from
// its hash after the table grows, colliding keys included.
TEST(OpenTable, GrowingKeepsEveryKeyReachable) {
  std::vector<std::size_t> table;
  const auto used = [](std::size_t key) { return key != 0; };
  const auto hash_of = [](std::size_t key) { return key % 7; };  // many collisions
  const auto insert = [&](std::size_t key) {
    std::size_t at = hash_of(key) & (table.size() - 1);
    while (table[at] != 0) at = (at + 1) & (table.size() - 1);
    table[at] = key;
  };
  const auto found = [&](std::size_t key) {
    for (std::size_t at = hash_of(key) & (table.size() - 1); table[at] != 0; at = (at + 1) & (table.size() - 1))
      if (table[at] == key) return true;
    return false;
  };
  for (std::size_t key = 1; key <= 300; ++key) {
    open_table::reserve(table, key, used, hash_of);
    insert(key);
  }
  EXPECT_EQ(table.size(), open_table::size_for(300));
  for (std::size_t key = 1; key <= 300; ++key) EXPECT_TRUE(found(key)) << key;
  EXPECT_FALSE(found(301));
  const std::vector<std::size_t> before = table;
  open_table::reserve(table, 300, used, hash_of);  // large enough: untouched
  EXPECT_EQ(table, before);
}

}  // namespace
