/*
 * Checks the merge driver from marker lengths up to whole runs over real files in scratch
 * directories. Most runs go through `drive`, which writes the three inputs, calls the driver and
 * hands back its code, its error text and what ours then holds. One test compares exact output,
 * and another resolves each residue with `keep_side` and compares the parsed outcome with a merge
 * computed directly. The rest pin down that failures leave ours untouched and that a path without
 * a directory works.
 */
#include "cli/merge_driver/merge_driver.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using namespace cli::merge_driver;
using testsupport::read_file;
using testsupport::write_file;

// Lengths 0, 1 and 6 come out as 7 characters, and 1001 or more as 1000; 7, 10 and 1000 pass
// through unchanged.
TEST(ResidueMarkers, LengthIsHonouredWithinBounds) {
  EXPECT_EQ(residue_markers(7).open, "<<<<<<< ours\n");
  EXPECT_EQ(residue_markers(7).middle, "=======\n");
  EXPECT_EQ(residue_markers(7).close, ">>>>>>> theirs\n");
  EXPECT_EQ(residue_markers(10).open, "<<<<<<<<<< ours\n");
  // Shorter markers would not be seen as markers at all; a committed
  // attribute must not make the driver allocate gigabytes.
  for (std::uint32_t len : {0u, 1u, 6u}) EXPECT_EQ(residue_markers(len).middle, "=======\n") << len;
  for (std::uint32_t len : {1000u, 1001u, 2000000000u, 4294967295u})
    EXPECT_EQ(residue_markers(len).close, std::string(1000, '>') + " theirs\n") << len;
}

// Runs the driver over three texts in a scratch directory; returns the exit
// code (or -1 with the error chain in `error`) and what the ours file holds.
struct DriverRun {
  int code = -1;
  std::string error;
  std::string ours_after;
};
// Reads ours back after a failure too, so that a test can show it was not changed. The result
// holds copies, since the scratch directory belongs to this call.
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
  // The expected text fixes the order as well as the content. In the second case z.rs comes before
  // a.rs because agreed anchors are written ahead of the block, and the why is `New.` because only
  // theirs changed it from `Old.`.
  const Case cases[] = {
      {"clean union, theirs' why", "a.rs rk64:1\n\nOld.\n", "a.rs rk64:1\nb.rs rk64:2\n\nOld.\n",
       "a.rs rk64:1\n\nNew.\n", 7, 0, "a.rs rk64:1\nb.rs rk64:2\n\nNew.\n"},
      {"anchor conflict keeps the settled why after the block", "a.rs rk64:1\nz.rs rk64:0\n\nOld.\n",
       "a.rs rk64:2\nz.rs rk64:0\n\nOld.\n", "a.rs rk64:3\nz.rs rk64:0\n\nNew.\n", 7, 1,
       "z.rs rk64:0\n<<<<<<< ours\na.rs rk64:2\n=======\na.rs rk64:3\n>>>>>>> theirs\n\nNew.\n"},
      {"anchor conflict with no why", "", "a.rs#L1-L2 rk64:2\n", "a.rs#L1-L2 rk64:3\n", 7, 1,
       "<<<<<<< ours\na.rs#L1-L2 rk64:2\n=======\na.rs#L1-L2 rk64:3\n>>>>>>> theirs\n\n"},
      {"why conflict puts each why between the markers", "a.rs rk64:1\n\nA\n", "a.rs rk64:1\n\nB\n",
       "a.rs rk64:1\n\nC\nD\n", 10, 1,
       "a.rs rk64:1\n\n<<<<<<<<<< ours\nB\n==========\nC\nD\n>>>>>>>>>> theirs\n"},
      {"empty ours why gives one empty line", "\nA\n", "", "\nC\n", 7, 1,
       "\n<<<<<<< ours\n\n=======\nC\n>>>>>>> theirs\n"},
      {"both kinds of conflict, and a marker length below 7", "\nA\n", "w.rs rk64:0\nx.rs rk64:1\n\nB\n",
       "w.rs rk64:0\nx.rs rk64:2\n\nC\n", 3, 1,
       "w.rs rk64:0\n<<<<<<< ours\nx.rs rk64:1\n=======\nx.rs rk64:2\n>>>>>>> theirs\n"
       "\n<<<<<<< ours\nB\n=======\nC\n>>>>>>> theirs\n"},
  };
  for (const auto& c : cases) {
    DriverRun run = drive(c.base, c.ours, c.theirs, c.len);
    EXPECT_EQ(run.error, "") << c.what;
    EXPECT_EQ(run.code, c.code) << c.what;
    EXPECT_EQ(run.ours_after, c.written) << c.what;
  }
}

// What a person gets by resolving every block to one side: the markers and
// the other side's lines removed.
std::string keep_side(const std::string& residue, bool ours) {
  std::string out;
  enum { Outside, Ours, Theirs } where = Outside;
  std::size_t start = 0;
  while (start < residue.size()) {
    // Takes the line with its line feed. This relies on the text ending in one, as the driver's
    // residue does; otherwise `find` gives npos and the loop would not advance.
    std::size_t end = residue.find('\n', start) + 1;
    std::string_view line(residue.data() + start, end - start);
    start = end;
    // A prefix of seven characters also matches longer markers. Lines outside the blocks belong to
    // both sides and are kept; inside a block, a line is kept when its side is the wanted one.
    if (line.starts_with("<<<<<<<")) where = Ours;
    else if (line.starts_with("=======")) where = Theirs;
    else if (line.starts_with(">>>>>>>")) where = Outside;
    else if (where == Outside || (where == Ours) == ours) out += line;
  }
  return out;
}

