/*
 * Runs the resolver on a scratch repository whose fixture vrel covers fresh, changed, deleted and
 * uncommitted anchors, and checks the results together with the session's counters, durations and
 * trace rows. Further tests cover a vrel without anchors, a missing vrel and the verdict names.
 * Each repository test opens its own handle and engine state, and reads the session before finish
 * consumes that state.
 */
#include "resolver/engine/resolve_vrel.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "env.hpp"
#include "repo_handle.hpp"
#include "resolve_anchor.hpp"
#include "scratch.hpp"
#include "vrel/read.hpp"
#include "vrel_files.hpp"

namespace resolver::engine {
namespace {

namespace fs = std::filesystem;
namespace status = anchor::status;
using testsupport::anchor_over;
using testsupport::ScratchRepo;

// The two texts have no line in common, so text from one file cannot match in the other by chance.
const std::string kF = "alpha\nbeta\ngamma\ndelta\nepsilon\n";
const std::string kG = "one\ntwo\nthree\n";

// The existence check comes first because the iterator throws on a missing directory; no cache
// directory thus counts as 0. Each regular file at any depth adds 1, and directories add 0.
std::size_t entry_files(const ScratchRepo& r) {
  const fs::path dir = r.root() / ".git/vrel/cache/v1";
  std::size_t n = 0;
  if (fs::exists(dir))
    for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

// SetUp runs before each test, so each one gets a fresh repository. What is written before the
// commit is the state at HEAD; what is written after it exists only in the work tree.
class ResolveVrel : public testing::Test {
 protected:
  void SetUp() override {
    r_.write("f.txt", kF);
    r_.write("g.txt", kG);
    // The order of this list matters: the first test expects its results and trace rows in the
    // same order.
    testsupport::write_vrel(r_, "mix",
                            {
                                anchor_over("f.txt", kF, 1, 2),                  // fresh
                                anchor_over("f.txt", "other\ntext\nhere\n", 3, 5),  // changed at HEAD
                                anchor_over("g.txt", kG, 1, 2),                  // changed in the work tree
                                anchor_over("gone.txt", kG, 1, 2),               // nowhere
                                anchor_over("f.txt", kF),                        // whole file, fresh
                                anchor_over("n.txt", "new\n", 1, 1),             // not committed yet
                            });
    testsupport::write_vrel(r_, "empty", {});
    r_.commit_all("base");
    r_.write("g.txt", "ONE\ntwo\nthree\n");
    r_.write("n.txt", "new\n");
  }
  // Set by the fixture so that the caller's environment does not decide the outcome: the first
  // test counts cache files on disk.
  testsupport::ScopedEnv cache_on_{"GIT_VREL_CACHE", std::nullopt};
  ScratchRepo r_;
};

TEST_F(ResolveVrel, EveryAnchorIsTimedCountedTracedAndAttributed) {
  auto repo = testsupport::open_handle(r_);
  auto state = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(state.ok()) << state.error().chain();
  // Having trace rows also turns on the per-anchor clock, so durations are recorded even when the
  // timing switch is off.
  state->session.trace_rows.emplace();
  auto got = resolve_vrel_with_state(repo, ".vrel", *state, "mix", {});
  ASSERT_TRUE(got.ok()) << got.error().chain();
  EXPECT_EQ(got->name, "mix");
  EXPECT_EQ(got->why, "why");
  EXPECT_FALSE(got->follow_moves);

  // The whole-file anchor has the range L0-L0 in its id. The gone.txt anchor is expected as
  // Deleted although its text is that of g.txt at HEAD.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"mix:f.txt:L1-L2", "Fresh"},   {"mix:f.txt:L3-L5", "Changed"}, {"mix:g.txt:L1-L2", "Changed"},
      {"mix:gone.txt:L1-L2", "Deleted"}, {"mix:f.txt:L0-L0", "Fresh"}, {"mix:n.txt:L1-L1", "ResolvedPendingCommit"},
  };
  // The size checks are ASSERTs because the loop indexes both lists by `want`.
  ASSERT_EQ(got->anchors.size(), want.size());
  ASSERT_EQ(state->session.trace_rows->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(got->anchors[i].anchor_id, want[i].first);
    EXPECT_EQ(status_name(got->anchors[i].status), want[i].second);
    // No anchor ends up with a locus, not even the two that attribution looked up.
    EXPECT_EQ(got->anchors[i].locus, std::nullopt);
    const perf::TraceRow& row = (*state->session.trace_rows)[i];
    EXPECT_EQ(row.status, want[i].second);
    EXPECT_EQ(row.vrel, "mix");
    EXPECT_EQ(row.anchor_id, want[i].first);
    EXPECT_EQ(row.anchor_sha, "");
    EXPECT_EQ(row.path, got->anchors[i].anchored.path);
    EXPECT_FALSE(row.fast_path);
    EXPECT_EQ(row.wall_us, state->session.anchor_durations_us[i]);
  }
  const auto& s = state->session;
  EXPECT_EQ(s.anchor_durations_us.size(), want.size());
  EXPECT_EQ(s.anchors_fresh, 3u);  // ResolvedPendingCommit counts as fresh
  // This count takes in both changes, the one at HEAD (f.txt L3-L5) and the one in the work tree
  // (g.txt L1-L2).
  EXPECT_EQ(s.anchors_changed, 2u);
  EXPECT_EQ(s.anchors_orphaned, 1u);
  EXPECT_EQ(s.anchors_moved + s.anchors_merge_conflict + s.anchors_unavailable, 0u);
  // Attribution asked for the change at HEAD and the deletion only.
  EXPECT_EQ(s.drift_locus_hits, 2u);
  EXPECT_EQ(s.drift_locus_misses, 2u);
  // Counted before finish, so the entries are already on disk while the pass is still open.
  EXPECT_EQ(entry_files(r_), 2u);
  // finish consumes the state, and `s` refers into it, so all checks on the session come before
  // this line.
  std::move(*state).finish(repo);
}

// With no anchors the loop body does not run, and the result is a success with an empty list, not
// an error.
TEST_F(ResolveVrel, AVrelWithoutAnchorsCountsNothing) {
  auto repo = testsupport::open_handle(r_);
  auto state = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(state.ok());
  auto got = resolve_vrel_with_state(repo, ".vrel", *state, "empty", {});
  ASSERT_TRUE(got.ok()) << got.error().chain();
  EXPECT_TRUE(got->anchors.empty());
  EXPECT_TRUE(state->session.anchor_durations_us.empty());
  EXPECT_EQ(state->session.anchors_fresh, 0u);
  std::move(*state).finish(repo);
}

// The error comes from reading the file and passes through unchanged, before any anchor is
// resolved. The state is still finished afterwards.
TEST_F(ResolveVrel, ANameWithoutAVrelFileIsNotFound) {
  auto repo = testsupport::open_handle(r_);
  auto state = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(state.ok());
  auto got = resolve_vrel_with_state(repo, ".vrel", *state, "nope", {});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().chain(), "vrel not found: nope");
  std::move(*state).finish(repo);
}

// Guards the order of the name table, which the compile-time size check cannot see: two swapped
// names would fail here. The two ContentUnavailable cases carry different reasons but give one
// name, since only the variant's index is used.
TEST(StatusName, OneNamePerVerdict) {
  const std::vector<std::pair<AnchorStatus, std::string>> cases = {
      {status::Fresh{}, "Fresh"},
      {status::ResolvedPendingCommit{}, "ResolvedPendingCommit"},
      {status::Moved{}, "Moved"},
      {status::Changed{}, "Changed"},
      {status::Deleted{}, "Deleted"},
      {status::MergeConflict{}, "MergeConflict"},
      {status::Submodule{}, "Submodule"},
      {status::ContentUnavailable{anchor::reason::IoError{"boom"}}, "ContentUnavailable"},
      {status::ContentUnavailable{anchor::reason::FilterFailed{"rot"}}, "ContentUnavailable"},
  };
  for (const auto& [verdict, name] : cases) EXPECT_EQ(status_name(verdict), name);
}

}  // namespace
}  // namespace resolver::engine
