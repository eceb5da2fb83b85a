/*
 * Checks the relocation searches on texts in memory and on scratch Git repositories: which copy
 * wins, which files may be searched, and where the walk through history ends. Most cases look for
 * one two-line block by its hash, placed so that a wrong rule would return a different location.
 * Pass keeps a repository handle and one engine state together, so that successive searches share
 * what the state remembers. The tests finish changing a repository before they open a handle on
 * it, and open a new handle after later commits.
 */
#include "resolver/engine/anchor/relocation.hpp"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "repo_handle.hpp"
#include "resolver/engine/anchor/candidates.hpp"
#include "resolve_anchor.hpp"
#include "resolver/engine/state/rename_target.hpp"
#include "scratch.hpp"

namespace resolver::engine::anchor {
namespace {

namespace fs = std::filesystem;
using testsupport::rk64_of;
using testsupport::ScratchRepo;

const std::string kBlock = "b1\nb2\n";
const std::string kHash = rk64_of(kBlock, 1, 2);

TEST(SameFileSearch, NearestCopyWinsAndTiesGoUp) {
  const std::string text = "x\nb1\nb2\nx\nx\nx\nb1\nb2\nx\n";  // copies at 2 and 7
  EXPECT_EQ(find_relocated_range(text, 2, kHash, 4), (FoundRange{2, 3}));
  EXPECT_EQ(find_relocated_range(text, 2, kHash, 6), (FoundRange{7, 8}));
  EXPECT_EQ(find_relocated_range(text, 2, kHash, 4 + 1), (FoundRange{7, 8}));
  EXPECT_EQ(find_relocated_range("x\nb1\nx\nx\nx\nb1\n", 1, rk64_of("b1\n", 1, 1), 4), (FoundRange{2, 2}));  // tie
  auto index = vrel_core::fingerprint::LineIndex::build(text);
  ASSERT_TRUE(index.ok());
  EXPECT_EQ(find_relocated_range_indexed(*index, 2, kHash, 6), (FoundRange{7, 8}));
  // Only the exact written form of an rk64 hash searches at all.
  for (const std::string& bad : std::vector<std::string>{"rk64" + kHash.substr(5), "sha1:" + kHash.substr(5), "rk64:" + kHash.substr(5, 15), "rk64:"})
    EXPECT_FALSE(find_relocated_range(text, 2, bad, 1)) << bad;
  std::string upper = kHash;
  // Starts at 5 to leave the "rk64:" prefix as it is, so only the case of the digits can cause the
  // rejection.
  for (std::size_t i = 5; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  // A hash made of decimal digits alone has no upper-case form and would rightly be found.
  if (upper != kHash) {
    EXPECT_FALSE(find_relocated_range(text, 2, upper, 1));
  }
}

// The other-path search runs against a pass's state over a scratch repository.
struct Pass {
  ScratchRepo& r;
  // Must be declared before state, which is built from it; members are initialized in declaration
  // order.
  git::Repository repo;
  EngineState state;
  explicit Pass(ScratchRepo& r)
      : r(r), repo(testsupport::open_handle(r)), state(*EngineState::new_with_fuzzy_threshold(repo, {}, 0.95)) {}
  std::optional<FoundPlace> search(const std::string& anchor_path, bool absent, Layer layer = Layer::Worktree) {
    return find_relocated_range_in_paths(repo, state, layer, 2, kHash, anchor_path, absent);
  }
};

TEST(OtherPathSearch, OnlyFilesNewSinceHeadWhileTheAnchoredPathIsThere) {
  ScratchRepo r;
  r.write("a.txt", "a\n");
  r.write("old.txt", "x\n" + kBlock);  // in HEAD already: never a candidate here
  r.commit_all("base");
  r.write("new.txt", "y\n" + kBlock + kBlock);
  // Holds the block but is not in the index. It would be the hit for the search from new.txt if
  // untracked files were searched.
  r.write("untracked.txt", kBlock);
  r.git({"add", "new.txt"});
  Pass p(r);
  EXPECT_EQ(p.search("a.txt", false), (FoundPlace{"new.txt", 2, 3}));  // topmost copy
  EXPECT_EQ(p.search("new.txt", false), std::nullopt);                // never the anchor's own file
  EXPECT_EQ(p.state.session.relocation_candidate_reads, 1u);         // remembered between searches
}

TEST(OtherPathSearch, AnchoredPathGoneFromHeadSearchesWhatItsLastCommitLacked) {
  ScratchRepo r;
  r.write("gone.txt", "g\n");
  r.write("kept.txt", "k\n");
  r.commit_all("base");
  r.git({"rm", "-q", "gone.txt"});
  r.write("later.txt", "z\n" + kBlock);  // added with the deletion: absent from the last commit holding gone.txt
  r.write("kept.txt", "k\n" + kBlock);
  r.commit_all("moved");
  Pass p(r);
  EXPECT_EQ(p.search("gone.txt", true), (FoundPlace{"later.txt", 2, 3}));
  EXPECT_EQ(p.search("gone.txt", true, Layer::Head), (FoundPlace{"later.txt", 2, 3}));

  // The root commit, "base", is the newest one that still has gone.txt. Git's output ends in a
  // newline, hence the trimming.
  const std::string first = testsupport::trimmed(r.git({"rev-list", "--max-parents=0", "HEAD"}));
  EXPECT_EQ(rename_target_predicate(p.repo, "gone.txt"), first);
  EXPECT_EQ(rename_target_predicate(p.repo, "kept.txt"), r.head());
  EXPECT_EQ(rename_target_predicate(p.repo, "never.txt"), std::nullopt);
}

// Where the index stands for HEAD the candidates are read off the index
// alone; they must be those that looking each path up in HEAD's tree gives,
// and so must the file the search settles on.
TEST(OtherPathSearch, CandidatesReadOffTheIndexAreThoseOfTreeLookups) {
  // One change made on top of the base commit. The list `want` holds the candidates before their
  // content is looked at, and `found` is where the search for the block ends.
  struct Case {
    const char* name;
    std::function<void(ScratchRepo&)> change;
    std::string anchor_path;
    bool absent;
    std::vector<std::string> want;
    std::optional<FoundPlace> found;
  };
  // The work tree edit puts the block into c.txt, a path HEAD already has, so it yields no
  // candidate at all.
  const std::vector<Case> cases = {
      {"intent to add", [](ScratchRepo& r) {
         r.write("n.txt", "y\n" + kBlock);
         // Records the path in the index without its content; the block is found because the
         // search reads the work-tree file.
         r.git({"add", "-N", "n.txt"});
       }, "a.txt", false, {"n.txt"}, FoundPlace{"n.txt", 2, 3}},
      {"staged new file", [](ScratchRepo& r) {
         r.write("n.txt", "y\n" + kBlock);
         r.git({"add", "n.txt"});
       }, "a.txt", false, {"n.txt"}, FoundPlace{"n.txt", 2, 3}},
      {"work tree edit only", [](ScratchRepo& r) { r.write("c.txt", "c\n" + kBlock); }, "a.txt", false, {},
       std::nullopt},
      {"anchored path gone from HEAD", [](ScratchRepo& r) {
         r.git({"rm", "-q", "a.txt"});
         r.write("later.txt", "z\n" + kBlock);
         r.commit_all("a.txt goes");
       }, "a.txt", true, {"later.txt"}, FoundPlace{"later.txt", 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRepo r;
    r.write("a.txt", "a\n");
    r.write("c.txt", "c\n");
    r.write("d/b.txt", "b\n");
    r.commit_all("base");
    c.change(r);
    auto repo = testsupport::open_handle(r);
    auto fast = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
    // Differs from the other state only in this option, so a mismatch between the two lists points
    // to how candidates are worked out.
    auto slow = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95, {.head_blobs = false});
    ASSERT_TRUE(fast.ok() && slow.ok());
    auto listed = [&](EngineState& s) {
      const auto holder = last_holder_of(repo, s, c.anchor_path, c.absent);
      std::vector<std::string> paths;
      for (const auto* e : moved_content_candidates(repo, s, holder)) paths.push_back(e->path);
      return paths;
    };
    EXPECT_EQ(listed(*fast), c.want);
    EXPECT_EQ(listed(*slow), c.want);
    for (EngineState* s : {&*fast, &*slow})
      EXPECT_EQ(find_relocated_range_in_paths(repo, *s, Layer::Worktree, 2, kHash, c.anchor_path, c.absent), c.found);
    std::move(*fast).finish(repo);
    std::move(*slow).finish(repo);
  }
}

// Each candidate text's line table is built once and serves every later
// search, of any height, in its own layer only.
TEST(OtherPathSearch, LaterSearchesFindWhatTheFirstWouldHave) {
  ScratchRepo r;
  r.write("a.txt", "a\n");
  r.commit_all("base");
  r.write("n.txt", "x\n" + kBlock + "c1\nc2\nc3\n");
  r.git({"add", "n.txt"});
  // Written after the add, so the layers differ: the index has the block at 2 to 3 and the c lines
  // at 4 to 6, the work tree has them at 6 to 7 and 3 to 5.
  r.write("n.txt", "y\ny\nc1\nc2\nc3\n" + kBlock);
  Pass p(r);
  const std::string three = rk64_of("c1\nc2\nc3\n", 1, 3);
  // The second round repeats the searches once the line tables exist, so a result that depended on
  // building them would show.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(p.search("a.txt", false), (FoundPlace{"n.txt", 6, 7}));
    EXPECT_EQ(p.search("a.txt", false, Layer::Index), (FoundPlace{"n.txt", 2, 3}));
    EXPECT_EQ(find_relocated_range_in_paths(p.repo, p.state, Layer::Worktree, 3, three, "a.txt", false),
              (FoundPlace{"n.txt", 3, 5}));
    EXPECT_EQ(find_relocated_range_in_paths(p.repo, p.state, Layer::Index, 3, three, "a.txt", false),
              (FoundPlace{"n.txt", 4, 6}));
    // The hash covers three lines, so no window of four can match it.
    EXPECT_EQ(find_relocated_range_in_paths(p.repo, p.state, Layer::Index, 4, three, "a.txt", false), std::nullopt);
  }
  std::size_t tables = 0;
  for (const auto& [key, candidate] : p.state.session.candidate_texts()) tables += candidate.lines.has_value();
  // Ten searches, two tables: one for the index text and one for the work-tree text.
  EXPECT_EQ(tables, 2u);
}

TEST(HistorySearch, FindsTheRecordedTextInRecentCommits) {
  ScratchRepo r;
  r.write("f.txt", "a\n" + kBlock);
  r.commit_all("recorded");
  r.write("f.txt", "a\nB1\nb2\n");
  r.commit_all("changed");
  r.write("f.txt", "a\nB1\nB2\n");
  r.commit_all("changed again");
  auto repo = testsupport::open_handle(r);
  const std::string head = r.head();
  // HEAD~1 has "B1", "b2" at these lines and does not match; HEAD~2 does.
  EXPECT_EQ(find_original_line_slice_in_history(repo, head, "f.txt", 2, 3, kHash), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(find_original_line_slice_in_history(repo, head, "f.txt", 1, 2, kHash), std::nullopt);  // history ends
  // A whole file is found by the hash of its bytes, with the blob that holds them.
  const std::string first = "a\n" + kBlock;
  auto version = find_recorded_version_in_history(repo, head, "f.txt", types::WholeFile{}, rk64_of(first));
  ASSERT_TRUE(version);
  EXPECT_EQ(version->bytes, first);
  EXPECT_EQ(version->blob + "\n", r.git({"rev-parse", "HEAD~2:f.txt"}));
  // This is the content of HEAD itself, and the walk starts at HEAD~1.
  EXPECT_EQ(find_recorded_version_in_history(repo, head, "f.txt", types::WholeFile{}, rk64_of("a\nB1\nB2\n")), std::nullopt);
  // A path missing from a commit on the way stops the search.
  r.git({"rm", "-q", "f.txt"});
  r.commit_all("removed");
  r.write("f.txt", "a\nB1\nB2\n");
  r.commit_all("back");
  auto again = testsupport::open_handle(r);
  // The recorded text is now at HEAD~4, well within the depth limit, but HEAD~1 lacks the path and
  // the walk ends there.
  EXPECT_EQ(find_original_line_slice_in_history(again, r.head(), "f.txt", 2, 3, kHash), std::nullopt);
}

}  // namespace
}  // namespace resolver::engine::anchor
