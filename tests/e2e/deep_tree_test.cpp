// A committed tree thousands of directories deep, as a hostile clone may
// carry, is read like any other tree: the reading commands print the same
// with the stack cut to 256 KiB as with the usual 8 MiB. One recursion per
// directory level (of a tree walk, a lookup by path or a rule search up a
// path's directories) overflows that stack well before 2,500 levels.
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchRepo;

constexpr int kDepth = 2500;

RunResult run_with_stack(ScratchRepo& repo, const std::string& stack_kib, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"sh", "-c", "ulimit -s " + stack_kib + " && exec \"$0\" \"$@\"",
                                testsupport::git_vrel_bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.cwd = repo.root();
  o.env = ScratchRepo::base_env();
  o.env["GIT_VREL_CACHE"] = "0";
  o.env["GIT_VREL_CACHE_V2"] = "0";
  o.timeout_seconds = 120;
  return testsupport::run(argv, o);
}

TEST(DeepTree, ReadingCommandsNeedNoStackPerLevel) {
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "d/";
  deep += "f.txt";
  // The vrel .vrel/v anchors d/d/.../f.txt, whose text it no longer matches;
  // neither can be checked out. Without an index file the index is HEAD's
  // tree; an empty index has the whole tree staged for deletion.
  for (bool empty_index : {false, true}) {
    SCOPED_TRACE(empty_index ? "empty index" : "no index file");
    ScratchRepo repo;
    RunOptions in_repo;
    in_repo.cwd = repo.root();
    in_repo.env = ScratchRepo::base_env();
    auto made = testsupport::run(
        {"python3", std::string(GIT_VREL_SOURCE_DIR) + "/tests/fixtures/deep_tree.py", std::to_string(kDepth), "anchored"},
        in_repo);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    repo.write(".vrel/v", repo.git({"show", "HEAD:.vrel/v"}));
    if (empty_index) repo.git({"read-tree", "--empty"});
    else std::filesystem::remove(repo.root() / ".git/index");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"stale"}, {"stale", "--head"}, {"history", "v"}, {"list"}}) {
      SCOPED_TRACE(args.back());
      RunResult usual = run_with_stack(repo, "8192", args);
      EXPECT_NE(usual.out.find(deep), std::string::npos) << usual.out << usual.err;
      RunResult small = run_with_stack(repo, "256", args);
      EXPECT_EQ(small.exit_code, usual.exit_code) << small.err;
      EXPECT_EQ(small.out, usual.out);
      EXPECT_EQ(small.err, usual.err);
    }
  }
}

}  // namespace
