/*
 * Tests the parsing through parse_rename_budget alone, so the environment plays no part.
 */
#include "resolver/layers/rename_budget.hpp"

#include <gtest/gtest.h>

namespace resolver::layers {
namespace {

// Zero is a real budget and not a fallback; blanks, a sign without digits and overflow all give
// 1000.
TEST(RenameBudget, ParsesOnlyPlainUnsignedNumbers) {
  struct Case {
    const char* value;
    std::size_t want;
  } cases[] = {{nullptr, 1000}, {"25", 25}, {"+25", 25}, {"0", 0}, {" 25", 1000}, {"25 ", 1000},
               {"-1", 1000},    {"+", 1000}, {"", 1000},  {"99999999999999999999999", 1000}, {"2x", 1000}};
  for (const auto& c : cases) EXPECT_EQ(parse_rename_budget(c.value), c.want) << (c.value ? c.value : "unset");
}

}  // namespace
}  // namespace resolver::layers
