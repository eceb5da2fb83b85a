#include "git/attributes.hpp"

#include <functional>
#include <optional>

#include <git2.h>
#include <gtest/gtest.h>

#include "git/handles.hpp"
#include "perf/perf.hpp"
#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

git::Repository open(const ScratchRepo& r) { return std::move(git::Repository::open_at(r.root()).value()); }

TEST(GitAttributes, StatesOfAnAttribute) {
  ScratchRepo r;
  r.write(".gitattributes", "*.bin filter=lfs\n*.nolfs -filter\n*.raw binary\n*.t flag=true\n");
  auto repo = open(r);
  struct Case {
    const char* path;
    const char* name;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"a.bin", "filter", "lfs"}, {"a.nolfs", "filter", std::nullopt}, {"a.txt", "filter", std::nullopt},
      {"a.raw", "binary", "set"}, {"a.t", "flag", "true"},
  };
  auto before = perf::get(perf::ATTR_FOR_CALLS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = git::attr_for(repo, c.path, c.name);
    ASSERT_TRUE(got.ok()) << got.error().chain();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(perf::get(perf::ATTR_FOR_CALLS) - before, std::size(cases));
}

TEST(GitAttributes, RulesFromHeadWhenThereIsNoIndexFileOrWorkTreeCopy) {
  ScratchRepo r;
  r.write("sub/.gitattributes", "*.bin filter=lfs\n");
  r.commit_all("c");
  std::filesystem::remove(r.root() / "sub/.gitattributes");
  std::filesystem::remove(r.root() / ".git/index");
  auto repo = open(r);
  EXPECT_EQ(git::attr_for(repo, "sub/a.bin", "filter").value(), "lfs");
}

TEST(GitAttributes, IgnoreRules) {
  ScratchRepo r;
  r.write(".gitignore", "*.log\nbuild/\n");
  r.write(".git/info/exclude", "secret\n");
  auto repo = open(r);
  EXPECT_TRUE(git::path_is_ignored(repo, "x.log").value());
  EXPECT_TRUE(git::path_is_ignored(repo, "a/secret").value());
  EXPECT_FALSE(git::path_is_ignored(repo, "x.txt").value());
}

}  // namespace

