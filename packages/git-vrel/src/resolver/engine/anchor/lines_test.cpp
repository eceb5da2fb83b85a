/*
 * Checks line splitting, slicing and hash matching on small literal texts, mostly by running the
 * string path and the line-table path on the same input and expecting one answer. Expected hashes
 * are not written out: a helper computes them with the fingerprint library, so these tests pin
 * down which ranges and spellings match, not the hash values themselves. Equality with and without
 * white space and the parsing of object ids are covered last.
 */
#include "resolver/engine/anchor/lines.hpp"

#include <gtest/gtest.h>

#include "vrel_core/fingerprint.hpp"

namespace resolver::engine::anchor {
namespace {

namespace fp = vrel_core::fingerprint;

std::string range_hash(std::string_view text, std::uint32_t s, std::uint32_t e) {
  return "rk64:" + fp::rk64_to_hex(fp::cheap_fingerprint_with_extent(text, vrel_core::LineRange{s, e}));
}

TEST(Lines, SplitAndSliceAgreeWithTheLineTable) {
  struct Case {
    std::string text;
    std::uint32_t start, end;
    Lines all, sliced;
  } cases[] = {
      {"", 1, 3, {}, {}},
      {"a\r\nb\r\n", 1, 2, {"a", "b"}, {"a", "b"}},
      {"a\rb\nc", 2, 9, {"a\rb", "c"}, {"c"}},  // a lone CR stays; the end stops at the last line
      {"a\nb\nc\n", 0, 2, {"a", "b", "c"}, {"a", "b"}},
      {"a\nb\n", 3, 4, {"a", "b"}, {}},
      {"a\nb\r", 2, 2, {"a", "b\r"}, {"b\r"}},  // no LF after it: the CR is part of the line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split_lines(c.text), c.all);
    EXPECT_EQ(slice(split_lines(c.text), c.start, c.end), c.sliced);
    auto index = LineIndex::build(c.text);
    ASSERT_TRUE(index.ok());
    EXPECT_EQ(slice(*index, c.start, c.end), c.sliced);
  }
}

TEST(Lines, MatchingTheRecordedHash) {
  const std::string text = "one\ntwo\r\nthree\n";
  const std::string hash = range_hash(text, 2, 3);
  auto index = LineIndex::build(text);
  ASSERT_TRUE(index.ok());
  EXPECT_TRUE(matches_anchor(text, 2, 3, hash));
  EXPECT_TRUE(matches_anchor(*index, 2, 3, hash));
  EXPECT_FALSE(matches_anchor(text, 1, 2, hash));
  // The CR and the final LF are outside the lines, so the range hashes as "two\nthree". A trailing
  // empty line would add one more LF to that and change the hash.
  EXPECT_TRUE(matches_anchor_as_whole({"two", "three"}, hash));
  EXPECT_FALSE(matches_anchor_as_whole({"two", "three", ""}, hash));
  // Only the exact written form matches.
  std::string upper = hash;
  for (std::size_t i = 5; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  // A hash whose digits are all 0-9 has no upper-case form, and would rightly match.
  if (upper != hash) {
    EXPECT_FALSE(matches_anchor(text, 2, 3, upper));
  }
  // Keeps the colon and the digits, so the length is right and only the prefix can reject it.
  EXPECT_FALSE(matches_anchor(text, 2, 3, "sha1" + hash.substr(4)));
  // Any other digit at either end, or a digit too many or too few, is another hash.
  auto other_digit = [](char c) { return c == '0' ? '1' : '0'; };
  std::string first = hash, last = hash;
  first[5] = other_digit(first[5]);
  last.back() = other_digit(last.back());
  for (const std::string& near : {first, last, hash + "0", hash.substr(0, hash.size() - 1), std::string("rk64:")}) {
    SCOPED_TRACE(near);
    EXPECT_FALSE(matches_anchor(text, 2, 3, near));
    EXPECT_FALSE(matches_anchor(*index, 2, 3, near));
  }
  EXPECT_TRUE(matches_whole("x\0y", "rk64:" + fp::rk64_to_hex(fp::rk64("x\0y"))));
}

// A range past the end of a text fingerprints as the empty text does; it
// holds nothing there, while an empty line that is there matches.
TEST(Lines, ARangePastTheEndMatchesNothing) {
  const std::string empty = range_hash("", 1, 1);
  struct Case {
    std::string text;
    std::uint32_t start, end;
    bool match;
  } cases[] = {
      {"a\nb\n", 3, 3, false},        {"a\nb", 4000000000u, 4000000000u, false}, {"", 1, 1, false},
      {"a\n\nb\n", 2, 2, true},       {"a\n\n", 2, 2, true},                    {"a\n", 2, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.start));
    EXPECT_EQ(matches_anchor(c.text, c.start, c.end, empty), c.match);
    auto index = LineIndex::build(c.text);
    ASSERT_TRUE(index.ok());
    EXPECT_EQ(matches_anchor(*index, c.start, c.end, empty), c.match);
    // Past the end the slice has no lines and is refused before hashing; an existing empty line is
    // one element and gets hashed.
    EXPECT_EQ(matches_anchor_as_whole(slice(split_lines(c.text), c.start, c.end), empty), c.match);
  }
}

TEST(Lines, Equality) {
  EXPECT_TRUE(lines_equal({"a b", "c"}, {"a b", "c"}, false));
  EXPECT_FALSE(lines_equal({"a b"}, {"ab"}, false));
  // The last three bytes of the second line are one Unicode space, U+2003, which must be removed
  // whole.
  EXPECT_TRUE(lines_equal({"a b", "\tc\xE2\x80\x83"}, {"ab", "c"}, true));
  EXPECT_FALSE(lines_equal({"a", ""}, {"a"}, true));  // lengths differ
  EXPECT_FALSE(lines_equal({"ab"}, {"ba"}, true));
}

TEST(Lines, ObjectIds) {
  EXPECT_TRUE(oid_from_hex("0123456789abcdef0123456789abcdef01234567").ok());
  auto bad = oid_from_hex("xyz");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().chain().rfind("git: invalid oid `xyz`: ", 0), 0u);
  // Has the full 40 characters, so only the leading "g" makes it fail.
  EXPECT_EQ(parsed_blob(std::string("g123456789abcdef0123456789abcdef01234567")), std::nullopt);
  EXPECT_EQ(parsed_blob(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace resolver::engine::anchor
