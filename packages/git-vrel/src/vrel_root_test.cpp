/*
 * Checks root resolution against scratch repositories and the inside test against plain strings.
 * The resolution tests go through the public entry point, so each expected message also shows
 * which check refused the value first. The cases for links build real links on disk, because that
 * check looks at the file system.
 */
#include "vrel_root.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchRepo;
using std::nullopt;

git::Repository open(const ScratchRepo& r) { return std::move(git::Repository::open_at(r.root()).value()); }

// Each step adds a stronger source and leaves the weaker ones set, so a wrong order of precedence
// would return the older value.
TEST(VrelRoot, PrecedenceOfTheSources) {
  ScratchRepo r;
  auto repo = open(r);
  EXPECT_EQ(vrel_root::resolve_vrel_root(repo, nullopt, nullopt).value().path, ".vrel");
  r.git({"config", "git-vrel.dir", "cfg"});
  EXPECT_EQ(vrel_root::resolve_vrel_root(repo, nullopt, nullopt).value().path, "cfg");
  EXPECT_EQ(vrel_root::resolve_vrel_root(repo, nullopt, "other").value().path, "other");
  EXPECT_EQ(vrel_root::resolve_vrel_root(repo, "docs/vrels", "other").value().path, "docs/vrels");
  // An empty value is chosen like any other, and refused.
  auto empty = vrel_root::resolve_vrel_root(repo, nullopt, "");
  // The config still holds `cfg`, so a fall through past the empty variable would succeed instead
  // of failing.
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().chain(), "invalid vrel file: vrel root must not be empty");
}

TEST(VrelRoot, NormalisedOnceAndRefusedShapes) {
  ScratchRepo r;
  auto repo = open(r);
  auto root = vrel_root::resolve_vrel_root(repo, "./docs/vrels/", nullopt).value();
  EXPECT_EQ(root.path, "docs/vrels");
  // The given spelling survives untouched beside the trimmed path, since messages quote it.
  EXPECT_EQ(root.given, "./docs/vrels/");
  struct Case {
    const char* given;
    const char* message;
  };
  // The first three are stopped by the path rule, which sees the raw text; the others pass it and
  // are stopped by normalise_root.
  const Case cases[] = {
      {"/abs", "invalid vrel file: vrel root must be repo-relative, got absolute path: `/abs`"},
      {"a/../b", "invalid vrel file: vrel root must not contain `..`: `a/../b`"},
      {".git/vrels", "invalid vrel file: vrel root must not be inside `.git`: `.git/vrels`"},
      {".", "invalid vrel file: vrel root must not contain empty or `.` components: `.`"},
      {"./", "invalid vrel file: vrel root must name a directory below the work tree: `./`"},
      {"a//b", "invalid vrel file: vrel root must not contain empty or `.` components: `a//b`"},
      {"a/./b", "invalid vrel file: vrel root must not contain empty or `.` components: `a/./b`"},
      {"././a", "invalid vrel file: vrel root must not contain empty or `.` components: `././a`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    auto res = vrel_root::resolve_vrel_root(repo, c.given, nullopt);
    // This has to end the test on an accepted root, because the next line reads an error that
    // would not exist.
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error().chain(), c.message);
  }
}

TEST(VrelRoot, SymbolicLinkOnTheWayIsRefused) {
  ScratchRepo r;
  testsupport::TempDir outside;
  fs::create_symlink(outside.path(), r.root() / ".vrel");
  fs::create_directories(r.root() / "docs");
  fs::create_symlink(outside.path(), r.root() / "docs/link");
  auto repo = open(r);
  // With no flag, variable or config set, the default `.vrel` is chosen, and here that name is
  // itself the link.
  auto direct = vrel_root::resolve_vrel_root(repo, nullopt, nullopt);
  ASSERT_FALSE(direct.ok());
  EXPECT_EQ(direct.error().chain(),
            "invalid vrel file: vrel root `.vrel` passes through the symbolic link `.vrel`; refusing to follow it "
            "out of the work tree");
  // The link sits in the middle: the walk stops at `docs/link` and does not get as far as `vrels`.
  EXPECT_FALSE(vrel_root::resolve_vrel_root(repo, "docs/link/vrels", nullopt).ok());
  // `docs` is a real directory and `docs/new` does not exist, which ends the walk with success.
  EXPECT_TRUE(vrel_root::resolve_vrel_root(repo, "docs/new/vrels", nullopt).ok());
}

TEST(VrelRoot, InsideTestAndInteriorAnchors) {
  struct Case {
    const char* root;
    const char* path;
    bool inside;
  };
  // Near misses matter most here: `.vrel-old/a` shares the prefix without a slash after it, `.vre`
  // is shorter than the root, and `././.vrel/a` keeps one "./" after trimming and so does not
  // match.
  const Case cases[] = {
      {".vrel", ".vrel", true},      {".vrel", ".vrel/a", true},        {".vrel", ".vrel-old/a", false},
      {".vrel", "src/.vrel", false}, {".vrel", ".vre", false},          {".vrel", "./.vrel/a/", true},
      {".vrel", "././.vrel/a", false}, {"./.vrel/", ".vrel/a", true},   {"./.vrel/", ".vrelx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.path);
    EXPECT_EQ(vrel_root::is_inside_vrel_root(c.root, c.path), c.inside);
  }
  EXPECT_EQ(vrel_root::classify_interior_anchor(".vrel", ".vrel/../src/lib.rs"),
            "path `.vrel/../src/lib.rs` is written under the vrel root `.vrel` but contains a `..` traversal — it "
            "is a malformed, non-portable anchor that must be removed");
  // The comparison uses trimmed forms, but the message repeats the root as it was passed,
  // `./.vrel/`.
  EXPECT_EQ(vrel_root::classify_interior_anchor("./.vrel/", ".vrel/billing"),
            "path `.vrel/billing` points inside the vrel root `./.vrel/`; a vrel anchors code, never another vrel "
            "document");
  EXPECT_EQ(vrel_root::classify_interior_anchor(".vrel", "src/lib.rs"), nullopt);
  // A `..` outside the root is no concern of this function; only paths that start under the root
  // are classified.
  EXPECT_EQ(vrel_root::classify_interior_anchor(".vrel", "src/../lib.rs"), nullopt);
}

}  // namespace
