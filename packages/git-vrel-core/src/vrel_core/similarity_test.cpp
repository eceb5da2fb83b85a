#include "vrel_core/similarity.hpp"

#include <gtest/gtest.h>

#include "vrel_core/text.hpp"

namespace {

using vrel_core::similarity::jaccard_similarity;

TEST(Similarity, WeightedJaccardOfNormalisedLines) {
  struct Case {
    std::string a, b;
    double want;
  };
  const std::vector<Case> cases = {
      {"", "", 0.0},
      {"", "a\n", 0.0},
      {"a\nb\n", "b\na\n", 1.0},                    // order is ignored
      {"  a  b\n", "a b", 1.0},                      // spacing normalised, final LF is no line
      {"a\na\nb", "a\nb", 2.0 / 3.0},                // counts matter
      {"a\n\nb", "a\nb", 2.0 / 3.0},                 // a blank line is a line
      {"a\r\nb\r\n", "a\nb\n", 1.0},                 // CR LF equals LF
      {"x\t \u00a0y\u3000\n", "x y", 1.0},           // Unicode white space
      {"a\n   \n", "a\n\n", 1.0},                    // white-space-only lines become empty
      {"a\nb\nc\nd", "a\nb\nx\ny", 2.0 / 6.0},
      {"\xff\n", "\xef\xbf\xbd", 1.0},               // invalid bytes are U+FFFD
      {"a\rb", "a b", 1.0},                          // a lone CR is white space inside a line
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(jaccard_similarity(c.a, c.b), c.want) << c.a << " | " << c.b;
    EXPECT_DOUBLE_EQ(jaccard_similarity(c.b, c.a), c.want) << "swapped: " << c.a << " | " << c.b;
  }
}

TEST(Similarity, SlidingWindowsEqualTheDirectComparison) {
  const std::string needle = "a\nb  c\n\nb c\n\xef\xbf\xbd\nd\n\n";
  const std::string other = "x\nb c\na\n\t\nb   c\n\n\xef\xbf\xbd\r\na\na\nd\n";
  const auto lines = vrel_core::text::split_lines(other);
  vrel_core::similarity::WindowSimilarity sliding(vrel_core::text::split_lines(needle));
  for (std::uint32_t height : {1u, 2u, 3u, 6u, 10u}) {
    auto got = sliding.scan(lines, height);
    ASSERT_EQ(got.size(), lines.size() - height + 1) << height;
    for (std::size_t w = 0; w < got.size(); ++w) {
      std::string window;
      for (std::size_t k = w; k < w + height; ++k) window += std::string(lines[k]) + "\n";
      EXPECT_EQ(got[w], jaccard_similarity(needle, window)) << height << " at " << w;
    }
  }
  EXPECT_TRUE(sliding.scan(lines, 11).empty());
  EXPECT_TRUE(sliding.scan(lines, 0).empty());
  EXPECT_EQ(vrel_core::similarity::WindowSimilarity({}).scan(lines, 2), std::vector<double>(9, 0.0));
}

}  // namespace
