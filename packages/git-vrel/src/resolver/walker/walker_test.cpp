/*
 * Builds small git histories in scratch repositories, runs the reverse walk over them and checks
 * which commits land in each anchor's list and how the counters moved. The tests anchor paths at
 * chosen commits through `vrel_of`, pass them to `walk`, and flatten the result with `lists` so
 * that it compares as plain commit ids. The Bloom slot is the one piece of state that can outlive
 * a walk: a test that cares about filters passes its own, the others get a fresh one. The last
 * test runs a generated history with and without filters and requires equal lists.
 */
#include "resolver/walker/walker.hpp"

#include <gtest/gtest.h>


#include <fmt/format.h>

#include "git/repository.hpp"
#include "scratch.hpp"

namespace {

using namespace resolver::walker;
using resolver::bloom::BloomNoFilters;
using resolver::bloom::BloomNotOpened;
using resolver::bloom::BloomSlot;
using resolver::bloom::CommitGraphBloom;
using testsupport::ScratchRepo;
using types::CopyDetection;
using Vrels = std::vector<std::pair<std::string, types::Vrel>>;

// The tag is part of each line, so contents with different tags share no line, while `lines("a",
// 13)` is `lines("a")` plus one line.
std::string lines(const std::string& tag, int n = 12) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += fmt::format("{} line {}\n", tag, i);
  return s;
}

// The id from `anchor_id` depends on name, path and extent but not on the commit. The first six
// characters of the commit are appended so that one path anchored at several commits gives
// separate ids.
types::Vrel vrel_of(const std::string& name, std::vector<std::pair<std::string, std::string>> anchors,
                    CopyDetection copies = CopyDetection::SameCommit) {
  types::Vrel v;
  v.name = name;
  v.config.copy_detection = copies;
  for (auto& [commit, path] : anchors) {
    types::Anchor a{.anchor_sha = commit, .path = path, .blob = "", .content_hash = "", .extent = types::WholeFile{}};
    v.anchors.emplace_back(types::anchor_id(name, path, a.extent) + "@" + commit.substr(0, 6), a);
  }
  return v;
}

// The commits of each anchor's list, oldest first.
std::map<std::string, std::vector<std::string>> lists(const ReverseWalkOutput& out) {
  std::map<std::string, std::vector<std::string>> m;
  for (const auto& [key, deltas] : out.deltas) {
    // Indexing before the inner loop gives an anchor with no commits an empty list instead of no
    // entry. The vrel name is dropped from the key, so anchor ids must differ across the vrels of
    // a walk.
    auto& l = m[key.second];
    for (const auto& d : deltas) l.push_back(d->commit);
  }
  return m;
}

struct Walk {
  ReverseWalkOutput out;
  WalkCounters counters;
  std::vector<std::string> warnings;
};

// The slot belongs to the caller, who can inspect it afterwards or hand it to a second walk. When
// the walk fails, the expectation records the error chain and `out` stays empty, so the test goes
// on.
Walk walk(ScratchRepo& repo, const Vrels& vrels, BloomSlot& slot) {
  auto handle = std::move(git::Repository::open_at(repo.root().string())).value();
  Walk w;
  auto r = build_reverse_walk(handle, vrels, slot, w.warnings, w.counters);
  EXPECT_TRUE(r) << r.error().chain();
  if (r) w.out = std::move(r).value();
  return w;
}

Walk walk(ScratchRepo& repo, const Vrels& vrels) {
  BloomSlot slot = BloomNotOpened{};
  return walk(repo, vrels, slot);
}

TEST(ReverseWalk, AnchorsWithoutCommitsStopAtHead) {
  ScratchRepo repo;
  repo.write("a", lines("a"));
  repo.commit_all("one");
  repo.write("a", lines("b"));
  const std::string head = repo.commit_all("two");
  // Two inputs with nothing to search for: no vrels at all, and anchors whose commit is empty or
  // no commit id. Such anchors get no entry in `deltas`, yet HEAD is still resolved.
  for (const Vrels& vrels : {Vrels{}, Vrels{{"v", vrel_of("v", {{"", "a"}, {"not-an-id", "a"}})}}}) {
    BloomSlot slot = BloomNotOpened{};
    auto w = walk(repo, vrels, slot);
    EXPECT_EQ(w.out.head_commit, head);
    EXPECT_TRUE(w.out.deltas.empty());
    EXPECT_EQ(w.counters.commits_visited, 0u);
    EXPECT_EQ(w.counters.tree_diffs, 0u);
    EXPECT_TRUE(std::holds_alternative<BloomNoFilters>(slot));  // opened once, nothing usable
  }
}

