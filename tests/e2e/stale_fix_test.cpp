/*
 * Checks what `git vrel stale --fix` does to vrel files in scratch repositories. A table of FixRun
 * cases drives the command, then reruns `stale` without the fix to see that the repaired state
 * holds. Another test kills the fix part-way and looks for torn files. MergedRepo produces real
 * unmerged vrel files for the conflict tests. GatedRepo stops whoever holds the vrel lock in
 * mid-hash, so that two threads can be put in a known order: one holds the lock, the other is seen
 * waiting, then the gate opens.
 */
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/stale_fix/apply_fix.hpp"
#include "repo_handle.hpp"
#include "scratch.hpp"
#include "stale_runs.hpp"
#include "vrel_core/fingerprint.hpp"

namespace {

namespace fs = std::filesystem;
namespace anchor = resolver::engine::anchor;
using cli::stale_fix::apply_fix;

// Lines count from 1 and both ends are included: hash_of(kA, 2, 3) covers the two body lines of
// alpha. Expected hashes come from the project's own fingerprint code, so the tests check which
// text was hashed and not the hash function itself.
std::string hash_of(std::string_view text, std::uint32_t start, std::uint32_t end) {
  return vrel_core::fingerprint::rk64_to_hex(
      vrel_core::fingerprint::cheap_fingerprint_with_extent(text, vrel_core::LineRange{start, end}));
}

// For an anchor line without a `#L` part, such as `b.rs rk64:...`; the WholeFile extent takes the
// place of a line range.
std::string whole_hash_of(std::string_view text) {
  return vrel_core::fingerprint::rk64_to_hex(vrel_core::fingerprint::cheap_fingerprint_with_extent(text, vrel_core::WholeFile{}));
}

// Waits (without a fixed sleep) until `done` holds; fails the test after a minute.
template <class F>
void wait_until(F done, const char* what) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    // A fatal assertion returns from this helper only. After a timeout the calling test still goes
    // on to open the gate and join its threads, which must happen before the std::thread objects
    // are destroyed.
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "gave up waiting for " << what;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether some process waits for the flock on `path` (a "->" line of /proc/locks).
bool someone_waits_on(const fs::path& path) {
  struct stat st;
  // The lock file may not exist yet; that counts as nobody waiting, so a polling caller simply
  // tries again.
  if (::stat(path.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  // The inode is the last part of a `major:minor:inode` field. The colon before and the space
  // after make the match exact: inode 42 gives ":42 ", which is found in neither ":142 " nor ":421
  // ".
  std::string line, inode = fmt::format(":{} ", st.st_ino);
  while (std::getline(locks, line))
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// A repository whose *.rs files pass through a process filter that holds
// every request until the test opens the gate, so that whoever hashes such
// a file (under the vrel lock) keeps the lock until then.
struct GatedRepo {
  testsupport::ScratchRepo scratch;
  // Declared after `scratch` because its initial value needs the repository's root. Lying under
  // .git, the gate files never show up as work tree changes.
  fs::path gate = scratch.root() / ".git" / "gate";
  const std::string a = "l1\nl2\nl3\n";

  GatedRepo() {
    fs::create_directories(gate);
    // The commit below sends the *.rs files through the filter, so the gate has to be open until
    // the commit is done; otherwise the constructor would hang.
    open_gate();
    scratch.git({"config", "filter.gate.process",
                 // Debian's own interpreter (scripts/deps), not a wrapper that may be first on PATH.
                 fmt::format("/usr/bin/python3 '{}/tests/fixtures/process_filter.py' gate '{}'", GIT_VREL_SOURCE_DIR,
                             gate.string())});
    scratch.write(".gitattributes", "*.rs filter=gate\n");
    scratch.write("src/a.rs", a);
    scratch.write("src/b.rs", "b\n");
    scratch.write(".vrel/billing", "src/a.rs#L1-L2 rk64:1111111111111111\n\nWhy.\n");
    scratch.commit_all("base");
    close_gate();
  }
  void open_gate() { testsupport::write_file(gate / "go", ""); }
  void close_gate() {
    // Both files go: without "go" the next request is held, and without the old "started"
    // filter_waiting() can be true only for a request made after this point. Removing a file that
    // is absent is no error.
    fs::remove(gate / "go");
    fs::remove(gate / "started");
  }
  bool filter_waiting() const { return fs::exists(gate / "started"); }
  fs::path lock_file() const { return scratch.root() / ".vrel" / ".billing.lock"; }

  // The fix of the anchor on lines 1-2 of src/a.rs, whose white space changed.
  Result<cli::stale_fix::FixResult> fix() {
    // The finding is built by hand, so no scan has to read the gated files first. Changed together
    // with content_equivalent marks a white-space change, and the Worktree layer makes the fix
    // hash src/a.rs from the work tree, through the filter and under the vrel lock.
    anchor::AnchorResolved spaced;
    spaced.anchor_id = "billing:src/a.rs:L1-L2";
    spaced.anchored = {"src/a.rs", vrel_core::LineRange{1, 2}, std::nullopt};
    spaced.current = spaced.anchored;
    spaced.status = anchor::status::Changed{};
    spaced.content_equivalent = true;
    spaced.source = anchor::Layer::Worktree;
    spaced.layer_sources = {anchor::Layer::Worktree};
    auto repo = testsupport::open_handle(scratch);
    // Both console callbacks drop their text; the tests that use this look only at the result and
    // the vrel file.
    cli::stale_fix::FixConsole quiet{[](std::string_view) {}, [](std::string_view) {}};
    return apply_fix(repo, {{"billing", "Why.", {spaced}, false}}, {".vrel", ".vrel"}, {}, quiet);
  }
  std::string both_anchors() const {
    return "src/a.rs#L1-L2 rk64:" + hash_of(a, 1, 2) + "\nsrc/b.rs rk64:" + whole_hash_of("b\n") + "\n\nWhy.\n";
  }
};

// `git vrel stale --fix` run on a scratch repository: the vrel file it
// leaves, what it prints and its exit code, then what a second `stale` with
// the same arguments reports.
struct FixRun {
  const char* name;
  std::map<std::string, std::string> committed;    // with .vrel/billing
  std::map<std::string, std::string> recommitted;  // a second commit, when not empty
  std::map<std::string, std::string> staged;       // then written and staged
  std::map<std::string, std::string> worktree;     // then written only
  std::vector<std::string> args;                   // after `stale --fix`, e.g. {"--head"}
  std::string out;
  std::string err;
  int exit_code;
  std::string vrel;  // .vrel/billing afterwards
  std::string again;  // standard output of the second `stale`
  // Zero unless a case says otherwise, so the table's rows can end with `again`.
  int again_exit_code = 0;
};

// Blocks of a source file, each its own lines: which block moved or changed
// shows in the anchors.
const std::string kAlpha = "fn alpha() {\n  one();\n  two();\n}\n";
const std::string kBeta = "fn beta() {\n  three();\n}\n";
const std::string kGamma = "fn gamma() {\n  four();\n}\n";
const std::string kA = kAlpha + kBeta + kGamma;
const std::string kAlphaSpaced = "fn alpha() {\n    one();\n    two();\n}\n";
const std::string kB = "b1\nb2\nb3\nb4\nb5\n";

std::vector<FixRun> fix_runs() {
  const std::string moved = kBeta + kGamma + kAlpha;
  const std::string spaced = kAlphaSpaced + kBeta + kGamma;
  // Differs in more than white space. It is put in the work tree for the --head and --staged
  // cases, where reading it by mistake would give another hash or a drift report.
  const std::string rewritten = "fn alpha() {\n  ONE();\n  TWO();\n}\n" + kBeta + kGamma;
  const std::string shifted = "// one\n// two\n" + spaced;
  const std::string alpha_anchor = "a.rs#L1-L4 rk64:" + hash_of(kA, 1, 4);
  const std::string body_anchor = "a.rs#L2-L3 rk64:" + hash_of(kA, 2, 3);
  const std::string b_runs = "b.rs#L1-L2 rk64:" + hash_of(kB, 1, 2) + "\nb.rs#L3-L4 rk64:" + hash_of(kB, 3, 4) + "\n";
  // The summary in `out` counts the anchors as checked before merging or dropping, and `again`
  // counts those left. In the merge case L1-L4 and L3-L6 overlap and L7-L7 touches the end of
  // L3-L6, so three ranges become L1-L7; with the whole-file anchor on b.rs, 4 anchors turn into
  // 2.
  return {
      {"a range moved within its file keeps its hash at its new lines",
       {{"a.rs", kA}, {".vrel/billing", alpha_anchor + "\n\nWhy.\n"}},
       {},
       {},
       {{"a.rs", moved}},
       {},
       "## billing\n- a.rs#L7-L10 \u2014 resolved, pending commit \u2014 auto-updated\n\nWhy.\n\n0 stale across 1 vrel (1 anchor checked)\n",
       "",
       0,
       "a.rs#L7-L10 rk64:" + hash_of(kA, 1, 4) + "\n\nWhy.\n",
       "## billing\n- a.rs#L7-L10 \u2014 resolved, pending commit\n\nWhy.\n\n0 stale across 1 vrel (1 anchor checked)\n"},
      {"a range moved to a new file is hashed there",
       {{"a.rs", kA}, {".vrel/billing", alpha_anchor + "\n\nWhy.\n"}},
       {},
       {{"b.rs", "// moved\n" + kAlpha}},
       {{"a.rs", kBeta + kGamma}},
       {},
       "## billing\n- b.rs#L2-L5 \u2014 resolved, pending commit \u2014 auto-updated\n\nWhy.\n\n0 stale across 1 vrel (1 anchor checked)\n",
       "",
       0,
       "b.rs#L2-L5 rk64:" + hash_of("// moved\n" + kAlpha, 2, 5) + "\n\nWhy.\n",
       "## billing\n- b.rs#L2-L5 \u2014 resolved, pending commit\n\nWhy.\n\n0 stale across 1 vrel (1 anchor checked)\n"},
      {"a change of white space only is hashed anew",
       {{"a.rs", kA}, {".vrel/billing", body_anchor + "\n\nWhy.\n"}},
       {},
       {},
       {{"a.rs", spaced}},
       {},
       "## billing\n- a.rs#L2-L3 \u2014 resolved, pending commit \u2014 auto-updated\n\nWhy.\n\n0 stale across 1 vrel (1 anchor checked)\n",
       "",
       0,
       "a.rs#L2-L3 rk64:" + hash_of(spaced, 2, 3) + "\n\nWhy.\n",
       "## billing\n- a.rs#L2-L3 \u2014 resolved, pending commit\n\nWhy.\n\n0 stale across 1 vrel (1 anchor checked)\n"},
      {"a white-space change committed, then lines inserted above, is hashed at the new lines of the work tree",
       {{"a.rs", kA}, {".vrel/billing", body_anchor + "\n\nWhy.\n"}},
       {{"a.rs", spaced}},
       {},
       {{"a.rs", shifted}},
       {},
       "## billing\n- a.rs#L4-L5 \u2014 resolved, pending commit \u2014 auto-updated\n\nWhy.\n\n0 stale across 1 vrel (1 anchor checked)\n",
       "",
       0,
       "a.rs#L4-L5 rk64:" + hash_of(shifted, 4, 5) + "\n\nWhy.\n",
       "## billing\n- a.rs#L4-L5 \u2014 resolved, pending commit\n\nWhy.\n\n0 stale across 1 vrel (1 anchor checked)\n"},
      {"overlapping and adjacent ranges merge; a whole file never does",
       {{"a.rs", kA},
        {"b.rs", kB},
        {".vrel/billing", "a.rs#L1-L4 rk64:" + hash_of(kA, 1, 4) + "\na.rs#L3-L6 rk64:" + hash_of(kA, 3, 6) +
                              "\na.rs#L7-L7 rk64:" + hash_of(kA, 7, 7) + "\nb.rs rk64:" + whole_hash_of(kB) +
                              "\n\nWhy.\n"}},
       {},
       {},
       {},
       {},
       "0 stale across 1 vrel (4 anchors checked)\n",
       "",
       0,
       "a.rs#L1-L7 rk64:" + hash_of(kA, 1, 7) + "\nb.rs rk64:" + whole_hash_of(kB) + "\n\nWhy.\n",
       "0 stale across 1 vrel (2 anchors checked)\n"},
      {"an anchor inside the vrel root is dropped",
       {{"a.rs", kA},
        {".vrel/other", alpha_anchor + "\n\nOther.\n"},
        {".vrel/billing", ".vrel/other rk64:" + whole_hash_of(alpha_anchor + "\n\nOther.\n") + "\n" + alpha_anchor +
                              "\n\nWhy.\n"}},
       {},
       {},
       {},
       {},
       "0 stale across 2 vrels (3 anchors checked)\n",
       "",
       0,
       alpha_anchor + "\n\nWhy.\n",
       "0 stale across 2 vrels (2 anchors checked)\n"},
      {"with --head the committed text is hashed and merged, never the work tree",
       {{"a.rs", kA}, {"b.rs", kB}, {".vrel/billing", body_anchor + "\n" + b_runs + "\nWhy.\n"}},
       {{"a.rs", spaced}},
       {},
       {{"a.rs", rewritten}, {"b.rs", "w1\nw2\nw3\nw4\nw5\n"}},
       {"--head"},
       "0 stale across 1 vrel (3 anchors checked)\n",
       "",
       0,
       "a.rs#L2-L3 rk64:" + hash_of(spaced, 2, 3) + "\nb.rs#L1-L4 rk64:" + hash_of(kB, 1, 4) + "\n\nWhy.\n",
       "0 stale across 1 vrel (2 anchors checked)\n"},
      {"with --staged the staged text is hashed and merged, never the work tree",
       {{"a.rs", kA}, {"b.rs", kB}, {".vrel/billing", body_anchor + "\n" + b_runs + "\nWhy.\n"}},
       {},
       {{"a.rs", spaced}},
       {{"a.rs", rewritten}, {"b.rs", "w1\nw2\nw3\nw4\nw5\n"}},
       {"--staged"},
       "0 stale across 1 vrel (3 anchors checked)\n",
       "",
       0,
       "a.rs#L2-L3 rk64:" + hash_of(spaced, 2, 3) + "\nb.rs#L1-L4 rk64:" + hash_of(kB, 1, 4) + "\n\nWhy.\n",
       "0 stale across 1 vrel (2 anchors checked)\n"},
      {"a named scope keeps a vrel that is fresh again and lists its anchors",
       {{"a.rs", kA}, {"b.rs", kB}, {".vrel/billing", body_anchor + "\n" + b_runs + "\nWhy.\n"}},
       {},
       {},
       {{"a.rs", spaced}},
       {"billing"},
       "## billing\n- a.rs#L2-L3 \u2014 resolved, pending commit \u2014 auto-updated\n- b.rs#L1-L4 \u2014 auto-updated\n\nWhy.\n\n"
       "0 stale across 1 vrel (3 anchors checked)\n",
       "",
       0,
       "a.rs#L2-L3 rk64:" + hash_of(spaced, 2, 3) + "\nb.rs#L1-L4 rk64:" + hash_of(kB, 1, 4) + "\n\nWhy.\n",
       "## billing\n- a.rs#L2-L3 \u2014 resolved, pending commit\n- b.rs#L1-L4\n\nWhy.\n\n"
       "0 stale across 1 vrel (2 anchors checked)\n"},
  };
}

// A case gets a fresh repository for each cache mode, since the fix rewrites the vrel file and a
// second mode would otherwise start from the repaired state.
TEST(StaleFixE2e, RepairsWhatItCanAndReportsThePostFixState) {
  for (const FixRun& c : fix_runs()) {
    for (testsupport::CacheMode mode : {testsupport::CacheMode::Off, testsupport::CacheMode::Cold}) {
      SCOPED_TRACE(std::string(c.name) + " (" + testsupport::cache_mode_name(mode) + ")");
      testsupport::ScratchRepo repo;
      for (const auto& [path, text] : c.committed) repo.write(path, text);
      repo.commit_all("base");
      if (!c.recommitted.empty()) {
        for (const auto& [path, text] : c.recommitted) repo.write(path, text);
        repo.commit_all("second");
      }
      // Staged texts are written and added before the work tree texts. For a path in both maps the
      // index then keeps the staged version while the file on disk holds the other.
      for (const auto& [path, text] : c.staged) {
        repo.write(path, text);
        repo.git({"add", "--", path});
      }
      for (const auto& [path, text] : c.worktree) repo.write(path, text);

      std::vector<std::string> args = {"stale", "--fix"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto fixed = testsupport::run_in_mode(repo, args, mode);
      EXPECT_EQ(fixed.out, c.out);
      EXPECT_EQ(fixed.err, c.err);
      EXPECT_EQ(fixed.exit_code, c.exit_code);
      EXPECT_EQ(repo.read(".vrel/billing"), c.vrel);
      // The lock file must be gone after a normal run, not merely released.
      EXPECT_FALSE(repo.exists(".vrel/.billing.lock"));

      // Drops "--fix", the second element, and keeps the rest, so the rerun looks at the same
      // layer or named vrel as the fix did.
      args.erase(args.begin() + 1);
      auto again = testsupport::run_in_mode(repo, args, mode);
      EXPECT_EQ(again.out, c.again);
      EXPECT_EQ(again.err, "");
      EXPECT_EQ(again.exit_code, c.again_exit_code);
    }
  }
}

// `git vrel stale --fix` killed with SIGKILL at random moments leaves each
// vrel file as it was or as the fix writes it, never torn or missing; the next
// run finishes the job.
TEST(StaleFixE2e, KilledAtRandomMomentsLeavesEachVrelFileOldOrNew) {
  // With twelve files to rewrite there is a stretch of time between the first and the last write
  // in which a kill can land.
  constexpr int kVrels = 12;
  constexpr int kRuns = 15;
  const std::string spaced = kAlphaSpaced + kBeta + kGamma;
  // The two texts differ only in the hash. Any other content found after a kill counts as torn,
  // including a missing or half-written file.
  const std::string old_text = "a.rs#L2-L3 rk64:" + hash_of(kA, 2, 3) + "\n\nWhy.\n";
  const std::string new_text = "a.rs#L2-L3 rk64:" + hash_of(spaced, 2, 3) + "\n\nWhy.\n";
  testsupport::ScratchRepo repo;
  repo.write("a.rs", kA);
  std::vector<std::string> vrels;
  for (int i = 0; i < kVrels; ++i) vrels.push_back(fmt::format(".vrel/v{:02}", i));
  for (const auto& v : vrels) repo.write(v, old_text);
  repo.commit_all("base");
  repo.write("a.rs", spaced);
  // Restores the vrel files only. The re-indented a.rs stays, and so do locks or temporary files
  // of a killed run, so later runs have to cope with them.
  auto reset = [&] {
    for (const auto& v : vrels) repo.write(v, old_text);
  };
  testsupport::RunOptions o;
  o.cwd = repo.root();
  o.env = testsupport::ScratchRepo::base_env();
  // `timeout` sends the signal; a run that ends first is left alone.
  auto fix_killed_after = [&](double seconds) {
    // Fixed notation with six decimals passes on fractions of a second; a kill moment of 0.0123
    // becomes "0.012300".
    return testsupport::run({"timeout", "-s", "KILL", fmt::format("{:.6f}", seconds), testsupport::git_vrel_bin(),
                             "stale", "--fix"},
                            o);
  };
  // Waits for the first rewritten file rather than a time, so the kill lands
  // part-way through however busy the machine is.
  auto fix_killed_once_writing = [&] {
    const fs::path pid_file = repo.root() / ".git" / "fix.pid";
    // An old PID from an earlier round must not be there to be read.
    fs::remove(pid_file);
    std::atomic<bool> ended{false};
    std::thread run([&] {
      // `$$` is the shell's PID and `exec` keeps it, so the number written is that of git-vrel
      // itself. The file is written before the exec, hence it is complete once any vrel file has
      // changed. Paths go in as arguments, which spares quoting them inside the script.
      testsupport::run({"sh", "-c", "echo $$ > \"$0\"; exec \"$1\" stale --fix", pid_file.string(),
                        testsupport::git_vrel_bin()},
                       o);
      // Ends the polling loop even when the fix is over without a new file having been seen, for
      // instance because it failed.
      ended = true;
    });
    auto any_new = [&] {
      return std::any_of(vrels.begin(), vrels.end(), [&](const std::string& v) { return repo.read(v) == new_text; });
    };
    while (!ended && !any_new()) std::this_thread::yield();
    // A run already marked as ended gets no signal, as its PID is no longer its own. std::stoi
    // stops at the newline that `echo` adds.
    if (!ended) ::kill(std::stoi(testsupport::read_file(pid_file)), SIGKILL);
    // Waits until the process is gone; the caller reads the files next and then resets them, which
    // must not overlap with a fix still writing.
    run.join();
  };

  auto started = std::chrono::steady_clock::now();
  // The limit of 600 seconds lets this run finish. It goes through `timeout` like the killed ones,
  // so `took` includes the same start-up cost and bounds their random moments.
  auto whole = fix_killed_after(600);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  for (const auto& v : vrels) ASSERT_EQ(repo.read(v), new_text);

  // The fixed seed gives the same sequence of fractions each time; the moments themselves scale
  // with the measured `took`.
  std::mt19937 random(20241216);
  std::uniform_real_distribution<double> moment(0, took);
  int torn = 0, part_way = 0;
  for (int run = 0; run < kRuns; ++run) {
    reset();
    // Odd rounds, 7 of the 15, are killed on sight of the first new file; the 8 even ones are
    // killed at a random moment, which can also fall before any write or while a lock is held.
    if (run % 2) fix_killed_once_writing();
    else fix_killed_after(moment(random));
    int fixed = 0;
    for (const auto& v : vrels) {
      std::string text = repo.read(v);
      if (text == new_text) ++fixed;
      else if (text != old_text) ++torn;
    }
    // Some files new and some old, say 5 of 12, shows that the kill came between two writes. None
    // or all twelve new does not count.
    if (fixed > 0 && fixed < kVrels) ++part_way;
  }
  EXPECT_EQ(torn, 0);
  // Without this the test could pass with every kill landing before the first write or after the
  // last.
  EXPECT_GT(part_way, 0) << "no run was killed while it wrote; a whole run took " << took << " s";

  // Whatever a killed run left behind (locks and temporary files included),
  // the next run completes.
  auto after = repo.vrel({"stale", "--fix"});
  EXPECT_EQ(after.exit_code, 0) << after.err;
  for (const auto& v : vrels) EXPECT_EQ(repo.read(v), new_text);
}

// A real `git merge` of two branches that both edited the vrel "billing" (and
// whatever other files they name), leaving it unmerged. The three source files
// are committed at the base.
const std::map<std::string, std::string> kSources = {{"a.rs", "a1\na2\n"}, {"b.rs", "b1\nb2\n"}, {"c.rs", "c1\nc2\n"}};
// The anchor line of a whole source file as committed at the base.
std::string whole(const std::string& path) { return path + " rk64:" + whole_hash_of(kSources.at(path)) + "\n"; }

// Call merge() once, on the fresh repository. Attributes and merge driver settings must be in
// place before it, because the merge it runs is what uses them.
struct MergedRepo {
  testsupport::ScratchRepo repo;

  // `git merge` with the built git-vrel first on PATH (for a merge driver).
  testsupport::RunResult git_merge(const std::string& branch) {
    testsupport::RunOptions o;
    o.cwd = repo.root();
    o.env = testsupport::ScratchRepo::base_env();
    const char* path = std::getenv("PATH");
    // Git looks up `git vrel` as a program called git-vrel on PATH, so the built one has to come
    // before any installed one.
    o.env["PATH"] = fs::path(testsupport::git_vrel_bin()).parent_path().string() + ":" + (path ? path : "");
    return testsupport::run({"git", "merge", "-q", branch}, o);
  }

  void merge(const std::string& base, const std::map<std::string, std::string>& ours,
             const std::map<std::string, std::string>& theirs) {
    for (const auto& [path, text] : kSources) repo.write(path, text);
    repo.write(".vrel/billing", base);
    repo.commit_all("base");
    // The first branch's name depends on Git's configuration, so it is asked for rather than
    // assumed. The output ends in a newline, which pop_back() removes.
    std::string main_branch = repo.git({"rev-parse", "--abbrev-ref", "HEAD"});
    main_branch.pop_back();
    repo.git({"checkout", "-q", "-b", "side"});
    for (const auto& [path, text] : theirs) repo.write(path, text);
    repo.commit_all("side");
    repo.git({"checkout", "-q", main_branch});
    // The merge runs on the main branch, which makes these texts Git's "ours" and those of the
    // side branch "theirs".
    for (const auto& [path, text] : ours) repo.write(path, text);
    repo.commit_all("main");
    auto merged = git_merge("side");
    // Exit code 1 is a merge stopped by conflicts. Together with "UU", both sides modified, it
    // makes sure that a test really starts from an unmerged vrel file.
    ASSERT_EQ(merged.exit_code, 1) << merged.out << merged.err;
    ASSERT_EQ(status(), "UU .vrel/billing\n");
  }
  // Limited to the vrel file, so that a conflict in a source file or other changes do not appear
  // in the answer.
  std::string status() { return repo.git({"status", "--porcelain", "--", ".vrel/billing"}); }
};

TEST(StaleFixE2e, ConflictedVrelFromAMergeIsResolvedCleanAndStaged) {
  MergedRepo m;
  // Both branches add an anchor at the same place: Git's line merge cannot.
  m.merge(whole("a.rs") + "\nBilling rules.\n",
          {{".vrel/billing", whole("a.rs") + whole("b.rs") + "\nBilling rules.\n"}},
          {{".vrel/billing", whole("a.rs") + whole("c.rs") + "\nBilling rules.\n"}});
  auto fixed = m.repo.vrel({"stale", "--fix"});
  EXPECT_EQ(fixed.out,
            "  resolved conflict: `billing` \u2014 all anchors merged clean\n"
            // The vrel it settled is counted with the anchors it has now.
            "0 stale across 1 vrel (3 anchors checked)\n");
  EXPECT_EQ(fixed.err, "");
  EXPECT_EQ(fixed.exit_code, 0);
  EXPECT_EQ(m.repo.read(".vrel/billing"),
            whole("a.rs") + whole("b.rs") + whole("c.rs") + "\nBilling rules.\n");
  // "M" in the first column means staged and no longer unmerged; the blank second column means the
  // work tree file equals the staged one.
  EXPECT_EQ(m.status(), "M  .vrel/billing\n");

  auto again = m.repo.vrel({"stale"});
  EXPECT_EQ(again.out, "0 stale across 1 vrel (3 anchors checked)\n");
  EXPECT_EQ(again.exit_code, 0);
}

TEST(StaleFixE2e, DivergedWhyTextsLeaveAResidueAndTheFileUnmerged) {
  const std::string residue_why = "<<<<<<< ours\nBilling rules, main.\n=======\nBilling rules, side.\n>>>>>>> theirs\n";
  struct Case {
    const char* name;
    std::string ours_anchors, theirs_anchors, want_anchors;
  };
  MergedRepo names;
  const std::string a = whole("a.rs"), b = whole("b.rs"), c = whole("c.rs");
  // In the first case each side adds its own anchor, so the result is the union a, b, c. In the
  // second both sides have the same two anchors and only the why text is in dispute.
  for (const Case& k : {Case{"anchors and why in one conflict", a + b, a + c, a + b + c},
                        Case{"a conflict in the why only", a + b, a + b, a + b}}) {
    SCOPED_TRACE(k.name);
    MergedRepo m;
    m.merge(a + "\nBilling rules.\n", {{".vrel/billing", k.ours_anchors + "\nBilling rules, main.\n"}},
            {{".vrel/billing", k.theirs_anchors + "\nBilling rules, side.\n"}});
    auto fixed = m.repo.vrel({"stale", "--fix"});
    EXPECT_EQ(fixed.out,
              "  partial resolution: `billing` \u2014 resolved anchors written clean, residue remains (--why text "
              "diverged); file not re-staged\n"
              "## billing\n- .vrel/billing \u2014 conflict\n");
    // Git's own word on the still unmerged path.
    EXPECT_EQ(fixed.err, ".vrel/billing: skipping still unmerged path.\n");
    EXPECT_EQ(fixed.exit_code, 1);
    // The markers surround the why text only; the anchors above them are already merged and free
    // of markers.
    EXPECT_EQ(m.repo.read(".vrel/billing"), k.want_anchors + "\n" + residue_why);
    EXPECT_EQ(m.status(), "UU .vrel/billing\n");
  }
}

// The merge driver's residue: the agreed anchors, then the disputed ones in a
// marker block. The fix re-hashes the disputed anchor from its file.
TEST(StaleFixE2e, MergeDriverResidueIsResolvedClean) {
  MergedRepo m;
  m.repo.write(".gitattributes", ".vrel/** merge=vrel\n");
  m.repo.git({"config", "merge.vrel.name", "git-vrel structural vrel merge"});
  m.repo.git({"config", "merge.vrel.driver", "git vrel merge-driver %O %A %B %L"});
  const std::string agreed = whole("b.rs");
  // Base, ours and theirs each record another hash for a.rs, so neither side can be taken as the
  // unchanged one and the driver leaves that anchor in dispute.
  m.merge(agreed + "a.rs rk64:0000000000000001\n\nWhy.\n", {{".vrel/billing", agreed + "a.rs rk64:00000000000000aa\n\nWhy.\n"}},
          {{".vrel/billing", agreed + "a.rs rk64:00000000000000bb\n\nWhy.\n"}});
  // Makes sure there is a residue to resolve; had the merge left no markers, the rest would prove
  // nothing.
  ASSERT_NE(m.repo.read(".vrel/billing").find("<<<<<<< "), std::string::npos);
  auto fixed = m.repo.vrel({"stale", "--fix"});
  EXPECT_EQ(fixed.out,
            "  resolved conflict: `billing` \u2014 all anchors merged clean\n"
            "0 stale across 1 vrel (2 anchors checked)\n");
  EXPECT_EQ(fixed.err, "");
  EXPECT_EQ(fixed.exit_code, 0);
  // The hash of a.rs is that of its present text, neither side's recorded one. The anchors also
  // come out in path order, although b.rs stood first in the input.
  EXPECT_EQ(m.repo.read(".vrel/billing"), whole("a.rs") + whole("b.rs") + "\nWhy.\n");
  EXPECT_EQ(m.status(), "M  .vrel/billing\n");
}

TEST(StaleFixE2e, SourceFileWithConflictMarkersBlocksTheVrel) {
  MergedRepo m;
  // Both branches rewrite a.rs too, so Git leaves markers in it. Its text is then no basis for a
  // hash, and the fix has to leave the vrel file byte for byte as the merge did.
  m.merge(whole("a.rs") + "\nWhy.\n",
          {{"a.rs", "main\n"}, {".vrel/billing", whole("a.rs") + whole("b.rs") + "\nWhy.\n"}},
          {{"a.rs", "side\n"}, {".vrel/billing", whole("a.rs") + whole("c.rs") + "\nWhy.\n"}});
  std::string before = m.repo.read(".vrel/billing");
  auto fixed = m.repo.vrel({"stale", "--fix"});
  EXPECT_EQ(fixed.out, "## billing\n- .vrel/billing \u2014 conflict\n");
  EXPECT_EQ(fixed.err,
            "warning: cannot resolve conflict in `billing`: source file `a.rs` contains conflict markers; cannot "
            "resolve vrel conflict\n");
  EXPECT_EQ(fixed.exit_code, 1);
  EXPECT_EQ(m.repo.read(".vrel/billing"), before);
  EXPECT_EQ(m.status(), "UU .vrel/billing\n");
}

TEST(StaleFixE2e, FailingGitAddLeavesTheMergeWrittenAndUnstaged) {
  MergedRepo m;
  m.merge(whole("a.rs") + "\nWhy.\n", {{".vrel/billing", whole("a.rs") + whole("b.rs") + "\nWhy.\n"}},
          {{".vrel/billing", whole("a.rs") + whole("c.rs") + "\nWhy.\n"}});
  // Another git holds the index: `git add` cannot take it.
  testsupport::write_file(m.repo.root() / ".git" / "index.lock", "");
  auto fixed = m.repo.vrel({"stale", "--fix"});
  EXPECT_EQ(fixed.out, "## billing\n- .vrel/billing \u2014 conflict\n");
  // Git prints the resolved path of the repository, hence canonical(). It may add advice after
  // this line, so only the start and the end of the error output are compared.
  EXPECT_TRUE(fixed.err.starts_with(fmt::format("fatal: Unable to create '{}/.git/index.lock': File exists.\n",
                                                fs::canonical(m.repo.root()).string())))
      << fixed.err;
  EXPECT_TRUE(fixed.err.ends_with("\nwarning: cannot resolve conflict in `billing`: git add failed for `billing` "
                                  "after conflict resolution\n"))
      << fixed.err;
  EXPECT_EQ(fixed.exit_code, 1);
  // The merged text is written before `git add` runs and is not taken back when that fails; only
  // the index still has the conflict.
  EXPECT_EQ(m.repo.read(".vrel/billing"),
            whole("a.rs") + whole("b.rs") + whole("c.rs") + "\nWhy.\n");
  fs::remove(m.repo.root() / ".git" / "index.lock");
  EXPECT_EQ(m.status(), "UU .vrel/billing\n");
}

TEST(StaleFixE2e, FixWaitingForAnAddKeepsTheAddedAnchor) {
  GatedRepo repo;
  testsupport::RunResult added;
  std::thread add([&] { added = repo.scratch.vrel({"add", "billing", "src/b.rs"}); });
  // The fix may start only when the add is known to hold the lock, which a held filter request
  // shows, since the add hashes src/b.rs under it.
  wait_until([&] { return repo.filter_waiting(); }, "add to hash under its lock");
  Result<cli::stale_fix::FixResult> fixed = cli::stale_fix::FixResult{};
  std::thread fix([&] { fixed = repo.fix(); });
  wait_until([&] { return someone_waits_on(repo.lock_file()); }, "the fix to wait for the lock");
  // The gate stays open from here on, so the fix's own hashing, done after it gets the lock, is
  // not held up.
  repo.open_gate();
  // Both threads are joined before `added` and `fixed` are read, as the threads write them without
  // any other synchronisation.
  add.join();
  fix.join();
  EXPECT_EQ(added.exit_code, 0) << added.err;
  ASSERT_TRUE(fixed.ok()) << fixed.error().chain();
  EXPECT_EQ(repo.scratch.read(".vrel/billing"), repo.both_anchors());
}

// The opposite order: the fix holds the lock while hashing src/a.rs and the add waits. The add
// must start from the file as the fix leaves it, or the old hash of src/a.rs would come back.
TEST(StaleFixE2e, AddWaitingForAFixLandsAfterIt) {
  GatedRepo repo;
  Result<cli::stale_fix::FixResult> fixed = cli::stale_fix::FixResult{};
  std::thread fix([&] { fixed = repo.fix(); });
  wait_until([&] { return repo.filter_waiting(); }, "the fix to hash under its lock");
  testsupport::RunResult added;
  std::thread add([&] { added = repo.scratch.vrel({"add", "billing", "src/b.rs"}); });
  wait_until([&] { return someone_waits_on(repo.lock_file()); }, "add to wait for the lock");
  repo.open_gate();
  fix.join();
  add.join();
  EXPECT_EQ(added.exit_code, 0) << added.err;
  ASSERT_TRUE(fixed.ok()) << fixed.error().chain();
  EXPECT_EQ(repo.scratch.read(".vrel/billing"), repo.both_anchors());
}

}  // namespace
