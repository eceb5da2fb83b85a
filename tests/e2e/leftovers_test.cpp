// Lock and temporary files that writers which died left under the vrel root:
// which commands remove them, and which hidden files no command ever touches.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchRepo;
using Tree = std::vector<std::string>;

// Every file below `dir` of the work tree, sorted.
Tree files_of(const ScratchRepo& repo, const std::string& dir) {
  Tree out;
  for (const auto& e : fs::recursive_directory_iterator(repo.root() / dir))
    if (!e.is_directory()) out.push_back(fs::relative(e.path(), repo.root()).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

// A committed vrel `billing` on lines 1-2 of a.txt.
void committed_vrel(ScratchRepo& repo) {
  repo.write("a.txt", "one\ntwo\nthree\n");
  repo.write("b.txt", "b\n");
  ASSERT_TRUE(repo.vrels({{"add", "billing", "a.txt#L1-L2"}, {"why", "billing", "-m", "Billing."}}));
  repo.commit_all("billing");
}

// Only what this program's writers make, that Git does not track, that no
// process holds locked and that did not change while the command ran goes.
TEST(Leftovers, ReadingCommandsRemoveOnlyWhatDeadWritersLeft) {
  for (std::string command : {"list", "stale", "doctor"}) {
    SCOPED_TRACE(command);
    ScratchRepo repo;
    committed_vrel(repo);
    // Of this program's naming, but committed: a person's files now.
    repo.write(".vrel/.k3j2h4g5f6.tmp", "tracked\n");
    repo.write(".vrel/.tracked.lock", "");
    repo.commit_all("hidden files");
    // Left by writers that died.
    repo.write(".vrel/.a1b2c3d4e5.tmp", "half");
    repo.write(".vrel/team/.pay.lock", "");
    // Not this program's names.
    repo.write(".vrel/.notes.tmp", "mine\n");
    repo.write(".vrel/.Pay.lock", "");
    repo.write(".vrel/.a1b2c3d4e5f.tmp", "");
    // Changed after the command began (as a writer's file that it has made
    // but not locked yet would be).
    repo.write(".vrel/.b1b2b3b4b5.tmp", "young");
    fs::last_write_time(repo.root() / ".vrel/.b1b2b3b4b5.tmp", fs::file_time_type::clock::now() + std::chrono::hours(1));
    // Held by a live process.
    repo.write(".vrel/.held.lock", "");
    int held = ::open((repo.root() / ".vrel/.held.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto r = repo.vrel({command});
    ::close(held);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(files_of(repo, ".vrel"),
              (Tree{".vrel/.Pay.lock", ".vrel/.a1b2c3d4e5f.tmp", ".vrel/.b1b2b3b4b5.tmp", ".vrel/.gitattributes",
                    ".vrel/.held.lock", ".vrel/.k3j2h4g5f6.tmp", ".vrel/.notes.tmp", ".vrel/.tracked.lock",
                    ".vrel/billing"}));
  }
}

// Every writer removes what dead writers left beside the files it writes, so
// that `git add .vrel` after it commits no leftover.
TEST(Leftovers, WritersRemoveDeadWritersFilesBesideWhatTheyWrite) {
  struct Case {
    std::vector<std::string> args;
    Tree after;
  };
  const Tree kept{".vrel/.gitattributes", ".vrel/billing", ".vrel/team/.d1d2d3d4d5.tmp"};
  // Only the directories a writer writes in are swept; `stale` reads the
  // whole root first, and so sweeps it all.
  const std::vector<Case> cases = {
      {{"add", "billing", "b.txt"}, kept},
      {{"why", "billing", "-m", "New."}, kept},
      {{"remove", "billing", "a.txt#L1-L2"}, kept},
      {{"delete", "billing"}, {".vrel/.gitattributes", ".vrel/team/.d1d2d3d4d5.tmp"}},
      {{"move", "billing", "team/billing"}, {".vrel/.gitattributes", ".vrel/team/billing"}},
      {{"stale", "--fix"}, {".vrel/.gitattributes", ".vrel/billing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    ScratchRepo repo;
    committed_vrel(repo);
    // Lines 1-2 indented: what `stale --fix` re-anchors.
    repo.write("a.txt", "  one\n  two\nthree\n");
    repo.write(".vrel/.c1c2c3c4c5.tmp", "half");
    repo.write(".vrel/.gone.lock", "");
    repo.write(".vrel/team/.d1d2d3d4d5.tmp", "half");
    auto r = repo.vrel(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(files_of(repo, ".vrel"), c.after);
  }
}

}  // namespace
