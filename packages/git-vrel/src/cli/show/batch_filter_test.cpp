/*
 * Pins down the batch query grammar at three levels: single lines through `BatchFilter::parse`,
 * whole streams through `parse_batch_queries`, and overlap checks through `selects_lines`.
 * Accepted lines are compared by path and range, rejected ones by the full text of the error
 * chain, so a reworded message fails here too.
 */
#include "cli/show/batch_filter.hpp"

#include <gtest/gtest.h>

namespace cli::show {
namespace {

using Range = std::optional<LineSpan>;

TEST(BatchFilter, LinesThatParse) {
  struct Case {
    std::string line;
    std::string path;
    Range range;
  };
  // `{}` in the last column means no range, and then the path must equal the whole input line.
  const Case cases[] = {
      {"src/a.rs", "src/a.rs", {}},
      {"src/a.rs#L3-L7", "src/a.rs", LineSpan{3, 7}},
      {"src/a.rs#L007-L7", "src/a.rs", LineSpan{7, 7}},
      // Malformed ranges are plain paths, the whole line kept.
      {"src/a.rs#L5", "src/a.rs#L5", {}},
      {"src/a.rs#L5-", "src/a.rs#L5-", {}},
      {"src/a.rs#L-L5", "src/a.rs#L-L5", {}},
      {"src/a.rs#Lx-L5", "src/a.rs#Lx-L5", {}},
      {"src/a.rs#L+1-L5", "src/a.rs#L+1-L5", {}},
      {"src/a.rs#L1-L2x", "src/a.rs#L1-L2x", {}},
      {"src/a.rs#L\xd9\xa1-L2", "src/a.rs#L\xd9\xa1-L2", {}},  // an Arabic-Indic digit
      {"src/a.rs#L1-L 2", "src/a.rs#L1-L 2", {}},
      // The last "#L" splits, the first "-L" after it divides.
      {"a#L1-L2#L3-L4", "a#L1-L2", LineSpan{3, 4}},
      {"a#L1-L2-L3", "a#L1-L2-L3", {}},
      {"a#L4294967295-L4294967295", "a", LineSpan{4294967295u, 4294967295u}},
      {" src/a.rs", " src/a.rs", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto f = BatchFilter::parse(c.line);
    // An ASSERT, because the lines below dereference the result.
    ASSERT_TRUE(f.ok()) << f.error().chain();
    EXPECT_EQ(f->path, c.path);
    EXPECT_EQ(f->range, c.range);
  }
}

TEST(BatchFilter, ImpossibleRangesFail) {
  struct Case {
    std::string line, message;
  };
  // The limit is that of an unsigned 32-bit number: 4294967295 still parses, 4294967296 is one too
  // many. In `a#L4294967296-L1` the overflow is reported although the end also lies before the
  // start.
  const Case cases[] = {
      {"#L1-L2", "invalid anchor `#L1-L2`; anchor path cannot be empty"},
      {"a#L0-L3", "invalid anchor `a#L0-L3`; anchor start must be at least 1"},
      {"a#L5-L3", "invalid anchor `a#L5-L3`; anchor end must be at least start"},
      {"a#L1-L4294967296", "number too large to fit in target type"},
      {"a#L4294967296-L1", "number too large to fit in target type"},
      // Conversion comes before the path and range checks.
      {"#L0-L4294967296", "number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto f = BatchFilter::parse(c.line);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().chain(), c.message);
  }
}

TEST(BatchFilter, StreamGroupsByFirstAppearanceAndMerges) {
  // After trimming, the lines are a#L1-L2, b, a and a#L9-L9. The bare `a` makes its group
  // whole-file and absorbs the ranges on both sides of it.
  auto groups = parse_batch_queries("a#L1-L2\nb\r\n\n   \na\t \na#L9-L9");
  ASSERT_TRUE(groups.ok()) << groups.error().chain();
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0], (MergedBatchFilter{"a", std::nullopt}));
  EXPECT_EQ((*groups)[1], (MergedBatchFilter{"b", std::nullopt}));

  // With no bare `a` in the stream, the repeat of 5-6 survives the merge.
  auto ranges = parse_batch_queries("a#L5-L6\na#L1-L2 \r\na#L5-L6\n ./a\n");
  ASSERT_TRUE(ranges.ok());
  ASSERT_EQ(ranges->size(), 2u);  // "./a" and " ./a" are other paths than "a"
  EXPECT_EQ((*ranges)[0],
            (MergedBatchFilter{"a", std::vector<LineSpan>{{5, 6}, {1, 2}, {5, 6}}}));
  EXPECT_EQ((*ranges)[1].path, " ./a");

  for (std::string empty : {"", "\n\n", " \t\r\n"}) {
    auto none = parse_batch_queries(empty);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
  }
}

TEST(BatchFilter, StreamStopsAtTheFirstBadLine) {
  // The same kinds of bad line in both orders: text is checked line by line, so invalid UTF-8
  // further down does not hide the earlier anchor error.
  auto bad = parse_batch_queries("a\nb#L0-L1\n\xff\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().chain(), "invalid anchor `b#L0-L1`; anchor start must be at least 1");
  auto not_text = parse_batch_queries("a\n\xff\nb#L0-L1\n");
  ASSERT_FALSE(not_text.ok());
  EXPECT_EQ(not_text.error().chain(), "stream did not contain valid UTF-8");
}

TEST(BatchFilter, MergedSelection) {
  MergedBatchFilter whole{"a", std::nullopt};
  EXPECT_TRUE(whole.selects_lines(1, 1));
  MergedBatchFilter ranges{"a", std::vector<LineSpan>{{5, 9}, {20, 20}}};
  EXPECT_TRUE(ranges.selects_lines(1, 5));
  EXPECT_TRUE(ranges.selects_lines(9, 12));
  EXPECT_TRUE(ranges.selects_lines(20, 30));
  EXPECT_FALSE(ranges.selects_lines(10, 19));
  EXPECT_FALSE(ranges.selects_lines(1, 4));
}

}  // namespace
}  // namespace cli::show
