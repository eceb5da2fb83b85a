/*
 * Checks validity and lossy decoding against one table, so that both agree on what is malformed.
 */
#include "vrel_core/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vrel_core::utf8;

TEST(Utf8, ValidityAndLossyDecoding) {
  const std::string R(REPLACEMENT);
  struct Case {
    std::string bytes;
    std::string lossy;
  };
  // The number of `R` shows how far each bad prefix reaches: E0 80 AF fails at its second byte, so
  // its three bytes are replaced singly, while F0 9F 98 is a good start cut short and becomes one.
  const std::vector<Case> cases = {
      {"plain ascii text that is longer than sixteen bytes", "plain ascii text that is longer than sixteen bytes"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"},
      {"\xc0\xaf", R + R},                    // overlong: each byte on its own
      {"\xe0\x80\xaf", R + R + R},            // overlong three-byte form
      {"\xed\xa0\x80", R + R + R},            // surrogate
      {"\xf4\x90\x80\x80", R + R + R + R},    // past U+10FFFF
      {"\xf0\x9f\x98", R},                    // truncated at the end: one replacement
      {"\xf0\x9f\x98x", R + "x"},             // truncated before ASCII
      {"\xe2\x82\xe2\x82\xac", R + "\xe2\x82\xac"},
      {"a\x80" "b\xff", "a" + R + "b" + R},
  };
  for (const auto& c : cases) {
    // Decoding leaves valid input unchanged and must alter malformed input, so equality of the two
    // columns doubles as the expected validity.
    EXPECT_EQ(is_valid(c.bytes), c.bytes == c.lossy) << c.bytes;
    std::string out;
    append_lossy(out, c.bytes);
    EXPECT_EQ(out, c.lossy) << c.bytes;
  }
}

}  // namespace
