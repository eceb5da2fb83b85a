#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

// A repository with the driver registered as its help tells users to.
void register_driver(testsupport::ScratchRepo& repo) {
  repo.write(".gitattributes", ".vrel/** merge=vrel\n");
  repo.git({"config", "merge.vrel.name", "git-vrel structural vrel merge"});
  repo.git({"config", "merge.vrel.driver", testsupport::git_vrel_bin() + " merge-driver %O %A %B %L"});
  repo.write(".vrel/billing", "a.rs rk64:0000000000000001\n\nWhy.\n");
  repo.commit_all("base");
  repo.git({"branch", "side"});
}

TEST(MergeDriverE2e, GitMergeTakesTheUnion) {
  testsupport::ScratchRepo repo;
  register_driver(repo);
  repo.write(".vrel/billing", "a.rs rk64:0000000000000001\nb.rs rk64:0000000000000002\n\nWhy.\n");
  repo.commit_all("ours adds b");
  std::string ours_branch = repo.git({"rev-parse", "--abbrev-ref", "HEAD"});
  ours_branch.pop_back();
  repo.git({"checkout", "-q", "side"});
  repo.write(".vrel/billing", "a.rs rk64:0000000000000001\n\nBetter why.\n");
  repo.commit_all("theirs rewords");
  auto merged = repo.git_result({"merge", "-q", "--no-edit", ours_branch});
  EXPECT_EQ(merged.exit_code, 0) << merged.err;
  EXPECT_EQ(repo.read(".vrel/billing"),
            "a.rs rk64:0000000000000001\nb.rs rk64:0000000000000002\n\nBetter why.\n");
}

TEST(MergeDriverE2e, DisagreementLeavesResidueAndAConflict) {
  testsupport::ScratchRepo repo;
  register_driver(repo);
  repo.write(".vrel/billing", "a.rs rk64:00000000000000aa\n\nWhy.\n");
  repo.commit_all("ours re-hashes");
  std::string ours_branch = repo.git({"rev-parse", "--abbrev-ref", "HEAD"});
  ours_branch.pop_back();
  repo.git({"checkout", "-q", "side"});
  repo.write(".vrel/billing", "a.rs rk64:00000000000000bb\n\nWhy.\n");
  repo.commit_all("theirs re-hashes");
  auto merged = repo.git_result({"merge", "-q", "--no-edit", ours_branch});
  EXPECT_NE(merged.exit_code, 0);
  EXPECT_EQ(repo.read(".vrel/billing"),
            "\n<<<<<<< ours\na.rs rk64:00000000000000bb\n=======\na.rs rk64:00000000000000aa\n>>>>>>> theirs\n"
            "\nWhy.\n");
  EXPECT_NE(repo.git({"status", "--porcelain"}).find("UU .vrel/billing"), std::string::npos);
}

TEST(MergeDriverE2e, UnreadableInputIsAnError) {
  testsupport::ScratchRepo repo;
  auto r = repo.vrel({"merge-driver", "missing-base", "o", "t", "7"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "error: failed to read base `missing-base`: No such file or directory (os error 2)\n");
}

}  // namespace
