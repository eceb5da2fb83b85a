/*
 * Takes one test through both states of the process-wide switch, telling by a count of
 * destructions who ended up owning each value.
 */
#include "sys/left_to_exit.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sys {
namespace {

// Counts the destructions of values that still own something.
struct Counted {
  static inline int destroyed = 0;
  std::vector<std::string> held;
  explicit Counted(std::vector<std::string> h) : held(std::move(h)) {}
  // Cleared explicitly so that the destructor of a moved-from object counts nothing.
  Counted(Counted&& other) noexcept : held(std::move(other.held)) { other.held.clear(); }
  ~Counted() {
    if (!held.empty()) ++destroyed;
  }
};

TEST(LeaveToExit, TakesTheValueOnlyWhenTheRunAskedAndNeverDestroysIt) {
  const int before = Counted::destroyed;
  {
    Counted kept({"a"});
    leave_to_exit(std::move(kept));
    EXPECT_EQ(kept.held.size(), 1u) << "left with its owner";
  }
  EXPECT_EQ(Counted::destroyed, before + 1) << "freed by its owner";

  leave_memory_to_exit(true);
  {
    Counted value({"a", "b"});
    leave_to_exit(std::move(value));
    EXPECT_TRUE(value.held.empty()) << "moved out of the caller";
    // A second value makes the new node link to an earlier one.
    Counted again({"c"});
    leave_to_exit(std::move(again));
  }
  // The switch outlives this test, so it goes back to its initial off.
  leave_memory_to_exit(false);
  EXPECT_EQ(Counted::destroyed, before + 1) << "left to the exit";
}

}  // namespace
}  // namespace sys
