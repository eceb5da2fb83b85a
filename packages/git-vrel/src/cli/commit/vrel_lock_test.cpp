/*
 * Exercises the lock, the reads and the rewrite against real scratch repositories, looking at the
 * disk as well as at the returned results. The lock tests use threads that open their own
 * repository handles, so exclusion is tested between independent holders. The failure tests
 * compare most error texts exactly, so a change of wording in the code under test shows up here.
 */
#include "cli/commit/vrel_lock.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scratch.hpp"
#include "unprivileged.hpp"

namespace {

namespace fs = std::filesystem;
using cli::commit::VrelLock;
using vrel_core::vrel_file::AnchorRecord;
using vrel_core::vrel_file::VrelFile;

git::Repository open(const testsupport::ScratchRepo& r) {
  auto repo = git::Repository::open_at(r.root().string());
  EXPECT_TRUE(repo.ok());
  return std::move(*repo);
}

// Each round reads the file, adds one anchor and writes it back. If two rounds overlapped, the
// later write would drop the earlier anchor, so the final count of 8 * 5 = 40 proves that the lock
// covers the whole cycle.
TEST(VrelLock, EightConcurrentWritersAllLand) {
  testsupport::ScratchRepo scratch;
  auto repo = open(scratch);
  auto path = cli::commit::vrel_file_path(repo, ".vrel", "team/billing");
  ASSERT_TRUE(path.ok());
  constexpr int kWriters = 8;
  constexpr int kRounds = 5;
  std::vector<std::thread> writers;
  // One slot for each writer, sized before the threads start, so they write to separate elements
  // and need no mutex. An empty slot means that no failure was recorded, and the slots are checked
  // only after the join.
  std::vector<std::string> failures(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Each writer opens its own repository handle, as a separate process would.
      auto own = git::Repository::open_at(scratch.root().string());
      for (int round = 0; round < kRounds && own.ok(); ++round) {
        // Declared inside the loop body, so the lock is released at the end of each round and the
        // writers can interleave.
        auto lock = cli::commit::lock_vrel_file(*own, ".vrel", "team/billing");
        if (!lock) return void(failures[w] = lock.error().chain());
        auto file = cli::commit::read_worktree_vrel(*own, ".vrel", "team/billing");
        if (!file) return void(failures[w] = file.error().chain());
        // Invites a switch between read and write, which makes a lost update more likely to appear
        // if the lock fails to exclude.
        std::this_thread::yield();
        // Writer and round make the path unique: writer 3 in round 2 adds `f3-2.rs`. The count can
        // then be compared without regard to duplicates.
        file->anchors.push_back(AnchorRecord{fmt::format("f{}-{}.rs", w, round), "rk64", "0123456789abcdef", 0, 0});
        auto wrote = cli::commit::rewrite_file_atomically(scratch.root().string(), *path, file->serialize());
        if (!wrote) return void(failures[w] = wrote.error().chain());
      }
    });
  }
  for (auto& t : writers) t.join();
  for (const auto& f : failures) EXPECT_EQ(f, "");
  auto file = cli::commit::read_worktree_vrel(repo, ".vrel", "team/billing");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->anchors.size(), static_cast<std::size_t>(kWriters * kRounds));
  // Nothing is left beside the vrel file.
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(scratch.root() / ".vrel/team")) entries.push_back(e.path().filename());
  // An exact match of the listing also proves that the lock file is gone, not just the temporary
  // of the rewrite.
  EXPECT_EQ(entries, std::vector<std::string>{"billing"});
}

TEST(VrelLock, HolderExcludesOthersUntilReleased) {
  testsupport::ScratchRepo scratch;
  auto repo = open(scratch);
  std::atomic<bool> second_held{false};
  // Held in an optional so that reset() can release the lock at a chosen point, before the end of
  // the scope.
  std::optional<VrelLock> first;
  {
    auto l = cli::commit::lock_vrel_file(repo, ".vrel", "billing");
    ASSERT_TRUE(l.ok());
    first.emplace(std::move(*l));
  }
  EXPECT_TRUE(scratch.exists(".vrel/.billing.lock"));
  std::thread waiter([&] {
    auto own = git::Repository::open_at(scratch.root().string());
    auto l = cli::commit::lock_vrel_file(*own, ".vrel", "billing");
    // The waiter's lock is local to this lambda and ends with it, so after the join no holder is
    // left and the lock file must be gone.
    second_held = l.ok();
  });
  // Gives the waiter time to reach the lock. On a slow machine it may not get there, which weakens
  // the check but cannot make it fail wrongly.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_held.load());
  first.reset();
  waiter.join();
  EXPECT_TRUE(second_held.load());
  EXPECT_FALSE(scratch.exists(".vrel/.billing.lock"));
}

