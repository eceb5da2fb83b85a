/*
 * Feeds conflicted texts through the same steps as the fix: split into two sides, repair each
 * side's separator, join, and compare with the expected texts. The table covers both marker
 * layouts and the edge cases of marker length, line ends and blank lines. The other two tests pin
 * down when a text counts as unsplit and which lines pass for anchor lines, the test on which the
 * separator repair depends.
 */
#include "cli/stale_fix/conflict_split.hpp"

#include <gtest/gtest.h>

namespace cli::stale_fix {
namespace {

// One conflicted text and what each side must become. The expected sides have no final line feed,
// because join_side adds none.
struct SplitCase {
  const char* name;
  std::string text;
  std::string ours;  // the side after the separator repair, joined
  std::string theirs;
};

// Marker length decides what separates a block. After a start marker of seven, "=======x" and
// "========" stay in ours, and "======= " with its trailing space is the separator. After a start
// marker of ten, the eight-long "========" is a title underline and only the run of ten separates.
TEST(ConflictSplit, SidesOfEveryLayoutThatReachesTheFix) {
  const SplitCase cases[] = {
      {"driver residue: disputed anchor right after the agreed ones, settled why after the blank line",
       "a.rs rk64:0000000000000001\n<<<<<<< ours\nb.rs#L1-L2 rk64:00000000000000aa\n=======\n"
       "b.rs#L1-L2 rk64:00000000000000bb\n>>>>>>> theirs\n\nWhy.\n",
       "a.rs rk64:0000000000000001\nb.rs#L1-L2 rk64:00000000000000aa\n\nWhy.",
       "a.rs rk64:0000000000000001\nb.rs#L1-L2 rk64:00000000000000bb\n\nWhy."},
      {"driver residue: disputed why whose first line reads like an anchor line",
       "a.rs rk64:0000000000000001\n\n<<<<<<< ours\nSee ledger:retries for why.\n=======\nOther text.\n>>>>>>> theirs\n",
       "a.rs rk64:0000000000000001\n\nSee ledger:retries for why.", "a.rs rk64:0000000000000001\n\nOther text."},
      {"driver residue: both blocks",
       "<<<<<<< ours\nb.rs rk64:00000000000000aa\n=======\nb.rs rk64:00000000000000bb\n>>>>>>> theirs\n\n"
       "<<<<<<< ours\nOurs.\n=======\nTheirs.\n>>>>>>> theirs\n",
       "b.rs rk64:00000000000000aa\n\nOurs.", "b.rs rk64:00000000000000bb\n\nTheirs."},
      {"a vrel without anchors keeps its leading blank line",
       "\n<<<<<<< ours\nOurs: a why.\n=======\nTheirs: a why.\n>>>>>>> theirs\n", "\nOurs: a why.", "\nTheirs: a why."},
      {"git's own conflict inside a why of several lines gains no blank line",
       "a.rs rk64:0000000000000001\n\nSee ledger:retries\n<<<<<<< HEAD\nfirst\n=======\nsecond\n>>>>>>> side\n",
       "a.rs rk64:0000000000000001\n\nSee ledger:retries\nfirst", "a.rs rk64:0000000000000001\n\nSee ledger:retries\nsecond"},
      {"diff3: the common ancestor's lines go to neither side",
       "<<<<<<< HEAD\na.rs rk64:00000000000000aa\n||||||| base\na.rs rk64:0000000000000001\n=======\n"
       "a.rs rk64:00000000000000bb\n>>>>>>> side\n\nWhy.\n",
       "a.rs rk64:00000000000000aa\n\nWhy.", "a.rs rk64:00000000000000bb\n\nWhy."},
      {"seven equals signs and a letter, or eight, are content of the current block",
       "<<<<<<< ours\n=======x\n========\n======= \nTheirs.\n>>>>>>> theirs\n", "=======x\n========", "Theirs."},
      {"longer markers (conflict-marker-size): the separator is as long as the start marker",
       "a.rs rk64:0000000000000001\n\n<<<<<<<<<< ours\nTitle\n========\n========== \nOther\n>>>>>>>>>> theirs\n",
       "a.rs rk64:0000000000000001\n\nTitle\n========", "a.rs rk64:0000000000000001\n\nOther"},
      {"CR LF line ends and blank lines at the end",
       "a.rs rk64:0000000000000001\r\n<<<<<<< ours\r\nb.rs rk64:00000000000000aa\r\n=======\r\n>>>>>>> theirs\r\n\r\n\r\n",
       "a.rs rk64:0000000000000001\nb.rs rk64:00000000000000aa", "a.rs rk64:0000000000000001"},
      {"a side that lost its separator gets it back after its anchor lines",
       "a.rs rk64:0000000000000001\n<<<<<<< ours\n\nOurs.\n=======\nTheirs.\n>>>>>>> theirs\n",
       "a.rs rk64:0000000000000001\n\nOurs.", "a.rs rk64:0000000000000001\n\nTheirs."},
      {"a why of anchor-like lines only gets no blank line",
       "<<<<<<< ours\nSee a:b\n=======\nSee c:d\n>>>>>>> theirs\n", "See a:b", "See c:d"},
  };
  for (const auto& c : cases) {
    auto sides = split_conflict_sides(c.text);
    // Stops the whole test on a missing split, since the lines below dereference the optional.
    ASSERT_TRUE(sides) << c.name;
    // Each side is repaired by itself, as a block may hold the blank line on one side only: with
    // ours "\n\nOurs." and theirs "Theirs." after a shared anchor, only theirs gains a line.
    repair_separator(sides->ours);
    repair_separator(sides->theirs);
    EXPECT_EQ(join_side(sides->ours), c.ours) << c.name;
    EXPECT_EQ(join_side(sides->theirs), c.theirs) << c.name;
  }
}

// A separator and an end marker alone do not make a conflict, and six "<" are one short of a start
// marker.
TEST(ConflictSplit, NoStartMarkerIsNoSplit) {
  EXPECT_FALSE(split_conflict_sides("a.rs rk64:0000000000000001\n=======\nb\n>>>>>>> theirs\n"));
  EXPECT_FALSE(split_conflict_sides("<<<<<< six\n"));
}

// The last space decides, so a path may hold spaces itself. The rejected lines have, in order:
// nothing after the colon, nothing before it, a "-" in the part before it, no space, and no text.
TEST(ConflictSplit, AnchorLikeLines) {
  EXPECT_TRUE(looks_like_anchor_line("src/a b.rs#L1-L2 rk64:0123"));
  EXPECT_TRUE(looks_like_anchor_line("x Z9:y"));
  EXPECT_FALSE(looks_like_anchor_line("a.rs rk64:"));
  EXPECT_FALSE(looks_like_anchor_line("a.rs :abc"));
  EXPECT_FALSE(looks_like_anchor_line("a.rs rk-64:abc"));
  EXPECT_FALSE(looks_like_anchor_line("rk64:abc"));
  EXPECT_FALSE(looks_like_anchor_line(""));
}

}  // namespace
}  // namespace cli::stale_fix
