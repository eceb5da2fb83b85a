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

TEST(EscapeControls, EscapesWhatChangesTheTextAroundIt) {
  struct Case {
    std::string text, plain, layout, bytes;  // default, keep_layout, invalid_bytes
  } cases[] = {
      {"a/b c.rs", "a/b c.rs", "a/b c.rs", "a/b c.rs"},
      {"a\nb\tc\r", "a\\x0ab\\x09c\\x0d", "a\nb\tc\\x0d", "a\\x0ab\\x09c\\x0d"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f", "\\x1b[2J\\x7f", "\\x1b[2J\\x7f"},
      {"\xc2\x9b\xc2\xa0", "\\u{9b}\xc2\xa0", "\\u{9b}\xc2\xa0", "\\u{9b}\xc2\xa0"},
      // Every embedding, override and isolate; the characters beside them stay.
      {"\xe2\x80\xa9\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xaf", "\xe2\x80\xa9\\u{202a}\\u{202e}\xe2\x80\xaf",
       "\xe2\x80\xa9\\u{202a}\\u{202e}\xe2\x80\xaf", "\xe2\x80\xa9\\u{202a}\\u{202e}\xe2\x80\xaf"},
      {"\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa", "\xe2\x81\xa5\\u{2066}\\u{2069}\xe2\x81\xaa",
       "\xe2\x81\xa5\\u{2066}\\u{2069}\xe2\x81\xaa", "\xe2\x81\xa5\\u{2066}\\u{2069}\xe2\x81\xaa"},
      // Bytes that are not UTF-8: a lone byte, a truncated sequence.
      {"caf\xe9 \xe2\x80", "caf\xe9 \xe2\x80", "caf\xe9 \xe2\x80", "caf\\xe9 \\xe2\\x80"},
      {"\xc3\xa9\xf0\x9f\x98\x80", "\xc3\xa9\xf0\x9f\x98\x80", "\xc3\xa9\xf0\x9f\x98\x80",
       "\xc3\xa9\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::escape_controls(c.text), c.plain) << c.text;
    EXPECT_EQ(text::escape_controls(c.text, {.keep_layout = true}), c.layout) << c.text;
    EXPECT_EQ(text::escape_controls(c.text, {.invalid_bytes = true}), c.bytes) << c.text;
  }
  EXPECT_EQ(text::quoted("\xe2\x80\xae"), "\"\\u{202e}\"");
}

}  // namespace
