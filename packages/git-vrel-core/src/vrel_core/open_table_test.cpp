#include "vrel_core/open_table.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

namespace open_table = vrel_core::open_table;

TEST(OpenTable, SizeIsAPowerOfTwoAtMostHalfFull) {
  struct Case {
    std::size_t items, size;
  };
  for (const Case& c : {Case{0, 16}, Case{1, 16}, Case{8, 16}, Case{9, 32}, Case{1000, 2048}, Case{1024, 2048},
                        Case{1025, 4096}}) {
    SCOPED_TRACE(c.items);
    EXPECT_EQ(open_table::size_for(c.items), c.size);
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
  EXPECT_EQ(table.size(), 1024u);
  for (std::size_t key = 1; key <= 300; ++key) EXPECT_TRUE(found(key)) << key;
  EXPECT_FALSE(found(301));
  const std::vector<std::size_t> before = table;
  open_table::reserve(table, 300, used, hash_of);  // large enough: untouched
  EXPECT_EQ(table, before);
}

}  // namespace
