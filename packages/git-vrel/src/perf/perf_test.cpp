/*
 * Checks which environment values turn timing on, how durations are formatted, and how counters
 * are printed and reset. The counter test uses two counters of its own but shares the process-wide
 * switch, which it saves and puts back.
 */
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
  // 400 ns is 0.0004 ms, which rounds to zero but still shows three decimals.
  EXPECT_EQ(perf::span_line("git.discover", nanoseconds(400)), "git-vrel perf: git.discover 0.000 ms\n");
  EXPECT_EQ(perf::span_line("x", nanoseconds(1'234'567'891)), "git-vrel perf: x 1234.568 ms\n");
}

// Counters defined here register with the rest: a reset of one run leaves
// the others alone, and a nanosecond counter prints in microseconds.
perf::Counter TEST_PASS_NS{perf::Run::pass, "test.pass-us", perf::Counter::Unit::ns};
perf::Counter TEST_FIX{perf::Run::fix, "test.fix"};

TEST(Perf, CountersResetByRunAndPrintUnderTheirNames) {
  perf::add(TEST_PASS_NS, 12'345);
  perf::add(TEST_FIX, 3);
  const bool was = perf::enabled();
  // Counters add regardless of the switch; only printing needs it on.
  perf::ENABLED.store(true);
  testing::internal::CaptureStderr();
  perf::counter(TEST_PASS_NS);
  perf::counter(TEST_FIX);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "git-vrel perf: test.pass-us 12\ngit-vrel perf: test.fix 3\n");
  perf::ENABLED.store(was);

  perf::reset(perf::Run::fix);
  EXPECT_EQ(perf::get(TEST_FIX), 0u);
  // The stored value is still in nanoseconds: neither the printing nor the other run's reset
  // changed it.
  EXPECT_EQ(perf::get(TEST_PASS_NS), 12'345u);
  perf::reset(perf::Run::pass);
  EXPECT_EQ(perf::get(TEST_PASS_NS), 0u);
}

}  // namespace
