#include "perf/perf.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Perf, EnvironmentValues) {
  for (const char* on : {" TRUE ", "On", "yes", "1", "true", "\tyes\n"}) EXPECT_TRUE(perf::env_value_enables(on)) << on;
  for (const char* off : {"y", "2", "enabled", "0", "", "no"}) EXPECT_FALSE(perf::env_value_enables(off)) << off;
  EXPECT_FALSE(perf::env_value_enables(std::nullopt));
}

TEST(Perf, SpanLineHasThreeDecimals) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(perf::span_line("git.discover", nanoseconds(400)), "git-vrel perf: git.discover 0.000 ms\n");
  EXPECT_EQ(perf::span_line("x", nanoseconds(1'234'567'891)), "git-vrel perf: x 1234.568 ms\n");
}

}  // namespace
