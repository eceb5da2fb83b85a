/*
 * Runs the whole fix pass over scratch repositories and checks four things: the vrel file's text,
 * the printed lines, the index state and the set of rewritten vrels. Conflicts come either from a
 * real merge, which leaves unmerged index entries, or from marker text written straight into the
 * work tree where those entries do not matter. The engine's result is made by hand, so the tests
 * need no resolver run. A failed repair shows as a warning, with the pass itself still succeeding.
 */
#include "cli/stale_fix/conflicted_vrel.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "cli/stale_fix/fix_fixture.hpp"

namespace cli::stale_fix {
namespace {

using namespace fixture;

// "l1\nl2\nl3\nl4\n", the LF text the expected hashes are taken over.
const std::string kA = numbered(4);

// The stale command's stand-in for a vrel whose file is in a Git conflict.
VrelResolved conflicted(const std::string& name, const std::string& root = ".vrel") {
  AnchorResolved a = resolved(name, anchor::status::MergeConflict{}, root + "/" + name, 0, 0);
  // Replaces the id that resolved() derived from the path and extent with the plain vrel name.
  a.anchor_id = name;
  return vrel_result(name, {a});
}

// The pass's result together with what it printed, so one call can be checked for both.
struct Fixed {
  Result<FixResult> result;
  Captured printed;
};

Fixed fix(testsupport::ScratchRepo& scratch, const std::string& name = "billing",
          const vrel_root::VrelRoot& root = default_root()) {
  auto repo = testsupport::open_handle(scratch);
  // Built before the call because the console's callbacks write into f.printed. The first result
  // is a placeholder until the pass returns.
  Fixed f{FixResult{}, {}};
  f.result = apply_fix(repo, {conflicted(name, root.path)}, root, {}, f.printed.console());
  return f;
}

// Git's two-letter state for one path: "UU" is unmerged with changes on both sides, "M " a staged
// change with nothing left unstaged.
std::string status_of(testsupport::ScratchRepo& scratch, const std::string& rel) {
  return scratch.git({"status", "--porcelain", "--", rel});
}

// Covers a whole-file anchor and a line-range anchor in one vrel. None of the recorded hashes
// survives, because both anchors differ between the sides and are hashed anew.
TEST(ConflictedVrel, DisagreeingAnchorsAreReHashedMergedCleanAndStaged) {
  testsupport::ScratchRepo scratch;
  // Hashed in the form Git stores: the work tree has CR LF, the whole-file
  // hash is that of the LF text `add` would record.
  scratch.write(".gitattributes", "*.rs text eol=crlf\n");
  scratch.write("src/a.rs", "l1\r\nl2\r\nl3\r\nl4\r\n");
  scratch.write("src/b.rs", kA);
  // The texts are base, ours and theirs. For src/b.rs only theirs departs from the base, but the
  // repair merges without one, so 02 against cc is a disagreement like aa against bb and is
  // settled by the current content.
  scratch.merge_conflict(".vrel/billing", "src/a.rs rk64:0000000000000001\nsrc/b.rs#L1-L2 rk64:0000000000000002\n\nWhy.\n",
                         "src/a.rs rk64:00000000000000aa\nsrc/b.rs#L1-L2 rk64:0000000000000002\n\nWhy.\n",
                         "src/a.rs rk64:00000000000000bb\nsrc/b.rs#L1-L2 rk64:00000000000000cc\n\nWhy.\n");
  // Makes sure the setup left a truly unmerged path; otherwise the staged state at the end would
  // prove little.
  ASSERT_EQ(status_of(scratch, ".vrel/billing"), "UU .vrel/billing\n");

  auto f = fix(scratch);
  ASSERT_TRUE(f.result.ok()) << f.result.error().chain();
  EXPECT_EQ(f.result->rewritten, std::set<std::string>{"billing"});
  EXPECT_EQ(scratch.read(".vrel/billing"),
            "src/a.rs rk64:" + hash_of(kA) + "\nsrc/b.rs#L1-L2 rk64:" + hash_of(kA, 1, 2) + "\n\nWhy.\n");
  EXPECT_EQ(f.printed.out, "  resolved conflict: `billing` \u2014 all anchors merged clean\n");
  EXPECT_EQ(f.printed.err, "");
  EXPECT_EQ(status_of(scratch, ".vrel/billing"), "M  .vrel/billing\n");
}

// The source file cannot settle two different why texts, so this conflict always reaches the
// residue path.
TEST(ConflictedVrel, WhyConflictLeavesResidueAndTheFileUnmerged) {
  testsupport::ScratchRepo scratch;
  scratch.write("src/a.rs", kA);
  scratch.merge_conflict(".vrel/billing", "src/a.rs rk64:0000000000000001\n\nWhy.\n",
                         "src/a.rs rk64:0000000000000001\n\nOurs says why.\n",
                         "src/a.rs rk64:0000000000000001\n\nTheirs says why.\n");
  auto f = fix(scratch);
  ASSERT_TRUE(f.result.ok()) << f.result.error().chain();
  EXPECT_TRUE(f.result->rewritten.empty());
  // Both sides agree on the anchor's hash, so 0000000000000001 is kept even though it is not the
  // hash of the file's content. Only the why gets markers, after the blank line.
  EXPECT_EQ(scratch.read(".vrel/billing"),
            "src/a.rs rk64:0000000000000001\n\n<<<<<<< ours\nOurs says why.\n=======\nTheirs says why.\n>>>>>>> theirs\n");
  EXPECT_EQ(f.printed.out,
            "  partial resolution: `billing` \u2014 resolved anchors written clean, residue remains (--why text "
            "diverged); file not re-staged\n");
  // This line is git's own, passed on from `update-index --unresolve`, which finds the path still
  // unmerged.
  EXPECT_EQ(f.printed.err, ".vrel/billing: skipping still unmerged path.\n");
  EXPECT_EQ(status_of(scratch, ".vrel/billing"), "UU .vrel/billing\n");
}

// Each case fails while the sides are parsed or the sources are read, before any write or git
// call. That is why the vrel file must come out unchanged and standard output must stay empty.
TEST(ConflictedVrel, FailuresBecomeOneWarningAndTheVrelIsSkipped) {
  struct Case {
    const char* name;
    std::string source;  // src/a.rs in the work tree
    std::string vrel;    // the conflicted work-tree text
    std::string warning;  // "{root}" stands for the work tree
  };
  // A well-formed conflict, so the case that uses it can fail only on its source file.
  const std::string markers = "src/a.rs rk64:0000000000000001\n\n<<<<<<< HEAD\nA.\n=======\nB.\n>>>>>>> side\n";
  const Case cases[] = {
      {"a source file that still has conflict markers", "l1\n<<<<<<< HEAD\nx\n=======\ny\n>>>>>>> side\n", markers,
       "source file `src/a.rs` contains conflict markers; cannot resolve vrel conflict"},
      {"markers but no start marker", kA, "src/a.rs rk64:0000000000000001\n=======\n>>>>>>> side\n",
       "internal error: vrel `billing` reported as conflicted but no markers found"},
      {"a side that does not parse", kA, "<<<<<<< HEAD\nsrc/a.rs rk64:0000000000000001\n=======\nsrc/a.rs\n>>>>>>> side\n",
       "failed to parse conflict-side content for vrel `billing`: invalid vrel file: line 1: malformed anchor line: "
       "no space found in `src/a.rs`"},
      {"an anchor path that leaves the work tree",
       kA, "<<<<<<< HEAD\n../outside rk64:0000000000000001\n=======\n>>>>>>> side\n",
       "cannot read source file `../outside` referenced by conflicted vrel: not a path inside the work tree"},
      {"a missing source file", kA, "<<<<<<< HEAD\nsrc/gone.rs rk64:0000000000000001\n=======\n>>>>>>> side\n",
       "cannot read source file `src/gone.rs` referenced by conflicted vrel: open `{root}/src/gone.rs`: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchRepo scratch;
    scratch.write("src/a.rs", c.source);
    // Written straight to the work tree without a merge, since these failures occur before the
    // index matters.
    scratch.write(".vrel/billing", c.vrel);
    auto f = fix(scratch);
    ASSERT_TRUE(f.result.ok()) << f.result.error().chain();
    EXPECT_TRUE(f.result->rewritten.empty());
    std::string warning = c.warning;
    // Only the missing-file warning holds the placeholder, as the scratch directory's path is
    // known only at run time. The 6 is the length of "{root}".
    if (auto at = warning.find("{root}"); at != std::string::npos) warning.replace(at, 6, scratch.root().string());
    EXPECT_EQ(f.printed.err, "warning: cannot resolve conflict in `billing`: " + warning + "\n");
    EXPECT_EQ(f.printed.out, "");
    EXPECT_EQ(scratch.read(".vrel/billing"), c.vrel);
  }
}

// The bytes ff fe make the file invalid UTF-8, so the marker-like text after them is not taken for
// a conflict, and the file is hashed like any other.
TEST(ConflictedVrel, SourceThatIsNotUtf8DoesNotBlock) {
  testsupport::ScratchRepo scratch;
  scratch.write("src/a.bin", "\xff\xfe<<<<<<< x\n");
  scratch.write(".vrel/billing",
                "<<<<<<< HEAD\nsrc/a.bin rk64:00000000000000aa\n=======\nsrc/a.bin rk64:00000000000000bb\n>>>>>>> side\n");
  scratch.commit_all("base");
  auto f = fix(scratch);
  ASSERT_TRUE(f.result.ok()) << f.result.error().chain();
  // Neither side has a why, yet the anchor line is followed by an empty line: the separator is
  // written even with nothing after it.
  EXPECT_EQ(scratch.read(".vrel/billing"), "src/a.bin rk64:" + hash_of("\xff\xfe<<<<<<< x\n") + "\n\n");
  EXPECT_EQ(f.result->rewritten, std::set<std::string>{"billing"});
}

// The write and the staging are separate steps, and a failure of the second does not undo the
// first. The vrel still does not count as rewritten.
TEST(ConflictedVrel, FailingGitAddLeavesTheMergedFileWrittenAndUnstaged) {
  testsupport::ScratchRepo scratch;
  scratch.write("src/a.rs", kA);
  scratch.merge_conflict(".vrel/billing", "src/a.rs rk64:0000000000000001\n\nWhy.\n",
                         "src/a.rs rk64:00000000000000aa\n\nWhy.\n", "src/a.rs rk64:00000000000000bb\n\nWhy.\n");
  scratch.write(".git/index.lock", "");  // another git holds the index
  auto f = fix(scratch);
  ASSERT_TRUE(f.result.ok()) << f.result.error().chain();
  EXPECT_TRUE(f.result->rewritten.empty());
  EXPECT_EQ(scratch.read(".vrel/billing"), "src/a.rs rk64:" + hash_of(kA) + "\n\nWhy.\n");
  // The "resolved conflict" line is printed only after a successful add.
  EXPECT_EQ(f.printed.out, "");
  EXPECT_NE(f.printed.err.find("index.lock"), std::string::npos) << f.printed.err;  // git's own message
  EXPECT_TRUE(f.printed.err.ends_with(
      "warning: cannot resolve conflict in `billing`: git add failed for `billing` after conflict resolution\n"))
      << f.printed.err;
  // The lock is removed before the index is queried; "UU" then shows that the failed add changed
  // nothing there.
  std::filesystem::remove(scratch.root() / ".git/index.lock");
  EXPECT_EQ(status_of(scratch, ".vrel/billing"), "UU .vrel/billing\n");
}

// One pass takes both routes to git: "clean" is staged with its path after "--", and "residue"
// goes to `update-index` as "./-v/residue".
TEST(ConflictedVrel, PathsBeginningWithADashAreNeverOptions) {
  // Both files of a vrel root "-v" conflict in one merge.
  const vrel_root::VrelRoot root{"-v", "-v"};
  testsupport::ScratchRepo scratch;
  scratch.write("src/a.rs", kA);
  // The base: an anchored vrel whose hash the branches will change differently, and one without
  // anchors whose why they will change.
  scratch.write("-v/clean", "src/a.rs rk64:0000000000000001\n\nWhy.\n");
  scratch.write("-v/residue", "\nWhy.\n");
  scratch.commit_all("base");
  scratch.git({"checkout", "-q", "-b", "side"});
  scratch.write("-v/clean", "src/a.rs rk64:00000000000000bb\n\nWhy.\n");
  scratch.write("-v/residue", "\nTheirs.\n");
  scratch.commit_all("theirs");
  // "-" goes back to the branch checked out before, so the test does not depend on the default
  // branch's name.
  scratch.git({"checkout", "-q", "-"});
  scratch.write("-v/clean", "src/a.rs rk64:00000000000000aa\n\nWhy.\n");
  scratch.write("-v/residue", "\nOurs.\n");
  scratch.commit_all("ours");
  // The merge stops on the two conflicts and git exits with a non-zero status, which is expected
  // here.
  scratch.git_result({"merge", "-q", "side"});

  auto repo = testsupport::open_handle(scratch);
  Captured printed;
  auto fixed = apply_fix(repo, {conflicted("clean", "-v"), conflicted("residue", "-v")}, root, {}, printed.console());
  ASSERT_TRUE(fixed.ok()) << fixed.error().chain();
  EXPECT_EQ(fixed->rewritten, std::set<std::string>{"clean"});
  EXPECT_EQ(scratch.git({"status", "--porcelain", "--", "-v/clean", "-v/residue"}), "M  -v/clean\nUU -v/residue\n");
  // A vrel without anchors keeps its leading blank line, so the block starts on the second line.
  EXPECT_EQ(scratch.read("-v/residue"), "\n<<<<<<< ours\nOurs.\n=======\nTheirs.\n>>>>>>> theirs\n");
  // Git names the path without the "./" it was given. The staged file adds nothing to standard
  // error.
  EXPECT_EQ(printed.err, "-v/residue: skipping still unmerged path.\n");
}

}  // namespace
}  // namespace cli::stale_fix
