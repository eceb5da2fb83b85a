/*
 * Checks the index facts against real scratch repositories, directories and a cache database. The
 * tests follow the facts through their life: scanning an index with and without a sparse scope,
 * taking back left-out paths found on disk, then encoding, storing and pruning. Expected lists are
 * compared whole, so order matters as well as content.
 */
#include "resolver/cache_v2/index_facts.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "repo_handle.hpp"
#include "scratch.hpp"

namespace resolver::cache_v2::index_facts {
namespace {

using testsupport::ScratchRepo;
using testsupport::TempDir;

// The default scope is not sparse, so every skip-worktree path is reported as unwatched.
IndexFacts scanned(ScratchRepo& repo, const SparseScope& scope = {}) {
  auto handle = testsupport::open_handle(repo);
  auto index = git::IndexSnapshot::read(handle);
  EXPECT_TRUE(index) << index.error().chain();
  return scan(*index, scope);
}

TEST(IndexFacts, ScanFindsUnwatchedPathsAndEveryDirectory) {
  ScratchRepo repo;
  for (const char* p : {"top.txt", "a/b/c/deep.txt", "a/b/keep.txt", "a/side.txt", "z/last.txt", ".vrel/team/api"})
    repo.write(p, "x\n");
  repo.commit_all("base");
  // "a/b/c" is expected along with its ancestors, and "" stands for the top level. No flags are
  // set yet, so both path lists are empty.
  EXPECT_EQ(scanned(repo), (IndexFacts{{}, {"", ".vrel", ".vrel/team", "a", "a/b", "a/b/c", "z"}}));

  repo.git({"update-index", "--assume-unchanged", "a/b/keep.txt"});
  repo.git({"update-index", "--skip-worktree", "z/last.txt", ".vrel/team/api"});
  // Adds a second flag to a path that already has skip-worktree; the expected value is 1 | 2 = 3.
  repo.git({"update-index", "--assume-unchanged", "z/last.txt"});
  const IndexFacts all = scanned(repo);
  EXPECT_EQ(all.unwatched, (std::vector<std::pair<std::string, std::uint8_t>>{
                               {".vrel/team/api", SKIP_WORKTREE},
                               {"a/b/keep.txt", ASSUME_UNCHANGED},
                               {"z/last.txt", ASSUME_UNCHANGED | SKIP_WORKTREE}}));
  EXPECT_EQ(decode(encode(all)), all);

  // A sparse checkout keeps the skip-worktree paths a vrel can read: the
  // vrel files and the paths in a directory on the way to an anchored one.
  const std::set<std::string> anchored_dirs{"", "a", "a/b"};
  // "z" is not among the anchored directories, so z/last.txt loses its skip-worktree flag and
  // moves to left_out. The path under .vrel keeps its flag through the root alone, as ".vrel/team"
  // is not listed either.
  IndexFacts sparse = scanned(repo, {true, ".vrel", &anchored_dirs});
  EXPECT_EQ(sparse.unwatched, (std::vector<std::pair<std::string, std::uint8_t>>{{".vrel/team/api", SKIP_WORKTREE},
                                                                                  {"a/b/keep.txt", ASSUME_UNCHANGED},
                                                                                  {"z/last.txt", ASSUME_UNCHANGED}}));
  EXPECT_EQ(sparse.left_out, std::vector<std::string>{"z/last.txt"});
  EXPECT_EQ(decode(encode(sparse)), sparse);
  // The full scan left nothing out and the sparse one left out one path, so the digests must
  // differ.
  EXPECT_NE(left_out_digest(sparse), left_out_digest(all));
}

// A path left out counts as unwatched once the work tree holds something
// there; one below a missing directory, or a symbolic link to one, does not.
TEST(IndexFacts, LeftOutPathsTheWorkTreeHoldsAreWatched) {
  TempDir work;
  const auto put = [&](const std::string& rel) {
    std::filesystem::create_directories((work.path() / rel).parent_path());
    testsupport::write_file(work.path() / rel, "x\n");
  };
  put("top.txt");
  put("in/here.txt");
  put("elsewhere/linked.txt");
  std::filesystem::create_directories(work.path() / "empty");
  // The target is relative to the link's own directory, so link/linked.txt would open a real file
  // if links were followed.
  std::filesystem::create_directory_symlink("elsewhere", work.path() / "link");
  IndexFacts facts;
  facts.unwatched = {{"a.txt", ASSUME_UNCHANGED}};
  // In turn: a missing directory, an existing directory without the file, a present file, its
  // missing neighbour, a file behind a link, and a top-level file.
  facts.left_out = {"gone/deep/x.txt", "empty/x.txt", "in/here.txt", "in/not.txt", "link/linked.txt", "top.txt"};
  watch_present_left_out(work.path().string(), facts);
  // Paths taken back go after the entries already there, in the order they had in left_out.
  EXPECT_EQ(facts.unwatched, (std::vector<std::pair<std::string, std::uint8_t>>{
                                 {"a.txt", ASSUME_UNCHANGED}, {"in/here.txt", SKIP_WORKTREE}, {"top.txt", SKIP_WORKTREE}}));
  EXPECT_EQ(facts.left_out, (std::vector<std::string>{"gone/deep/x.txt", "empty/x.txt", "in/not.txt", "link/linked.txt"}));
}

TEST(IndexFacts, StoredUnderTheirKeyAndDamagedRowsAreMisses) {
  TempDir dir;
  auto db = schema::open_cache_in(dir.path().string());
  ASSERT_TRUE(db);
  const IndexFacts facts{{{"a/x", ASSUME_UNCHANGED}}, {"", "a"}};
  keys::IndexTrailer trailer{};
  trailer[0] = 7;
  const keys::Digest committed{};
  const auto key = keys::index_facts_key(trailer, committed, false);
  EXPECT_NE(key, keys::index_facts_key(trailer, committed, true));
  ASSERT_TRUE(store(*db, key, facts));
  EXPECT_EQ(load(*db, key).value(), facts);
  // A key with no row is an empty value, not an error.
  EXPECT_EQ(load(*db, keys::index_facts_key(keys::IndexTrailer{}, committed, false)).value(), std::nullopt);

  // The first input loses its version byte, so the low byte of the unwatched count, 1, is read as
  // the version. The second has one byte too many, and the third is whole but carries version 1.
  for (std::string bytes : {encode(facts).substr(1), encode(facts) + "x", std::string("\x01", 1) + encode(facts).substr(1)})
    EXPECT_EQ(decode(bytes), std::nullopt);
  // Only the newest few index states stay: the current one and at least one
  // to come back to, never all of them.
  const auto state = [&](std::uint8_t i) {
    // Changes the shared trailer in place, so each number gives a key of its own while the first
    // byte stays the same.
    trailer[1] = i;
    return keys::index_facts_key(trailer, committed, false);
  };
  const std::uint8_t stored = 20;
  for (std::uint8_t i = 0; i < stored; ++i) ASSERT_TRUE(store(*db, state(i), facts));
  auto rows = db->connection.prepare("SELECT count(*) FROM index_facts");
  ASSERT_TRUE(rows && rows->step().value_or(false));
  // The number kept is read from the table, so the checks below hold for any limit from 2 to 19.
  const std::int64_t kept = rows->column_int64(0);
  EXPECT_GE(kept, 2);
  EXPECT_LT(kept, stored);
  // With 8 rows kept of 20, states 0 to 11 must be gone and 12 to 19 must load, which shows that
  // the oldest are dropped first.
  for (std::uint8_t i = 0; i < stored; ++i)
    EXPECT_EQ(load(*db, state(i)).value().has_value(), i >= stored - kept) << int(i);
}

}  // namespace
}  // namespace resolver::cache_v2::index_facts