// In the first case the settled why `b.rs rk64:9` has the form of an anchor, so it stays a why
// only if the blank line stands after the block. Keeping ours there must give a.rs with rk64:2
// plus c.rs and d.rs, which each side added alone.
TEST(MergeDriver, ResolvingEveryBlockToOneSideLeavesThatSidesVrel) {
  using vrel_core::vrel_file::VrelFile;
  struct Case {
    const char* what;
    std::string base, ours, theirs;
  };
  const Case cases[] = {
      {"anchors only, a settled why that looks like an anchor line", "a.rs rk64:1\n\nb.rs rk64:9\n",
       "a.rs rk64:2\nc.rs rk64:5\n\nb.rs rk64:9\n", "a.rs rk64:3\nd.rs rk64:6\n\nb.rs rk64:9\n"},
      {"whys only", "a.rs rk64:1\n\nA\n", "a.rs rk64:1\n\nB\n\nMore.\n", "a.rs rk64:1\n\nC\n"},
      {"both, no agreed anchors", "\nA\n", "x.rs#L1-L2 rk64:1\ny.rs rk64:1\n\nB\n",
       "x.rs#L1-L2 rk64:2\ny.rs rk64:2\n\nC\n"},
      {"whys only, no anchors, one why empty", "\nA\n", "", "\nC\n"},
  };
  for (const auto& c : cases) {
    DriverRun run = drive(c.base, c.ours, c.theirs, 3);
    // Stops here on a clean merge or an error, because the lines below need a residue and at least
    // one conflict.
    ASSERT_EQ(run.code, 1) << c.what << run.error;
    // An unresolved residue never reads as a vrel.
    EXPECT_EQ(VrelFile::parse(run.ours_after).error().kind, vrel_core::error::Kind::VrelConflict) << c.what;

    VrelFile base = *VrelFile::parse(c.base), ours = *VrelFile::parse(c.ours), theirs = *VrelFile::parse(c.theirs);
    auto merge = vrel_core::vrel_file::merge_vrel_files(&base, ours, theirs, {});
    // Relies on the merge listing a why conflict after the anchor conflicts, so looking at the
    // last entry is enough.
    bool why_conflict = merge.conflicts.back().is_why_conflict();
    for (bool keep_ours : {true, false}) {
      // Builds the expected vrel without the residue text: the agreed part, plus the chosen side's
      // version of each disputed anchor and, if the whys conflict, that side's why.
      VrelFile want = merge.merged;
      for (const auto& u : merge.conflicts)
        if (!u.is_why_conflict()) want.anchors.push_back(keep_ours ? u.ours : u.theirs);
      want.sort_anchors();
      if (why_conflict) want.why = keep_ours ? ours.why : theirs.why;
      auto kept = VrelFile::parse(keep_side(run.ours_after, keep_ours));
      ASSERT_TRUE(kept.ok()) << c.what << "\n" << run.ours_after;
      kept->sort_anchors();  // the agreed anchors stand before the kept side's
      EXPECT_EQ(*kept, want) << c.what << (keep_ours ? " (ours)\n" : " (theirs)\n") << run.ours_after;
    }
  }
}

TEST(MergeDriver, FailuresWriteNothing) {
  // Ours already holds markers from an earlier conflict, which the parser refuses; the driver must
  // report that and not merge over them.
  const std::string marked = "a.rs rk64:1\n\n<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> b\n";
  DriverRun run = drive("a.rs rk64:1\n", marked, "a.rs rk64:1\n");
  EXPECT_EQ(run.code, -1);
  EXPECT_EQ(run.error, "failed to parse ours vrel: vrel file contains Git conflict markers");
  EXPECT_EQ(run.ours_after, marked);
  // Sides are parsed with base first, so its bad address is the error reported; line numbers in an
  // address start at 1.
  run = drive("a.rs#L0-L1 rk64:1\n", "", "");
  EXPECT_EQ(run.error,
            "failed to parse base vrel: invalid vrel file: line 1: malformed anchor address `a.rs#L0-L1`: start "
            "line must be >= 1");

  // Every file is read before any is parsed.
  testsupport::TempDir dir;
  auto p = [&](const char* n) { return (dir.path() / n).string(); };
  // This base would fail to parse, so getting the read error for the missing theirs shows that
  // reading comes first.
  write_file(p("base"), "broken\n");
  write_file(p("ours"), "\nWhy.\n");
  auto r = run_merge_driver(p("base"), p("ours"), p("missing"), 7);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(),
            fmt::format("failed to read theirs `{}`: No such file or directory (os error 2)", p("missing")));
  // Bytes that are not UTF-8 count as a read failure too, so they are again reported ahead of the
  // broken base.
  write_file(p("theirs"), "\n\xff\n");
  r = run_merge_driver(p("base"), p("ours"), p("theirs"), 7);
  EXPECT_EQ(r.error().chain(), fmt::format("failed to read theirs `{}`: stream did not contain valid UTF-8", p("theirs")));
  EXPECT_EQ(read_file(p("ours")), "\nWhy.\n");
}

TEST(MergeDriver, OursPathWithoutDirectoryIsReplacedInPlace) {
  testsupport::TempDir dir;
  std::filesystem::path cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is restored before the first ASSERT,
  // which would return from the test on failure.
  std::filesystem::current_path(dir.path());
  write_file("b", "");
  write_file("o", "a.rs rk64:1\n");
  write_file("t", "b.rs rk64:2\n");
  auto r = run_merge_driver("b", "o", "t", 7);
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 0);
  // The two sides' anchors are joined, and the blank line is written even though there is no why.
  EXPECT_EQ(read_file(dir.path() / "o"), "a.rs rk64:1\nb.rs rk64:2\n\n");
  // The listing shows that no temporary file is left beside ours. It is sorted because directory
  // iteration has no set order.
  std::vector<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries.push_back(e.path().filename());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"b", "o", "t"}));
}

}  // namespace
