#include "resolver/layers/worktree_layer.hpp"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "address_space.hpp"
#include "filters.hpp"
#include "git/library.hpp"
#include "git/repository.hpp"
#include "repo_handle.hpp"
#include "resolver/layers/hunks_in_pieces.hpp"
#include "resolver/layers/index_layer.hpp"
#include "scratch.hpp"
#include "unprivileged.hpp"

namespace resolver::layers {
namespace {

using testsupport::fixture_filter;

namespace fs = std::filesystem;

struct WorktreeLayerRepo : ::testing::Test {
  testsupport::ScratchRepo r;
  std::vector<std::string> warnings;
  AnchoredContent content;
  void TearDown() override { unsetenv("GIT_VREL_RENAME_BUDGET"); }
  git::Repository repo() { return testsupport::open_handle(r); }
  LayerDiffs layer() {
    auto got = read_worktree_layer(repo(), content, warnings);
    EXPECT_TRUE(got.ok()) << got.error().chain();
    return got.ok() ? std::move(got).value() : LayerDiffs{};
  }
  static DiffEntry deletion(const std::string& p) { return {p, p, {}, std::nullopt, true, false}; }
};

TEST_F(WorktreeLayerRepo, EditsDeletionsAndUntouchedFiles) {
  r.write("edit.txt", "a\nb\nc\n");
  r.write("touch.txt", "same\n");
  r.write("gone.txt", "gone\n");
  r.write("staged.txt", "one\n");
  r.commit_all("base");
  EXPECT_EQ(layer(), LayerDiffs::empty());

  r.write("edit.txt", "a\nB\nc\n");
  r.write("touch.txt", "same\n");  // rewritten: a new modification time, same content
  struct timeval times[2] = {{1000, 0}, {1000, 0}};
  utimes((r.root() / "touch.txt").c_str(), times);
  fs::remove(r.root() / "gone.txt");
  // Compared with the staged version, not with HEAD.
  r.write("staged.txt", "two\n");
  r.git({"add", "staged.txt"});
  r.write("staged.txt", "two\nthree\n");
  r.write("untracked.txt", "u\n");

  auto got = layer();
  ASSERT_EQ(got.entries.size(), 3u);
  EXPECT_EQ(got.entries.at("edit.txt"), (DiffEntry{"edit.txt", "edit.txt", {{2, 1, 2, 1}}, std::nullopt, false, false}));
  EXPECT_EQ(got.entries.at("gone.txt"), deletion("gone.txt"));
  EXPECT_EQ(got.entries.at("staged.txt").hunks, (std::vector<Hunk>{{1, 0, 2, 1}}));
  EXPECT_FALSE(got.renames_disabled);
}

// Sparse-checkout exclusions and submodules are no files of this work tree.
TEST_F(WorktreeLayerRepo, SparseAndSubmoduleEntriesAreNotDeleted) {
  r.write("in.txt", "in\n");
  r.write("out.txt", "out\n");
  r.commit_all("base");
  r.git({"update-index", "--add", "--cacheinfo", "160000," + r.head() + ",sub"});
  r.git({"update-index", "--skip-worktree", "out.txt"});
  fs::remove(r.root() / "out.txt");
  fs::remove(r.root() / "in.txt");
  auto got = layer();
  EXPECT_EQ(got.entries, (std::map<std::string, DiffEntry>{{"in.txt", deletion("in.txt")}}));
}

TEST_F(WorktreeLayerRepo, ReplacedDirectoriesFilesAndSymbolicLinks) {
  r.write("dir/x", "x\n");
  r.write("dir/sub/y", "y\n");
  r.write("file", "f\n");
  r.write("linked/z", "z\n");
  r.write("elsewhere/z", "z\n");
  r.write("keep", "k\n");
  r.commit_all("base");
  // A directory replaced by a file: its paths are deleted, not an error.
  fs::remove_all(r.root() / "dir");
  r.write("dir", "now a file\n");
  // A file replaced by a directory is deleted too.
  fs::remove(r.root() / "file");
  r.write("file/inner", "i\n");
  // A path beyond a symbolic link counts as absent, even with equal content.
  fs::remove_all(r.root() / "linked");
  fs::create_symlink("elsewhere", r.root() / "linked");

  auto got = layer();
  EXPECT_EQ(got.entries,
            (std::map<std::string, DiffEntry>{{"dir/sub/y", deletion("dir/sub/y")},
                                              {"dir/x", deletion("dir/x")},
                                              {"file", deletion("file")},
                                              {"linked/z", deletion("linked/z")}}));
}

TEST_F(WorktreeLayerRepo, SymbolicLinkTargetsAndLineEndings) {
  fs::create_symlink("docs/a.md", r.root() / "link");
  r.write("crlf.txt", "one\ntwo\n");
  r.commit_all("base");
  fs::remove(r.root() / "link");
  fs::create_symlink("docs/b.md", r.root() / "link");
  r.git({"config", "core.autocrlf", "true"});
  r.write("crlf.txt", "one\r\ntwo\r\n");
  auto got = layer();
  ASSERT_EQ(got.entries.size(), 1u);
  EXPECT_EQ(got.entries.at("link").hunks, (std::vector<Hunk>{{1, 1, 1, 1}}));
}

TEST_F(WorktreeLayerRepo, MissingFileWithItsContentElsewhereIsPaired) {
  r.write("a.txt", "content of a\n");
  r.write("b.txt", "old b\n");
  r.write("c.txt", "content of a\n");
  r.commit_all("base");
  fs::remove(r.root() / "a.txt");
  fs::remove(r.root() / "c.txt");
  r.write("b.txt", "content of a\n");
  std::string id = r.git({"rev-parse", ":a.txt"}).substr(0, 40);

  auto got = layer();
  DiffEntry paired{"b.txt", "a.txt", {}, id, false, false};
  EXPECT_EQ(got.entries.at("b.txt"), paired);
  EXPECT_EQ(got.entries.at("a.txt"), paired);
  // Only the first deletion in index order is paired.
  EXPECT_EQ(got.entries.at("c.txt"), deletion("c.txt"));
  EXPECT_EQ(got.renames, (std::map<std::string, std::string>{{"a.txt", "b.txt"}}));

  auto unpaired = collect_index_worktree_changes(repo(), content, false, nullptr);
  ASSERT_TRUE(unpaired.ok());
  ASSERT_EQ(unpaired->size(), 3u);
  EXPECT_EQ((*unpaired)[1].path, "b.txt");
  EXPECT_EQ((*unpaired)[1].hunks, (std::vector<Hunk>{{1, 1, 1, 1}}));
}

std::string numbered(int lines, int changed = 0) {
  std::string s;
  for (int i = 1; i <= lines; ++i) s += i == changed ? "changed\n" : fmt::format("line {}\n", i);
  return s;
}

// Files under a clean command, a process driver and Git LFS, committed and
// left alone, are clean as `git status` sees them; edited, they are not. An
// LFS file moved to another tracked path pairs as a rename.
TEST_F(WorktreeLayerRepo, TheCleanSideOfFiltersAgreesWithGitStatus) {
  r.git({"lfs", "install", "--local"});
  r.git({"config", "filter.up.clean", "tr a-z A-Z"});
  r.git({"config", "filter.rot13.process", fixture_filter("rot13")});
  r.write(".gitattributes", "*.u filter=up\n*.r filter=rot13\n*.bin filter=lfs diff=lfs merge=lfs -text\n");
  r.write("a.u", "shout\n");
  r.write("b.r", "Hello\n");
  r.write("c.bin", "real lfs content\n");
  r.write("d.bin", "other lfs content\n");
  r.commit_all("base");
  auto status = [&] { return r.git({"status", "--porcelain=v1", "-z", "-uno"}); };
  ASSERT_EQ(status(), "");
  EXPECT_EQ(layer(), LayerDiffs::empty());

  r.write("a.u", "louder\n");
  r.write("b.r", "Bye\n");
  r.write("c.bin", "new lfs content\n");
  using namespace std::string_literals;
  EXPECT_EQ(status(), " M a.u\0 M b.r\0 M c.bin\0"s);
  auto got = layer();
  EXPECT_EQ(got.entries.size(), 3u);
  EXPECT_EQ(got.entries.at("c.bin").hunks, (std::vector<Hunk>{{1, 1, 1, 1}}));

  r.git({"checkout", "--", "a.u", "b.r", "c.bin"});
  fs::remove(r.root() / "c.bin");
  r.write("d.bin", "real lfs content\n");
  got = layer();
  EXPECT_EQ(got.renames, (std::map<std::string, std::string>{{"c.bin", "d.bin"}}));
}

// Ranges on LFS files are carried through hunks of their real content in
// both layers, never of the pointer text.
TEST_F(WorktreeLayerRepo, LfsHunksAreTakenOverTheRealContent) {
  r.git({"lfs", "install", "--local"});
  r.git({"lfs", "track", "*.bin"});
  r.write("f.bin", numbered(10));
  r.commit_all("base");
  r.write("f.bin", numbered(10, 9));
  r.git({"add", "f.bin"});
  AnchoredContent staged_content;
  auto index = read_index_layer(repo(), staged_content, warnings);
  ASSERT_TRUE(index.ok()) << index.error().chain();
  EXPECT_EQ(index->entries.at("f.bin").hunks, (std::vector<Hunk>{{9, 1, 9, 1}}));
  r.write("f.bin", numbered(10, 2));
  EXPECT_EQ(layer().entries.at("f.bin").hunks, (std::vector<Hunk>{{2, 1, 2, 1}, {9, 1, 9, 1}}));
}

// The file is read under its own bytes; the entry names it as text.
TEST_F(WorktreeLayerRepo, PathsThatAreNotUtf8) {
  r.write("caf\xe9.txt", "one\n");
  r.commit_all("base");
  r.write("caf\xe9.txt", "two\n");
  auto got = layer();
  ASSERT_EQ(got.entries.size(), 1u);
  EXPECT_EQ(got.entries.begin()->first, "caf\xEF\xBF\xBD.txt");
  EXPECT_FALSE(got.entries.begin()->second.deleted);
  auto filtered = read_worktree_layer_for_paths(repo(), content, {"caf\xEF\xBF\xBD.txt"}, warnings);
  ASSERT_TRUE(filtered.ok());
  EXPECT_EQ(filtered->entries.size(), 1u);
}

TEST_F(WorktreeLayerRepo, PathSetsAndTheRenameBudget) {
  r.write("a.txt", "a\n");
  r.write("b.txt", "b\n");
  r.commit_all("base");
  r.write("a.txt", "a2\n");
  r.write("b.txt", "b2\n");
  auto h = repo();
  auto none = read_worktree_layer_for_paths(h, content, {}, warnings);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, LayerDiffs::empty());
  auto only_b = read_worktree_layer_for_paths(h, content, {"b.txt", "not-tracked"}, warnings);
  ASSERT_TRUE(only_b.ok());
  EXPECT_EQ(only_b->entries.size(), 1u);
  EXPECT_EQ(only_b->entries.count("b.txt"), 1u);
  EXPECT_TRUE(warnings.empty());