TEST(VrelLock, RefusesSymbolicLinks) {
  testsupport::ScratchRepo scratch;
  testsupport::TempDir outside;
  auto repo = open(scratch);
  fs::create_directories(scratch.root() / ".vrel");
  // A planted lock-file link must not create a file elsewhere.
  fs::create_symlink(outside.path() / "made", scratch.root() / ".vrel/.billing.lock");
  // The link's target does not exist yet, so an open that followed the link would create `made`
  // outside the repository.
  auto lock = cli::commit::lock_vrel_file(repo, ".vrel", "billing");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().chain(), fmt::format("failed to create lock file `{}/.vrel/.billing.lock`: Too many levels "
                                              "of symbolic links",
                                              scratch.root().string()));
  EXPECT_FALSE(fs::exists(outside.path() / "made"));
  // A vrel file that is a link is not read through.
  testsupport::write_file(outside.path() / "secret", "a.rs rk64:x\n");
  fs::create_symlink(outside.path() / "secret", scratch.root() / ".vrel/linked");
  auto read = cli::commit::read_worktree_vrel(repo, ".vrel", "linked");
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().chain().find("is a symbolic link"), std::string::npos);
  // A nested name's directory that is a link is not written through.
  fs::create_directory_symlink(outside.path(), scratch.root() / ".vrel/team");
  auto path = cli::commit::vrel_file_path(repo, ".vrel", "team/x");
  // Here the link is the directory `team`, not the last part of the path, so the refusal has to
  // come from the directory step of the rewrite.
  auto wrote = cli::commit::rewrite_file_atomically(scratch.root().string(), *path, "\nWhy.\n");
  ASSERT_FALSE(wrote.ok());
  EXPECT_FALSE(fs::exists(outside.path() / "x"));
  EXPECT_FALSE(cli::commit::lock_vrel_file(repo, ".vrel", "team/x").ok());
}

TEST(VrelRead, MissingIsEmptyOtherFailuresAreErrors) {
  testsupport::ScratchRepo scratch;
  auto repo = open(scratch);
  // The parent directory `nope` is missing as well, and that still counts as a file that does not
  // exist.
  auto missing = cli::commit::read_worktree_vrel(repo, ".vrel", "nope/deeper");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, VrelFile{});

  scratch.write(".vrel/conflicted", "a.rs rk64:x\n\n<<<<<<< HEAD\nA\n=======\nB\n>>>>>>> b\n");
  auto conflicted = cli::commit::read_worktree_vrel(repo, ".vrel", "conflicted");
  ASSERT_FALSE(conflicted.ok());
  EXPECT_EQ(conflicted.error().chain(), "vrel `conflicted` is in a Git conflict state (unresolved merge)");

  // The byte 0xff occurs nowhere in valid UTF-8, so the read fails at the text check, before
  // parsing.
  scratch.write(".vrel/bad", "a.rs rk64:x\n\n\xff\n");
  EXPECT_EQ(cli::commit::read_worktree_vrel(repo, ".vrel", "bad").error().chain(),
            "stream did not contain valid UTF-8");

  // A directory where the file should be, or one that cannot be searched, is
  // not an empty vrel (it would be overwritten as one).
  fs::create_directories(scratch.root() / ".vrel/dir");
  EXPECT_FALSE(cli::commit::read_worktree_vrel(repo, ".vrel", "dir").ok());
  // Root reads through the bits, so as root the read is made by an ordinary
  // user who owns the files.
  scratch.write(".vrel/locked/x", "a.rs rk64:x\n");
  ::chmod((scratch.root() / ".vrel/locked").c_str(), 0);
  const auto user = testsupport::unprivileged_owner_of(scratch.root());
  // The lambda returns text for both outcomes: `read` would mean that the closed directory was
  // read after all, and the error chain is what the comparison below expects.
  const std::string denied = testsupport::as_user(user, [&] {
    auto read = cli::commit::read_worktree_vrel(repo, ".vrel", "locked/x");
    return read.ok() ? std::string("read") : read.error().chain();
  });
  ::chmod((scratch.root() / ".vrel/locked").c_str(), 0755);
  // Mode 0 takes away the right to search the directory, so the open fails with a permission error
  // rather than not found, and the read must not turn that into an empty vrel.
  EXPECT_EQ(denied, "open `" + (scratch.root() / ".vrel/locked/x").string() + "`: Permission denied");
}

// The first write has to create `a` and `a/b`, and the second finds them there and replaces the
// old content completely.
TEST(VrelRewrite, ReplacesTheFileAndLeavesNoTemporary) {
  testsupport::ScratchRepo scratch;
  auto repo = open(scratch);
  auto path = cli::commit::vrel_file_path(repo, ".vrel", "a/b/c");
  ASSERT_TRUE(path.ok());
  ASSERT_TRUE(cli::commit::rewrite_file_atomically(scratch.root().string(), *path, "old\n").ok());
  ASSERT_TRUE(cli::commit::rewrite_file_atomically(scratch.root().string(), *path, "\nnew\n").ok());
  EXPECT_EQ(scratch.read(".vrel/a/b/c"), "\nnew\n");
  std::vector<std::string> entries;
  for (const auto& e : fs::directory_iterator(scratch.root() / ".vrel/a/b")) entries.push_back(e.path().filename());
  EXPECT_EQ(entries, std::vector<std::string>{"c"});
}

// A bare repository has no work tree to hold the file, so lock and read must both fail, with the
// same message.
TEST(VrelLock, BareRepositoryIsRefused) {
  testsupport::ScratchRepo bare({"--bare"});
  auto repo = git::Repository::open_at(bare.root().string());
  ASSERT_TRUE(repo.ok());
  EXPECT_EQ(cli::commit::lock_vrel_file(*repo, ".vrel", "x").error().chain(), "bare repository is not supported");
  EXPECT_EQ(cli::commit::read_worktree_vrel(*repo, ".vrel", "x").error().chain(), "bare repository is not supported");
}

TEST(AddrFromExtent, Forms) {
  EXPECT_EQ(cli::commit::addr_from_extent("src/a.rs", vrel_core::WholeFile{}), "src/a.rs");
  EXPECT_EQ(cli::commit::addr_from_extent("src/a.rs", vrel_core::LineRange{3, 9}), "src/a.rs#L3-L9");
}

}  // namespace
