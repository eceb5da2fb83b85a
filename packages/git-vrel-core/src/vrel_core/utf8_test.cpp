#include "vrel_core/utf8.hpp"

#include <gtest/gtest.h>

namespace vrel_core::utf8 {
namespace {

TEST(Utf8, ReplacesEachMaximalInvalidSequenceOnce) {
  struct Case {
    std::string in, lossy;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x", false},          // a cut-off 3-byte sequence is one
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogates are not UTF-8
      {"\xF0\x9F\x98", "\xEF\xBF\xBD", false},              // incomplete at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},      // overlong
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.lossy) << c.in;
    EXPECT_EQ(is_valid(c.in), c.valid) << c.in;
  }
}

TEST(Utf8, DescribesTheFirstError) {
  EXPECT_EQ(first_error("ab\xFF")->describe(), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(first_error("a\xE2\x82")->describe(), "incomplete utf-8 byte sequence from index 1");
}

}  // namespace
}  // namespace vrel_core::utf8