  setenv("GIT_VREL_RENAME_BUDGET", "0", 1);
  auto over = read_worktree_layer_for_paths(h, content, {"a.txt"}, warnings);
  ASSERT_TRUE(over.ok());
  EXPECT_TRUE(over->renames_disabled);
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          "warning: rename detection disabled (--no-renames); 1 > GIT_VREL_RENAME_BUDGET=0"}));
}

// A path set takes what the whole layer holds at those paths and nothing
// else: paths that are prefixes of others, directories, untracked names.
TEST_F(WorktreeLayerRepo, APathSetTakesTheWholeLayersEntriesAtItsPaths) {
  const std::vector<std::string> files = {"a", "a.txt", "a.txt.bak", "a0", "d/x.txt", "d/y.txt", "e.txt"};
  for (const auto& f : files) r.write(f, f + "\n");
  r.commit_all("base");
  for (const auto& f : files) r.write(f, f + " changed\n");
  fs::remove(r.root() / "e.txt");
  const auto whole = layer();
  ASSERT_EQ(whole.entries.size(), files.size());
  const std::vector<std::set<std::string>> sets = {
      {"a.txt"}, {"a"}, {"d"}, {"d/"}, {"a.t"}, {"d/y.txt", "e.txt", "zz"}, {"", "a0", "d/x.txt"},
      std::set<std::string>(files.begin(), files.end())};
  auto h = repo();
  for (const auto& set : sets) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(set, ",")));
    auto got = read_worktree_layer_for_paths(h, content, set, warnings);
    ASSERT_TRUE(got.ok());
    std::map<std::string, DiffEntry> want;
    for (const auto& [path, entry] : whole.entries)
      if (set.count(path)) want.emplace(path, entry);
    EXPECT_EQ(got->entries, want);
  }
}

