/*
 * Tests the merge driver from the outside: texts for base, ours and theirs go into a scratch
 * directory, the driver runs, and the test judges the exit code or error chain and what the ours
 * file holds afterwards. `drive` does this for cases where all three files exist; cases with a
 * missing file or bare file names call the driver directly. Code 0 goes with a clean merge and 1
 * with conflict blocks written into ours, while a failure gives an error and leaves ours as it
 * was.
 */
#include "cli/merge_driver.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using namespace cli::merge_driver;
using testsupport::read_file;
using testsupport::write_file;

// The length counts the marker characters alone, so 0 still leaves each label with its leading
// space and the middle line with its line feed.
TEST(ResidueMarkers, LengthIsHonoured) {
  EXPECT_EQ(residue_markers(7).open, "<<<<<<< ours\n");
  EXPECT_EQ(residue_markers(7).middle, "=======\n");
  EXPECT_EQ(residue_markers(7).close, ">>>>>>> theirs\n");
  EXPECT_EQ(residue_markers(10).open, "<<<<<<<<<< ours\n");
  EXPECT_EQ(residue_markers(0).open, " ours\n");
  EXPECT_EQ(residue_markers(0).middle, "\n");
  EXPECT_EQ(residue_markers(0).close, " theirs\n");
}

// Runs the driver over three texts in a scratch directory; returns the exit
// code (or -1 with the error chain in `error`) and what the ours file holds.
struct DriverRun {
  int code = -1;
  std::string error;
  std::string ours_after;
};
DriverRun drive(const std::string& base, const std::string& ours, const std::string& theirs, std::uint32_t len = 7) {
  testsupport::TempDir dir;
  auto p = [&](const char* n) { return (dir.path() / n).string(); };
  write_file(p("base"), base);
  write_file(p("ours"), ours);
  write_file(p("theirs"), theirs);
  DriverRun run;
  auto r = run_merge_driver(cli::MergeDriverArgs{p("base"), p("ours"), p("theirs"), len});
  if (r) run.code = *r;
  else run.error = r.error().chain();
  // Read back after success and failure alike, so that a caller can check that a failed run left
  // the file untouched.
  run.ours_after = read_file(p("ours"));
  return run;
}

TEST(MergeDriver, WritesTheMergeOrTheResidue) {
  struct Case {
    const char* what;
    std::string base, ours, theirs;
    std::uint32_t len;
    int code;
    std::string written;
  };
  // Anchors come first in a text and the why follows an empty line, so a leading line feed means
  // no anchors. In the first anchor conflict a.rs goes from 1 to 2 in ours and to 3 in theirs and
  // lands between the markers; z.rs, equal on all sides, stays above them. Only theirs changed
  // that why, so its "New." is settled and follows the block.
  const Case cases[] = {
      {"clean union, theirs' why", "a.rs rk64:1\n\nOld.\n", "a.rs rk64:1\nb.rs rk64:2\n\nOld.\n",
       "a.rs rk64:1\n\nNew.\n", 7, 0, "a.rs rk64:1\nb.rs rk64:2\n\nNew.\n"},
      {"anchor conflict keeps the settled why after the block", "a.rs rk64:1\nz.rs rk64:0\n\nOld.\n",
       "a.rs rk64:2\nz.rs rk64:0\n\nOld.\n", "a.rs rk64:3\nz.rs rk64:0\n\nNew.\n", 7, 1,
       "z.rs rk64:0\n\n<<<<<<< ours\na.rs rk64:2\n=======\na.rs rk64:3\n>>>>>>> theirs\n\nNew.\n"},
      {"anchor conflict with no why", "", "a.rs#L1-L2 rk64:2\n", "a.rs#L1-L2 rk64:3\n", 7, 1,
       "\n<<<<<<< ours\na.rs#L1-L2 rk64:2\n=======\na.rs#L1-L2 rk64:3\n>>>>>>> theirs\n"},
      {"why conflict puts each why between the markers", "a.rs rk64:1\n\nA\n", "a.rs rk64:1\n\nB\n",
       "a.rs rk64:1\n\nC\nD\n", 10, 1,
       "a.rs rk64:1\n\n<<<<<<<<<< ours\nB\n==========\nC\nD\n>>>>>>>>>> theirs\n"},
      {"empty ours why gives one empty line", "\nA\n", "", "\nC\n", 7, 1,
       "\n<<<<<<< ours\n\n=======\nC\n>>>>>>> theirs\n"},
      {"both kinds of conflict", "\nA\n", "x.rs rk64:1\n\nB\n", "x.rs rk64:2\n\nC\n", 7, 1,
       "\n<<<<<<< ours\nx.rs rk64:1\nB\n=======\nx.rs rk64:2\nC\n>>>>>>> theirs\n"},
  };
  for (const auto& c : cases) {
    DriverRun run = drive(c.base, c.ours, c.theirs, c.len);
    // Compared first, so that an unexpected failure shows its chain and not just the -1 left in
    // `code`.
    EXPECT_EQ(run.error, "") << c.what;
    EXPECT_EQ(run.code, c.code) << c.what;
    EXPECT_EQ(run.ours_after, c.written) << c.what;
  }
}

