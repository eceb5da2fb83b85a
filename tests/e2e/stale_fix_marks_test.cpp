// The report that `git vrel stale --fix` prints shows what the fix did: every
// anchor it re-anchored or merged is marked, under its new id as under its
// old one, and a vrel file it settled is counted. The fix rewrites each record
// once, and never moves an anchor into the vrel root. Each scenario runs in a
// fresh repository with the caches off and on.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "scratch.hpp"
#include "stale_runs.hpp"
#include "vrel_files.hpp"

namespace {

using testsupport::anchor_over;
using testsupport::CacheMode;
using testsupport::describe_run;
using testsupport::run_in_mode;
using testsupport::ScratchRepo;
using testsupport::StaleExpected;

const std::string kDash = "\xE2\x80\x94";
const std::string kAlpha = "fn alpha() {\n  one();\n  two();\n}\n";
const std::string kBeta = "fn beta() {\n  three();\n}\n";
const std::string kGamma = "fn gamma() {\n  four();\n}\n";
const std::string kA = kAlpha + kBeta + kGamma;
const std::string kB = "b1\nb2\nsep\nb4\nb5\n";

// Sets a repository up with `setup`, runs `args` once in each cache mode and
// compares the run, then the vrel file `vrel` afterwards.
void expect_fix(const std::function<void(ScratchRepo&)>& setup, const std::vector<std::string>& args,
                const StaleExpected& want, const std::string& vrel, const std::string& file_after) {
  for (CacheMode mode : {CacheMode::Off, CacheMode::Cold}) {
    SCOPED_TRACE(testsupport::cache_mode_name(mode));
    ScratchRepo repo;
    setup(repo);
    EXPECT_EQ(describe_run(run_in_mode(repo, args, mode)), describe_run(want));
    EXPECT_EQ(repo.read(".vrel/" + vrel), file_after);
  }
}

std::string line(const testsupport::AnchorLine& a) {
  return a.path + (a.start ? "#L" + std::to_string(a.start) + "-L" + std::to_string(a.end) : "") + " rk64:" + a.hash +
         "\n";
}

// billing: alpha (a.rs#L1-L4), gamma (a.rs#L8-L10), the neighbours
// b.rs#L1-L2 and b.rs#L3-L5, and c.rs. A commit moves alpha below beta; c.rs
// changes in the work tree.
void moved_and_mergeable(ScratchRepo& repo) {
  repo.write("a.rs", kA);
  repo.write("b.rs", kB);
  repo.write("c.rs", "c\n");
  testsupport::write_vrel(repo, "billing",
                          {anchor_over("a.rs", kA, 1, 4), anchor_over("a.rs", kA, 8, 10), anchor_over("b.rs", kB, 1, 2),
                           anchor_over("b.rs", kB, 3, 5), anchor_over("c.rs", "c\n")},
                          "Why.");
  repo.commit_all("base");
  repo.write("a.rs", kBeta + kAlpha + kGamma);
  repo.commit_all("alpha moves down");
  repo.write("c.rs", "C\n");
}

TEST(StaleFixMarks, ReanchoredAndMergedAnchorsAreMarked) {
  // Alpha keeps its hash at its new lines; the neighbours become one range.
  const std::string after = "a.rs#L4-L7 rk64:" + anchor_over("a.rs", kA, 1, 4).hash + "\n" +
                            line(anchor_over("a.rs", kA, 8, 10)) + line(anchor_over("b.rs", kB, 1, 5)) +
                            line(anchor_over("c.rs", "c\n")) + "\nWhy.\n";
  const std::string listed = "## billing\n- a.rs#L4-L7 " + kDash + " auto-updated\n- a.rs#L8-L10\n- b.rs#L1-L5 " +
                             kDash + " auto-updated\n- c.rs " + kDash + " changed in the working tree\n\nWhy.\n";
  // Only c.rs counts as drift.
  expect_fix(moved_and_mergeable, {"stale", "--fix"}, {1, listed, ""}, "billing", after);
  expect_fix(moved_and_mergeable, {"stale", "billing", "--fix"}, {1, listed, ""}, "billing", after);
  expect_fix(moved_and_mergeable, {"stale", "--fix", "--no-exit-code"}, {0, listed, ""}, "billing", after);
}

// Two ranges whose texts swapped places: each record is rewritten once, so
// both follow their text. Where the line diff sees one of them only shifted,
// that one stays as it was, still reported, beside the other now at its place.
TEST(StaleFixMarks, SwappedRangesEachFollowTheirText) {
  auto swapped = [](const std::string& before, const std::string& after, std::uint32_t second) {
    return [=](ScratchRepo& repo) {
      repo.write("b.rs", before);
      testsupport::write_vrel(
          repo, "billing", {anchor_over("b.rs", before, 1, 2), anchor_over("b.rs", before, second, second + 1)}, "Why.");
      repo.commit_all("base");
      repo.write("b.rs", after);
    };
  };
  const std::string apart = "b1\nb2\ns1\ns2\ns3\nb4\nb5\n";
  const std::string pending = kDash + " resolved, pending commit " + kDash + " auto-updated\n";
  expect_fix(swapped(apart, "b4\nb5\ns1\ns2\ns3\nb1\nb2\n", 6), {"stale", "billing", "--fix"},
             {0, "## billing\n- b.rs#L1-L2 " + pending + "- b.rs#L6-L7 " + pending +
                     "\nWhy.\n\n0 stale across 1 vrel (2 anchors checked)\n", ""},
             "billing",
             "b.rs#L1-L2 rk64:" + anchor_over("b.rs", apart, 6, 7).hash + "\nb.rs#L6-L7 rk64:" +
                 anchor_over("b.rs", apart, 1, 2).hash + "\n\nWhy.\n");

  expect_fix(swapped(kB, "b4\nb5\nsep\nb1\nb2\n", 4), {"stale", "billing", "--fix"},
             {1, "## billing\n- b.rs#L4-L5 " + pending + "- b.rs#L4-L5 " + kDash + " moved to b.rs#L1-L2\n\nWhy.\n", ""},
             "billing",
             "b.rs#L4-L5 rk64:" + anchor_over("b.rs", kB, 1, 2).hash + "\nb.rs#L4-L5 rk64:" +
                 anchor_over("b.rs", kB, 4, 5).hash + "\n\nWhy.\n");
}

// Text found inside the vrel root stays reported: a vrel never anchors there.
TEST(StaleFixMarks, NeverReanchorsIntoTheVrelRoot) {
  const std::string recorded = line(anchor_over("a.rs", kA, 1, 4)) + "\nWhy.\n";
  auto moved_inside = [&](ScratchRepo& repo) {
    repo.write("a.rs", kA);
    repo.write(".vrel/billing", recorded);
    repo.commit_all("base");
    repo.write("a.rs", kBeta + kGamma);
    repo.write(".vrel/.notes", kAlpha);
    repo.git({"add", "-f", ".vrel/.notes"});
  };
  const std::string report = "## billing\n- a.rs#L1-L4 " + kDash + " moved to .vrel/.notes#L1-L4\n\nWhy.\n";
  expect_fix(moved_inside, {"stale", "--fix"}, {1, report, ""}, "billing", recorded);
}

// A vrel file left in a merge conflict is not loaded, so not counted, before
// the fix; once the fix settles it, the summary counts it with its anchors.
TEST(StaleFixMarks, SettledConflictIsCounted) {
  auto conflicted = [](ScratchRepo& repo) {
    repo.write("a.rs", "a\n");
    repo.write("b.rs", "b\n");
    repo.write("c.rs", "c\n");
    repo.commit_all("sources");
    const std::string base = line(anchor_over("a.rs", "a\n")) + "\nWhy.\n";
    repo.merge_conflict(".vrel/billing", base, line(anchor_over("a.rs", "a\n")) + line(anchor_over("b.rs", "b\n")) + "\nWhy.\n",
                        line(anchor_over("a.rs", "a\n")) + line(anchor_over("c.rs", "c\n")) + "\nWhy.\n");
  };
  expect_fix(conflicted, {"stale", "--fix"},
             {0,
              "  resolved conflict: `billing` " + kDash + " all anchors merged clean\n"
              "0 stale across 1 vrel (3 anchors checked)\n",
              ""},
             "billing",
             line(anchor_over("a.rs", "a\n")) + line(anchor_over("b.rs", "b\n")) + line(anchor_over("c.rs", "c\n")) +
                 "\nWhy.\n");
}

}  // namespace