TEST_F(WorktreeLayerRepo, NoIndexFileUnbornHeadAndConflicts) {
  EXPECT_EQ(layer(), LayerDiffs::empty());
  r.write("x", "x\n");
  r.commit_all("base");
  fs::remove(r.root() / ".git" / "index");
  r.write("x", "x2\n");
  EXPECT_EQ(layer().entries.count("x"), 1u);

  r.git({"reset", "-q", "--hard"});
  r.merge_conflict("x", "x\n", "main\n", "side\n");
  // The conflicted path has no stage-0 entry: not this layer's business.
  EXPECT_EQ(layer(), LayerDiffs::empty());
}

TEST_F(WorktreeLayerRepo, UnreadableFileFailsTheLayer) {
  r.write("secret", "s\n");
  r.commit_all("base");
  fs::permissions(r.root() / "secret", fs::perms::none);
  const auto user = testsupport::unprivileged_owner_of(r.root());
  const std::string got = testsupport::as_user(user, [&] {
    // Another user cannot look into this one's home, where libgit2 would
    // look for the user's configuration.
    git::ensure_library();
    if (user)
      for (int level : {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG})
        git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, "/nonexistent");
    auto read = read_worktree_layer(repo(), content, warnings);
    return read.ok() ? std::string("read") : read.error().chain();
  });
  fs::permissions(r.root() / "secret", fs::perms::owner_all);
  EXPECT_EQ(got.rfind("git: read `secret`: Permission denied", 0), 0u) << got;
}