TEST(ReverseWalk, UnbornHeadFails) {
  ScratchRepo repo;
  auto handle = std::move(git::Repository::open_at(repo.root().string())).value();
  BloomSlot slot = BloomNotOpened{};
  std::vector<std::string> warnings;
  WalkCounters c;
  auto r = build_reverse_walk(handle, {}, slot, warnings, c);
  ASSERT_FALSE(r);
  // `rfind` with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message may vary.
  EXPECT_EQ(r.error().chain().rfind("git: resolve HEAD: ", 0), 0u) << r.error().chain();
}

TEST(ReverseWalk, ListsTheCommitsThatChangedEachFileSinceItsAnchor) {
  ScratchRepo repo;
  repo.write("a", lines("a1"));
  repo.write("b", lines("b1"));
  const std::string c1 = repo.commit_all("c1");
  repo.write("a", lines("a2"));
  const std::string c2 = repo.commit_all("c2");
  repo.write("b", lines("b3"));
  const std::string c3 = repo.commit_all("c3");
  repo.write("a", lines("a4"));
  const std::string c4 = repo.commit_all("c4");

  // Four anchors cover a full list, a later start on the same file, a second file, and an anchor
  // at HEAD. Only c1 decides how far back the walk goes.
  const Vrels vrels = {{"v", vrel_of("v", {{c1, "a"}, {c3, "a"}, {c1, "b"}, {c4, "a"}})}};
  auto w = walk(repo, vrels);
  auto l = lists(w.out);
  EXPECT_EQ(l[vrels[0].second.anchors[0].first], (std::vector<std::string>{c2, c4}));
  EXPECT_EQ(l[vrels[0].second.anchors[1].first], (std::vector<std::string>{c4}));  // the older list's tail
  EXPECT_EQ(l[vrels[0].second.anchors[2].first], (std::vector<std::string>{c3}));
  EXPECT_EQ(l[vrels[0].second.anchors[3].first], (std::vector<std::string>{}));  // anchored at HEAD
  EXPECT_EQ(w.counters.commits_visited, 3u);                                     // c4, c3, c2; stops at c1
  EXPECT_EQ(w.counters.tree_diffs, 3u);
  EXPECT_EQ(w.out.deltas.begin()->second.size(), 2u);
  EXPECT_EQ(w.out.deltas.begin()->second[0]->parent, c1);
}

TEST(ReverseWalk, FollowsRenamesForward) {
  ScratchRepo repo;
  repo.write("a", lines("a"));
  const std::string c1 = repo.commit_all("c1");
  repo.git({"mv", "a", "b"});
  const std::string c2 = repo.commit_all("rename a to b");
  repo.write("b", lines("a", 13));
  const std::string c3 = repo.commit_all("edit b");
  repo.write("a", lines("new a"));
  const std::string c4 = repo.commit_all("a new file at the old path");
  repo.git({"mv", "b", "c"});
  // b is refilled in the commit that moves its old content to c, so the old path still exists
  // afterwards and c5 counts as a change of the followed file.
  repo.write("b", lines("another new b"));
  const std::string c5 = repo.commit_all("rename b to c, new b");

  // The first anchor's file goes by a, then b from c2 on, then c from c5 on. c4 is not in its list
  // because the a added there is a different file, the one the second anchor records.
  const Vrels vrels = {{"v", vrel_of("v", {{c1, "a"}, {c4, "a"}})}};
  auto l = lists(walk(repo, vrels).out);
  EXPECT_EQ(l[vrels[0].second.anchors[0].first], (std::vector<std::string>{c2, c3, c5}));
  EXPECT_EQ(l[vrels[0].second.anchors[1].first], (std::vector<std::string>{}));  // the new a is untouched since
}

