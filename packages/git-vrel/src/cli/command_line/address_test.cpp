/*
 * Checks parse_range_address with two tables, accepted addresses by their exact parts and refused
 * ones by the full error text, which tells which step failed.
 */
#include "cli/command_line/address.hpp"

#include <gtest/gtest.h>

namespace cli::address {
namespace {

TEST(ParseRangeAddress, Accepts) {
  struct Case {
    std::string text;
    RangeAddress want;
  };
  // A backslash stays as typed. A leading "+" and leading zeros are allowed in numbers, so "007"
  // reads as 7.
  const std::vector<Case> cases = {
      {"src/a.rs#L3-L3", {"src/a.rs", 3, 3}},
      {"src\\a.rs#L1-L2", {"src\\a.rs", 1, 2}},
      {"a#L+3-L+4", {"a", 3, 4}},
      {"a#L007-L9", {"a", 7, 9}},
      {"a#L1-L2#L3-L4", {"a#L1-L2", 3, 4}},
      {"a#L4294967295-L4294967295", {"a", 4294967295u, 4294967295u}},
  };
  for (const auto& c : cases) {
    auto r = parse_range_address(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().chain();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

TEST(ParseRangeAddress, RefusesWithTheFirstFailingStep) {
  struct Case {
    std::string text, message;
  };
  // Several rows break more than one rule to pin the order: `#L0-Lx` stops at the empty path, and
  // `a#L0-Lx` at the end number before the zero start is judged. In `a#L-3-L4` the first "-L"
  // comes after "-3", so the start text is "-3" and its sign is refused.
  const std::vector<Case> cases = {
      {"src/a.rs", "invalid anchor `src/a.rs`; expected <path>#L<start>-L<end>"},
      {"a#L3", "invalid anchor `a#L3`; expected <path>#L<start>-L<end>"},
      {"#L0-Lx", "anchor path cannot be empty"},
      {"a#L-L5", "cannot parse integer from empty string"},
      {"a#L5-L", "cannot parse integer from empty string"},
      {"a#L 3-L4", "invalid digit found in string"},
      {"a#L-3-L4", "invalid digit found in string"},
      {"a#L+-L4", "invalid digit found in string"},
      {"a#L0-Lx", "invalid digit found in string"},
      {"a#L1-L2-L3", "invalid digit found in string"},
      {"a#L0-L5", "anchor start must be at least 1"},
      {"a#L4294967296-L1", "number too large to fit in target type"},
      {"a#L5-L4", "anchor end must be at least start"},
  };
  for (const auto& c : cases) {
    auto r = parse_range_address(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().chain(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace cli::address