namespace {

// A leading directory that is a symbolic link leads outside the work tree:
// the rule files there must not decide anything about the repository's paths.
TEST(GitAttributes, NoRuleFileIsReadThroughASymlinkedDirectory) {
  testsupport::TempDir outside;
  std::filesystem::create_directories(outside.path() / "d");
  for (const char* dir : {"", "d/"}) {
    testsupport::write_file(outside.path() / (std::string(dir) + ".gitattributes"), "f binary\n");
    testsupport::write_file(outside.path() / (std::string(dir) + ".gitignore"), "f\n");
  }
  ScratchRepo r;
  r.write(".gitignore", "ignored-link\n");
  std::filesystem::create_directory_symlink(outside.path(), r.root() / "link");
  std::filesystem::create_directory_symlink(outside.path(), r.root() / "ignored-link");
  auto repo = open(r);
  for (const char* path : {"link/f", "link/d/f"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(git::attr_for(repo, path, "binary").value(), std::nullopt);
    EXPECT_FALSE(git::path_is_ignored(repo, path).value());
  }
  EXPECT_TRUE(git::path_is_ignored(repo, "ignored-link/f").value());
  EXPECT_EQ(git::attr_for(repo, "../f", "binary").value(), std::nullopt);
}

}  // namespace

namespace {

// A path that is itself a symbolic link takes its rules from the index and
// the repository's own rule files, never from where the link points.
TEST(GitAttributes, ALinkPathGetsNoRulesFromItsTargetDirectory) {
  testsupport::TempDir outside;
  for (const char* line : {"* binary\n** binary\n"}) testsupport::write_file(outside.path() / ".gitattributes", line);
  testsupport::write_file(outside.path() / ".gitignore", "*\n");
  ScratchRepo r;
  r.write(".gitattributes", "*.txt filter=kept\n");
  r.write("sub/.gitattributes", "*.c filter=deeper\n");
  r.commit_all("rules");
  std::filesystem::create_directory_symlink(outside.path(), r.root() / "link");
  std::filesystem::create_directory_symlink(outside.path(), r.root() / "link.txt");
  std::filesystem::create_directory_symlink(outside.path(), r.root() / "sub/link.c");
  auto repo = open(r);
  EXPECT_EQ(git::attr_for(repo, "link", "binary").value(), std::nullopt);
  EXPECT_EQ(git::attr_for(repo, "link.txt", "filter").value(), "kept");
  EXPECT_EQ(git::attr_for(repo, "sub/link.c", "filter").value(), "deeper");
  EXPECT_FALSE(git::path_is_ignored(repo, "link").value());
}

}  // namespace

namespace {

// Rule files the work tree lacks are read from the index, and a handle sees
// the index as it is now: staging a new rule file changes the answer.
TEST(GitAttributes, RuleFilesOnlyInTheIndexFollowTheIndexFile) {
  ScratchRepo r;
  r.write("sub/.gitattributes", "*.c filter=first\n");
  r.git({"add", "sub/.gitattributes"});
  std::filesystem::remove(r.root() / "sub/.gitattributes");
  auto repo = open(r);
  EXPECT_EQ(git::attr_for(repo, "sub/x.c", "filter").value(), "first");
  r.write("sub/.gitattributes", "*.c filter=second\n");
  r.git({"add", "sub/.gitattributes"});
  std::filesystem::remove(r.root() / "sub/.gitattributes");
  EXPECT_EQ(git::attr_for(repo, "sub/x.c", "filter").value(), "second");
}

}  // namespace

namespace {

// One reader serves a whole pass: every path gets the answer a lookup of its
// own gives, links in leading directories found once per directory included;
// so do readers on other handles that share one memo, whichever asks first
// and whatever set of names it asks for.
TEST(GitAttributes, AReaderAnswersAsSingleLookups) {
  testsupport::TempDir outside;
  testsupport::write_file(outside.path() / ".gitattributes", "* filter=outside\n");
  ScratchRepo r;
  r.write(".gitattributes", "*.c filter=top\n");
  r.write("a/b/.gitattributes", "*.c filter=deep eol=crlf\n*.h binary\n");
  r.write("a/b/x.c", "x\n");
  r.write("only-staged/.gitattributes", "*.c filter=staged\n");
  r.commit_all("rules");
  std::filesystem::remove(r.root() / "only-staged/.gitattributes");
  std::filesystem::create_directory_symlink(outside.path(), r.root() / "a/link");
  std::filesystem::create_directory_symlink(outside.path(), r.root() / "a/b/link.c");
  r.write("file", "not a directory\n");
  auto repo = open(r);
  auto other = open(r);
  git::AttributeReader reader, first, second;
  const auto memo = std::make_shared<git::AttributeMemo>();
  first.share(memo);
  second.share(memo);
  for (const char* path : {"x.c", "a/x.c", "a/b/x.c", "a/b/y.h", "a/b/c/d/x.c", "a/link/x.c", "a/link/d/x.c",
                           "a/b/link.c", "only-staged/x.c", "file/x.c", "missing/x.c", "../x.c", ".git/x.c"}) {
    // The first to ask about the path asks for two of the form attributes at once.
    auto asked_first = first.get_many(repo, path, {"eol", "filter"});
    ASSERT_TRUE(asked_first.ok());
    auto mixed = second.get_many(other, path, {"filter", "binary"});
    ASSERT_TRUE(mixed.ok());
    for (const char* name : {"filter", "binary", "eol", "text"}) {
      SCOPED_TRACE(std::string(path) + " " + name);
      auto alone = git::attr_for(repo, path, name);
      auto shared = reader.get(repo, path, name);
      auto memoised = second.get(other, path, name);
      ASSERT_TRUE(alone.ok() && shared.ok() && memoised.ok());
      EXPECT_EQ(*shared, *alone);
      EXPECT_EQ(*memoised, *alone);
      const std::string_view n(name);
      if (n == "eol") {
        EXPECT_EQ((*asked_first)[0], *alone);
      } else if (n == "filter") {
        EXPECT_EQ((*asked_first)[1], *alone);
        EXPECT_EQ((*mixed)[0], *alone);
      } else if (n == "binary") {
        EXPECT_EQ((*mixed)[1], *alone);
      }
    }
  }
  EXPECT_EQ(second.get(other, "a/b/x.c", "eol").value(), "crlf");
  EXPECT_EQ(reader.get(repo, "a/b/x.c", "filter").value(), "deep");
  EXPECT_EQ(reader.get(repo, "a/link/x.c", "filter").value(), "top");
}

// The library's search paths can be set only while it is initialised.
struct LibraryUp {
  LibraryUp() { git_libgit2_init(); }
  ~LibraryUp() { git_libgit2_shutdown(); }
};

// The library looks for a system attributes file on every lookup; a reader
// looks once, and still reads one that is there.
TEST(GitAttributes, ASystemAttributesFileIsRead) {
  LibraryUp library;
  testsupport::TempDir system;
  testsupport::write_file(system.path() / "gitattributes", "*.sys filter=system\n");
  git::Buf saved;
  ASSERT_EQ(git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, &saved), 0);
  const std::string old(saved.data(), saved.size());
  const std::string dirs = "/nonexistent-dir" + std::string(1, GIT_PATH_LIST_SEPARATOR) + system.path().string();
  ASSERT_EQ(git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, dirs.c_str()), 0);
  ScratchRepo r;
  auto repo = open(r);
  git::AttributeReader reader;
  auto got = reader.get(repo, "a.sys", "filter");
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_SYSTEM, old.c_str());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "system");
}

}  // namespace

