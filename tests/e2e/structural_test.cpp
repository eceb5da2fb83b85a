// `git vrel delete`, `move` and `doctor`: exact reports, exit codes and the
// file trees they leave.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Runs `first` and `second` (git-vrel argument lists) at the same moment and
// returns their exit codes.
std::pair<int, int> race(const ScratchRepo& repo, const std::vector<std::string>& first,
                         const std::vector<std::string>& second) {
  auto words = [](const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) out += " '" + a + "'";
    return out;
  };
  const std::string script = "\"$0\"" + words(first) + " >/dev/null 2>&1 & a=$!; \"$0\"" + words(second) +
                             " >/dev/null 2>&1 & b=$!; wait $a; echo $?; wait $b; echo $?";
  testsupport::RunOptions opts;
  opts.cwd = repo.root();
  opts.env = ScratchRepo::base_env();
  auto r = testsupport::run({"sh", "-c", script, testsupport::git_vrel_bin()}, opts);
  int one = -1, two = -1;
  std::sscanf(r.out.c_str(), "%d %d", &one, &two);
  return {one, two};
}

bool has_anchor(const ScratchRepo& repo, const std::string& vrel, const std::string& path) {
  return repo.exists(".vrel/" + vrel) && repo.read(".vrel/" + vrel).find(path + " rk64:") != std::string::npos;
}

// An add that reported success is never lost to a move or a delete of the
// same vrel running at the same time, and a deleted vrel never comes back
// with its old anchors. Unlocked, most of these tries lost the anchor.
TEST(Structural, AddRacingMoveOrDeleteLosesNothing) {
  ScratchRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("files");
  ASSERT_EQ(repo.vrel({"add", "v", "a.txt"}).exit_code, 0);
  const std::string start = repo.read(".vrel/v");
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    repo.write(".vrel/v", start);
    fs::remove(repo.root() / ".vrel/w");
    auto [added, moved] = race(repo, {"add", "v", "b.txt"}, {"move", "v", "w"});
    ASSERT_EQ(added, 0);
    ASSERT_EQ(moved, 0);
    EXPECT_TRUE(has_anchor(repo, "v", "b.txt") || has_anchor(repo, "w", "b.txt"));
    EXPECT_TRUE(has_anchor(repo, "w", "a.txt"));
    EXPECT_FALSE(has_anchor(repo, "v", "a.txt"));
  }
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    repo.write(".vrel/v", start);
    auto [added, deleted] = race(repo, {"add", "v", "b.txt"}, {"delete", "v"});
    ASSERT_EQ(added, 0);
    ASSERT_EQ(deleted, 0);
    // Either the delete came last (no vrel) or the add did (a new vrel with
    // its one anchor): never the deleted vrel written back.
    if (repo.exists(".vrel/v")) {
      EXPECT_TRUE(has_anchor(repo, "v", "b.txt"));
      EXPECT_FALSE(has_anchor(repo, "v", "a.txt"));
    }
  }
}

