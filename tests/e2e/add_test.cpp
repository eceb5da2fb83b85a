// `git vrel add`: reports, structured errors, vrel file and attributes bytes,
// the lock, and concurrent adds to one vrel.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "scratch.hpp"
#include "vrel_core/fingerprint.hpp"

namespace {

using testsupport::ScratchRepo;
namespace fp = vrel_core::fingerprint;

// Three lines, which is the count that the out-of-range case `#L2-L9` reports.
constexpr const char* kA = "one\ntwo\nthree\n";

// Expected hashes come from the fingerprint library itself, so the tests check which bytes were
// hashed and not the algorithm.
std::string whole(std::string_view content) {
  return "rk64:" + fp::rk64_to_hex(fp::cheap_fingerprint_with_extent(content, vrel_core::WholeFile{}));
}
// The numbers are those of the address: `src/a.rs#L2-L3` matches lines(kA, 2, 3).
std::string lines(std::string_view content, std::uint32_t start, std::uint32_t end) {
  return "rk64:" + fp::rk64_to_hex(fp::cheap_fingerprint_with_extent(content, vrel_core::LineRange{start, end}));
}

// Both files are committed, so they are tracked and `--at` has a commit to read from.
struct AddRepo : ScratchRepo {
  AddRepo() {
    write("src/a.rs", kA);
    write("docs/b.md", "# B\n");
    commit_all("base");
  }
};

TEST(Add, CreatesTheVrelWithItsAttributes) {
  AddRepo repo;
  // The first address is given twice but counted once. Report and file both list `docs/b.md`
  // first, although it was given second.
  auto r = repo.vrel({"add", "billing", "src/a.rs#L2-L3", "docs/b.md", "src/a.rs#L2-L3"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "Added 2 anchors to vrel `billing`.\n\n- added: `billing` `docs/b.md`\n"
            "- added: `billing` `src/a.rs#L2-L3`\n");
  // The blank line at the end separates the anchors from the why, and is written even though there
  // is no why yet.
  EXPECT_EQ(repo.read(".vrel/billing"),
            "docs/b.md " + whole("# B\n") + "\nsrc/a.rs#L2-L3 " + lines(kA, 2, 3) + "\n\n");
  EXPECT_EQ(repo.read(".vrel/.gitattributes"), "* text eol=lf\n");
  // Neither the lock nor the temporary file may outlive a successful run.
  EXPECT_FALSE(repo.exists(".vrel/.billing.lock"));
  EXPECT_FALSE(repo.exists(".vrel/.billing.tmp"));
}

TEST(Add, ResolvesInPlaceKeepsUnchangedAndTheWhy) {
  AddRepo repo;
  // The extra line is there to be lost: the first add puts the attributes file back to its single
  // line.
  repo.write(".vrel/.gitattributes", "* text eol=lf\n*.x binary\n");
  ASSERT_EQ(repo.vrel({"add", "billing", "src/a.rs"}).exit_code, 0);
  // The why is set by another command, and the later adds must carry it through their rewrites of
  // the file.
  ASSERT_EQ(repo.vrel({"why", "billing", "-m", "Billing."}).exit_code, 0);
  EXPECT_EQ(repo.read(".vrel/.gitattributes"), "* text eol=lf\n");

  auto same = repo.vrel({"add", "billing", "src/a.rs"});
  EXPECT_EQ(same.out,
            "Added 0 anchors; 1 unchanged to vrel `billing`.\n\n"
            "- unchanged: `billing` `src/a.rs` (content matches stored hash)\n");

  // New content under a recorded address changes its hash in place. The report puts the resolved
  // anchor before the added one, while the file stays in path order.
  repo.write("src/a.rs", "changed\n");
  auto changed = repo.vrel({"add", "billing", "src/a.rs", "docs/b.md"});
  EXPECT_EQ(changed.out,
            "Added 1 anchor and resolved 1 in place to vrel `billing`.\n\n"
            "- resolved in-place: `billing` `src/a.rs` (hash changed)\n- added: `billing` `docs/b.md`\n");
  EXPECT_EQ(repo.read(".vrel/billing"),
            "docs/b.md " + whole("# B\n") + "\nsrc/a.rs " + whole("changed\n") + "\n\nBilling.\n");
}

TEST(Add, ReplaceSwapsOneAnchorInOneWrite) {
  AddRepo repo;
  ASSERT_EQ(repo.vrel({"add", "billing", "src/a.rs#L1-L1"}).exit_code, 0);
  // The old address is written with a backslash and a leading zero, yet matches the record
  // `src/a.rs#L1-L1`. Replacing an anchor by itself still counts as one removal and one addition.
  auto r = repo.vrel({"add", "billing", "--replace", "src\\a.rs#L01-L1", "src/a.rs#L1-L1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "Replaced 1 anchor and Added 1 anchor to vrel `billing`.\n\n"
            "- removed via replace: `billing` `src/a.rs#L1-L1`\n- added: `billing` `src/a.rs#L1-L1`\n");

  // Both failing calls below must leave these bytes as they are.
  const std::string before = repo.read(".vrel/billing");
  // `docs/b.md` exists in the repository but is not recorded on `billing`, and the record is what
  // counts for a replacement.
  auto missing = repo.vrel({"add", "billing", "--replace", "docs/b.md", "src/a.rs"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err,
            "git vrel add: `docs/b.md` is not an anchor on `billing`.\n\n"
            "`billing` does not currently track that anchor, so there is nothing to replace.\n\n"
            "## What to do next\n\n```bash\ngit vrel billing\n```\n");
  // `a#L3` does not parse as an address, so this fails with a hint showing the `--replace` form
  // rather than the plain one.
  auto bad = repo.vrel({"add", "billing", "--replace", "a#L3", "src/a.rs"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("```bash\ngit vrel add --replace <old-addr> <name> <path>\n```\n"), std::string::npos)
      << bad.err;
  EXPECT_EQ(repo.read(".vrel/billing"), before);
}

TEST(Add, StructuredErrorsBeforeAnythingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Texts that end in a blank line, and the bare invalid name prefix, are compared as beginnings
  // only; the others must match in full.
  const std::vector<Case> cases = {
      {{"add", "billing", "src/a.rs#L3"},
       "git vrel add: `src/a.rs#L3` is not a valid anchor.\n\n"
       "Anchor addresses are either a path on its own (whole file) or `<path>#L<start>-L<end>` (line range). "
       "`src/a.rs#L3` is missing the `L` prefix and the `-L<end>` half.\n\n## What to do next\n\n"
       "```bash\ngit vrel add <name> <path>#L<start>-L<end>\n```\n\n```bash\ngit vrel add <name> <path>\n```\n"},
      {{"add", "billing", "../x.rs"},
       "git vrel add: `../x.rs` is not a valid anchor path.\n\n"
       "invalid vrel file: anchor path must not contain `..`: `../x.rs`\n\n## What to do next\n\n"
       "Anchor paths must be repo-relative, must not contain `..`, and must not be inside `.git`.\n"},
      {{"add", "billing", ".vrel/other"},
       "git vrel add: `.vrel/other` is not a valid anchor path.\n\n"
       "invalid vrel file: anchor path `.vrel/other` is inside the vrel root `.vrel`\n\n## What to do next\n\n"
       "Anchor paths must not be inside the vrel root `.vrel`. Choose a source file outside the vrel directory.\n"},
      {{"add", "billing", "src/nope.rs"},
       "git vrel add: `src/nope.rs` does not exist.\n\n"
       "`src/nope.rs` is neither tracked nor present in the worktree, so there is no content to anchor.\n\n"
       "## What to do next\n\n```bash\nls src/nope.rs\n```\n\nCreate the file or correct the anchor path.\n"},
      {{"add", "billing", "--at", "nope", "src/a.rs"},
       "git vrel add: `--at nope` could not be resolved.\n\n"},
      {{"add", "billing", "src/a.rs#L2-L9"}, "error: invalid anchor: end=9 exceeds file line count (3)\n"},
      {{"add", "Billing", "src/a.rs"}, "error: invalid name: "},
      {{"add", "billing", " src/a.rs"}, "git vrel add: ` src/a.rs` is not a valid anchor path.\n\n"},
      {{"add", "billing", "src/\na.rs"}, "git vrel add: `src/\na.rs` is not a valid anchor path.\n\n"},
  };
  for (const auto& c : cases) {
    // A new repository for each case keeps one failure from hiding or causing another.
    AddRepo repo;
    // The vrel is there beforehand without an attributes file, so a run that rewrites the one or
    // creates the other is noticed below.
    repo.write(".vrel/billing", "docs/b.md rk64:0000000000000000\n\nWhy.\n");
    auto r = repo.vrel(c.args);
    // The third argument labels a failure: the address in most cases, `--at` in the case that uses
    // that option.
    EXPECT_EQ(r.exit_code, 1) << c.args[2];
    EXPECT_EQ(r.out, "") << c.args[2];
    if (c.err.ends_with("\n\n") || c.err == "error: invalid name: ")
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(repo.read(".vrel/billing"), "docs/b.md rk64:0000000000000000\n\nWhy.\n");
    EXPECT_FALSE(repo.exists(".vrel/.gitattributes"));
  }
}

TEST(Add, PathsBeyondASymlinkedDirectoryDoNotExist) {
  AddRepo repo;
  testsupport::TempDir outside;
  testsupport::write_file(outside.path() / "f", "l1\nl2\n");
  // The file can be read through the link, but git tracks the link itself and nothing beyond it,
  // so the path has no content to anchor.
  std::filesystem::create_directory_symlink(outside.path(), repo.root() / "link");
  // Both extents are tried, and the message names the path without its line range.
  for (std::string addr : {"link/f", "link/f#L1-L1"}) {
    auto r = repo.vrel({"add", "billing", addr});
    EXPECT_EQ(r.exit_code, 1) << addr;
    EXPECT_TRUE(r.err.starts_with("git vrel add: `link/f` does not exist.\n")) << r.err;
    EXPECT_FALSE(repo.exists(".vrel/billing")) << addr;
  }
}

TEST(Add, NonCanonicalPathsAreNormalised) {
  AddRepo repo;
  // The leading "./" and the doubled slash both go, so report and record show `src/a.rs`.
  auto r = repo.vrel({"add", "billing", "./src//a.rs#L1-L1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Added 1 anchor to vrel `billing`.\n\n- added: `billing` `src/a.rs#L1-L1`\n");

  // The spelling that was accepted finds the record it wrote again.
  auto replaced = repo.vrel({"add", "billing", "--replace", "./src//a.rs#L1-L1", "src/a.rs#L2-L2"});
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
  EXPECT_EQ(replaced.out,
            "Replaced 1 anchor and Added 1 anchor to vrel `billing`.\n\n"
            "- removed via replace: `billing` `src/a.rs#L1-L1`\n- added: `billing` `src/a.rs#L2-L2`\n");
  // Reading the file proves that the old record was taken out and not merely joined by the new
  // one.
  EXPECT_EQ(repo.read(".vrel/billing"), "src/a.rs#L2-L2 " + lines(kA, 2, 2) + "\n\n");
}

// A vrel name is also its path below the storage directory, so `billing` and `billing/flow` would
// need one entry to be a file and a directory at once.
TEST(Add, NamesCannotBeBothAFileAndADirectory) {
  AddRepo repo;
  ASSERT_EQ(repo.vrel({"add", "billing", "src/a.rs"}).exit_code, 0);
  auto nested = repo.vrel({"add", "billing/flow", "src/a.rs"});
  EXPECT_EQ(nested.exit_code, 1);
  EXPECT_EQ(nested.err,
            "git vrel add: cannot add vrel `billing/flow`\n\n"
            "vrel name `billing/flow` collides with existing vrel `billing`: a vrel file path cannot be both a file "
            "and a directory. Rename one of them — e.g. `git vrel move billing billing/index` — and retry.\n\n"
            "## What to do next\n\nRename the vrel to avoid the prefix collision.\n");
  // The same collision from the other side: here the nested name exists first and the parent is
  // refused.
  ASSERT_EQ(repo.vrel({"add", "team/pay", "src/a.rs"}).exit_code, 0);
  auto parent = repo.vrel({"add", "team", "src/a.rs"});
  EXPECT_EQ(parent.exit_code, 1);
  EXPECT_TRUE(parent.err.starts_with("git vrel add: cannot add vrel `team`\n\n"
                                     "vrel name `team` collides with existing vrel `team/pay`"))
      << parent.err;

  // Several levels apart, either way round; the nearest name in byte order is named.
  ASSERT_EQ(repo.vrel({"add", "a/b/c", "src/a.rs"}).exit_code, 0);
  // Now two vrels lie below `a`; the message names `a/b/c`, which sorts before `a/b/d/e`.
  ASSERT_EQ(repo.vrel({"add", "a/b/d/e", "src/a.rs"}).exit_code, 0);
  auto deep = repo.vrel({"add", "a", "src/a.rs"});
  EXPECT_TRUE(deep.err.starts_with("git vrel add: cannot add vrel `a`\n\nvrel name `a` collides with existing vrel "
                                   "`a/b/c`"))
      << deep.err;
  // There is no `billing/x`, so the check has to look past the direct parent to find `billing`.
  auto below = repo.vrel({"add", "billing/x/y", "src/a.rs"});
  EXPECT_TRUE(below.err.starts_with("git vrel add: cannot add vrel `billing/x/y`\n\nvrel name `billing/x/y` "
                                    "collides with existing vrel `billing`"))
      << below.err;

  // A nested vrel deleted from the work tree is gone, whatever HEAD holds;
  // one in a merge conflict, with nothing in the work tree, still exists.
  ASSERT_EQ(repo.vrel({"add", "gone/pay", "src/a.rs"}).exit_code, 0);
  // Committing puts `gone/pay` into HEAD and the index, so the removal that follows leaves it
  // missing from the work tree alone.
  repo.commit_all("nested vrels");
  std::filesystem::remove_all(repo.root() / ".vrel/gone");
  EXPECT_EQ(repo.vrel({"add", "gone", "src/a.rs"}).exit_code, 0);
  // The conflict is built by hand: this stores a blob and prints its id, which the index entries
  // below refer to.
  std::string blob = repo.git({"hash-object", "-w", ".vrel/billing"});
  // The id goes into the middle of each entry line, so the newline that git prints after it has to
  // be cut off.
  blob.erase(blob.find_last_not_of('\n') + 1);
  // Stages 1, 2 and 3 are base, ours and theirs; entries at these stages mark the path as
  // unmerged. Nothing is written to the work tree.
  repo.git_result({"update-index", "--index-info"},
                  "100644 " + blob + " 1\t.vrel/torn/pay\n100644 " + blob + " 2\t.vrel/torn/pay\n100644 " + blob +
                      " 3\t.vrel/torn/pay\n");
  auto conflicted = repo.vrel({"add", "torn", "src/a.rs"});
  EXPECT_TRUE(conflicted.err.starts_with("git vrel add: cannot add vrel `torn`\n\nvrel name `torn` collides with "
                                         "existing vrel `torn/pay`"))
      << conflicted.err;
}

TEST(Add, AtHashesTheCommittedBlobAndPeelsTags) {
  AddRepo repo;
  // An annotated tag is an object of its own, so `v1` must be followed to its commit before a file
  // can be looked up.
  repo.git({"tag", "-a", "v1", "-m", "release"});
  // The work tree now differs from the commit, so a hash over lines of kA can only come from the
  // committed blob.
  repo.write("src/a.rs", "edited in the work tree\n");
  repo.write("new.rs", "only here\n");
  auto r = repo.vrel({"add", "billing", "--at", "v1", "src/a.rs#L1-L2"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(repo.read(".vrel/billing"), "src/a.rs#L1-L2 " + lines(kA, 1, 2) + "\n\n");
  // `new.rs` is present in the work tree but not in `v1`, and with `--at` only the commit counts.
  auto absent = repo.vrel({"add", "billing", "--at", "v1", "new.rs"});
  EXPECT_EQ(absent.exit_code, 1);
  EXPECT_TRUE(absent.err.starts_with("git vrel add: `new.rs` does not exist.\n")) << absent.err;
}

TEST(Add, IgnoredPathsAreRefusedWithAHint) {
  AddRepo repo;
  repo.write(".gitignore", "*.log\n");
  // The file exists, so the refusal below comes from the ignore rule and not from a missing path.
  repo.write("build.log", "x\n");
  auto r = repo.vrel({"add", "billing", "build.log"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "git vrel add: anchor precheck failed for `build.log`.\n\nanchor path is gitignored: build.log\n\n"
            "## What to do next\n\ngit-vrel tracks content through git and cannot resolve a path git never sees. "
            "Un-ignore the path (edit `.gitignore`) or anchor a committed file instead.\n\n"
            "```bash\ngit check-ignore -v build.log\n```\n");
}

TEST(Add, OtherRefusedTargetsSuggestAnotherExtent) {
  AddRepo repo;
  // The explicit length of 4 is needed: without it the string would end at the NUL byte, and the
  // file would hold just `a`.
  repo.write("blob.bin", std::string("a\0b\n", 4));
  auto r = repo.vrel({"add", "billing", "blob.bin#L1-L1"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "git vrel add: anchor precheck failed for `blob.bin`.\n\n"
            "line-anchor pin rejected on binary path: blob.bin\n\n"
            "## What to do next\n\nFix the path or choose a different extent.\n");
  // The same file is accepted as a whole, since the refusal concerns line ranges on binary
  // content.
  EXPECT_EQ(repo.vrel({"add", "billing", "blob.bin"}).exit_code, 0);
}

// Content that is not there to hash is refused before anything is written:
// a FIFO (at once, never waited on), a directory, a path sparse checkout
// leaves out.
TEST(Add, TargetsWithoutContentToHashAreRefused) {
  AddRepo repo;
  ASSERT_EQ(::mkfifo((repo.root() / "fifo").c_str(), 0600), 0);
  repo.write("out/sparse.txt", "s\n");
  repo.commit_all("more");
  // A set skip-worktree bit and a missing file together imitate a sparse checkout. The commit
  // comes first because the bit can only be set on an entry in the index.
  repo.git({"update-index", "--skip-worktree", "out/sparse.txt"});
  std::filesystem::remove(repo.root() / "out/sparse.txt");
  struct Case {
    std::string address, what;
  } cases[] = {
      {"fifo", "anchor path is not a regular file: fifo"},
      {"src#L1-L1", "anchor path is not a regular file: src"},
      {"out/sparse.txt", "content unavailable for out/sparse.txt: SparseExcluded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // A FIFO opened for reading would hang the command: the run's own
    // timeout fails the test then.
    auto r = repo.vrel({"add", "v", c.address});
    EXPECT_EQ(r.exit_code, 1);
    // The heading names the path alone. For an address without `#`, find returns npos and substr
    // keeps the whole string.
    std::string path = c.address.substr(0, c.address.find('#'));
    EXPECT_EQ(r.err, "git vrel add: anchor precheck failed for `" + path + "`.\n\n" + c.what +
                         "\n\n## What to do next\n\nFix the path or choose a different extent.\n");
  }
  // One check after the loop is enough, as all the cases use the same vrel name.
  EXPECT_FALSE(repo.exists(".vrel/v"));
  // With --at the content comes from the commit, sparse or not.
  EXPECT_EQ(repo.vrel({"add", "v", "--at", "HEAD", "out/sparse.txt"}).exit_code, 0);
}

TEST(Add, WaitsForALockHeldByAnotherProcess) {
  AddRepo repo;
  // This also creates the storage directory, without which the lock file could not be opened
  // below.
  ASSERT_EQ(repo.vrel({"why", "billing", "-m", "Billing."}).exit_code, 0);
  int fd = ::open((repo.root() / ".vrel/.billing.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(fd, 0);
  // The lock belongs to this open descriptor, so the command, which opens the file for itself, has
  // to wait until it is released.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // The call blocks while the lock is held, so it needs a thread of its own.
  auto pending = std::async(std::launch::async, [&] { return repo.vrel({"add", "billing", "src/a.rs"}); });
  // A timeout is the wanted result: the command is still waiting. The checks up to the release do
  // not end the test, because leaving early would destroy the future, which waits for its task
  // while the lock is still held.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(400)), std::future_status::timeout);
  // No anchor may appear before the lock is free; the file still has only the blank line and the
  // why.
  EXPECT_EQ(repo.read(".vrel/billing"), "\nBilling.\n");
  ::flock(fd, LOCK_UN);
  ::close(fd);
  auto r = pending.get();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The finished file holds the new anchor and the earlier why together.
  EXPECT_EQ(repo.read(".vrel/billing"), "src/a.rs " + whole(kA) + "\n\nBilling.\n");
}

// Each add reads the file, changes it and writes it back; without the lock around all of that, a
// later writer would drop the anchors of an earlier one.
TEST(Add, ParallelAddsToOneVrelKeepEveryAnchor) {
  AddRepo repo;
  // Every file has its own content, so each record has its own hash and a mixed-up pair would
  // show.
  for (int i = 1; i <= 8; ++i) repo.write("f" + std::to_string(i), std::to_string(i) + "\n");
  std::vector<std::future<testsupport::RunResult>> runs;
  for (int i = 1; i <= 8; ++i)
    runs.push_back(std::async(std::launch::async, [&, i] { return repo.vrel({"add", "billing", "f" + std::to_string(i)}); }));
  // Waiting for every run here is what makes the read below see the final file.
  for (auto& f : runs) EXPECT_EQ(f.get().exit_code, 0);
  std::string want;
  // The runs finish in no fixed order, but the records are sorted by path, and with single digits
  // that is f1 to f8.
  for (int i = 1; i <= 8; ++i) want += "f" + std::to_string(i) + " " + whole(std::to_string(i) + "\n") + "\n";
  EXPECT_EQ(repo.read(".vrel/billing"), want + "\n");
  EXPECT_FALSE(repo.exists(".vrel/.billing.lock"));
}

}  // namespace

namespace {

TEST(Add, BareRepositoriesAndUnreadableIndexes) {
  ScratchRepo bare({"--bare"});
  // The four commands must refuse alike, and the vrel `x` does not exist, so the bare check has to
  // come before any lookup of it.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"add", "x", "a.rs"}, {"remove", "x", "a.rs"}, {"why", "x", "-m", "W."}, {"why", "x", "--edit"}}) {
    auto r = bare.vrel(args);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.err, "error: bare repository is not supported\n") << args[0];
  }

  AddRepo repo;
  // Overwrites a valid index with bytes that cannot be parsed, while the work tree files stay
  // intact.
  repo.write(".git/index", "garbage");
  auto r = repo.vrel({"add", "billing", "src/a.rs"});
  EXPECT_EQ(r.exit_code, 1);
  // Only the start and the end of the message are fixed; the detail in between comes from the
  // failed load and is left open.
  EXPECT_TRUE(r.err.starts_with("git vrel add: failed to read the git index.\n\ngit: load index: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n\n## What to do next\n\n```bash\ngit status\n```\n")) << r.err;
  // The failure comes early enough that not even the storage directory is created.
  EXPECT_FALSE(repo.exists(".vrel"));
}

}  // namespace
