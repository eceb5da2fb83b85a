/*
 * Checks the reader of anchored content against real scratch repositories. One test runs a table
 * of filter, line-ending and LFS set-ups, comparing the clean side's result with what Git itself
 * stored for the same file. The other prepares a single repository whose files each lead to a
 * different outcome, then reads them through one shared reader, from the work tree and from a
 * commit. Repository set-up comes before the handle is opened and the first question asked, since
 * the reader remembers driver configuration once looked up.
 */
#include "resolver/layers/anchored_content.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "repo_handle.hpp"
#include "filters.hpp"
#include "scratch.hpp"
#include "vrel_core/sha256.hpp"

namespace resolver::layers {
namespace {

using testsupport::fixture_filter;
using testsupport::stored_by_git;

namespace fs = std::filesystem;
namespace reason = engine::anchor::reason;
using testsupport::ScratchRepo;

TEST(AnchoredContent, StoredFormIsWhatGitStores) {
  // With autocrlf on, "a\r\nb\r\n" goes through `tr` first and then loses its carriage returns,
  // giving "A\nB\n". The `%f` case has a quote, a space and an exclamation mark in its path, so
  // the expansion has to be quoted as Git does it. The explicit length 10 keeps the two trailing
  // NUL bytes, which a plain literal would drop.
  testsupport::StoredFormCase cases[] = {
      {"clean command", {{"filter.up.clean", "tr a-z A-Z"}}, "*.u filter=up\n", "x.u", "shout\n"},
      {"clean command naming the file",
       {{"filter.named.clean", "sed \"s|^|%f: |\""}},
       "*.n filter=named\n",
       "it's here!.n",
       "line\n"},
      {"clean command, then line endings",
       {{"filter.up.clean", "tr a-z A-Z"}, {"core.autocrlf", "true"}},
       "*.u filter=up\n",
       "x.u",
       "a\r\nb\r\n"},
      {"clean command that fails", {{"filter.bad.clean", "exit 3"}}, "*.b filter=bad\n", "x.b", "kept\n"},
      {"smudge-only driver", {{"filter.half.smudge", "cat"}}, "*.h filter=half\n", "x.h", "as is\n"},
      {"driver not set up, then line endings", {{"core.autocrlf", "true"}}, "*.g filter=gettext\n", "x.g",
       "a\r\nb\r\n"},
      {"process driver",
       {{"filter.rot13.process", fixture_filter("rot13")}},
       "*.r filter=rot13\n",
       "s.r",
       "Uryyb\n"},
      {"LFS", {}, "", "big.bin", std::string("\x89PNG\r\n\x1A\n\0\0", 10), true},
      {"LFS, the work tree holding a pointer", {}, "", "p.bin", "", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchRepo repo;
    // Empty LFS content marks the pointer case: real content is staged first, and the index blob,
    // which is its pointer, becomes the work-tree content. A pointer must be stored as itself, not
    // wrapped in a second one.
    if (c.lfs && c.content.empty()) {
      testsupport::set_up(repo, {c.name, {}, "", c.path, "real content\n", true});
      repo.git({"add", c.path});
      c.content = repo.git({"cat-file", "blob", ":" + c.path});
    }
    testsupport::set_up(repo, c);
    auto handle = testsupport::open_handle(repo);
    AnchoredContent content;
    EXPECT_EQ(content.stored_form(handle, c.path, c.content), stored_by_git(repo, c.path));
  }
}

TEST(AnchoredContent, WorkTreeFilesGiveTheirRealContentOrSayWhyNot) {
  ScratchRepo repo;
  repo.git({"lfs", "install", "--local"});
  repo.git({"lfs", "track", "*.bin"});
  // Appended to what `git lfs track` wrote, as the `*.bin` rule must survive.
  repo.write(".gitattributes", repo.read(".gitattributes") +
                                  "*.r filter=missing\n*.h filter=half\n*.q filter=needed\n*.t filter=missing text\n");
  repo.git({"config", "filter.half.smudge", "cat"});
  repo.write("real.bin", "real\n");
  repo.write("kept.bin", "kept\n");
  repo.write("a.r", "raw\n");
  repo.write("a.h", "half\n");
  repo.write("a.q", "needed\n");
  repo.write("a.t", "crlf\r\n");
  repo.commit_all("add");
  fs::create_symlink("a.r", repo.root() / "link.r");
  // As a checkout that skipped smudging leaves them.
  repo.write("kept.bin", repo.git({"cat-file", "blob", "HEAD:kept.bin"}));
  // The pointer names its object by hash, not by path, so gone.bin depends on real.bin's object.
  repo.write("gone.bin", repo.git({"cat-file", "blob", "HEAD:real.bin"}));
  std::string gone = vrel_core::sha256::hex_digest("real\n");
  // `remove` returns false when nothing was there, so a wrong store path stops the test here.
  ASSERT_TRUE(fs::remove(repo.root() / ".git/lfs/objects" / gone.substr(0, 2) / gone.substr(2, 2) / gone));

  // Git refuses to store a file of a required driver it cannot run.
  repo.git({"config", "filter.needed.required", "true"});
  auto handle = testsupport::open_handle(repo);
  AnchoredContent content;
  // Folds error, unavailable and bytes into one string, so a mismatch shows which outcome came
  // instead.
  auto read = [&](const std::string& path) -> std::string {
    auto got = content.in_worktree(handle, path);
    if (!got.ok()) return "error: " + got.error().chain();
    if (got->unavailable) return "unavailable: " + engine::anchor::reason_text(*got->unavailable);
    return got->bytes;
  };
  EXPECT_EQ(read("real.bin"), "real\n");
  // A driver nothing sets up is no filter, as Git reads it: the file as it
  // is, through the other attributes. One with commands but no process, or
  // one that is required without any, cannot be applied here.
  EXPECT_EQ(read("a.r"), "raw\n");
  EXPECT_EQ(read("a.t"), "crlf\n");
  EXPECT_EQ(read("a.h"), "unavailable: FilterFailed { filter: \"half\" }");
  EXPECT_EQ(read("a.q"), "unavailable: FilterFailed { filter: \"needed\" }");
  // A link is its target text: no driver applies to it.
  EXPECT_EQ(read("link.r"), "a.r");
  // real.bin's object is gone from the store; kept.bin's is there.
  EXPECT_EQ(read("gone.bin"), "unavailable: LfsNotFetched");
  EXPECT_EQ(read("kept.bin"), "kept\n");
  std::string commit = repo.head();
  EXPECT_EQ(content.at_commit(handle, "kept.bin", commit)->bytes, "kept\n");
  EXPECT_EQ(content.at_commit(handle, "nope", commit).error().chain(),
            fmt::format("could not read `nope` at commit `{}`: path not in tree: nope at {}", commit, commit));
}

}  // namespace
}  // namespace resolver::layers
