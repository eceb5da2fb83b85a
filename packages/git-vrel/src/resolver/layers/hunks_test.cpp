/*
 * Checks line diffs from three sides: the hunks computed for two texts, the way a line range is
 * carried through hunks, and the hunks of two blobs read from a repository. The first two work on
 * strings and literal tables, while the blob tests write files into a scratch repository, hash
 * them with git and pass the printed ids on. Hunks are compared whole and in order, so a different
 * but equally valid alignment fails too. For the large blobs the expected hunks come from the
 * in-memory diff instead of a table.
 */
#include "resolver/layers/hunks.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "resolver/layers/diff/myers.hpp"
#include "resolver/layers/hunks_in_pieces.hpp"
#include "scratch.hpp"

namespace resolver::layers {
namespace {

using Hunks = std::vector<Hunk>;

struct DiffCase {
  const char* name;
  std::string old_text;
  std::string new_text;
  Hunks expected;
};

// Cases with a single sensible answer, which both algorithms must give.
const std::vector<DiffCase>& diff_cases() {
  // Static, so that the reference handed back outlives the call.
  static const std::vector<DiffCase> cases = {
      {"equal", "a\nb\n", "a\nb\n", {}},
      {"both empty", "", "", {}},
      {"added to empty", "", "a\nb\n", {{0, 0, 1, 2}}},
      {"removed to empty", "a\nb\n", "", {{1, 2, 0, 0}}},
      {"insertion", "a\nc\n", "a\nb\nc\n", {{1, 0, 2, 1}}},
      {"replacement", "a\nb\nc\n", "a\nx\nc\n", {{2, 1, 2, 1}}},
      {"lost final line feed", "a\n", "a", {{1, 1, 1, 1}}},
      {"carriage return is a byte", "a\r\nb\n", "a\nb\n", {{1, 1, 1, 1}}},
      {"deletion at top", "a\nb\nc\n", "b\nc\n", {{1, 1, 0, 0}}},
      {"two separate edits", "a\nb\nc\nd\ne\n", "a\nB\nc\nd\nE\n", {{2, 1, 2, 1}, {5, 1, 5, 1}}},
      {"insertion at end", "a\n", "a\nb\n", {{1, 0, 2, 1}}},
  };
  return cases;
}

TEST(LineDiff, HistogramAndMyersGiveTheExpectedHunks) {
  for (const auto& c : diff_cases()) {
    EXPECT_EQ(compute_hunks_from_bytes(c.old_text, c.new_text), c.expected) << "histogram: " << c.name;
    EXPECT_EQ(compute_myers_hunks_from_bytes(c.old_text, c.new_text), c.expected) << "myers: " << c.name;
  }
}

// The histogram diff anchors on the rarest common line, where Myers takes the
// longest common subsequence: here Myers keeps the three repeated lines, the
// histogram diff the unique one.
TEST(LineDiff, HistogramPrefersRareAnchorsOverLongerMatches) {
  const std::string old_text = "x\nx\nx\nU\n";
  const std::string new_text = "U\nx\nx\nx\n";
  EXPECT_EQ(compute_hunks_from_bytes(old_text, new_text), (Hunks{{1, 3, 0, 0}, {4, 0, 2, 3}}));
  EXPECT_EQ(compute_myers_hunks_from_bytes(old_text, new_text), (Hunks{{0, 0, 1, 1}, {4, 1, 4, 0}}));
}

TEST(LineDiff, MyersLinesVariantComparesTheGivenLines) {
  const std::vector<std::string_view> old_lines = {"a", "b", "c"};
  const std::vector<std::string_view> new_lines = {"a", "c", "d"};
  EXPECT_EQ(compute_myers_hunks_from_lines(old_lines, new_lines), (Hunks{{2, 1, 1, 0}, {3, 0, 3, 1}}));
}

struct CarryCase {
  const char* name;
  Hunks hunks;
  std::uint32_t start, end;
  std::uint32_t want_start, want_end;
};

TEST(RangeCarry, Table) {
  const std::vector<CarryCase> cases = {
      {"no hunks", {}, 10, 12, 10, 12},
      {"no hunks, start 0", {}, 0, 0, 1, 1},
      {"no hunks, end below start", {}, 5, 3, 5, 5},
      {"insertion above", {{9, 0, 10, 2}}, 10, 12, 12, 14},
      {"insertion inside", {{11, 0, 12, 3}}, 10, 12, 10, 15},
      {"insertion after last line", {{12, 0, 13, 3}}, 10, 12, 10, 12},
      {"insertion at top", {{0, 0, 1, 4}}, 1, 2, 5, 6},
      {"replacement inside grows", {{15, 2, 15, 5}}, 10, 20, 10, 23},
      {"replacement over the start", {{8, 4, 8, 1}}, 10, 20, 8, 17},
      {"deletion over the whole range", {{5, 16, 4, 0}}, 10, 12, 5, 5},
      {"deletion above", {{1, 3, 0, 0}}, 10, 12, 7, 9},
      {"hunk below", {{30, 2, 30, 9}}, 10, 12, 10, 12},
      {"hunk right after the end", {{13, 1, 13, 1}}, 10, 12, 10, 12},
      // Every hunk is compared with the range in old coordinates: old lines
      // 28-29 lie below 20-25, however far the first hunk moved the range.
      {"growth above, then a hunk below", {{5, 1, 5, 11}, {28, 2, 38, 1}}, 20, 25, 30, 35},
      // Old 10-18 move to 13-21; old 19-20 become part of new line 22.
      {"insertion above, then a hunk over the end", {{5, 0, 6, 3}, {19, 4, 22, 1}}, 10, 20, 13, 22},
      {"two hunks inside", {{12, 1, 12, 3}, {15, 1, 17, 1}}, 10, 20, 10, 22},
      {"shrink above, then a hunk over the start", {{2, 4, 2, 1}, {9, 3, 6, 2}}, 10, 14, 6, 10},
      {"huge growth clamps", {{1, 0, 2, 0xFFFFFFFFu}}, 4, 5, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    const auto [s, e] = apply_hunks_to_range(c.hunks, c.start, c.end);
    EXPECT_EQ(s, c.want_start) << c.name;
    EXPECT_EQ(e, c.want_end) << c.name;
  }
}

// Carrying through the hunks of a real diff lands on the same text.
TEST(RangeCarry, FollowsTheTextThroughComputedHunks) {
  std::string old_text, new_text;
  for (int i = 1; i <= 40; ++i) old_text += "line " + std::to_string(i) + "\n";
  for (int i = 1; i <= 40; ++i) {
    if (i == 3) new_text += "new a\nnew b\nnew c\n";
    if (i == 7 || i == 8) continue;
    if (i == 30) {
      new_text += "changed 30\n";
      continue;
    }
    new_text += "line " + std::to_string(i) + "\n";
  }
  const Hunks hunks = compute_hunks_from_bytes(old_text, new_text);
  ASSERT_EQ(hunks.size(), 3u);
  // Old 20-25 -> three lines added above, two removed above.
  EXPECT_EQ(apply_hunks_to_range(hunks, 20, 25), (std::pair<std::uint32_t, std::uint32_t>{21, 26}));
  EXPECT_EQ(apply_hunks_to_range(hunks, 28, 32), (std::pair<std::uint32_t, std::uint32_t>{29, 33}));
}

TEST(BlobHunks, ReadsBothBlobsAndTreatsUnreadableOnesAsEmpty) {
  testsupport::ScratchRepo scratch;
  scratch.write("old.txt", "a\nb\nc\n");
  scratch.write("new.txt", "a\nx\nc\nd\n");
  // Git prints the id with a line feed, which is not part of it.
  auto strip = [](std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  };
  const std::string old_blob = strip(scratch.git({"hash-object", "-w", "old.txt"}));
  const std::string new_blob = strip(scratch.git({"hash-object", "-w", "new.txt"}));
  auto repo = git::Repository::open_at(scratch.root().string());
  ASSERT_TRUE(repo.ok());

  EXPECT_EQ(compute_blob_hunks(*repo, old_blob, new_blob), (Hunks{{2, 1, 2, 1}, {3, 0, 4, 1}}));
  const std::string missing = "0123456789abcdef0123456789abcdef01234567";
  // With the old side empty, all four new lines count as added; the next check is the reverse,
  // with three lines removed.
  EXPECT_EQ(compute_blob_hunks(*repo, missing, new_blob), (Hunks{{0, 0, 1, 4}}));
  EXPECT_EQ(compute_blob_hunks(*repo, old_blob, "not an id"), (Hunks{{1, 3, 0, 0}}));
  EXPECT_EQ(compute_blob_hunks(*repo, "", ""), Hunks{});
}

// Large blobs, loose (the new one read in pieces) and then packed (each
// held in turn): the hunks are those of both texts held whole.
TEST(BlobHunks, LargeBlobsLooseOrPackedGiveTheHunksOfBothTextsHeld) {
  testsupport::ScratchRepo scratch;
  std::string old_text;
  // Three MiB above the limit, so both texts stay large after the edits below.
  for (std::size_t n = 0; old_text.size() < kLargeContent + (std::size_t{3} << 20); ++n)
    old_text += "line " + std::to_string(n) + "\n";
  std::string new_text = "a new first line\n" + old_text;
  new_text.replace(new_text.size() / 2, 5, "edited ");
  // Lines this near the end have 13 bytes, so the last 39 bytes are three whole lines. The cut
  // starts on the line feed before them and leaves only the last digit of the next line, joining
  // two old lines into one.
  new_text.replace(new_text.size() - 40, 12, "");
  scratch.write("old.txt", old_text);
  scratch.write("new.txt", new_text);
  auto strip = [](std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  };
  const std::string old_blob = strip(scratch.git({"hash-object", "-w", "old.txt"}));
  const std::string new_blob = strip(scratch.git({"hash-object", "-w", "new.txt"}));
  const Hunks expected = compute_hunks_from_bytes(old_text, new_text);
  // One hunk for each edit: top, middle and near the end.
  ASSERT_EQ(expected.size(), 3u);
  // Loose has to come first, as the repack is not undone.
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "loose");
    if (packed) {
      // Nothing is committed, so the index is what makes the blobs reachable for the repack.
      scratch.git({"update-index", "--add", "old.txt", "new.txt"});
      scratch.git({"-c", "core.bigFileThreshold=1m", "repack", "-a", "-d", "-q"});
    }
    // Opened anew in each round, after the objects have been moved into a pack.
    auto repo = git::Repository::open_at(scratch.root().string());
    ASSERT_TRUE(repo.ok());
    EXPECT_EQ(compute_blob_hunks(*repo, old_blob, new_blob), expected);
  }
}

}  // namespace
}  // namespace resolver::layers
