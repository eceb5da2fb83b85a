#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

// Commits `base` as the vrel "billing", then `ours` on the first branch and
// `theirs` on a side branch, and merges the first into the side branch with
// the driver registered as its help tells users to.
testsupport::RunResult merge_sides(testsupport::ScratchRepo& repo, const std::string& base, const std::string& ours,
                                   const std::string& theirs, const std::string& attributes = ".vrel/** merge=vrel\n") {
  repo.write(".gitattributes", attributes);
  repo.git({"config", "merge.vrel.name", "git-vrel structural vrel merge"});
  repo.git({"config", "merge.vrel.driver", "git vrel merge-driver %O %A %B %L"});
  repo.write(".vrel/billing", base);
  repo.commit_all("base");
  repo.git({"branch", "side"});
  repo.write(".vrel/billing", ours);
  repo.commit_all("ours");
  std::string ours_branch = repo.git({"rev-parse", "--abbrev-ref", "HEAD"});
  ours_branch.pop_back();
  repo.git({"checkout", "-q", "side"});
  repo.write(".vrel/billing", theirs);
  repo.commit_all("theirs");
  return repo.git_with_vrel({"merge", "-q", "--no-edit", ours_branch});
}

TEST(MergeDriverE2e, GitMergeTakesTheUnion) {
  testsupport::ScratchRepo repo;
  // Both sides add an anchor at the same place, which a line merge could not
  // settle; the driver keeps both.
  auto merged = merge_sides(repo, "a.rs rk64:0000000000000001\n\nWhy.\n",
                            "a.rs rk64:0000000000000001\nb.rs rk64:0000000000000002\n\nWhy.\n",
                            "a.rs rk64:0000000000000001\nc.rs rk64:0000000000000003\n\nBetter why.\n");
  EXPECT_EQ(merged.exit_code, 0) << merged.err;
  EXPECT_EQ(repo.read(".vrel/billing"),
            "a.rs rk64:0000000000000001\nb.rs rk64:0000000000000002\nc.rs rk64:0000000000000003\n\nBetter why.\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

TEST(MergeDriverE2e, DisagreementLeavesResidueAndAConflict) {
  testsupport::ScratchRepo repo;
  auto merged = merge_sides(repo, "a.rs rk64:0000000000000001\n\nWhy.\n", "a.rs rk64:00000000000000aa\n\nWhy.\n",
                            "a.rs rk64:00000000000000bb\n\nWhy.\n");
  EXPECT_EQ(merged.exit_code, 1);
  // The side branch is checked out, so its version is "ours" to the driver.
  EXPECT_EQ(repo.read(".vrel/billing"),
            "<<<<<<< ours\na.rs rk64:00000000000000bb\n=======\na.rs rk64:00000000000000aa\n>>>>>>> theirs\n"
            "\nWhy.\n");
  EXPECT_NE(repo.git({"status", "--porcelain"}).find("UU .vrel/billing"), std::string::npos);
}

TEST(MergeDriverE2e, ACommittedMarkerSizeIsBounded) {
  testsupport::ScratchRepo repo;
  auto merged = merge_sides(repo, "a.rs rk64:1\n\nWhy.\n", "a.rs rk64:2\n\nWhy.\n", "a.rs rk64:3\n\nWhy.\n",
                            ".vrel/** merge=vrel conflict-marker-size=2000000000\n");
  EXPECT_EQ(merged.exit_code, 1);
  EXPECT_EQ(merged.err.find("error:"), std::string::npos) << merged.err;
  EXPECT_EQ(repo.read(".vrel/billing"), std::string(1000, '<') + " ours\na.rs rk64:3\n" + std::string(1000, '=') +
                                            "\na.rs rk64:2\n" + std::string(1000, '>') + " theirs\n\nWhy.\n");
  EXPECT_NE(repo.git({"status", "--porcelain"}).find("UU .vrel/billing"), std::string::npos);
}

TEST(MergeDriverE2e, UnreadableInputIsAnError) {
  testsupport::ScratchRepo repo;
  auto r = repo.vrel({"merge-driver", "missing-base", "o", "t", "7"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: failed to read base `missing-base`: No such file or directory (os error 2)\n");

  // A side that fails to parse is quoted; on a terminal its controls are escaped.
  repo.write("base", "");
  repo.write("ours", "no\x1b[2Jspace\n");
  repo.write("theirs", "");
  auto shown = repo.vrel_on_terminal({"merge-driver", "base", "ours", "theirs", "7"});
  EXPECT_EQ(shown.exit_code, 1);
  EXPECT_NE(shown.out.find("error: failed to parse ours vrel: "), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("`no\\x1b[2Jspace`"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find('\x1b'), std::string::npos) << shown.out;
}

}  // namespace
