/*
 * Builds timelines from small scratch repositories and checks the followed paths, hunks, blob ids
 * and projected ranges. A test commits first and asks for deltas after, because delta(i) and
 * real_delta(i) pair commits[i] with the commit before it. The first takes a hand-written change
 * list and the second gets its list from name_status; both feed build(). Counters are
 * process-wide, so a test reads one before a step and compares against that reading, not against a
 * fixed total. The last test measures the carried ranges against git log -L.
 */
#include "resolver/timeline/path_timeline.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "git/repository.hpp"
#include "resolver/commit_changes.hpp"
#include "scratch.hpp"
#include "repo_handle.hpp"

namespace resolver::timeline {
namespace {

using commit_changes::NS;
using layers::Hunk;

// Both bounds are included and each line ends in a newline, so pieces join with + without two
// lines running together; numbered(1, 4) is four whole lines.
std::string numbered(int from, int to, const std::string& word = "line") {
  std::string s;
  for (int i = from; i <= to; ++i) s += word + " " + std::to_string(i) + "\n";
  return s;
}

// Each test gets its own fixture, and all timelines it builds share one interner and one blob
// memo.
struct Timelines : ::testing::Test {
  testsupport::ScratchRepo r;
  PathInterner interner;
  BlobMemo memo;
  std::vector<std::string> commits;  // in order; commits[0] is the anchoring commit

