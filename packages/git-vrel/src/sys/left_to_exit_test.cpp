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
  Counted(Counted&& other) noexcept : held(std::move(other.held)) { other.held.clear(); }
  ~Counted() {
    if (!held.empty()) ++destroyed;
  }
};

TEST(LeaveToExit, TakesTheValueAndNeverDestroysIt) {
  const int before = Counted::destroyed;
  {
    Counted value({"a", "b"});
    leave_to_exit(std::move(value));
    EXPECT_TRUE(value.held.empty()) << "moved out of the caller";
    Counted again({"c"});
    leave_to_exit(std::move(again));
  }
  EXPECT_EQ(Counted::destroyed, before);
}

}  // namespace
}  // namespace sys
