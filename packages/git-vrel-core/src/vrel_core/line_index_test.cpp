/*
 * Checks how a text is cut into lines and how ranges of those lines are hashed. Each test builds
 * an index from a small text and compares its offsets, its canonical flag or its fingerprints with
 * values written out by hand or hashed directly by rk64. The prefix tables are built on demand, so
 * that test looks at the index before the first request, during concurrent requests and
 * afterwards.
 */
#include "vrel_core/line_index.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "vrel_core/fingerprint.hpp"

namespace {

using namespace vrel_core::fingerprint;

TEST(LineIndex, LinesAndOffsets) {
  struct Case {
    std::string text;
    std::vector<std::uint32_t> starts, ends;
  };
  // Long enough texts cross the 16-byte steps of the line walk.
  const std::string long_line(37, 'x');
  // An end is the offset of the newline itself, and a carriage return stays inside its line: in
  // "a\r\n\nb" the newlines sit at 2 and 3, giving ends 2, 3 and 5. A final newline opens no
  // further line.
  const std::vector<Case> cases = {
      {"", {}, {}},
      {"\n", {0}, {0}},
      {"a\nb", {0, 2}, {1, 3}},
      {"a\nb\n", {0, 2}, {1, 3}},
      {"a\r\n\nb", {0, 3, 4}, {2, 3, 5}},
      {long_line + "\n" + long_line, {0, 38}, {37, 75}},
  };
  for (const auto& c : cases) {
    auto index = LineIndex::build(c.text);
    ASSERT_TRUE(index.ok());
    EXPECT_EQ(index->line_starts(), c.starts) << c.text;
    EXPECT_EQ(index->line_ends(), c.ends) << c.text;
    EXPECT_EQ(index->line_count(), c.starts.size());
  }
}

TEST(LineIndex, CanonicalFlag) {
  const std::string pad(20, 'p');  // puts the tested byte past the first 16
  struct Case {
    std::string text;
    bool canonical;
  };
  for (const auto& c : std::vector<Case>{{"a\nb", true},
                                         {"", true},
                                         {pad + "\xc3\xa9\n", true},
                                         {pad + "a\r\nb", false},
                                         {"a\rb", false},
                                         {pad + "\xc3\n", false},
                                         {"\xc0\x80", false}}) {
    EXPECT_EQ(LineIndex::build(c.text)->canonical_fast(), c.canonical) << c.text;
  }
}

TEST(LineIndex, PrefixTablesAreSharedByCopiesAndBuiltOnce) {
  std::string text = "one\ntwo\nthree\n";
  auto index = LineIndex::build(text);
  EXPECT_EQ(index->built_prefix_tables(), nullptr);
  // Copied while no tables exist yet, so equal pointers below prove shared state rather than a
  // pointer copied after the build.
  LineIndex copy = *index;
  std::vector<const PrefixTables*> seen(4);
  std::vector<std::thread> threads;
  // Each thread writes its own preallocated element, so only the table build is contended; i is
  // captured by value because the loop goes on changing it.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = &(i % 2 ? copy : *index).prefix_tables(); });
  for (auto& t : threads) t.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(index->built_prefix_tables(), seen[0]);
  // With the tables, ranges and the whole text hash as without them.
  EXPECT_EQ(index->raw_lines_fingerprint(2, 3), rk64("two\nthree"));
  EXPECT_EQ(index->raw_lines_fingerprint(1, 1), rk64("one"));
  EXPECT_EQ(index->whole_fingerprint(), rk64(text));
  auto unterminated = LineIndex::build("ab\n\ncd");
  (void)unterminated->prefix_tables();
  EXPECT_EQ(unterminated->whole_fingerprint(), rk64("ab\n\ncd"));
  EXPECT_EQ(unterminated->raw_lines_fingerprint(2, 3), rk64("\ncd"));
}

TEST(LineIndex, TooLargeMessage) {
  EXPECT_EQ(too_large_to_index_message(4294967296ULL),
            "git-vrel-core: buffer of 4294967296 bytes exceeds the supported size of 4294967295 bytes (LineIndex "
            "stores u32 line offsets); files of 4 GiB or larger are not indexable");
}

}  // namespace
