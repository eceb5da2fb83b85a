#include "vrel_core/fingerprint.hpp"

#include <gtest/gtest.h>

#include <random>

#include "vrel_core/line_index.hpp"

namespace {

using namespace vrel_core::fingerprint;
using vrel_core::LineRange;
using vrel_core::WholeFile;

// The recurrence written out byte by byte, as the reference for the blocked form.
std::uint64_t rk64_reference(std::string_view s) {
  std::uint64_t h = 0;
  for (unsigned char c : s) h = h * RK64_BASE + c + 1;
  return h;
}

TEST(Rk64, KnownValuesAndHexForm) {
  EXPECT_EQ(rk64(""), 0u);
  EXPECT_EQ(rk64_to_hex(rk64("abc")), "014d6f00011b9e4f");
  EXPECT_EQ(rk64_to_hex(rk64("a\nb")), "014d1700011b08c6");
  EXPECT_EQ(rk64_to_hex(0), "0000000000000000");
  EXPECT_EQ(rk64_to_hex(0xFEDCBA9876543210ULL), "fedcba9876543210");
}

TEST(Rk64, BlockedFormMatchesRecurrenceAtEveryLength) {
  std::mt19937 rng(7);
  std::string s;
  for (int i = 0; i < 300; ++i) s.push_back(static_cast<char>(rng()));
  for (std::size_t n = 0; n <= s.size(); ++n) {
    std::string_view v(s.data(), n);
    ASSERT_EQ(rk64(v), rk64_reference(v)) << n;
    // Extending in two pieces gives the hash of the whole.
    ASSERT_EQ(rk64_extend(rk64(v.substr(0, n / 3)), v.substr(n / 3)), rk64_reference(v)) << n;
  }
  EXPECT_EQ(rk64_power(0), 1u);
  EXPECT_EQ(rk64_power(3), RK64_BASE * RK64_BASE * RK64_BASE);
}

TEST(Rk64, FromHex) {
  EXPECT_EQ(rk64_from_hex("014d6f00011b9e4f"), 0x014d6f00011b9e4fULL);
  EXPECT_EQ(rk64_from_hex("ffffffffffffffff"), 0xffffffffffffffffULL);
  for (const char* bad : {"014d6f00011b9e4", "014d6f00011b9e4f0", "014D6F00011B9E4F", "0x4d6f00011b9e4f",
                          "014d6f00011b9e4g", ""}) {
    EXPECT_EQ(rk64_from_hex(bad), std::nullopt) << bad;
  }
}

struct ExtentCase {
  std::string text;
  vrel_core::AnchorExtent extent;
  std::string canonical;  // what the range hashes like; unused when zero is true
  bool zero = false;
};

// Each case is checked both without and through a line index.
TEST(Fingerprint, LineRangesHashTheirCanonicalForm) {
  const std::string bad = "x\xff\xfey";           // two invalid bytes
  const std::string truncated = "x\xe2\x82\ny";  // a cut-off sequence before LF
  const std::vector<ExtentCase> cases = {
      {"a\nb\n", LineRange{1, 2}, "a\nb"},
      {"a\r\nb\r\n", LineRange{1, 2}, "a\nb"},
      {"a\nb", LineRange{1, 2}, "a\nb"},
      {"a\nb\n", LineRange{2, 9}, "b"},
      {"a\nb\n", LineRange{3, 4}, "", true},
      {"a\nb\n", LineRange{0, 1}, "", true},
      {"a\nb\n", LineRange{2, 1}, "", true},
      {"", LineRange{1, 1}, "", true},
      {"\n", LineRange{1, 1}, ""},
      {"\n\n", LineRange{1, 2}, "\n"},
      {"a\rb\r\n", LineRange{1, 1}, "a\rb"},   // a lone CR stays
      {"a\r\r\nb", LineRange{1, 2}, "a\r\nb"},  // only the CR before LF goes
      {"a\r", LineRange{1, 1}, "a\r"},          // no LF after it: kept
      {bad + "\n", LineRange{1, 1}, "x\xef\xbf\xbd\xef\xbf\xbdy"},
      {truncated, LineRange{1, 2}, "x\xef\xbf\xbd\ny"},
      {"\xed\xa0\x80\n", LineRange{1, 1}, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"q\n\xf0\x9f\x98\x80\r\n", LineRange{2, 2}, "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    const std::uint64_t want = c.zero ? 0 : rk64(c.canonical);
    EXPECT_EQ(cheap_fingerprint_with_extent(c.text, c.extent), want) << c.text;
    auto index = LineIndex::build(c.text);
    ASSERT_TRUE(index.ok());
    EXPECT_EQ(cheap_fingerprint_indexed(*index, c.extent), want) << c.text;
    if (!c.zero) {
      const auto& r = std::get<LineRange>(c.extent);
      EXPECT_EQ(canonical_join_bytes(c.text, r.start, r.end), c.canonical) << c.text;
    }
  }
}

TEST(Fingerprint, WholeFileKeepsRawBytes) {
  for (std::string text : {"a\nb\n", "a\r\nb\r\n", "a\nb", "x\xff\n", ""}) {
    EXPECT_EQ(cheap_fingerprint_with_extent(text, WholeFile{}), rk64(text));
    auto index = LineIndex::build(text);
    EXPECT_EQ(cheap_fingerprint_indexed(*index, WholeFile{}), rk64(text));
  }
  EXPECT_NE(cheap_fingerprint_with_extent("a\nb\n", WholeFile{}), cheap_fingerprint_with_extent("a\nb", WholeFile{}));
}

// Random texts with CR, invalid bytes and empty lines: the indexed fingerprint,
// with and without prefix tables, equals the unindexed one for every range.
TEST(Fingerprint, IndexedEqualsUnindexedOnRandomTexts) {
  std::mt19937 rng(11);
  const std::string alphabet[] = {"a", "b", "\n", "\n", "\r", "\xc3\xa9", "\xff", "\xe2\x82", " "};
  for (int round = 0; round < 60; ++round) {
    std::string text;
    int len = static_cast<int>(rng() % 40);
    for (int i = 0; i < len; ++i) text += alphabet[rng() % std::size(alphabet)];
    if (round % 3 == 0) std::erase(text, '\r');
    auto index = LineIndex::build(text);
    ASSERT_TRUE(index.ok());
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) (void)index->prefix_tables();
      for (std::uint32_t s = 0; s <= index->line_count() + 1; ++s)
        for (std::uint32_t e = 0; e <= index->line_count() + 2; ++e)
          ASSERT_EQ(cheap_fingerprint_indexed(*index, LineRange{s, e}),
                    cheap_fingerprint_with_extent(text, LineRange{s, e}))
              << text << " " << s << "-" << e;
    }
  }
}

}  // namespace