// Runs `body` in a child process whose address space may grow by at most
// `room` bytes past what it holds as it starts: whether `body` returned
// true. The bound is measured from the child's own size, so the test
// binary's size takes no part in it.
bool within_room(std::size_t room, const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + room;
    const rlimit bound{limit, limit};
    ::_exit(::setrlimit(RLIMIT_AS, &bound) == 0 && body() ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A large file changed in the work tree, whose driver (a process, or a clean
// command) holds nothing itself: its hunks against the staged blob are
// taken holding that blob alone, the driver's answer read back in pieces.
TEST_F(WorktreeLayerRepo, ALargeFilteredFileIsDiffedHoldingOneVersion) {
  SKIP_WHERE_ADDRESS_LIMITS_FAIL();
  constexpr std::size_t kSize = 2 * kLargeContent;
  std::string big;
  big.reserve(kSize);
  for (std::size_t n = 0; big.size() < kSize; ++n) big += "filtered line " + std::to_string(n % 1000) + "\n";
  std::size_t line_count = 0;
  for (char c : big) line_count += c == '\n';
  r.git({"config", "filter.spool.process", fixture_filter("spool")});
  r.git({"config", "filter.cat.clean", "cat"});
  r.write(".gitattributes", "process.txt filter=spool\ncommand.txt filter=cat\n");
  r.write("process.txt", big);
  r.write("command.txt", big);
  r.commit_all("large");
  big += "one more\n";
  r.write("process.txt", big);
  r.write("command.txt", big);
  big = std::string();
  const std::vector<Hunk> added = {
      {static_cast<std::uint32_t>(line_count), 0, static_cast<std::uint32_t>(line_count + 1), 1}};
  for (const char* path : {"process.txt", "command.txt"}) {
    SCOPED_TRACE(path);
    // Half the file's size beside it: room for one version and the reading
    // of the other in pieces, not for two.
    EXPECT_TRUE(within_room(kSize + kSize / 2, [&] {
      AnchoredContent fresh;
      std::vector<std::string> ignored;
      auto got = read_worktree_layer_for_paths(repo(), fresh, {path}, ignored);
      if (!got.ok()) return false;
      const auto it = got->entries.find(path);
      return it != got->entries.end() && !it->second.out_of_memory && it->second.hunks == added;
    }));
  }
}

}  // namespace
}  // namespace resolver::layers
