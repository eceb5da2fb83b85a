#include "resolver/cache/cache.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "scratch.hpp"

namespace {

using resolver::cache::Cache;
namespace fs = std::filesystem;
using testsupport::ScratchRepo;

TEST(CacheOpen, OnlyExactlyZeroSwitchesItOff) {
  struct Case {
    std::optional<std::string_view> setting;
    bool enabled;
  };
  const Case cases[] = {{std::nullopt, true}, {"0", false}, {" 0", true}, {"0 ", true}, {"false", true}, {"", true}};
  for (const auto& c : cases) {
    testsupport::TempDir common;
    auto cache = Cache::open_with(common.path().string(), c.setting);
    ASSERT_TRUE(cache) << cache.error().chain();
    EXPECT_EQ(cache->enabled(), c.enabled) << c.setting.value_or("(unset)");
    const fs::path dir = common.path() / "vrel/cache/v1";
    EXPECT_EQ(fs::is_directory(dir), c.enabled);
    EXPECT_EQ(cache->dir(), c.enabled ? dir.string() : "");
    EXPECT_EQ(cache->memory_entries(), 0u);
    EXPECT_EQ(fs::exists(common.path() / "vrel"), c.enabled);
  }
}

TEST(CacheOpen, LinkedWorkTreeUsesTheMainRepository) {
  ScratchRepo repo;
  repo.write("a", "a\n");
  repo.commit_all("one");
  testsupport::TempDir other;
  const fs::path linked = other.path() / "linked";
  repo.git({"worktree", "add", "-q", linked.string()});
  auto handle = git::Repository::open_at(linked.string());
  ASSERT_TRUE(handle);
  ::unsetenv("GIT_VREL_CACHE");
  auto cache = Cache::open(*handle);
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->dir(), (repo.root() / ".git/vrel/cache/v1").string());
  EXPECT_TRUE(fs::is_directory(cache->dir()));
}

TEST(CacheOpen, UncreatableDirectoryIsAGitError) {
  testsupport::TempDir common;
  testsupport::write_file(common.path() / "vrel", "a file where the directory belongs");
  auto cache = Cache::open_with(common.path().string(), std::nullopt);
  ASSERT_FALSE(cache);
  EXPECT_EQ(cache.error().chain(), "git: create cache dir \"" + (common.path() / "vrel/cache/v1").string() +
                                       "\": Not a directory (os error 20)");
  EXPECT_FALSE(Cache::disabled().enabled());
  EXPECT_EQ(Cache::disabled().dir(), "");
}

TEST(EntryWriter, WritesTheEntryAndLeavesNoTemporaryFile) {
  testsupport::TempDir dir;
  const std::string entry = (dir.path() / "entry").string();
  const std::string payload("\0abc\x03", 5);
  ASSERT_TRUE(Cache::get_or_insert_with_outcome(dir.path().string(), payload, entry));
  EXPECT_EQ(testsupport::read_file(entry), payload);
  // Writing again replaces the entry.
  ASSERT_TRUE(Cache::get_or_insert_with_outcome(dir.path().string(), "second", entry));
  EXPECT_EQ(testsupport::read_file(entry), "second");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"entry"});
}

TEST(EntryWriter, FailuresNameThePathAndCleanUp) {
  testsupport::TempDir dir;
  // No directory to write the temporary file in.
  const std::string missing = (dir.path() / "missing").string();
  auto r = Cache::get_or_insert_with_outcome(missing, "x", missing + "/entry");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "git: create tempfile in \"" + missing + "\": No such file or directory (os error 2)");

  // A directory stands at the entry path: the rename fails and nothing usable is there.
  const std::string entry = (dir.path() / "entry").string();
  fs::create_directory(entry);
  fs::create_directory(entry + "/inside");
  r = Cache::get_or_insert_with_outcome(dir.path().string(), "x", entry);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain().rfind("git: persist cache entry \"" + entry + "\": ", 0), 0u) << r.error().chain();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"entry"});  // the temporary file is gone
}

}  // namespace