TEST(ReverseWalk, MergesDiffAgainstTheFirstParent) {
  ScratchRepo repo;
  repo.write("a", lines("a"));
  repo.write("s", lines("s"));
  const std::string base = repo.commit_all("base");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("s", lines("s side"));
  const std::string side = repo.commit_all("side edits s");
  // `-` returns to the branch checked out before, whatever the default branch is called.
  repo.git({"checkout", "-q", "-"});
  repo.write("a", lines("a main"));
  const std::string main1 = repo.commit_all("main edits a");
  repo.git({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  const std::string merge = repo.head();

  // A commit outside HEAD's history: the whole history is walked.
  repo.git({"checkout", "-q", "--orphan", "elsewhere"});
  const std::string lost = repo.commit_all("unrelated root");
  // HEAD is detached at the merge again, which leaves `lost` unreachable from it. The anchor at
  // `lost` is therefore never met, and the walk runs on to the root.
  repo.git({"checkout", "-q", "-f", merge});

  const Vrels vrels = {{"v", vrel_of("v", {{base, "s"}, {base, "a"}, {lost, "s"}})}};
  auto w = walk(repo, vrels);
  auto l = lists(w.out);
  // The merge brings s in against its first parent; the side commit is diffed against its own parent.
  EXPECT_EQ(l[vrels[0].second.anchors[0].first], (std::vector<std::string>{side, merge}));
  // The merge is absent here because its first parent, main1, already has this content of a.
  EXPECT_EQ(l[vrels[0].second.anchors[1].first], (std::vector<std::string>{main1}));
  EXPECT_EQ(l[vrels[0].second.anchors[2].first], (std::vector<std::string>{side, merge}));
  EXPECT_EQ(w.counters.commits_visited, 4u);  // merge, main1, side, base (a root: not diffed)
  EXPECT_EQ(w.counters.tree_diffs, 4u);
}

TEST(FollowedPath, LastMatchingRecordWins) {
  struct Case {
    std::vector<NS> changes;
    std::optional<std::string> follow;
  };
  // The path asked for is "a" in every case. A deletion carries nothing on but does not cancel an
  // earlier match, so copy then delete gives "c". With a rename and an addition of "a" in one
  // list, the order decides: "a" if the addition comes last, "b" if the rename does. A rename into
  // "a" is no match, since the old path is what counts.
  const Case cases[] = {
      {{NS::modified("a")}, "a"},
      {{NS::modified("x")}, std::nullopt},
      {{NS::deleted("a")}, std::nullopt},
      {{NS::renamed("a", "b")}, "b"},
      {{NS::copied("a", "c"), NS::deleted("a")}, "c"},
      {{NS::renamed("a", "b"), NS::added("a")}, "a"},
      {{NS::added("a"), NS::renamed("a", "b")}, "b"},
      {{NS::deleted("a"), NS::added("a")}, "a"},  // a change of entry type
      {{NS::renamed("x", "a")}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(followed_path(c.changes, "a"), c.follow);
}

// A history of many small commits over many files, with renames, written with fast-import.
void write_history(ScratchRepo& repo, int commits, int files) {
  std::string s;
  std::uint32_t rnd = 7;
  // A fixed seed and wrapping 32-bit arithmetic give the same history on each run. The comma
  // operator updates the state first and then returns 15 of its upper bits: the first draw from 7
  // is 19564, which picks file 4 of 40.
  auto next = [&] { return rnd = rnd * 1103515245u + 12345u, (rnd >> 16) & 0x7fff; };
  // Only the last of the 14 lines depends on the commit number, so an edit always changes the file
  // but leaves it mostly the same.
  auto content = [](int f, int c) { return fmt::format("file {}\n{}edit {}\n", f, lines(fmt::format("f{}", f)), c); };
  std::vector<std::string> names;
  // `names[f]` is the current path of file f; the index stays with the file while renames replace
  // the path.
  for (int f = 0; f < files; ++f) names.push_back(fmt::format("d{}/f{}.txt", f % 7, f));
  for (int c = 1; c <= commits; ++c) {
    // Without a `from` line, fast-import continues from the branch's tip, so the history is
    // linear. Commit times rise by one second each.
    s += fmt::format("commit refs/heads/main\nmark :{}\ncommitter T <t@e> {} +0000\ndata 1\nc\n", c, 1700000000 + c);
    if (c == 1) {
      for (int f = 0; f < files; ++f) {
        const auto body = content(f, 0);
        // The length after `data` is an exact byte count, so it must come from the body actually
        // written.
        s += fmt::format("M 100644 inline {}\ndata {}\n{}\n", names[f], body.size(), body);
      }
      continue;
    }
    const int f = next() % files;
    if (next() % 8 == 0) {
      // The commit number makes the target path unique, so a rename never lands on an existing
      // file.
      const std::string to = fmt::format("moved/{}-{}.txt", f, c);
      s += fmt::format("R {} {}\n", names[f], to);
      names[f] = to;
    } else {
      const auto body = content(f, c);
      s += fmt::format("M 100644 inline {}\ndata {}\n{}\n", names[f], body.size(), body);
    }
  }
  repo.git_result({"fast-import", "--quiet"}, s);
  // fast-import writes objects and the ref but neither index nor work tree, so a forced checkout
  // brings both in line.
  repo.git({"checkout", "-q", "-f", "main"});
}

TEST(ReverseWalk, FiltersSkipCommitsWithoutChangingTheLists) {
  ScratchRepo repo;
  write_history(repo, 150, 40);
  std::vector<std::string> commits;
  const std::string listing = repo.git({"rev-list", "--reverse", "main"});
  // Each row is 40 hex digits and a newline, hence the step of 41.
  for (std::size_t at = 0; at + 40 <= listing.size(); at += 41) commits.push_back(listing.substr(at, 40));
  ASSERT_EQ(commits.size(), 150u);
  std::vector<std::pair<std::string, std::string>> anchors;
  for (int i = 0; i < 12; ++i) {
    // Indexes 1, 10, up to 100 of 150 leave at least 49 newer commits after each anchor.
    const std::string& at = commits[1 + i * 9];
    const std::string tree = repo.git({"ls-tree", "-r", "--name-only", at});
    // 17 and 40 share no factor, so the twelve positions differ: 0, 17, 34, 11 and so on. Renames
    // keep the file count at 40, so each position exists, and reading the tree at the anchoring
    // commit gives the path valid there.
    const std::size_t nth = (i * 17) % 40;
    std::size_t pos = 0;
    for (std::size_t k = 0; k < nth; ++k) pos = tree.find('\n', pos) + 1;
    anchors.emplace_back(at, tree.substr(pos, tree.find('\n', pos) - pos));
  }
  const Vrels vrels = {{"v", vrel_of("v", anchors)}};

  BloomSlot none = BloomNoFilters{};
  auto plain = walk(repo, vrels, none);
  repo.git({"commit-graph", "write", "--reachable", "--changed-paths"});
  // A new slot is needed, because `none` is already settled on having no filters.
  BloomSlot slot = BloomNotOpened{};
  auto filtered = walk(repo, vrels, slot);
  ASSERT_TRUE(std::holds_alternative<CommitGraphBloom>(slot));

  EXPECT_EQ(lists(filtered.out), lists(plain.out));
  std::size_t moved = 0, listed = 0;
  for (const auto& [key, deltas] : plain.out.deltas) {
    listed += deltas.size();
    for (const auto& d : deltas)
      for (const auto& c : d->changes) moved += c.kind == NS::Kind::Renamed;
  }
  EXPECT_GT(listed, 20u);
  EXPECT_GT(moved, 0u);  // the lists follow renames
  EXPECT_EQ(plain.counters.commits_visited, filtered.counters.commits_visited);
  EXPECT_EQ(plain.counters.bloom_skips, 0u);
  EXPECT_EQ(plain.counters.tree_diffs, plain.counters.commits_visited);
  // After the first commit, each one touches a single file out of 40, while at most twelve are
  // followed, so a filter can rule out most commits.
  EXPECT_GT(filtered.counters.bloom_skips, filtered.counters.commits_visited / 2);
  // A visited commit is either skipped or diffed, so the two counters add up to the visits.
  EXPECT_EQ(filtered.counters.bloom_skips + filtered.counters.tree_diffs, filtered.counters.commits_visited);

  // A copy found among all files of a commit may come from an untouched
  // source, which no filter names: at that level every commit is diffed.
  const Vrels wide = {{"v", vrel_of("v", anchors, CopyDetection::AnyFileInCommit)}};
  // The slot already holds the opened filters, so zero skips is due to the copy detection level
  // and not to missing filters.
  auto w = walk(repo, wide, slot);
  EXPECT_EQ(w.counters.bloom_skips, 0u);
}

}  // namespace
