#include "vrel_core/text.hpp"

#include <gtest/gtest.h>

namespace {

namespace text = vrel_core::text;

TEST(Quoted, EscapesControlsAndReplacesMalformedBytes) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "\"\""},
      {"a b/c.rs", "\"a b/c.rs\""},
      {"a\"b\\c\td\r\n", "\"a\\\"b\\\\c\\td\\r\\n\""},
      {std::string("x\0y", 3), "\"x\\0y\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"\xc2\x85\xc2\xa0", "\"\\u{85}\xc2\xa0\""},          // C1 control escaped, no-break space kept
      {"\xc3\xa9\xf0\x9f\x98\x80", "\"\xc3\xa9\xf0\x9f\x98\x80\""},  // valid multi-byte text as it is
      {"a\xff" "b\xe2\x82", "\"a\xef\xbf\xbd" "b\xef\xbf\xbd\""},    // a bad byte, a truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(text::quoted(c.text), c.want) << c.text;
}

}  // namespace
