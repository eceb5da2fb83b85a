/*
 * Runs ResolveSession against real scratch repositories and checks both its answers and the state
 * behind them: memo sizes, hit and miss counters, entry addresses and the stored walk. Memoisation
 * is shown by setting things up so that a second real lookup would give a different answer, for
 * example by asking another repository or erasing an entry. The later tests build short histories
 * of inserts, renames and deletions, run the reverse walk, and compare the projected path and
 * range with fixed values.
 */
#include "resolver/session/session.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "scratch.hpp"
#include "repo_handle.hpp"

namespace {

using resolver::session::CachedLineIndex;
using resolver::session::Layer;
using resolver::session::ResolveSession;
using testsupport::ScratchRepo;
namespace fs = std::filesystem;

git::Repository open(const ScratchRepo& repo) { return testsupport::open_handle(repo); }

std::string blob_of(ScratchRepo& repo, const std::string& rev_path) {
  return repo.git({"rev-parse", rev_path}).substr(0, 40);
}

TEST(ResolveSession, StartsEmptyWithTheCacheOpenedOrDisabled) {
  ScratchRepo repo;
  ::setenv("GIT_VREL_CACHE", "0", 1);
  // The variable is set just around this construction, because the environment belongs to the
  // whole process and the next session must open without it.
  ResolveSession off(open(repo));
  EXPECT_FALSE(off.cache.enabled());
  ::unsetenv("GIT_VREL_CACHE");
  ResolveSession on(open(repo));
  EXPECT_TRUE(on.cache.enabled());
  EXPECT_TRUE(fs::is_directory(repo.root() / ".git/vrel/cache/v1"));
  EXPECT_TRUE(std::holds_alternative<resolver::bloom::BloomNotOpened>(on.bloom));
  EXPECT_FALSE(on.walk_output);
  EXPECT_FALSE(on.trace_rows);
  EXPECT_TRUE(on.drift_walk_memo.empty());

  // A cache directory that cannot be made gives a disabled cache, silently.
  ScratchRepo blocked;
  // With a plain file at .git/vrel, no directory can be created beneath it.
  testsupport::write_file(blocked.root() / ".git/vrel", "not a directory");
  ResolveSession fallback(open(blocked));
  EXPECT_FALSE(fallback.cache.enabled());
  EXPECT_EQ(fallback.cache.dir(), "");
}

TEST(ResolveSession, HeadBlobAnswersAreRemembered) {
  ScratchRepo repo, other;
  repo.write("a", "a\n");
  const std::string head = repo.commit_all("one");
  other.write("missing", "x\n");
  other.commit_all("other");
  ResolveSession s(open(repo));
  auto r = open(repo);

  auto a = s.head_blob_oid(r, head, "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, blob_of(repo, "HEAD:a"));
  auto none = s.head_blob_oid(r, head, "missing");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Answered from the memo: another repository, where the path exists, is not read.
  auto again = s.head_blob_oid(open(other), head, "missing");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // One entry for the found path and one for the missing one; the repeated question added none.
  EXPECT_EQ(s.head_blob_memo.size(), 2u);
}

TEST(ResolveSession, WarmingLoadsTheTreeOnceAndKeepsEarlierAnswers) {
  ScratchRepo repo;
  repo.write("a", "a\n");
  repo.write("d/b", "b\n");
  const std::string head = repo.commit_all("one");
  ResolveSession s(open(repo));
  auto r = open(repo);
  s.head_blob_memo[{head, "a"}] = std::nullopt;  // an earlier answer stays

  // Its 12 characters fail the length check on commit ids, so neither the memo nor warmed_commit
  // changes.
  s.warm_head_blob_memo(r, "not a commit");
  EXPECT_FALSE(s.warmed_commit);
  EXPECT_EQ(s.head_blob_memo.size(), 1u);

  s.warm_head_blob_memo(r, head);
  EXPECT_EQ(s.warmed_commit, head);
  EXPECT_FALSE(s.head_blob_memo.at({head, "a"}));
  EXPECT_EQ(s.head_blob_memo.at({head, "d/b"}), blob_of(repo, "HEAD:d/b"));
  // The listing gives directories an entry too, with the id of their tree.
  EXPECT_EQ(s.head_blob_memo.at({head, "d"}), blob_of(repo, "HEAD:d"));

  // A second listing would bring the erased entry back, so its absence below shows the early
  // return.
  s.head_blob_memo.erase({head, "d/b"});
  s.warm_head_blob_memo(r, head);  // same commit: the tree is not listed again
  EXPECT_FALSE(s.head_blob_memo.count({head, "d/b"}));
}

TEST(ResolveSession, LineIndexesAreBuiltOncePerPathAndLayer) {
  ScratchRepo repo;
  ResolveSession s(open(repo));
  EXPECT_EQ(s.get_line_index("f", Layer::Head), nullptr);
  auto& first = s.get_or_build_line_index("one\ntwo\n", "f", Layer::Head);
  auto& hit = s.get_or_build_line_index("other text\n", "f", Layer::Head);
  auto& layer2 = s.get_or_build_line_index("x\n", "f", Layer::Worktree);
  EXPECT_EQ(&first, &hit);
  EXPECT_NE(&first, &layer2);
  // f at Head misses, then hits with the other text ignored, and f at Worktree misses: 2 and 1.
  // The bare get_line_index call above counts for neither.
  EXPECT_EQ(s.line_index_misses, 2u);
  EXPECT_EQ(s.line_index_hits, 1u);
  ASSERT_NE(hit.get(), nullptr);
  EXPECT_EQ(hit.get()->line_count(), 2u);  // the first text's
  EXPECT_EQ(hit.get(), first.get());       // built once
  EXPECT_EQ(s.get_line_index("f", Layer::Head), &first);
  // Entries stay where they are while the map grows.
  for (int i = 0; i < 200; ++i) s.get_or_build_line_index("y\n", "g" + std::to_string(i), Layer::Index);
  // The table views the entry's own bytes, so equal addresses after 200 more insertions show that
  // the text was neither moved nor copied.
  EXPECT_EQ(first.get()->bytes().data(), first.bytes().data());
}

// The id is `v:` plus the path, under the name `v`; a test must pass this same pair to find the
// anchor's delta list.
types::Vrel one_anchor(const std::string& commit, const std::string& path) {
  types::Vrel v;
  v.name = "v";
  v.anchors.emplace_back("v:" + path,
                         types::Anchor{.anchor_sha = commit, .path = path, .blob = "", .content_hash = "",
                                       .extent = types::LineRange{1, 2}});
  return v;
}

TEST(ResolveSession, FollowsTheFileThroughRenamesToHead) {
  ScratchRepo repo;
  std::string body;
  for (int i = 0; i < 20; ++i) body += "line " + std::to_string(i) + "\n";
  repo.write("a", body);
  const std::string c1 = repo.commit_all("one");
  repo.git({"mv", "a", "b"});
  repo.commit_all("a to b");
  repo.git({"mv", "b", "a"});
  repo.commit_all("b back to a");
  repo.git({"mv", "a", "c"});
  const std::string c4 = repo.commit_all("a to c");
  auto r = open(repo);

  ResolveSession s(r);
  EXPECT_FALSE(s.follow_path_to_head_shared(r, "v", "v:a", "a"));  // no walk yet
  std::vector<std::pair<std::string, types::Vrel>> vrels = {{"v", one_anchor(c1, "a")}};
  ASSERT_TRUE(s.build_reverse_walk(r, vrels));
  // The steps are a to b, b to a, a to c, so the last name is c.
  EXPECT_EQ(s.follow_path_to_head_shared(r, "v", "v:a", "a"), "c");
  EXPECT_FALSE(s.follow_path_to_head_shared(r, "v", "v:unknown", "a"));

  // Renamed away and back: no new path.
  repo.git({"reset", "-q", "--hard", "HEAD~1"});
  // The history now ends at a to b to a, and a new walk is needed to see it, since the session
  // keeps the old output.
  ASSERT_TRUE(s.build_reverse_walk(r, vrels));
  EXPECT_FALSE(s.follow_path_to_head_shared(r, "v", "v:a", "a"));
  EXPECT_NE(s.walk_output->head_commit, c4);  // the later walk replaced the output
}

TEST(ResolveSession, AFailedWalkKeepsTheEarlierOutput) {
  ScratchRepo repo;
  repo.write("a", "a\n");
  const std::string root = repo.commit_all("root");
  repo.write("a", "b\n");
  const std::string head = repo.commit_all("two");
  auto r = open(repo);
  ResolveSession s(r);
  // A walk with no vrels still records HEAD and opens the filters, which gives the failing walk
  // below something to leave in place.
  ASSERT_TRUE(s.build_reverse_walk(r, {}));
  ASSERT_TRUE(s.walk_output);
  EXPECT_EQ(s.walk_output->head_commit, head);
  EXPECT_FALSE(std::holds_alternative<resolver::bloom::BloomNotOpened>(s.bloom));

  // The root commit's object goes missing: a walk that must pass it fails
  // after it took the filters, and opens them anew next time.
  fs::remove(repo.root() / ".git/objects" / root.substr(0, 2) / root.substr(2));
  // No commit here has this id, so the walk does not meet the anchor's commit and goes on to the
  // removed root.
  std::vector<std::pair<std::string, types::Vrel>> vrels = {{"v", one_anchor(std::string(40, '1'), "a")}};
  auto failed = s.build_reverse_walk(r, vrels);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain().rfind("git: rev walk commit: ", 0), 0u) << failed.error().chain();
  // The earlier walk had no anchors, hence the empty list; the point is that walk_output still
  // holds it.
  EXPECT_TRUE(s.walk_output->deltas.empty());
  EXPECT_TRUE(std::holds_alternative<resolver::bloom::BloomNotOpened>(s.bloom));
}

}  // namespace

