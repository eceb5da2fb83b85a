/*
 * Runs the three-way merge on small files given as text and compares the serialized result and the
 * conflicts with expected strings. A table drives most cases: each row is parsed, merged once by
 * copying and once by moving, and the two results must agree. Parsing and serializing are
 * therefore exercised too, and a fault there also shows up here. The last test checks the fields
 * of a conflict record directly, which the text form flattens.
 */
#include "vrel_core/merge.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vrel_core::vrel_file;

// A text that fails to parse marks the test as failed but yields an empty file, so the remaining
// rows still run.
VrelFile file(const std::string& text) {
  auto f = VrelFile::parse(text);
  EXPECT_TRUE(f.ok()) << text;
  return f.ok() ? *f : VrelFile{};
}

// Flattens the conflicts in their given order, so comparing the string also checks sorting and
// that a why conflict comes last.
std::string shown(const std::vector<UnresolvedAnchor>& conflicts) {
  std::string out;
  for (const auto& c : conflicts)
    out += c.is_why_conflict() ? std::string("<why>;")
                               : c.ours.display() + " | " + c.theirs.display() + ";";
  return out;
}

TEST(MergeVrelFiles, UnionOfAnchorsAndThreeWayWhy) {
  struct Case {
    const char* what;
    // Without a value the merge gets a null base, which differs from a base whose why is empty:
    // the latter still lets a side that left the why empty give way to the other.
    std::optional<std::string> base;
    std::string ours, theirs;
    std::vector<Source> sources;
    std::string merged;     // serialized merge
    std::string conflicts;  // ours | theirs; per anchor conflict, <why>; for the why
  };
  const Case cases[] = {
      {"each side adds one", "\nW\n", "a.rs#L1-L2 rk64:1\n\nW\n", "b.rs rk64:2\n\nW\n", {},
       "a.rs#L1-L2 rk64:1\nb.rs rk64:2\n\nW\n", ""},
      {"same anchor, same hash", std::nullopt, "a.rs#L1-L2 rk64:1\n", "a.rs#L1-L2 rk64:1\n", {},
       "a.rs#L1-L2 rk64:1\n\n", ""},
      {"same anchor, different hashes, no source", std::nullopt, "a.rs#L1-L2 rk64:1\nb.rs rk64:2\n",
       "a.rs#L1-L2 rk64:9\nb.rs rk64:2\n", {}, "b.rs rk64:2\n\n",
       "a.rs#L1-L2 rk64:1 | a.rs#L1-L2 rk64:9;"},
      {"same hash, different algorithm", std::nullopt, "a.rs rk64:1\n", "a.rs sha:1\n", {}, "",
       "a.rs rk64:1 | a.rs sha:1;"},
      {"a source settles a disagreement", std::nullopt, "a.rs#L1-L2 rk64:1\n", "a.rs#L1-L2 rk64:9\n",
       {{"a.rs", "x\ny\nz\n"}}, "a.rs#L1-L2 rk64:019b4100015d718c\n\n", ""},
      {"one-sided anchors are re-hashed from a source, agreed ones kept", std::nullopt,
       "a.rs#L1-L2 rk64:1\nc.rs rk64:7\n", "b.rs#L2-L2 rk64:2\nc.rs rk64:7\n",
       {{"b.rs", "a\nb\n"}, {"a.rs", "x\ny"}, {"a.rs", "other"}, {"c.rs", "whole\n"}},
       "a.rs#L1-L2 rk64:019b4100015d718c\nb.rs#L2-L2 rk64:0000000000000063\nc.rs rk64:7\n\n", ""},
      {"a range past the end re-hashes to zero", std::nullopt, "a.rs#L5-L6 rk64:1\n", "",
       {{"a.rs", "one\n"}}, "a.rs#L5-L6 rk64:0000000000000000\n\n", ""},
      {"an anchor removed on one side is kept", "a.rs rk64:1\nb.rs rk64:2\n", "a.rs rk64:1\n",
       "a.rs rk64:1\nb.rs rk64:2\n", {}, "a.rs rk64:1\nb.rs rk64:2\n\n", ""},
      {"a key listed twice keeps its later record", std::nullopt, "a.rs rk64:1\na.rs rk64:9\n", "a.rs rk64:9\n",
       {}, "a.rs rk64:9\n\n", ""},
      {"paths order by bytes, then start, then end", std::nullopt,
       "a.rs/b rk64:1\na.rs#L3-L4 rk64:1\na.rs#L3-L3 rk64:1\n\xC3\xA9.rs rk64:1\n", "a.rs rk64:1\nB.rs rk64:1\n",
       {}, "B.rs rk64:1\na.rs rk64:1\na.rs#L3-L3 rk64:1\na.rs#L3-L4 rk64:1\na.rs/b rk64:1\n\xC3\xA9.rs rk64:1\n\n",
       ""},
      {"conflicts sort by position", std::nullopt, "b.rs rk64:1\na.rs#L2-L3 rk64:1\na.rs rk64:1\n",
       "a.rs rk64:2\nb.rs rk64:2\na.rs#L2-L3 rk64:2\n", {}, "",
       "a.rs rk64:1 | a.rs rk64:2;a.rs#L2-L3 rk64:1 | a.rs#L2-L3 rk64:2;b.rs rk64:1 | b.rs rk64:2;"},
      {"why: only theirs changed", "\nA\n", "\nA\n", "\nB\n", {}, "\nB\n", ""},
      {"why: only ours changed", "\nA\n", "\nB\n", "\nA\n", {}, "\nB\n", ""},
      {"why: both changed alike", "\nA\n", "\nB\n", "\nB\n", {}, "\nB\n", ""},
      {"why: both changed apart, keeps ours, conflict last", "\nA\n", "z.rs rk64:1\n\nB\n",
       "z.rs rk64:2\n\nC\n", {}, "\nB\n", "z.rs rk64:1 | z.rs rk64:2;<why>;"},
      {"why: no base, sides differ", std::nullopt, "\nB\n", "\nC\n", {}, "\nB\n", "<why>;"},
      {"why: no base, both empty", std::nullopt, "", "", {}, "", ""},
  };
  for (const auto& c : cases) {
    std::optional<VrelFile> base;
    if (c.base) base = file(*c.base);
    // Points into the optional above, which lives until both merges of this row are done.
    const VrelFile* b = base ? &*base : nullptr;
    VrelFile ours = file(c.ours), theirs = file(c.theirs);
    // The copying merge has to run first, since the later call may empty the records of both
    // sides.
    auto r = merge_vrel_files(b, ours, theirs, c.sources);
    EXPECT_EQ(r.merged.serialize(), c.merged) << c.what;
    EXPECT_EQ(shown(r.conflicts), c.conflicts) << c.what;
    // Taking the sides' records gives the same merge.
    auto taken = merge_vrel_files(b, std::move(ours), std::move(theirs), c.sources);
    EXPECT_EQ(taken.merged, r.merged) << c.what;
    EXPECT_EQ(taken.conflicts, r.conflicts) << c.what;
  }
}

TEST(MergeVrelFiles, ConflictCarriesBothRecordsAndTheKey) {
  // The sides are temporaries, so this picks the overload that moves records; the conflict must
  // still carry its own path, copied before the records are taken.
  auto r = merge_vrel_files(nullptr, file("a.rs#L1-L2 rk64:1\n"), file("a.rs#L1-L2 rk64:9\n"), {});
  // Stops the test here when the count is wrong, as indexing an empty list below would be
  // undefined.
  ASSERT_EQ(r.conflicts.size(), 1u);
  const AnchorRecord ours{"a.rs", "rk64", "1", 1, 2};
  const AnchorRecord theirs{"a.rs", "rk64", "9", 1, 2};
  EXPECT_EQ(r.conflicts[0], (UnresolvedAnchor{"a.rs", 1, 2, ours, theirs}));
  auto why = merge_vrel_files(nullptr, file("\nB\n"), file("\nC\n"), {});
  EXPECT_EQ(why.conflicts.back(), UnresolvedAnchor{});
}

}  // namespace
