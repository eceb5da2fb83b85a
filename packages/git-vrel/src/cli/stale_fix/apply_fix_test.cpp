/*
 * Runs the fix on scratch Git repositories and compares the vrel files left in the work tree with
 * the exact text expected. The scan results are built by hand, not scanned, so their ranges have
 * to agree with the texts a test writes. A table drives one pass per case over HEAD, index and
 * work tree, filled in that order; a second test puts vrels that cannot be read or parsed through
 * one pass; the third forks a child for the pass, kills it part-way and looks at the files it
 * left.
 */
#include "cli/stale_fix/apply_fix.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "cli/stale_fix/fix_fixture.hpp"

namespace cli::stale_fix {
namespace {

using namespace fixture;
namespace status = anchor::status;

const std::string kA = numbered(12);

// Filled by position in `cases`, so a new field belongs at the end with a default, as `lfs` has;
// one put in between would shift the values after it.
struct FixCase {
  const char* name;
  std::map<std::string, std::string> committed;  // with the vrel file
  std::map<std::string, std::string> staged;     // then written and staged
  std::map<std::string, std::string> worktree;   // then written only
  // Hashes such as 1111111111111111 serve as marks: where one is still in `want`, the record kept
  // its hash, and where `want` has `hash_of`, the fix had to take a new one from the text.
  std::string vrel;                              // .vrel/billing
  std::vector<AnchorResolved> anchors;
  Layer layer = Layer::Worktree;
  std::string want;  // .vrel/billing afterwards
  // A re-anchored record is listed by its range before the fix, a merged one by the union. The
  // move from L1-L2 to L10-L11 that then merges with L12 gives both `L1-L2` and `L10-L12`; its
  // fresh neighbour gets no entry of its own.
  std::set<std::string> auto_followed;
  bool lfs = false;  // Git LFS set up, tracking *.bin
};

AnchorResolved with_successor(AnchorResolved a, double similarity) {
  a.fuzzy_successors.push_back({a.current->path, similarity, 1, 2});
  return a;
}

// `Changed` without this mark is not followed: the first anchor of the case with a change of
// content lacks it and keeps its record.
AnchorResolved whitespace_only(AnchorResolved a) {
  a.content_equivalent = true;
  return a;
}

// Leaves the anchor with no layer it drifted in. The status `Moved` is then not enough for a
// rewrite: the record at L5-L6 stays there although its current range is L7-L8.
AnchorResolved pure_shift(AnchorResolved a) {
  a.source.reset();
  a.layer_sources.clear();
  return a;
}

// In the merge case 6 is one past the end of L1-L5 and 8 lies inside L6-L9, so the three ranges
// chain into L1-L11; the whole-file record of `src/b.rs`, with range 0 to 0, stays out of it.
std::vector<FixCase> cases() {
  // The two committed lines sit one lower here, at L2-L3. HEAD has no third line in that file, so
  // the hash can come only from the work tree.
  const std::string b_now = "new\nb1\nb2\n";
  // `substr(9)` skips l1 to l3, three bytes each, which are spelled out before it under a new
  // first line and with l3 indented. The old L3-L4 is thus at L4-L5, and the hash must be that of
  // the indented text.
  const std::string a_spaced = "w0\nl1\nl2\n  l3\n" + numbered(12).substr(9);
  // One line on top puts the old L1-L2 at L2-L3 in the index. The work tree of the index case has
  // two lines on top, so L2-L3 is other text there and a hash from the wrong layer shows. With 13
  // staged lines, L13-L14 runs past the end.
  const std::string staged = "s0\n" + kA;
  // Where one record moves onto another's old place, the hashes tell them apart. Record aaaa goes
  // from L1-L2 to L5-L6 and bbbb from L5-L6 to L9-L10; a fix that looked up old places among
  // records already moved could take aaaa for bbbb and move it a second time.
  return {
      {"a move within its file keeps its hash",
       {{"src/a.rs", kA}},
       {},
       {},
       "src/a.rs#L1-L2 rk64:1111111111111111\n\nWhy.\n",
       {drifted("billing", status::Moved{}, "src/a.rs", 1, 2, "src/a.rs", 5, 6, {Layer::Worktree})},
       Layer::Worktree,
       "src/a.rs#L5-L6 rk64:1111111111111111\n\nWhy.\n",
       {"billing:src/a.rs:L1-L2"}},
      {"a move to another file takes the hash of the work-tree text there",
       {{"src/a.rs", kA}, {"src/b.rs", "b1\nb2\n"}},
       {},
       {{"src/b.rs", b_now}},
       "src/a.rs#L1-L2 rk64:1111111111111111\n\nWhy.\n",
       {drifted("billing", status::Moved{}, "src/a.rs", 1, 2, "src/b.rs", 2, 3, {Layer::Worktree})},
       Layer::Worktree,
       "src/b.rs#L2-L3 rk64:" + hash_of(b_now, 2, 3) + "\n\nWhy.\n",
       {"billing:src/a.rs:L1-L2"}},
      {"a white-space change drifting in HEAD and the work tree is hashed in the work tree at its range",
       {{"src/a.rs", kA}},
       {},
       {{"src/a.rs", a_spaced}},
       "src/a.rs#L3-L4 rk64:1111111111111111\n\nWhy.\n",
       {whitespace_only(drifted("billing", status::Changed{}, "src/a.rs", 3, 4, "src/a.rs", 4, 5,
                                {Layer::Worktree, Layer::Head}))},
       Layer::Worktree,
       "src/a.rs#L4-L5 rk64:" + hash_of(a_spaced, 4, 5) + "\n\nWhy.\n",
       {"billing:src/a.rs:L3-L4"}},
      {"a change of content, a near match below the threshold and a pure shift stay as they are",
       {{"src/a.rs", kA}},
       {},
       {},
       "src/a.rs#L1-L2 rk64:1111111111111111\nsrc/a.rs#L3-L4 rk64:2222222222222222\n"
       "src/a.rs#L5-L6 rk64:3333333333333333\n\nWhy.\n",
       {drifted("billing", status::Changed{}, "src/a.rs", 1, 2, "src/a.rs", 1, 2, {Layer::Worktree}),
        with_successor(drifted("billing", status::Moved{}, "src/a.rs", 3, 4, "src/a.rs", 9, 10, {Layer::Worktree}),
                       0.9),
        pure_shift(drifted("billing", status::Moved{}, "src/a.rs", 5, 6, "src/a.rs", 7, 8, {}))},
       Layer::Worktree,
       "src/a.rs#L1-L2 rk64:1111111111111111\nsrc/a.rs#L3-L4 rk64:2222222222222222\n"
       "src/a.rs#L5-L6 rk64:3333333333333333\n\nWhy.\n",
       {}},
      {"a near match at exactly the threshold is followed",
       {{"src/a.rs", kA}},
       {},
       {},
       "src/a.rs#L3-L4 rk64:2222222222222222\n\nWhy.\n",
       {with_successor(drifted("billing", status::Moved{}, "src/a.rs", 3, 4, "src/a.rs", 9, 10, {Layer::Worktree}),
                       0.95)},
       Layer::Worktree,
       "src/a.rs#L9-L10 rk64:" + hash_of(kA, 9, 10) + "\n\nWhy.\n",
       {"billing:src/a.rs:L3-L4"}},
      {"with the index as the deepest layer the staged text is hashed, never the work tree",
       {{"src/a.rs", kA}},
       {{"src/a.rs", staged}},
       {{"src/a.rs", "w0\nw1\n" + kA}},
       "src/a.rs#L1-L2 rk64:1111111111111111\nsrc/a.rs#L11-L12 rk64:2222222222222222\n\nWhy.\n",
       {whitespace_only(drifted("billing", status::Changed{}, "src/a.rs", 1, 2, "src/a.rs", 2, 3, {Layer::Index})),
        // Past the end of the staged text: left alone.
        whitespace_only(
            drifted("billing", status::Changed{}, "src/a.rs", 11, 12, "src/a.rs", 13, 14, {Layer::Index}))},
       Layer::Index,
       "src/a.rs#L2-L3 rk64:" + hash_of(staged, 2, 3) + "\nsrc/a.rs#L11-L12 rk64:2222222222222222\n\nWhy.\n",
       {"billing:src/a.rs:L1-L2"}},
      {"a staged LFS file is hashed over its real content, not its pointer",
       {{"src/a.bin", kA}},
       {{"src/a.bin", staged}},
       {},
       "src/a.bin#L1-L2 rk64:1111111111111111\n\nWhy.\n",
       {whitespace_only(drifted("billing", status::Changed{}, "src/a.bin", 1, 2, "src/a.bin", 2, 3, {Layer::Index}))},
       Layer::Index,
       "src/a.bin#L2-L3 rk64:" + hash_of(staged, 2, 3) + "\n\nWhy.\n",
       {"billing:src/a.bin:L1-L2"},
       true},
      {"with HEAD alone the committed text is hashed",
       {{"src/a.rs", kA}, {"src/c.rs", "c1\nc2\n"}},
       {},
       {{"src/c.rs", "X\nY\n"}},
       "src/a.rs#L1-L2 rk64:1111111111111111\n\nWhy.\n",
       {drifted("billing", status::Moved{}, "src/a.rs", 1, 2, "src/c.rs", 1, 2, {Layer::Head})},
       Layer::Head,
       "src/c.rs#L1-L2 rk64:" + hash_of("c1\nc2\n", 1, 2) + "\n\nWhy.\n",
       {"billing:src/a.rs:L1-L2"}},
      {"each record is rewritten once, even when one anchor moves to where another was",
       {{"src/a.rs", kA}},
       {},
       {},
       "src/a.rs#L1-L2 rk64:aaaaaaaaaaaaaaaa\nsrc/a.rs#L5-L6 rk64:bbbbbbbbbbbbbbbb\n\nWhy.\n",
       {drifted("billing", status::Moved{}, "src/a.rs", 1, 2, "src/a.rs", 5, 6, {Layer::Worktree}),
        drifted("billing", status::Moved{}, "src/a.rs", 5, 6, "src/a.rs", 9, 10, {Layer::Worktree})},
       Layer::Worktree,
       "src/a.rs#L5-L6 rk64:aaaaaaaaaaaaaaaa\nsrc/a.rs#L9-L10 rk64:bbbbbbbbbbbbbbbb\n\nWhy.\n",
       {"billing:src/a.rs:L1-L2", "billing:src/a.rs:L5-L6"}},
      {"an anchor moved onto the place of one that only shifted leaves that one as it was",
       {{"src/a.rs", kA}},
       {},
       {},
       "src/a.rs#L1-L2 rk64:aaaaaaaaaaaaaaaa\nsrc/a.rs#L5-L6 rk64:bbbbbbbbbbbbbbbb\n\nWhy.\n",
       {drifted("billing", status::Moved{}, "src/a.rs", 1, 2, "src/a.rs", 5, 6, {Layer::Worktree}),
        pure_shift(drifted("billing", status::Moved{}, "src/a.rs", 5, 6, "src/a.rs", 1, 2, {}))},
       Layer::Worktree,
       "src/a.rs#L5-L6 rk64:aaaaaaaaaaaaaaaa\nsrc/a.rs#L5-L6 rk64:bbbbbbbbbbbbbbbb\n\nWhy.\n",
       {"billing:src/a.rs:L1-L2"}},
      {"a place listed twice: the fresh record stays, the drifted one follows its text",
       {{"src/a.rs", kA}},
       {},
       {},
       "src/a.rs#L1-L2 rk64:aaaaaaaaaaaaaaaa\nsrc/a.rs#L1-L2 rk64:bbbbbbbbbbbbbbbb\n\nWhy.\n",
       {fresh("billing", "src/a.rs", 1, 2),
        drifted("billing", status::Moved{}, "src/a.rs", 1, 2, "src/a.rs", 9, 10, {Layer::Worktree})},
       Layer::Worktree,
       "src/a.rs#L1-L2 rk64:aaaaaaaaaaaaaaaa\nsrc/a.rs#L9-L10 rk64:bbbbbbbbbbbbbbbb\n\nWhy.\n",
       {"billing:src/a.rs:L1-L2"}},
      {"adjacent and overlapping fresh ranges merge, hashed in the work tree",
       {{"src/a.rs", kA}},
       {},
       {},
       "src/a.rs#L1-L5 rk64:1111111111111111\nsrc/a.rs#L6-L9 rk64:2222222222222222\n"
       "src/a.rs#L8-L11 rk64:3333333333333333\nsrc/b.rs rk64:4444444444444444\n\nWhy.\n",
       {fresh("billing", "src/a.rs", 1, 5), fresh("billing", "src/a.rs", 6, 9), fresh("billing", "src/a.rs", 8, 11),
        fresh("billing", "src/b.rs", 0, 0)},
       Layer::Worktree,
       "src/a.rs#L1-L11 rk64:" + hash_of(kA, 1, 11) + "\nsrc/b.rs rk64:4444444444444444\n\nWhy.\n",
       {"billing:src/a.rs:L1-L11"}},
      {"with HEAD alone neighbours merge with the committed text",
       {{"src/a.rs", kA}},
       {},
       {{"src/a.rs", numbered(12, "w")}},
       "src/a.rs#L1-L5 rk64:1111111111111111\nsrc/a.rs#L6-L9 rk64:2222222222222222\n\nWhy.\n",
       {fresh("billing", "src/a.rs", 1, 5), fresh("billing", "src/a.rs", 6, 9)},
       Layer::Head,
       "src/a.rs#L1-L9 rk64:" + hash_of(kA, 1, 9) + "\n\nWhy.\n",
       {"billing:src/a.rs:L1-L9"}},
      {"an anchor re-anchored from a work-tree move merges with a fresh neighbour",
       {{"src/a.rs", kA}},
       {},
       {},
       "src/a.rs#L1-L2 rk64:1111111111111111\nsrc/a.rs#L12-L12 rk64:2222222222222222\n\nWhy.\n",
       {drifted("billing", status::Moved{}, "src/a.rs", 1, 2, "src/a.rs", 10, 11, {Layer::Worktree}),
        fresh("billing", "src/a.rs", 12, 12)},
       Layer::Worktree,
       "src/a.rs#L10-L12 rk64:" + hash_of(kA, 10, 12) + "\n\nWhy.\n",
       {"billing:src/a.rs:L1-L2", "billing:src/a.rs:L10-L12"}},
      {"an anchor inside the vrel root is dropped even when nothing else changes",
       {{"src/a.rs", kA}, {".vrel/other", "src/a.rs rk64:1111111111111111\n"}},
       {},
       {},
       ".vrel/other rk64:5555555555555555\nsrc/a.rs rk64:1111111111111111\n\nWhy.\n",
       {fresh("billing", "src/a.rs", 0, 0)},
       Layer::Worktree,
       "src/a.rs rk64:1111111111111111\n\nWhy.\n",
       {}},
  };
}

TEST(ApplyFix, RewritesEachVrelFile) {
  for (const FixCase& c : cases()) {
    SCOPED_TRACE(c.name);
    testsupport::ScratchRepo scratch;
    // Tracking must be set up before the file is added, since `git add` is what turns it into a
    // pointer. Otherwise the index would hold the real text and the case would pass without a
    // pointer being resolved.
    if (c.lfs) {
      scratch.git({"lfs", "install", "--local"});
      scratch.git({"lfs", "track", "*.bin"});
    }
    // Each layer is stored before the next is written. Work-tree text written before `git add`
    // would be staged as well, and staged text written before the commit would end up in HEAD.
    for (const auto& [path, text] : c.committed) scratch.write(path, text);
    scratch.write(".vrel/billing", c.vrel);
    scratch.commit_all("base");
    for (const auto& [path, text] : c.staged) {
      scratch.write(path, text);
      scratch.git({"add", path});
    }
    for (const auto& [path, text] : c.worktree) scratch.write(path, text);

    auto repo = testsupport::open_handle(scratch);
    Captured printed;
    // The threshold is the same literal as the similarity in the boundary case, so the two doubles
    // are equal and the case shows that equality is enough.
    auto fixed = apply_fix(repo, {vrel_result("billing", c.anchors)}, default_root(), {0.95, c.layer},
                           printed.console());
    ASSERT_TRUE(fixed.ok()) << fixed.error().chain();
    EXPECT_EQ(scratch.read(".vrel/billing"), c.want);
    EXPECT_EQ(fixed->auto_followed, c.auto_followed);
    // `auto_followed` does not tell whether a file was written: dropping the `.vrel/other` anchor
    // rewrites the file with nothing followed. Where the text stays the same, `rewritten` must be
    // empty.
    bool changed = c.want != c.vrel;
    EXPECT_EQ(fixed->rewritten, changed ? std::set<std::string>{"billing"} : std::set<std::string>{});
    // No case may warn, not even the one whose range lies past the end of the staged text.
    EXPECT_EQ(printed.out + printed.err, "");
    // The lock must be gone after a pass that changed nothing, too.
    EXPECT_FALSE(scratch.exists(".vrel/.billing.lock"));
  }
}

// All six vrels go through one pass, which shows that a bad file neither fails the pass nor keeps
// the later ones from being looked at.
TEST(ApplyFix, FilesThatCannotBeFixedArePassedOver) {
  testsupport::ScratchRepo scratch;
  scratch.write("src/a.rs", kA);
  scratch.write(".vrel/staged-only", "src/a.rs rk64:1111111111111111\n");
  scratch.write(".vrel/garbled", "no hash here\n");
  // The anchor line is well formed; the byte 0xff in the why, which cannot occur in UTF-8, is what
  // makes the file unreadable.
  scratch.write(".vrel/binary", "src/a.rs rk64:1111111111111111\n\n\xff\n");
  scratch.commit_all("base");
  ASSERT_EQ(::unlink((scratch.root() / ".vrel/staged-only").c_str()), 0);  // in the index and HEAD only
  // The target is relative to `.vrel` and exists, so the link is refused for being a link, not for
  // leading nowhere.
  ASSERT_EQ(::symlink("../src/a.rs", (scratch.root() / ".vrel/linked").c_str()), 0);
  // A plain open of a FIFO for reading blocks until a writer comes, and none does here, so a fix
  // that opened it that way would hang.
  ASSERT_EQ(::mkfifo((scratch.root() / ".vrel/fifo").c_str(), 0644), 0);

  auto repo = testsupport::open_handle(scratch);
  std::vector<VrelResolved> results;
  for (const char* name : {"staged-only", "garbled", "binary", "linked", "fifo", "missing"})
    results.push_back(vrel_result(name, {fresh(name, "src/a.rs", 0, 0)}));
  Captured printed;
  auto fixed = apply_fix(repo, results, default_root(), {}, printed.console());
  ASSERT_TRUE(fixed.ok()) << fixed.error().chain();
  EXPECT_TRUE(fixed->rewritten.empty());
  std::string dir = (scratch.root() / ".vrel").string();
  // Warnings follow the order of `results`. The absent files `staged-only` and `missing`, and
  // `garbled`, which is valid text without an anchor line, are passed over in silence.
  EXPECT_EQ(printed.err,
            "warning: cannot read vrel `binary`: stream did not contain valid UTF-8\n"
            "warning: cannot read vrel `linked`: vrel file `" + dir +
                "/linked` is a symbolic link; refusing to follow it\n"
                "warning: cannot read vrel `fifo`: vrel file `" + dir + "/fifo` is not a regular file\n");
  // The copy in the index and HEAD must not be brought back into the work tree.
  EXPECT_FALSE(scratch.exists(".vrel/staged-only"));
  EXPECT_EQ(scratch.read(".vrel/garbled"), "no hash here\n");
}


// A fix killed at any moment leaves each vrel file as it was or as the fix
// writes it, never torn or missing; the next fix finishes the job.
TEST(ApplyFix, KilledAtAnyPointLeavesEachFileOldOrNew) {
  // More than one vrel is needed to see a pass stopped between files: some are then new and others
  // old.
  constexpr int kVrels = 8;
  constexpr int kRuns = 25;
  const std::string old_text = "src/a.rs#L1-L2 rk64:1111111111111111\nsrc/b.rs#L1-L2 rk64:2222222222222222\n\nWhy.\n";
  // The first record moves and keeps its hash, the second keeps its range and takes a new hash. A
  // file with only one of the two done equals neither text and counts as torn.
  const std::string new_text = "src/a.rs#L5-L6 rk64:1111111111111111\nsrc/b.rs#L1-L2 rk64:" + hash_of(kA, 1, 2) +
                               "\n\nWhy.\n";
  testsupport::ScratchRepo scratch;
  scratch.write("src/a.rs", kA);
  scratch.write("src/b.rs", kA);
  scratch.commit_all("base");
  std::vector<VrelResolved> results;
  for (int i = 0; i < kVrels; ++i) {
    std::string name = fmt::format("v{:02}", i);
    AnchorResolved spaced = drifted(name, anchor::status::Changed{}, "src/b.rs", 1, 2, "src/b.rs", 1, 2, {Layer::Worktree});
    spaced.content_equivalent = true;
    results.push_back(vrel_result(
        name, {drifted(name, anchor::status::Moved{}, "src/a.rs", 1, 2, "src/a.rs", 5, 6, {Layer::Worktree}), spaced}));
  }
  auto reset = [&] {
    for (const auto& v : results) scratch.write(".vrel/" + v.name, old_text);
  };
  // The child runs the whole pass in a fresh handle and ends without
  // running anything of the test's own.
  constexpr std::chrono::microseconds kWhenFirstWritten(-2);
  // Zero or more is a delay in microseconds before the kill, `kWhenFirstWritten` waits for a new
  // file, and another negative value lets the child finish. Returns the raw wait status, which is
  // 0 only for a child that exited with code 0.
  auto run_child = [&](std::chrono::microseconds kill_after) -> int {
    pid_t pid = ::fork();
    if (pid == 0) {
      auto repo = git::Repository::open_at(scratch.root().string());
      Captured quiet;
      bool ok = repo.ok() && apply_fix(*repo, results, default_root(), {}, quiet.console()).ok();
      ::_exit(ok ? 0 : 1);
    }
    if (kill_after == kWhenFirstWritten) {
      // Waits for the first rewritten file rather than a time, so the kill
      // lands part-way through however busy the machine is.
      auto any_new = [&] {
        for (const auto& v : results)
          if (scratch.read(".vrel/" + v.name) == new_text) return true;
        return false;
      };
      int status = 0;
      // A child that ends before a new file is seen is reaped by this call, so its status is
      // returned at once: a later kill could hit another process that was given the same pid.
      while (!any_new()) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
      }
      ::kill(pid, SIGKILL);
    } else if (kill_after.count() >= 0) {
      ::usleep(static_cast<useconds_t>(kill_after.count()));
      ::kill(pid, SIGKILL);
    }
    // Waits for a killed child as well, so that it can write nothing more while the caller reads
    // the files.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };

  reset();
  auto started = std::chrono::steady_clock::now();
  // This run is not killed. It confirms that `new_text` is what a whole pass writes, on which the
  // polling depends, and its duration bounds the random delays.
  ASSERT_EQ(run_child(std::chrono::microseconds(-1)), 0);
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  for (const auto& v : results) ASSERT_EQ(scratch.read(".vrel/" + v.name), new_text);

  // The seed is fixed, but the delays still vary between executions because their upper bound is a
  // measured time.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<long> point(0, whole.count());
  int torn = 0, both_seen = 0;
  for (int run = 0; run < kRuns; ++run) {
    reset();
    // Odd runs, 12 of the 25, stop the child once a new file is seen. The other 13 use a random
    // delay, which may also fall before the first write or after the last.
    run_child(run % 2 ? kWhenFirstWritten : std::chrono::microseconds(point(random)));
    int fixed = 0;
    for (const auto& v : results) {
      std::string text = scratch.read(".vrel/" + v.name);
      if (text == new_text) ++fixed;
      else if (text != old_text) ++torn;
    }
    // Counts runs that left between 1 and 7 new files. If there were none, finding no torn file
    // would say little about a pass cut short.
    if (fixed > 0 && fixed < kVrels) ++both_seen;
  }
  EXPECT_EQ(torn, 0);
  EXPECT_GT(both_seen, 0) << "no run was killed part-way; pass of " << whole.count() << " us";

  // Whatever a killed pass left behind, the next pass completes.
  Captured printed;
  auto repo = testsupport::open_handle(scratch);
  // `results` still gives the places before the fix, while some files may already be rewritten;
  // those must come out the same, not be moved or hashed into something else.
  ASSERT_TRUE(apply_fix(repo, results, default_root(), {}, printed.console()).ok());
  for (const auto& v : results) EXPECT_EQ(scratch.read(".vrel/" + v.name), new_text);
  EXPECT_EQ(printed.err, "");
}

}  // namespace
}  // namespace cli::stale_fix
