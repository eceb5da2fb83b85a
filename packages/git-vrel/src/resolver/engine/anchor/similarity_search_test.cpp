#include "resolver/engine/anchor/similarity_search.hpp"

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "repo_handle.hpp"
#include "scratch.hpp"

namespace resolver::engine::anchor {
namespace {

namespace fs = std::filesystem;
using testsupport::ScratchRepo;

std::string listed(const std::vector<FuzzySuccessor>& found) {
  std::string out;
  for (const auto& f : found) out += fmt::format("{}#L{}-L{}@{:.2f} ", f.path, f.start_line, f.end_line, f.similarity);
  return out;
}

TEST(SimilaritySearch, FiftyReadableCandidatesInIndexOrderBestFirst) {
  ScratchRepo r;
  r.write("f.txt", "p\nq\nr\n");
  r.write("a.txt", "p\nq\nx\n");
  r.write("b.txt", "p\nq\nx\ny\np\nq\nx\n");
  r.write("d.txt", "p\n");  // shorter than a window: counts all the same
  for (int i = 0; i < 47; ++i) r.write(fmt::format("e{:02}.txt", i), "filler\n");
  r.write("z.txt", "p\nq\nr\n");  // the 51st candidate
  r.commit_all("base");
  r.merge_conflict("c.txt", "p\nq\nr\n", "p\nq\nr\nours\n", "p\nq\nr\ntheirs\n");
  r.git({"update-index", "--add", "--cacheinfo", "160000," + r.head() + ",sub"});
  auto repo = testsupport::open_handle(r);
  const std::vector<std::string_view> needle = {"p", "q", "r"};

  auto staged = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(staged.ok());
  EXPECT_EQ(listed(find_similar_ranges(repo, *staged, Layer::Index, needle, 3, "f.txt")),
            "a.txt#L1-L3@0.50 b.txt#L1-L3@0.50 b.txt#L4-L6@0.50 b.txt#L5-L7@0.50 ");

  // A file the work tree lacks is passed over without being counted, so the
  // 51st file comes into reach.
  fs::remove(r.root() / "e10.txt");
  auto worktree = EngineState::new_with_fuzzy_threshold(repo, {}, 0.95);
  ASSERT_TRUE(worktree.ok());
  EXPECT_EQ(listed(find_similar_ranges(repo, *worktree, Layer::Worktree, needle, 3, "f.txt")),
            "z.txt#L1-L3@1.00 a.txt#L1-L3@0.50 b.txt#L1-L3@0.50 b.txt#L4-L6@0.50 b.txt#L5-L7@0.50 ");
  // Nothing to compare: no window comes near.
  EXPECT_EQ(listed(find_similar_ranges(repo, *worktree, Layer::Worktree, {}, 3, "f.txt")), "");
}

}  // namespace
}  // namespace resolver::engine::anchor
