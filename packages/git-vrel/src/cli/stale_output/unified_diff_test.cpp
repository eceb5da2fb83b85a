/*
 * Checks line diffs against Git itself: a table of text pairs goes through both unified_diff and
 * `git diff --no-index` in a scratch repository, and the hunks must match byte for byte. Git's own
 * file headers are cut away and the expected two header lines put in front instead. Equal texts
 * and line counts are compared with literal values.
 */
#include "cli/stale_output/unified_diff.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "scratch.hpp"

namespace {

using cli::stale_output::diff_line_counts;
using cli::stale_output::LineCounts;
using cli::stale_output::unified_diff;

struct Pair {
  const char* name;
  std::string old_text, new_text;
};

std::string numbered(int from, int to, const char* suffix = "") {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + suffix + "\n";
  return s;
}

const std::vector<Pair>& pairs() {
  static const std::vector<Pair> all = {
      {"one line in the middle", "a\nb\nc\nd\ne\n", "a\nb\nX\nd\ne\n"},
      {"insert at the start", numbered(1, 8), "new\n" + numbered(1, 8)},
      {"append at the end", numbered(1, 8), numbered(1, 8) + "new\n"},
      {"six common lines join two changes", "x\n" + numbered(1, 6) + "y\n", "X\n" + numbered(1, 6) + "Y\n"},
      {"seven common lines part them", "x\n" + numbered(1, 7) + "y\n", "X\n" + numbered(1, 7) + "Y\n"},
      {"from nothing", "", "a\nb\n"},
      {"to nothing", "a\nb\nc\n", ""},
      {"old lacks the last line feed", "a\nb", "a\nb\n"},
      {"new lacks the last line feed", "a\nb\n", "a\nc"},
      {"both lack it, common last line", numbered(1, 5) + "end", "start\n" + numbered(2, 5) + "end"},
      {"carriage returns are bytes", "a\r\nb\r\n", "a\nb\r\n"},
      {"many scattered changes", numbered(1, 40), numbered(1, 3) + numbered(4, 9, "!") + numbered(10, 30) +
                                                       numbered(33, 40) + "tail\n"},
  };
  return all;
}

// Git's unified diff of the two texts from the first hunk on, with the
// function context after hunk headers cut off.
std::string git_hunks(testsupport::ScratchRepo& repo, const Pair& p) {
  repo.write("old", p.old_text);
  repo.write("new", p.new_text);
  // With --no-index Git exits with 1 when the files differ, so a nonzero status is normal here and
  // the output alone is read.
  auto r = repo.git_result({"diff", "--no-index", "--no-color", "--minimal", "-U3", "old", "new"});
  std::istringstream in(r.out);
  std::string out, line;
  bool body = false;
  while (std::getline(in, line)) {
    if (line.rfind("@@ ", 0) == 0) {
      body = true;
      line = line.substr(0, line.find(" @@", 3) + 3);
    }
    // getline drops the line feed but keeps a carriage return, so the CRLF pair is still compared
    // byte for byte.
    if (body) out += line + "\n";
  }
  return out;
}

TEST(UnifiedDiff, AgreesWithGit) {
  testsupport::ScratchRepo repo;
  for (const auto& p : pairs()) {
    const std::string ours = unified_diff(p.old_text, p.new_text, "old (anchored)", "new");
    const std::string theirs = git_hunks(repo, p);
    // Without hunks from Git there is nothing to compare with, so this stops before a misleading
    // mismatch is reported.
    ASSERT_FALSE(theirs.empty()) << p.name;
    EXPECT_EQ(ours, "--- old (anchored)\n+++ new\n" + theirs) << p.name;
  }
}

TEST(UnifiedDiff, EqualTextsGiveNothing) {
  EXPECT_EQ(unified_diff("a\nb", "a\nb", "x", "y"), "");
  EXPECT_EQ(unified_diff("", "", "x", "y"), "");
}

TEST(UnifiedDiff, LineCounts) {
  // "b" to "B" counts as one deletion and one insertion, and "d" is the second insertion.
  EXPECT_EQ(diff_line_counts("a\nb\nc\n", "a\nB\nc\nd\n"), (LineCounts{2, 1}));
  EXPECT_EQ(diff_line_counts(numbered(1, 12), ""), (LineCounts{0, 12}));
  EXPECT_EQ(diff_line_counts("same\n", "same\n"), (LineCounts{0, 0}));
}

}  // namespace