namespace {

// Paths in directories no rule file reaches are answered without the
// library: every place a rule may come from must still be seen.
TEST(GitAttributes, RulesFromOutsideTheTreeReachEveryDirectory) {
  LibraryUp library;
  struct SearchPath {  // a library search path set for the test, then restored
    int level;
    std::string old;
    SearchPath(int l, const std::string& dirs) : level(l) {
      git::Buf saved;
      git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &saved);
      old.assign(saved.data(), saved.size());
      git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, dirs.c_str());
    }
    ~SearchPath() { git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, old.c_str()); }
  };
  testsupport::TempDir outer;
  testsupport::write_file(outer.path() / "gitattributes", "*.c filter=system\n");
  testsupport::write_file(outer.path() / "attributes", "*.c filter=xdg\n");
  testsupport::write_file(outer.path() / "global", "*.c filter=global\n");
  struct Case {
    const char* name;
    std::function<void(ScratchRepo&)> set_up;
    std::optional<std::string> want;  // for x.c and plain/x.c
    int level = 0;                    // a search path pointed at `outer`
  } cases[] = {
      {"no rules outside", [](ScratchRepo&) {}, std::nullopt},
      {"info/attributes", [](ScratchRepo& r) { r.write(".git/info/attributes", "*.c filter=info\n"); }, "info"},
      {"core.attributesFile", [&](ScratchRepo& r) { r.git({"config", "core.attributesFile", (outer.path() / "global").string()}); },
       "global"},
      {"XDG attributes", [](ScratchRepo&) {}, "xdg", GIT_CONFIG_LEVEL_XDG},
      {"system attributes", [](ScratchRepo&) {}, "system", GIT_CONFIG_LEVEL_SYSTEM},
      {"top rule file only in the work tree", [](ScratchRepo& r) { r.write(".gitattributes", "*.c filter=top\n"); }, "top"},
      {"top rule file only in the index", [](ScratchRepo& r) {
         r.write(".gitattributes", "*.c filter=staged\n");
         r.git({"add", ".gitattributes"});
         std::filesystem::remove(r.root() / ".gitattributes");
       }, "staged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<SearchPath> search;
    if (c.level) search.emplace(c.level, outer.path().string());
    ScratchRepo r;
    r.write("ruled/.gitattributes", "*.c filter=ruled\n");
    r.write("ruled/deeper/x.c", "x\n");
    r.write("plain/x.c", "x\n");
    r.commit_all("files");
    c.set_up(r);
    auto repo = open(r);
    git::AttributeReader reader;
    for (const char* path : {"x.c", "plain/x.c", "plain/sub/x.c", "ruled/x.c", "ruled/deeper/x.c"}) {
      SCOPED_TRACE(path);
      auto alone = git::attr_for(repo, path, "filter");
      auto shared = reader.get(repo, path, "filter");
      ASSERT_TRUE(alone.ok() && shared.ok());
      EXPECT_EQ(*shared, *alone);
    }
    EXPECT_EQ(reader.get(repo, "plain/x.c", "filter").value(), c.want);
  }
}

}  // namespace
