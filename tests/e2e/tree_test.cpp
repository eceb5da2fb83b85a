// `git vrel tree`: the impact tree as text and JSON from the built binary,
// its depth limit, root selection and errors.
#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

// a-b-c coupled in a chain; d.rs alone; src/sub/e.rs beside b.
void write_chain(ScratchRepo& repo) {
  repo.write(".vrel/ab", "src/a.rs rk64:1\nsrc/b.rs#L1-L5 rk64:2\n");
  repo.write(".vrel/bc", "src/b.rs rk64:3\nsrc/c.rs rk64:4\n");
  repo.write(".vrel/be", "src/b.rs#L9-L9 rk64:5\nsrc/sub/e.rs rk64:6\n");
  repo.write(".vrel/d", "src/d.rs rk64:7\n");
}

std::string unmatched(const std::string& joined) {
  return "git vrel tree: no anchored files matched.\n\nThese arguments matched no anchored path in any vrel: `" +
         joined + "`.\n\n## What to do next\n\n```bash\ngit vrel list\n```\n";
}

TEST(Tree, HumanTreesAtEachDepth) {
  ScratchRepo repo;
  write_chain(repo);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"src/a.rs", "--depth", "0"}, "- src/a.rs\n"},
      {{"src/a.rs", "-d", "1"}, "- src/a.rs\n  - src/b.rs\n"},
      {{"src/a.rs"}, "- src/a.rs\n  - src/b.rs\n    - src/c.rs\n    - src/sub/e.rs\n"},
      // b's three vrels weigh b-c and b-e 1 each, b-a 1: children by first path.
      {{"src/b.rs", "-d", "1"}, "- src/b.rs\n  - src/a.rs\n  - src/c.rs\n  - src/sub/e.rs\n"},
      {{"src/*"}, "- src/a.rs, src/b.rs\n  - src/c.rs\n  - src/sub/e.rs\n- src/b.rs, src/c.rs\n  - src/a.rs\n"
                  "  - src/sub/e.rs\n- src/d.rs\n"},
      {{"src/**/*.rs", "--depth", "0"}, "- src/a.rs, src/b.rs\n- src/b.rs, src/c.rs\n- src/b.rs, src/sub/e.rs\n"
                                         "- src/d.rs\n"},
      {{"src/d.rs", "src/d.rs"}, "- src/d.rs\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tree"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(Tree, Json) {
  ScratchRepo repo;
  write_chain(repo);
  EXPECT_EQ(repo.vrel({"tree", "src/d.rs", "--format", "json"}).out,
            "[\n  {\n    \"members\": [\n      \"src/d.rs\"\n    ],\n    \"children\": []\n  }\n]\n");
  EXPECT_EQ(repo.vrel({"tree", "src/a.rs", "--format", "json", "-d", "2"}).out,
            "[\n"
            "  {\n"
            "    \"members\": [\n"
            "      \"src/a.rs\"\n"
            "    ],\n"
            "    \"children\": [\n"
            "      {\n"
            "        \"members\": [\n"
            "          \"src/b.rs\"\n"
            "        ],\n"
            "        \"children\": [\n"
            "          {\n"
            "            \"members\": [\n"
            "              \"src/c.rs\"\n"
            "            ],\n"
            "            \"children\": []\n"
            "          },\n"
            "          {\n"
            "            \"members\": [\n"
            "              \"src/sub/e.rs\"\n"
            "            ],\n"
            "            \"children\": []\n"
            "          }\n"
            "        ]\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "]\n");
}

TEST(Tree, Errors) {
  ScratchRepo repo;
  write_chain(repo);
  repo.merge_conflict(".vrel/torn", "src/only-torn.rs rk64:1\n", "src/only-torn.rs rk64:2\n",
                      "src/only-torn.rs rk64:3\n");
  auto before = repo.snapshot();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"src/*.rs", "src/none.rs"}, unmatched("src/none.rs")},
      // No normalisation; names and addresses are not paths.
      {{"./src/a.rs", "ab", "src/a.rs#L1-L2", "none/**", "none/**"},
       unmatched("./src/a.rs`, `ab`, `src/a.rs#L1-L2`, `none/**`, `none/**")},
      // The conflicted vrel is left out, so its path is no vertex.
      {{"src/only-torn.rs"}, unmatched("src/only-torn.rs")},
      {{"nothing", "src/[a"}, "error: parse error: invalid glob `src/[a`: unclosed character class; missing ']'\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"tree"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    auto r = repo.vrel(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(repo.snapshot(), before);

  ScratchRepo empty;
  auto r = empty.vrel({"tree", "src/a.rs"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, unmatched("src/a.rs"));
}

// The clique ceiling bounds one enumeration, never a whole tree. Here r is
// coupled to 80 files a.., each a to all of 80 files b.., each b to all of 80
// files c..; no two files of one letter are coupled. Every enumeration is
// small (at most 159 cliques: the a's and c's below a b), but the tree holds
// 1 + 80 + 80^2 + 80^2 * 159 nodes, past a million. One enumeration of 2^20
// cliques (a file of each of 20 pairs) still stops at the ceiling.
TEST(Tree, TheCliqueCeilingBoundsOneEnumeration) {
  ScratchRepo repo;
  const int k = 80;
  for (int i = 0; i < k; ++i) {
    repo.write(fmt::format(".vrel/ra-{:02}", i), fmt::format("r rk64:1\na{:02} rk64:1\n", i));
    for (int j = 0; j < k; ++j) {
      repo.write(fmt::format(".vrel/ab-{:02}-{:02}", i, j), fmt::format("a{:02} rk64:1\nb{:02} rk64:1\n", i, j));
      repo.write(fmt::format(".vrel/bc-{:02}-{:02}", i, j), fmt::format("b{:02} rk64:1\nc{:02} rk64:1\n", i, j));
    }
  }
  auto r = repo.vrel({"tree", "r"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + k + k * k + k * k * (2 * k - 1));
  EXPECT_TRUE(r.out.starts_with("- r\n  - a00\n    - b00\n      - a01\n      - a02\n")) << r.out.substr(0, 80);
  EXPECT_TRUE(r.out.ends_with("\n      - c78\n      - c79\n")) << r.out.substr(r.out.size() - 80);

  ScratchRepo dense;
  const int pairs = 20;
  for (int i = 0; i < 2 * pairs; ++i)
    for (int j = i + 1; j < 2 * pairs; ++j)
      if (!(j == i + 1 && i % 2 == 0))
        dense.write(fmt::format(".vrel/v{}-{}", i, j), fmt::format("p{:02} rk64:1\np{:02} rk64:1\n", i, j));
  auto over = dense.vrel({"tree", "p*"});
  EXPECT_EQ(over.exit_code, 1);
  EXPECT_EQ(over.out, "");
  EXPECT_EQ(over.err,
            "git vrel tree: too many cliques to enumerate.\n\nClique enumeration exceeded the safety ceiling of 1000000 "
            "maximal cliques. The matched corpus is too densely interconnected to expand without risking a runaway."
            "\n\n## What to do next\n\nNarrow the path/glob arguments to a smaller root set, or lower "
            "`-d`/`--depth`, then retry.\n");
}

}  // namespace