  git::Repository repo() { return testsupport::open_handle(r); }
  void commit(const std::string& message) { commits.push_back(r.commit_all(message)); }
  // The delta of commits[i] against commits[i - 1] with the given changes.
  walker::SharedDelta delta(std::size_t i, std::vector<NS> changes) {
    // i must be at least 1: the anchoring commit has no earlier entry to serve as parent.
    return std::make_shared<const walker::CommitDelta>(walker::CommitDelta{commits[i - 1], commits[i], std::move(changes)});
  }
  // The delta with the change list the walk would record for it.
  walker::SharedDelta real_delta(std::size_t i) {
    auto h = repo();
    std::vector<std::string> warnings;
    auto changes = commit_changes::name_status(h, commits[i - 1], commits[i], types::CopyDetection::SameCommit, warnings);
    EXPECT_TRUE(changes.ok());
    return delta(i, *changes);
  }
  SharedTimeline build(const std::string& path, const std::vector<walker::SharedDelta>& deltas) {
    auto h = repo();
    auto t = build_timeline(h, path, deltas, interner, memo);
    // ASSERT_TRUE needs a void function, so a failure is only recorded here and the caller gets
    // null.
    EXPECT_TRUE(t.ok()) << t.error().chain();
    return t.ok() ? *t : nullptr;
  }
};

TEST_F(Timelines, NoDeltasKeepsTheRangeAndCountsTheClampDisagreement) {
  auto t = build("a.txt", {});
  EXPECT_TRUE(t->deltas().empty());
  EXPECT_EQ(*t->head_path(), "a.txt");
  EXPECT_EQ(t->project_by_linemap(3, 5), (ProjectedRange{"a.txt", 3, 5}));
  // Start 0 lies before the first line. With no delta there is no carry to raise it to 1, so the
  // replay keeps 0 while the line map answers otherwise: one more fallback is counted and the
  // replay's range is returned.
  const auto fallbacks = perf::get(linemap::PROJECT_FALLBACKS);
  EXPECT_EQ(t->project_by_linemap(0, 5), (ProjectedRange{"a.txt", 0, 5}));
  EXPECT_EQ(perf::get(linemap::PROJECT_FALLBACKS), fallbacks + 1);
}

TEST_F(Timelines, FollowsRenamesCopiesAndTypeChanges) {
  r.write("a.txt", numbered(1, 20));
  commit("base");
  r.write("a.txt", numbered(1, 4) + "new\n" + numbered(5, 20));
  commit("insert after line 4");
  const auto shared_before = perf::get(PATH_BYTES_SHARED);
  // Hand-made change lists: which records the walk saw decides the path.
  auto t = build("a.txt", {delta(1, {NS::modified("other")}),  // does not name the path
                           delta(1, {}),                          // skipped
                           delta(1, {NS::deleted("a.txt"), NS::copied("a.txt", "c.txt")}),
                           delta(1, {NS::added("c.txt"), NS::deleted("c.txt")}),
                           delta(1, {NS::renamed("c.txt", "d.txt")})});
  // Five deltas go in and three are kept: the one that names only "other" and the one with no
  // changes leave no entry.
  ASSERT_EQ(t->deltas().size(), 3u);
  EXPECT_EQ(*t->deltas()[0].old_path, "a.txt");
  EXPECT_EQ(*t->deltas()[0].new_path, "c.txt");
  EXPECT_EQ(*t->deltas()[1].new_path, "c.txt");  // Added wins over Deleted
  EXPECT_EQ(*t->deltas()[2].old_path, "c.txt");
  EXPECT_EQ(*t->head_path(), "d.txt");
  EXPECT_EQ(t->deltas()[0].new_path.get(), t->deltas()[1].old_path.get());  // one shared copy
  EXPECT_EQ(perf::get(PATH_BYTES_SHARED), shared_before + 5);             // "c.txt" met again once
  // c.txt and d.txt do not exist in the commits: their side reads as empty.
  EXPECT_EQ(*t->deltas()[0].hunks, (std::vector<Hunk>{{1, 20, 0, 0}}));
  // The old side is read at commits[0], where a.txt has 20 lines, not at commits[1], where it has
  // 21. With the new side empty, the single hunk removes all 20.
  EXPECT_EQ(t->deltas()[0].old_line_count, 20u);
  EXPECT_FALSE(t->deltas()[0].new_blob.has_value());
}

TEST_F(Timelines, ADeletionEndsTheTimeline) {
  r.write("a.txt", "x\n");
  commit("base");
  r.git({"rm", "-q", "a.txt"});
  r.write("keep", "k\n");
  commit("delete");
  const auto built = perf::get(PATHS_BUILT);
  // The second delta adds a.txt again, which must not bring an ended timeline back to life.
  auto t = build("a.txt", {real_delta(1), delta(1, {NS::added("a.txt")})});
  ASSERT_EQ(t->deltas().size(), 1u);  // the later delta is not looked at
  EXPECT_TRUE(t->deltas()[0].deleted);
  EXPECT_EQ(t->head_path(), nullptr);
  // A timeline that ends in a deletion still counts as one built path.
  EXPECT_EQ(perf::get(PATHS_BUILT), built + 1);
  EXPECT_EQ(t->project_by_hunk_replay(1, 1), std::nullopt);
  EXPECT_EQ(t->project_by_linemap(1, 1), std::nullopt);
}

TEST_F(Timelines, HunksComeFromTheTextsLineByLine) {
  r.write("a.txt", "one\r\ntwo\r\n");
  commit("crlf");
  r.write("a.txt", "one\ntwo\n");
  commit("lf");
  r.write("b.txt", numbered(1, 3));
  commit("add b");
  auto crlf = build("a.txt", {real_delta(1)});
  ASSERT_EQ(crlf->deltas().size(), 1u);
  // Only the line endings differ, so the change is recorded and its delta kept, but a line's text
  // compares equal with \r\n or \n and no hunk results.
  EXPECT_TRUE(crlf->deltas()[0].hunks->empty());
  auto added = build("b.txt", {real_delta(2)});
  ASSERT_EQ(added->deltas().size(), 1u);
  EXPECT_EQ(*added->deltas()[0].hunks, (std::vector<Hunk>{{0, 0, 1, 3}}));
  EXPECT_FALSE(added->deltas()[0].old_blob.has_value());
  EXPECT_TRUE(added->deltas()[0].new_blob.has_value());
}

TEST_F(Timelines, BothProjectionsAgreeAndTheLineMapIsBuiltOnce) {
  r.write("a.txt", numbered(1, 20));
  commit("base");
  r.write("a.txt", numbered(1, 5) + numbered(1, 3, "new") + numbered(6, 20));
  commit("insert three after line 5");
  auto t = build("a.txt", {real_delta(1)});
  ASSERT_EQ(*t->deltas()[0].hunks, (std::vector<Hunk>{{5, 0, 6, 3}}));
  const auto fallbacks = perf::get(linemap::PROJECT_FALLBACKS);
  const auto maps = perf::get(linemap::MAPS_BUILT);
  EXPECT_EQ(t->project_by_linemap(10, 12), (ProjectedRange{"a.txt", 13, 15}));
  EXPECT_EQ(t->project_by_hunk_replay(10, 12), (ProjectedRange{"a.txt", 13, 15}));
  const auto maps_after_first = perf::get(linemap::MAPS_BUILT);
  EXPECT_GT(maps_after_first, maps);
  EXPECT_EQ(t->project_by_linemap(1, 2), (ProjectedRange{"a.txt", 1, 2}));
  // A second range must reuse the composed map, so the count stays where the first projection left
  // it.
  EXPECT_EQ(perf::get(linemap::MAPS_BUILT), maps_after_first);
  EXPECT_EQ(perf::get(linemap::PROJECT_FALLBACKS), fallbacks);
}

TEST_F(Timelines, AParentIdThatDoesNotParseFails) {
  r.write("a.txt", "x\n");
  commit("base");
  r.write("a.txt", "y\n");
  commit("change");
  auto h = repo();
  // The commit id is valid and the change names a.txt, so the parent id is the only part that can
  // fail to parse.
  auto bad = std::make_shared<const walker::CommitDelta>(walker::CommitDelta{"zz", commits[1], {NS::modified("a.txt")}});
  // Called directly, since build() would record the expected error as a test failure.
  auto t = build_timeline(h, "a.txt", {bad}, interner, memo);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind(), types::ErrorKind::Git);
  EXPECT_TRUE(t.error().chain().find("parse oid `zz`: ") != std::string::npos) << t.error().chain();
}

// The range at every commit, as `git log -L` reports it for the lines the
// projection ends on at HEAD: "@@ -<before> +<start>,<count> @@" per commit.
std::map<std::string, std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> log_l_ranges(
    const std::string& out) {
  // Keyed by commit id, with the path and the first and last line after that commit; a later
  // header for the same commit replaces an earlier one.
  std::map<std::string, std::pair<std::string, std::pair<std::uint32_t, std::uint32_t>>> ranges;
  std::istringstream in(out);
  std::string line, commit, path;
  // The count after the + is required, so a header that lacks it matches nothing and adds no
  // entry.
  const std::regex header(R"(^@@ -\d+(?:,\d+)? \+(\d+),(\d+) @@)");
  const std::regex diff(R"(^diff --git a/\S+ b/(\S+))");
  std::smatch m;
  while (std::getline(in, line)) {
    // Diff body lines start with a space, + or -, so file text can't be taken for this marker.
    if (line.rfind("C ", 0) == 0) commit = line.substr(2);
    if (std::regex_search(line, m, diff)) path = m[1];
    if (std::regex_search(line, m, header)) {
      const auto start = static_cast<std::uint32_t>(std::stoul(m[1]));
      // The end is inclusive: start 30 with count 6 gives 30 to 35.
      ranges[commit] = {path, {start, start + static_cast<std::uint32_t>(std::stoul(m[2])) - 1}};
    }
  }
  return ranges;
}

TEST_F(Timelines, CarriedRangeMatchesGitLogL) {
  r.write("a.txt", numbered(1, 40));
  commit("base");
  // Ten lines in after line 5, line 20 changed, old lines 28-29 made one:
  // lines 20-25 move to 30-35; the lower hunk lies below them.
  r.write("a.txt", numbered(1, 5) + numbered(1, 10, "ins") + numbered(6, 19) + "line 20 changed\n" +
                       numbered(21, 27) + "merged 28-29\n" + numbered(30, 40));
  commit("three hunks");
  // Renamed with its first line gone and the range's first line changed.
  r.git({"mv", "a.txt", "b.txt"});
  std::string text = r.read("b.txt");
  text = text.substr(text.find('\n') + 1);
  // Both texts are 15 characters long, so the newline and the lines after it stay as they were.
  text.replace(text.find("line 20 changed"), 15, "line 20 again!!");
  r.write("b.txt", text);
  commit("rename and edit");
  r.write("other.txt", "unrelated\n");
  commit("unrelated");

  std::vector<walker::SharedDelta> deltas;
  for (std::size_t i = 1; i < commits.size(); ++i) deltas.push_back(real_delta(i));
  auto t = build("a.txt", deltas);
  auto at_head = t->project_by_linemap(20, 25);
  ASSERT_TRUE(at_head);
  // The first edit moves 20-25 to 30-35, and the dropped first line then moves that up by one.
  EXPECT_EQ(*at_head, (ProjectedRange{"b.txt", 29, 34}));

  // git log -L takes line numbers as they are at HEAD and works backwards, so it is given the
  // projected range, not 20 to 25.
  const auto reported = log_l_ranges(r.git({"log", "-L" + std::to_string(at_head->start) + "," +
                                                     std::to_string(at_head->end) + ":" + at_head->path,
                                            "--format=C %H"}));
  // Each commit that touched the lines: the range after it, by both.
  int compared = 0;
  for (std::size_t i = 1; i < commits.size(); ++i) {
    auto it = reported.find(commits[i]);
    if (it == reported.end()) continue;
    // The first i deltas end at commits[i], so the replay gives the range just after that commit,
    // as the + side of the header does: a.txt 30-35 for i = 1, b.txt 29-34 for i = 2.
    auto upto = build("a.txt", std::vector<walker::SharedDelta>(deltas.begin(), deltas.begin() + i));
    auto mine = upto->project_by_hunk_replay(20, 25);
    ASSERT_TRUE(mine);
    EXPECT_EQ(std::make_pair(mine->path, std::make_pair(mine->start, mine->end)), it->second) << "commit " << i;
    ++compared;
  }
  // Keeps the loop from passing without comparing anything; the third delta's commit touches only
  // other.txt, so two remain.
  EXPECT_EQ(compared, 2);
}

}  // namespace
}  // namespace resolver::timeline