namespace {

types::Anchor anchor_on(const std::string& commit, const std::string& path, types::AnchorExtent extent) {
  return types::Anchor{.anchor_sha = commit, .path = path, .blob = "", .content_hash = "", .extent = extent};
}

std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(ResolveAtHead, AnchorsWithoutACommitKeepTheirRecordedRange) {
  ScratchRepo repo;
  repo.write("a", numbered(1, 10));
  repo.commit_all("one");
  auto r = open(repo);
  ResolveSession s(r);
  const auto range = anchor_on("", "a", types::LineRange{3, 5});
  // The missing walk is reported before the anchor is looked at, even though this one has no
  // commit and would need no deltas.
  auto early = s.resolve_at_head_shared(r, range, "v", "v:a:L3-L5");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().chain(), "git: reverse walk not built");

  std::vector<std::pair<std::string, types::Vrel>> vrels;
  ASSERT_TRUE(s.build_reverse_walk(r, vrels));
  struct Case {
    types::Anchor anchor;
    std::optional<resolver::timeline::ProjectedRange> at_head;
  };
  // With no deltas the HEAD blob alone decides: a exists and keeps 3-5, or 1-1 for the whole file;
  // gone has no blob and gives none.
  const Case cases[] = {
      {range, resolver::timeline::ProjectedRange{"a", 3, 5}},
      {anchor_on("", "a", types::WholeFile{}), resolver::timeline::ProjectedRange{"a", 1, 1}},
      {anchor_on("", "gone", types::LineRange{3, 5}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = s.resolve_at_head_shared(r, c.anchor, "v", "v:" + c.anchor.path);
    ASSERT_TRUE(got) << got.error().chain();
    EXPECT_EQ(*got, c.at_head) << c.anchor.path;
  }
}

TEST(ResolveAtHead, ProjectsRecordedRangesThroughTheHistory) {
  ScratchRepo repo;
  repo.write("a", numbered(1, 30));
  repo.write("d", numbered(1, 30));
  const std::string c1 = repo.commit_all("one");
  repo.write("a", "new top\n" + numbered(1, 30));
  repo.write("d", numbered(1, 29));
  repo.commit_all("insert above, trim the end");
  repo.git({"mv", "a", "b"});
  repo.commit_all("a to b");
  repo.git({"rm", "-q", "d"});
  repo.commit_all("remove d");
  auto r = open(repo);

  types::Vrel v;
  v.name = "v";
  v.anchors = {{"v:a", anchor_on(c1, "a", types::LineRange{10, 12})},
               {"v:a-again", anchor_on(c1, "a", types::LineRange{1, 2})},
               {"v:d", anchor_on(c1, "d", types::LineRange{10, 12})}};
  ResolveSession s(r);
  ASSERT_TRUE(s.build_reverse_walk(r, {{"v", v}}));

  auto moved = s.resolve_at_head_shared(r, v.anchors[0].second, "v", "v:a");
  ASSERT_TRUE(moved) << moved.error().chain();
  EXPECT_EQ(*moved, (resolver::timeline::ProjectedRange{"b", 11, 13}));
  EXPECT_EQ(s.follow_path_to_head_shared(r, "v", "v:a", "a"), "b");

  // The same anchoring commit, path and HEAD blob: one timeline serves both.
  auto top = s.resolve_at_head_shared(r, v.anchors[1].second, "v", "v:a-again");
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, (resolver::timeline::ProjectedRange{"b", 2, 3}));
  EXPECT_EQ(s.timeline_cache_misses, 1u);
  EXPECT_EQ(s.timeline_cache_hits, 1u);
  EXPECT_EQ(s.timelines.size(), 1u);

  // The deletion gives a successful result with no range. d is another path, so its timeline is a
  // second miss.
  auto deleted = s.resolve_at_head_shared(r, v.anchors[2].second, "v", "v:d");
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(*deleted);
  EXPECT_EQ(s.timeline_cache_misses, 2u);
}

}  // namespace
