/*
 * Runs utf8_lossy and utf8_error over the same inputs and checks both answers for each.
 */
#include "git/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(GitText, InvalidSequences) {
  struct Case {
    std::string in, lossy;
    std::optional<std::string> error;
  };
  const std::string R = "\xEF\xBF\xBD";
  // One literal is split after \xFF because a hex escape takes in every hex digit that follows, so
  // the "b" would become part of it.
  const Case cases[] = {
      {"plain \xC3\xA9", "plain \xC3\xA9", std::nullopt},
      {"a\xFF" "b", "a" + R + "b", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xE2\x82" "x", R + "x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xED\xA0\x80", R + R + R, "invalid utf-8 sequence of 1 bytes from index 0"},  // a surrogate
      {"ab\xF0\x9F", "ab" + R, "incomplete utf-8 byte sequence from index 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(git::utf8_lossy(c.in), c.lossy);
    EXPECT_EQ(git::utf8_error(c.in), c.error);
  }
}

}  // namespace
