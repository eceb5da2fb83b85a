#include "vrel_core/content_scan.hpp"

#include <gtest/gtest.h>

#include <random>

#include "vrel_core/fingerprint.hpp"

namespace {

using namespace vrel_core::fingerprint;
using vrel_core::LineRange;
using vrel_core::WholeFile;

std::vector<Location> scan(const std::vector<NamedText>& files, std::string_view needle,
                           const vrel_core::AnchorExtent& extent, std::optional<std::uint32_t> near = {}) {
  return scan_for_content_hash_rk64(files, rk64(needle), extent, near);
}

TEST(ContentScan, FindsWindowsInFileOrder) {
  std::vector<NamedText> files = {{"a", "x\ny\nx\ny\n"}, {"b", "y\r\nx\r\ny\r\n"}, {"c", "x\n"}};
  EXPECT_EQ(scan(files, "x\ny", LineRange{1, 2}),
            (std::vector<Location>{{"a", 1, 2}, {"a", 3, 4}, {"b", 2, 3}}));
  // The window height comes from the extent; its position does not matter.
  EXPECT_EQ(scan(files, "x\ny", LineRange{7, 8}), scan(files, "x\ny", LineRange{1, 2}));
  EXPECT_TRUE(scan(files, "x\ny", LineRange{0, 1}).empty());
  EXPECT_TRUE(scan(files, "x\ny", LineRange{2, 1}).empty());
  EXPECT_TRUE(scan({{"c", "x\n"}}, "x\n", LineRange{1, 2}).empty());  // 2-line window, 1-line file
}

TEST(ContentScan, WholeFilesMatchRawBytes) {
  std::vector<NamedText> files = {{"a", "x\n"}, {"b", "x\r\n"}, {"c", "x\n"}};
  EXPECT_EQ(scan(files, "x\n", WholeFile{}, 5), (std::vector<Location>{{"a", 0, 0}, {"c", 0, 0}}));
}

TEST(ContentScan, SortsByDistanceToNearLine) {
  // "k" on lines 9, 10, 11 and 13 of file a, and line 10 of file b.
  std::string a, b;
  for (int i = 1; i <= 14; ++i) a += (i == 9 || i == 10 || i == 11 || i == 13) ? "k\n" : "-\n";
  for (int i = 1; i <= 10; ++i) b += i == 10 ? "k\n" : "-\n";
  auto hits = scan({{"a", a}, {"b", b}}, "k", LineRange{1, 1}, 10);
  EXPECT_EQ(hits, (std::vector<Location>{{"a", 10, 10}, {"b", 10, 10}, {"a", 9, 9}, {"a", 11, 11}, {"a", 13, 13}}));
  auto unsorted = scan({{"a", a}}, "k", LineRange{1, 1});
  EXPECT_EQ(unsorted.front().start, 9u);
  EXPECT_EQ(unsorted.back().start, 13u);
}

// Every hit equals the extent fingerprint of its lines, and every place with
// that fingerprint is a hit: checked by brute force over random texts mixing
// CR LF, invalid bytes and repeated lines, so each window path is covered.
TEST(ContentScan, AgreesWithPerRangeFingerprints) {
  std::mt19937 rng(5);
  const std::string pieces[] = {"a", "b", "\n", "\n", "\n", "\r", "\xff", "\xc3\xa9"};
  for (int round = 0; round < 80; ++round) {
    std::string text;
    int len = static_cast<int>(rng() % 60);
    for (int i = 0; i < len; ++i) text += pieces[rng() % std::size(pieces)];
    if (round % 2 == 0) std::erase_if(text, [](char c) { return c == '\r' || (c & 0x80); });
    auto index = LineIndex::build(text);
    const std::uint32_t lines = index->line_count();
    for (std::uint32_t h = 1; h <= 3 && h <= lines; ++h) {
      for (std::uint32_t s = 1; s + h - 1 <= lines; ++s) {
        const std::uint64_t target = cheap_fingerprint_with_extent(text, LineRange{s, s + h - 1});
        std::vector<Location> want;
        for (std::uint32_t w = 1; w + h - 1 <= lines; ++w)
          if (cheap_fingerprint_with_extent(text, LineRange{w, w + h - 1}) == target) want.push_back({"f", w, w + h - 1});
        ASSERT_EQ(scan_for_content_hash_rk64(std::vector<NamedText>{{"f", text}}, target, LineRange{1, h}, {}), want)
            << text;
      }
    }
  }
}

// Buffers just within and just past the prefix-table limit take different
// window paths and must agree.
TEST(ContentScan, SameHitsWithAndWithoutPrefixTables) {
  for (std::size_t size : {MAX_PREFIX_TABLE_BYTES, MAX_PREFIX_TABLE_BYTES + 1}) {
    std::string text(size, 'z');
    for (std::size_t i = 63; i < size; i += 64) text[i] = '\n';
    text.replace(64 * 1000, 8, "MARKER1\n");  // line 1001, then 55 z on line 1002
    text.replace(size - 20, 20, "\nMARKER1\nabcdefghijk");
    auto index = LineIndex::build(text);
    std::vector<IndexedText> files = {{"big", &*index}};
    const std::uint64_t target = rk64("MARKER1\n" + std::string(55, 'z'));
    auto hits = scan_indexed_rk64(files, target, LineRange{1, 2}, {});
    EXPECT_EQ(hits, (std::vector<Location>{{"big", 1001, 1002}})) << size;
    EXPECT_EQ(index->built_prefix_tables() != nullptr, size <= MAX_PREFIX_TABLE_BYTES);
    auto tail = scan_indexed_rk64(files, rk64("MARKER1\nabcdefghijk"), LineRange{1, 2}, {});
    ASSERT_EQ(tail.size(), 1u);
    EXPECT_EQ(tail[0].end, index->line_count());
  }
}

}  // namespace