TEST(MergeDriver, FailuresWriteNothing) {
  // Markers left from an earlier merge make ours unparsable, and the file must keep them byte for
  // byte.
  const std::string marked = "a.rs rk64:1\n\n<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> b\n";
  DriverRun run = drive("a.rs rk64:1\n", marked, "a.rs rk64:1\n");
  EXPECT_EQ(run.code, -1);
  EXPECT_EQ(run.error, "failed to parse ours vrel: vrel file contains Git conflict markers");
  EXPECT_EQ(run.ours_after, marked);
  run = drive("a.rs#L0-L1 rk64:1\n", "", "");
  EXPECT_EQ(run.error,
            "failed to parse base vrel: invalid vrel file: line 1: malformed anchor address `a.rs#L0-L1`: start "
            "line must be >= 1");

  // Every file is read before any is parsed.
  testsupport::TempDir dir;
  auto p = [&](const char* n) { return (dir.path() / n).string(); };
  // This text is there to fail the parse of base, so an error about theirs shows that reading came
  // first.
  write_file(p("base"), "broken\n");
  write_file(p("ours"), "\nWhy.\n");
  auto r = run_merge_driver(p("base"), p("ours"), p("missing"), 7);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(),
            fmt::format("failed to read theirs `{}`: No such file or directory (os error 2)", p("missing")));
  // The byte 0xff never occurs in UTF-8, so theirs now exists but still fails while it is read.
  write_file(p("theirs"), "\n\xff\n");
  r = run_merge_driver(p("base"), p("ours"), p("theirs"), 7);
  EXPECT_EQ(r.error().chain(), fmt::format("failed to read theirs `{}`: stream did not contain valid UTF-8", p("theirs")));
  EXPECT_EQ(read_file(p("ours")), "\nWhy.\n");
}

TEST(MergeDriver, OursPathWithoutDirectoryIsReplacedInPlace) {
  testsupport::TempDir dir;
  std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  write_file("b", "");
  write_file("o", "a.rs rk64:1\n");
  write_file("t", "b.rs rk64:2\n");
  auto r = run_merge_driver("b", "o", "t", 7);
  // The working directory belongs to the whole process, so it is restored before the first ASSERT,
  // which would leave the test early when it fails.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(read_file(dir.path() / "o"), "a.rs rk64:1\nb.rs rk64:2\n\n");
  // Just the three inputs may remain: a temporary file left beside ours would show up here. The
  // names are sorted because directory iteration has no set order.
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries.push_back(e.path().filename());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"b", "o", "t"}));
}

}  // namespace