// What a nested move killed half-way leaves behind: the vrel only in its
// set-aside file, and perhaps the directory that was to replace it. The next
// command puts it back, or finishes the move, and doctor says so.
TEST(Structural, AnInterruptedNestedMoveIsSettledByTheNextCommand) {
  struct Case {
    std::string label;
    std::vector<std::string> left;  // what the killed move had made, besides the set-aside file
    std::string note;
    Tree tree;
  };
  const std::string target = "src/a.rs#L3-L9 rk64:00000000000000aa\nsrc/b.rs rk64:00000000000000bb\n\nBilling flow.\n";
  const std::vector<Case> cases = {
      {"killed before the directory", {},
       "put back vrel `billing` from `.vrel/.billing.moving`, where an interrupted move had set it aside",
       {".vrel/.gitattributes", ".vrel/billing", ".vrel/other"}},
      {"killed while writing", {"dir", "tmp"},
       "put back vrel `billing` from `.vrel/.billing.moving`, where an interrupted move had set it aside",
       {".vrel/.gitattributes", ".vrel/billing", ".vrel/other"}},
      {"killed before removing the set-aside file", {"dir", "target"},
       "finished an interrupted move of vrel `billing` to `billing/payments`: removed `.vrel/.billing.moving`",
       {".vrel/.gitattributes", ".vrel/billing/", ".vrel/billing/payments", ".vrel/other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchRepo repo;
    repo.write(".vrel/.gitattributes", "* text eol=lf\n");
    repo.write(".vrel/other", kVrel);
    repo.write(".vrel/.billing.moving", kVrel);
    for (const auto& step : c.left) {
      if (step == "dir") fs::create_directory(repo.root() / ".vrel/billing");
      if (step == "tmp") repo.write(".vrel/billing/.k3j2h4g5f6.tmp", "src/a");
      if (step == "target") repo.write(".vrel/billing/payments", target);
    }
    auto r = repo.vrel({"doctor"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "vrel doctor: " + c.note + "\nvrel doctor: 2 vrels checked, no findings. (idempotent)\n");
    EXPECT_EQ(tree_of(repo, ".vrel"), c.tree);
  }

  // Any other command that acts on the name settles it first: add appends to
  // the vrel that was set aside instead of starting an empty one.
  ScratchRepo repo;
  repo.write("src/c.rs", "c\n");
  repo.commit_all("c");
  repo.write(".vrel/.billing.moving", kVrel);
  fs::create_directory(repo.root() / ".vrel/billing");
  auto add = repo.vrel({"add", "billing/payments", "src/c.rs"});
  EXPECT_EQ(add.exit_code, 1) << add.out;  // billing is a vrel again, not a directory
  ASSERT_EQ(repo.vrel({"add", "billing", "src/c.rs"}).exit_code, 0);
  EXPECT_TRUE(has_anchor(repo, "billing", "src/a.rs#L3-L9"));
  EXPECT_TRUE(has_anchor(repo, "billing", "src/c.rs"));

  // A name that is taken again cannot be put back: doctor reports it and the
  // set-aside file stays.
  repo.write(".vrel/.other.moving", kVrel);
  repo.write(".vrel/other", "\nA new vrel.\n");
  auto stuck = repo.vrel({"doctor"});
  EXPECT_EQ(stuck.exit_code, 1);
  EXPECT_NE(stuck.out.find("- ERROR \u2014 `.vrel/.other.moving` holds vrel `other`, set aside by an interrupted "
                           "move, but `.vrel/other` is taken now: move it back or remove it by hand\n"),
            std::string::npos)
      << stuck.out;
  EXPECT_TRUE(repo.exists(".vrel/.other.moving"));
}

// Lock and temporary files of writers that died are removed by the next
// command that walks the root, so `git add .vrel` never commits them; a lock
// that a live process holds stays.
TEST(Structural, LeftoversOfDeadWritersGoLiveLocksStay) {
  ScratchRepo repo;
  repo.write(".vrel/team/pay", kVrel);
  repo.write(".vrel/.k3j2h4g5f6.tmp", "half");
  repo.write(".vrel/team/.pay.lock", "");
  repo.write(".vrel/team/.held.lock", "");
  int held = ::open((repo.root() / ".vrel/team/.held.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto r = repo.vrel({"doctor"});
  ::close(held);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tree_of(repo, ".vrel"), (Tree{".vrel/team/", ".vrel/team/.held.lock", ".vrel/team/pay"}));
}

// A FIFO where a vrel file, its lock file or the root's attributes file
// belongs is refused at once (or replaced), never waited on.
TEST(Structural, FifosInTheRootNeverHang) {
  ScratchRepo repo;
  repo.write("a.txt", "a\n");
  repo.commit_all("a");
  fs::create_directories(repo.root() / ".vrel");
  const std::string root = (repo.root() / ".vrel").string();
  ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((root + "/.locked.lock").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((root + "/.gitattributes").c_str(), 0666), 0);
  testsupport::RunOptions quick;
  quick.timeout_seconds = 20;
  auto fifo = repo.vrel({"add", "fifo", "a.txt"}, quick);
  EXPECT_EQ(fifo.exit_code, 1);
  EXPECT_EQ(fifo.err, "error: open `" + root + "/fifo`: not a regular file\n");
  auto locked = repo.vrel({"add", "locked", "a.txt"}, quick);
  EXPECT_EQ(locked.exit_code, 1);
  EXPECT_EQ(locked.err, "error: failed to create lock file `" + root + "/.locked.lock`: not a regular file\n");
  auto doctor = repo.vrel({"doctor"}, quick);
  EXPECT_EQ(doctor.exit_code, 1);
  EXPECT_NE(doctor.out.find("vrel `fifo` failed to parse: open `" + root + "/fifo`: not a regular file"),
            std::string::npos)
      << doctor.out;
  // The attributes file is rewritten as a regular file.
  auto ok = repo.vrel({"add", "fine", "a.txt"}, quick);
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(repo.read(".vrel/.gitattributes"), "* text eol=lf\n");
}

// Names up to the file-name limit can be made, edited, moved and deleted: a
// lock file name that would pass the limit is shortened, and no temporary
// name grows past it. Moving a vrel into its own directory sets the file
// aside under a name that must still fit (".{file}.mv").
TEST(Structural, LongNamesStayEditable) {
  ScratchRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("files");
  for (std::size_t length : {246u, 249u, 250u, 251u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    const std::string other = std::string(length - 1, 'n') + "m";
    std::vector<std::vector<std::string>> steps{{"add", name, "a.txt"}, {"add", name, "b.txt"},
                                                {"remove", name, "a.txt"}, {"why", name, "-m", "W."},
                                                {"move", name, other}};
    if (length <= 251) {
      steps.push_back({"move", other, other + "/x"});
      steps.push_back({"delete", other + "/x"});
    } else {
      steps.push_back({"delete", other});
    }
    for (const auto& args : steps) {
      auto r = repo.vrel(args);
      EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    }
    EXPECT_EQ(tree_of(repo, ".vrel"), Tree{".vrel/.gitattributes"});
  }
}

}  // namespace
