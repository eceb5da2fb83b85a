// `git vrel delete`, `move` and `doctor`: exact reports, exit codes and the
// file trees they leave.
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchRepo;

constexpr const char* kVrel = "src/a.rs#L3-L9 rk64:00000000000000aa\nsrc/b.rs rk64:00000000000000bb\n\nBilling flow.\n";

// Every path below `dir` of the work tree, "/"-joined, directories with a
// trailing "/", sorted.
std::vector<std::string> tree_of(const ScratchRepo& repo, const std::string& dir) {
  std::vector<std::string> out;
  fs::path base = repo.root() / dir;
  if (!fs::exists(base)) return out;
  for (const auto& e : fs::recursive_directory_iterator(base)) {
    std::string rel = fs::relative(e.path(), repo.root()).generic_string();
    out.push_back(e.is_directory() && !e.is_symlink() ? rel + "/" : rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

using Tree = std::vector<std::string>;

TEST(Delete, NestedVrelPrunesItsDirectoryButNeverTheRoot) {
  ScratchRepo repo;
  repo.write(".vrel/billing/flow", kVrel);
  auto r = repo.vrel({"delete", "billing/flow"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Deleted `billing/flow`. (destructive)\n\n"
            "Run `git vrel list` to confirm the vrel is gone, then commit the change.\n");
  EXPECT_EQ(tree_of(repo, ".vrel"), Tree{});
  EXPECT_TRUE(fs::is_directory(repo.root() / ".vrel"));

  // A directory that still holds another vrel stays.
  repo.write(".vrel/team/a", kVrel);
  repo.write(".vrel/team/b", kVrel);
  ASSERT_EQ(repo.vrel({"delete", "team/a"}).exit_code, 0);
  EXPECT_EQ(tree_of(repo, ".vrel"), (Tree{".vrel/team/", ".vrel/team/b"}));
}

TEST(Delete, FailuresAreReportedAndChangeNothing) {
  struct Case {
    std::string name;
    std::string what_happened;
  };
  const std::vector<Case> cases = {
      {"ghost", "vrel not found: ghost"},
      // Deleted from the work tree, still committed: nothing left to delete.
      {"gone", "vrel not found: gone"},
      {"stale", "reserved vrel name: stale"},
      {"broken", "vrel `broken` is in a Git conflict state (unresolved merge)"},
  };
  for (const auto& c : cases) {
    ScratchRepo repo;
    repo.write(".vrel/gone", kVrel);
    repo.commit_all("gone");
    fs::remove(repo.root() / ".vrel/gone");
    repo.write(".vrel/broken", "<<<<<<< ours\na rk64:1\n=======\na rk64:2\n>>>>>>> theirs\n\nWhy.\n");
    repo.write(".vrel/keep/x", kVrel);
    auto before = tree_of(repo, ".vrel");
    auto r = repo.vrel({"delete", c.name});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "git vrel delete: cannot delete `" + c.name + "`.\n\n" + c.what_happened +
                         "\n\n## What to do next\n\n```bash\ngit vrel list\n```\n");
    EXPECT_EQ(tree_of(repo, ".vrel"), before) << c.name;
  }
}

TEST(Move, RenamesIntoNewDirectoriesAndPrunesTheOldOne) {
  ScratchRepo repo;
  // Written with CRLF line ends; the renamed file is in canonical form.
  repo.write(".vrel/a/x", "src/b.rs rk64:00000000000000bb\r\n\r\nBilling flow.\r\n");
  auto r = repo.vrel({"move", "a/x", "b/c/y"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Renamed `a/x` to `b/c/y`. (destructive)\n\n"
            "Run `git vrel b/c/y` to verify the rename, then commit the change.\n");
  EXPECT_EQ(tree_of(repo, ".vrel"), (Tree{".vrel/.gitattributes", ".vrel/b/", ".vrel/b/c/", ".vrel/b/c/y"}));
  EXPECT_EQ(repo.read(".vrel/b/c/y"), "src/b.rs rk64:00000000000000bb\n\nBilling flow.\n");
  EXPECT_EQ(repo.read(".vrel/.gitattributes"), "* text eol=lf\n");

  // Within one directory the directory stays.
  ASSERT_EQ(repo.vrel({"move", "b/c/y", "b/c/z"}).exit_code, 0);
  EXPECT_EQ(tree_of(repo, ".vrel"), (Tree{".vrel/.gitattributes", ".vrel/b/", ".vrel/b/c/", ".vrel/b/c/z"}));
}

TEST(Move, IntoItsOwnDirectoryKeepsEveryAnchor) {
  ScratchRepo repo;
  repo.write(".vrel/billing", kVrel);
  auto r = repo.vrel({"move", "billing", "billing/payments"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tree_of(repo, ".vrel"), (Tree{".vrel/.gitattributes", ".vrel/billing/", ".vrel/billing/payments"}));
  EXPECT_EQ(repo.read(".vrel/billing/payments"), kVrel);

  // Back out of the directory: the file's own directory blocks the write,
  // and the vrel stays where it was.
  auto back = repo.vrel({"move", "billing/payments", "billing"});
  EXPECT_EQ(back.exit_code, 1);
  EXPECT_TRUE(back.err.starts_with("git vrel move: cannot rename `billing/payments` to `billing`.\n\ngit: write `" +
                                   (repo.root() / ".vrel/billing").string() + "`: "))
      << back.err;
  EXPECT_EQ(repo.read(".vrel/billing/payments"), kVrel);
}

TEST(Move, FailuresAreReportedAndChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"move", "billing", "other"},
       "git vrel move: cannot rename `billing` to `other`.\n\nvrel already exists: other"},
      {{"move", "billing", "billing"},
       "git vrel move: cannot rename `billing` to `billing`.\n\nvrel already exists: billing"},
      {{"move", "ghost", "new"}, "git vrel move: cannot rename `ghost` to `new`.\n\nvrel not found: ghost"},
      // The new name is checked first.
      {{"move", "Bad", "list"}, "git vrel move: cannot rename `Bad` to `list`.\n\nreserved vrel name: list"},
  };
  for (const auto& c : cases) {
    ScratchRepo repo;
    repo.write(".vrel/billing", kVrel);
    repo.write(".vrel/other", "\nOther.\n");
    auto r = repo.vrel(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + "\n\n## What to do next\n\n```bash\ngit vrel list\n```\n");
    EXPECT_EQ(tree_of(repo, ".vrel"), (Tree{".vrel/billing", ".vrel/other"}));
    EXPECT_EQ(repo.read(".vrel/billing"), kVrel);
  }
}

// A cloned repository can carry symbolic links under the vrel root; neither
// command may write or delete through one.
TEST(Move, NeverWritesOrDeletesThroughASymbolicLink) {
  ScratchRepo repo;
  testsupport::TempDir outside;
  repo.write(".vrel/billing", kVrel);
  fs::create_directory_symlink(outside.path(), repo.root() / ".vrel/team");
  auto moved = repo.vrel({"move", "billing", "team/billing"});
  EXPECT_EQ(moved.exit_code, 1);
  EXPECT_TRUE(moved.err.starts_with("git vrel move: cannot rename `billing` to `team/billing`.\n")) << moved.err;
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_EQ(repo.read(".vrel/billing"), kVrel);

  testsupport::write_file(outside.path() / "victim", kVrel);
  fs::create_symlink(outside.path() / "victim", repo.root() / ".vrel/linked");
  auto deleted = repo.vrel({"delete", "linked"});
  EXPECT_EQ(deleted.exit_code, 1);
  EXPECT_TRUE(deleted.err.starts_with("git vrel delete: cannot delete `linked`.\n")) << deleted.err;
  EXPECT_TRUE(fs::exists(outside.path() / "victim"));
}

TEST(Doctor, CleanRunsConfirm) {
  ScratchRepo repo;
  auto none = repo.vrel({"doctor"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "vrel doctor: 0 vrels checked, no findings. (idempotent)\n");
  EXPECT_EQ(none.err, "");

  repo.write(".vrel/billing", kVrel);
  repo.write(".vrel/team/pay", "\nWhy.\n");
  auto two = repo.vrel({"doctor", "--strict"});
  EXPECT_EQ(two.exit_code, 0) << two.err;
  EXPECT_EQ(two.out, "vrel doctor: 2 vrels checked, no findings. (idempotent)\n");
  EXPECT_FALSE(repo.exists(".vrel/.gitattributes"));
}

TEST(Doctor, ReportsUnreadableVrelsThenInteriorAnchors) {
  ScratchRepo repo;
  repo.write(".vrel/aaa", "src/a.rs#L3-L9 rk64:00000000000000aa\n.vrel/zzz rk64:00000000000000bb\n\nWhy.\n");
  repo.write(".vrel/broken", "not an anchor line\n\nWhy.\n");
  repo.write(".vrel/clean", kVrel);
  repo.write(".vrel/gone", kVrel);
  repo.merge_conflict(".vrel/zzz", "\nBase.\n", "\nOurs.\n", "\nTheirs.\n");
  // Committed, then deleted from the work tree: counted, but absent.
  fs::remove(repo.root() / ".vrel/gone");

  const std::string report =
      "# vrel doctor\n\n"
      "5 vrels checked, 3 findings.\n\n"
      "## Findings\n\n"
      "- ERROR \u2014 vrel `broken` failed to parse: invalid vrel file: line 1: malformed hash part `line`: "
      "expected `<algorithm>:<content-hash>`\n"
      "- ERROR \u2014 vrel `zzz` failed to parse: vrel `zzz` is in a Git conflict state (unresolved merge)\n"
      "- ERROR \u2014 vrel `aaa` has an anchor inside the vrel root:\n"
      "  vrel file:    .vrel/aaa\n"
      "  anchor:       .vrel/zzz\n"
      "  vrel root:    .vrel\n"
      "  why:          path `.vrel/zzz` points inside the vrel root `.vrel`; a vrel anchors code, never another "
      "vrel document\n"
      "  fix:          git vrel remove aaa .vrel/zzz\n"
      "                (or `git vrel delete aaa` to drop the whole vrel, or hand-edit\n"
      "                 .vrel/aaa to remove the offending anchor line)\n";
  auto plain = repo.vrel({"doctor"});
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_EQ(plain.out, report);
  EXPECT_EQ(plain.err, "");

  auto strict = repo.vrel({"doctor", "--strict"});
  EXPECT_EQ(strict.exit_code, 1);
  EXPECT_EQ(strict.out, report);
  EXPECT_EQ(strict.err,
            "git vrel doctor: 3 finding(s) reported.\n\n"
            "One or more vrel files could not be parsed.\n\n"
            "## What to do next\n\n"
            "Fix the malformed vrel files.\n");
}

// The root is read where it lies but quoted as the user wrote it.
TEST(Doctor, QuotesTheRootAsGiven) {
  ScratchRepo repo;
  repo.write("docs/vrels/billing", "docs/vrels/other#L1-L2 rk64:00000000000000aa\n\nWhy.\n");
  auto r = repo.vrel({"--vrel-dir", "docs/vrels/", "doctor"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out,
            "# vrel doctor\n\n1 vrels checked, 1 findings.\n\n## Findings\n\n"
            "- ERROR \u2014 vrel `billing` has an anchor inside the vrel root:\n"
            "  vrel file:    docs/vrels/billing\n"
            "  anchor:       docs/vrels/other#L1-L2\n"
            "  vrel root:    docs/vrels/\n"
            "  why:          path `docs/vrels/other` points inside the vrel root `docs/vrels/`; a vrel anchors code, "
            "never another vrel document\n"
            "  fix:          git vrel remove billing docs/vrels/other#L1-L2\n"
            "                (or `git vrel delete billing` to drop the whole vrel, or hand-edit\n"
            "                 docs/vrels/billing to remove the offending anchor line)\n");
}

}  // namespace
