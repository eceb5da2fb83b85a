#include "cli/stale_fix/coalesce.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace cli::stale_fix {
namespace {

using vrel_core::vrel_file::AnchorRecord;

// The default hash "old" is no text the hasher can return, so a record that still has it was not
// merged.
AnchorRecord rec(std::string path, std::uint32_t start, std::uint32_t end, std::string hash = "old") {
  return {std::move(path), "rk64", std::move(hash), start, end};
}

// Hashes are spelled after their range; the union over `fail` cannot be taken.
RangeHasher hasher(std::optional<Position> fail = {}) {
  // Only the exact union fails, not ranges within it. With L1-L9 failing, L1-L5 is closed alone,
  // L6-L9 opens a new run, and that run still grows to L6-L12.
  return [fail](const std::string& path, std::uint32_t s, std::uint32_t e) -> std::optional<std::string> {
    if (fail && *fail == Position{path, s, e}) return std::nullopt;
    return fmt::format("{}:{}-{}", path, s, e);
  };
}

struct CoalesceCase {
  const char* name;
  std::vector<AnchorRecord> records;
  MergeCandidates candidates;
  std::optional<Position> fail;
  std::vector<AnchorRecord> want;
  // In path order, not file order: the case with two paths returns `a` before `b`, although the
  // merged `b` record comes first in the list.
  std::vector<Position> merged;
};

TEST(Coalesce, RunsOfCandidates) {
  const CoalesceCase cases[] = {
      {"adjacent ranges",
       {rec("a", 1, 5), rec("a", 6, 9)},
       {{"a", 1, 5}, {"a", 6, 9}},
       {},
       {rec("a", 1, 9, "a:1-9")},
       {{"a", 1, 9}}},
      {"overlapping ranges, listed in the other order: the merge takes the first place in the file",
       {rec("b", 1, 1), rec("a", 3, 8), rec("a", 1, 5)},
       {{"a", 1, 5}, {"a", 3, 8}},
       {},
       {rec("b", 1, 1), rec("a", 1, 8, "a:1-8")},
       {{"a", 1, 8}}},
      {"a gap of one line keeps them apart",
       {rec("a", 1, 5), rec("a", 7, 9)},
       {{"a", 1, 5}, {"a", 7, 9}},
       {},
       {rec("a", 1, 5), rec("a", 7, 9)},
       {}},
      {"a record that is no candidate between two candidates",
       {rec("a", 1, 5), rec("a", 5, 6), rec("a", 6, 9)},
       {{"a", 1, 5}, {"a", 6, 9}},
       {},
       {rec("a", 1, 5), rec("a", 5, 6), rec("a", 6, 9)},
       {}},
      {"whole files and other paths never join",
       {rec("a", 0, 0), rec("a", 1, 2), rec("b", 3, 4)},
       {{"a", 0, 0}, {"a", 1, 2}, {"b", 3, 4}},
       {},
       {rec("a", 0, 0), rec("a", 1, 2), rec("b", 3, 4)},
       {}},
      {"a union that cannot be hashed ends the run and the record starts the next",
       {rec("a", 1, 5), rec("a", 6, 9), rec("a", 10, 12)},
       {{"a", 1, 5}, {"a", 6, 9}, {"a", 10, 12}},
       Position{"a", 1, 9},
       {rec("a", 1, 5), rec("a", 6, 12, "a:6-12")},
       {{"a", 6, 12}}},
      {"two runs on two paths, and a repeated record",
       {rec("b", 2, 3), rec("a", 4, 4), rec("b", 1, 2), rec("a", 4, 4)},
       {{"a", 4, 4}, {"b", 1, 2}, {"b", 2, 3}},
       {},
       {rec("b", 1, 3, "b:1-3"), rec("a", 4, 4, "a:4-4")},
       {{"a", 4, 4}, {"b", 1, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call edits its argument in place, so it gets a copy of the case's list.
    auto records = c.records;
    std::vector<Position> merged;
    for (const auto& r : coalesce_line_ranges(records, c.candidates, hasher(c.fail))) {
      // Fails if a run that grew twice kept the hash of its shorter union.
      EXPECT_EQ(r.content_hash, fmt::format("{}:{}-{}", r.path, r.start_line, r.end_line)) << c.name;
      merged.emplace_back(r.path, r.start_line, r.end_line);
    }
    EXPECT_EQ(records, c.want) << c.name;
    EXPECT_EQ(merged, c.merged) << c.name;
  }
}

// A record left drifting at the place of a candidate keeps its line: it is
// another anchor, not a repeat of the candidate.
TEST(Coalesce, PinnedRecordsNeverMerge) {
  const std::vector<AnchorRecord> records = {rec("a", 4, 5, "moved here"), rec("a", 4, 5, "left alone")};
  const MergeCandidates candidates = {{"a", 4, 5}};
  // The control: unpinned, the two records at L4-L5 pass for repeats and become one.
  auto repeated = records;
  EXPECT_EQ(coalesce_line_ranges(repeated, candidates, hasher()).size(), 1u);
  EXPECT_EQ(repeated, (std::vector<AnchorRecord>{rec("a", 4, 5, "a:4-5")}));
  auto pinned = records;
  // The equal ranges keep their file order, so the first record opens a run and the pinned second
  // closes it with one member, which is too few for a merge.
  EXPECT_TRUE(coalesce_line_ranges(pinned, candidates, hasher(), {false, true}).empty());
  EXPECT_EQ(pinned, records);
}

}  // namespace
}  // namespace cli::stale_fix
