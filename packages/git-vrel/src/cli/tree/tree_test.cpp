#include "cli/tree/tree.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vrels.hpp"

namespace cli::tree {
namespace {

std::string human(const CoAnchorGraph& g, const std::vector<std::string>& args, std::uint64_t depth) {
  auto roots = build_tree(g, args, depth);
  EXPECT_TRUE(roots.ok()) << (roots.ok() ? "" : roots.error().report());
  return roots.ok() ? render_human(*roots, terminal::Shown{}) : "";
}

// The same tree as nested JSON values, dumped by the library.
std::string library_dump(const ImpactTree& tree) {
  nlohmann::ordered_json roots = nlohmann::ordered_json::array();
  std::vector<nlohmann::ordered_json*> open;  // the "children" array at each depth
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    nlohmann::ordered_json node = nlohmann::ordered_json::object();
    node["members"] = nlohmann::ordered_json::array();
    for (Vertex v : tree.members_of(i)) node["members"].push_back(tree.paths[v]);
    node["children"] = nlohmann::ordered_json::array();
    std::size_t d = tree.nodes[i].depth;
    open.resize(d);
    auto& into = d ? *open[d - 1] : roots;
    into.push_back(std::move(node));
    open.push_back(&into.back()["children"]);
  }
  return roots.dump(2) + "\n";
}

TEST(ImpactTree, DepthLimitsTheExpansion) {
  auto g = CoAnchorGraph::build(testsupport::loaded_vrels({{"ab", "a\nb\n"}, {"bc", "b\nc\n"}}));
  EXPECT_EQ(human(g, {"a"}, 0), "- a\n");
  EXPECT_EQ(human(g, {"a"}, 1), "- a\n  - b\n");
  EXPECT_EQ(human(g, {"a"}, 2), "- a\n  - b\n    - c\n");
  EXPECT_EQ(human(g, {"a"}, 9), "- a\n  - b\n    - c\n");
  // The roots form cliques of their own: a-b is one, c alone another.
  EXPECT_EQ(human(g, {"a", "b", "c"}, 0), "- a, b\n- b, c\n");
}

TEST(ImpactTree, MembersRootsAndChildrenInTheirOrders) {
  auto g = CoAnchorGraph::build(testsupport::loaded_vrels({
      // x-y is the heaviest pair (weight 4): its clique is the first root.
      {"xy", "x\nx#L1-L1\ny\ny#L1-L1\n"},
      {"lm", "l\nm\n"},
      // Children of l, m: k (weight 1 with m) and z (weight 3 with l).
      {"lz", "l\nz\nz#L1-L1\nz#L2-L2\n"},
      {"mk", "m\nk\n"},
      // Member order inside one clique: degree first, then path.
      {"pqr", "p\nq\nq#L1-L1\nr\n"},
  }));
  EXPECT_EQ(human(g, {"x", "y", "l", "m"}, 0), "- x, y\n- l, m\n");
  EXPECT_EQ(human(g, {"l"}, 1), "- l\n  - z\n  - m\n");
  EXPECT_EQ(human(g, {"m"}, 1), "- m\n  - k\n  - l\n");
  EXPECT_EQ(human(g, {"l", "m"}, 1), "- l, m\n  - z\n  - k\n");
  EXPECT_EQ(human(g, {"p", "q", "r"}, 0), "- q, p, r\n");
}

TEST(ImpactTree, SiblingsMayShareMembersButAPathNeverRepeatsDownABranch) {
  // a's neighbours b, c, d: cliques {b, c} and {c, d} share c.
  auto g = CoAnchorGraph::build(
      testsupport::loaded_vrels({{"abc", "a\nb\nc\n"}, {"acd", "a\nc\nd\n"}}));
  EXPECT_EQ(human(g, {"a"}, 5), "- a\n  - b, c\n    - d\n  - c, d\n    - b\n");
}

TEST(ImpactTree, RootSelection) {
  auto g = CoAnchorGraph::build(testsupport::loaded_vrels({
      {"v", "src/a.rs\nsrc/b.rs\n"},
      {"w", "src/sub/c.rs\n"},
      {"x", "docs\n"},
  }));
  EXPECT_EQ(human(g, {"src/*.rs"}, 3), "- src/a.rs, src/b.rs\n");
  EXPECT_EQ(human(g, {"src/*"}, 3), "- src/a.rs, src/b.rs\n");
  EXPECT_EQ(human(g, {"src/**"}, 3), "- src/a.rs, src/b.rs\n- src/sub/c.rs\n");
  // The same file twice is one root.
  EXPECT_EQ(human(g, {"src/a.rs", "src/{a,b}.rs", "src/a.rs"}, 3), "- src/a.rs, src/b.rs\n");

  struct Bad {
    std::vector<std::string> args;
    std::string report;
  };
  const Bad bad[] = {
      {{"src/*.rs", "src/none.rs", "./docs", "v", "src/a.rs#L1-L2", "none/*"},
       "git vrel tree: no anchored files matched.\n\nThese arguments matched no anchored path in any vrel: "
       "`src/none.rs`, `./docs`, `v`, `src/a.rs#L1-L2`, `none/*`.\n\n## What to do next\n\n```bash\ngit vrel "
       "list\n```"},
      // Arguments are taken in order, and a bad glob stops at once.
      {{"nothing", "src/[ab"}, "error: parse error: invalid glob `src/[ab`: unclosed character class; missing ']'"},
  };
  for (const auto& b : bad) {
    auto r = build_tree(g, b.args, 3);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().report(), b.report);
  }
}

TEST(ImpactTree, JsonListsMembersBeforeChildren) {
  auto g = CoAnchorGraph::build(testsupport::loaded_vrels({{"ab", "b\na\n"}, {"ac", "a\nc\"q\n"}, {"z", "z\n"}}));
  auto tree = build_tree(g, {"a", "b", "z"}, 1);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(render_json(*tree),
            "[\n"
            "  {\n"
            "    \"members\": [\n"
            "      \"a\",\n"
            "      \"b\"\n"
            "    ],\n"
            "    \"children\": [\n"
            "      {\n"
            "        \"members\": [\n"
            "          \"c\\\"q\"\n"
            "        ],\n"
            "        \"children\": []\n"
            "      }\n"
            "    ]\n"
            "  },\n"
            "  {\n"
            "    \"members\": [\n"
            "      \"z\"\n"
            "    ],\n"
            "    \"children\": []\n"
            "  }\n"
            "]\n");
}

TEST(ImpactTree, JsonLayoutIsTheLibrarysDump) {
  // Deep and wide trees whose nodes close several levels at once.
  auto g = CoAnchorGraph::build(testsupport::loaded_vrels({
      {"abc", "a\nb\nc\n"}, {"acd", "a\nc\nd\n"}, {"de", "d\ne\n"}, {"ef", "e\nf\n"}, {"x", "x\n"},
      {"fa", "f\ng\n"},
  }));
  for (std::uint64_t depth : {0, 1, 2, 3, 6}) {
    SCOPED_TRACE(depth);
    auto tree = build_tree(g, {"a", "e", "x"}, depth);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(render_json(*tree), library_dump(*tree));
  }
}

TEST(ImpactTree, HumanLinesEscapeControlsOnATerminal) {
  auto g = CoAnchorGraph::build(testsupport::loaded_vrels({{"v", "a\x1b[2J\nb\n"}, {"w", "b\nc\n"}}));
  auto tree = build_tree(g, {"a*"}, 1);
  ASSERT_TRUE(tree.ok());
  EXPECT_EQ(render_human(*tree, terminal::Shown{true}), "- a\\x1b[2J\n  - b\n");
  EXPECT_EQ(render_human(*tree, terminal::Shown{false}), "- a\x1b[2J\n  - b\n");
}

TEST(ImpactTree, LargeCandidateSetsOrderAsSmallOnes) {
  // r is coupled to n files; three of them form a clique whose members order
  // by weighted degree: f001 (4), then f000 and f002 (3 each) by path.
  for (int n : {8, 600}) {
    SCOPED_TRACE(n);
    std::vector<std::pair<std::string, std::string>> files = {
        {"x", "f000\nf001#L1-L1\nf001#L2-L2\nf002\n"}};
    for (int i = 0; i < n; ++i) files.emplace_back(fmt::format("r{}", i), fmt::format("r\nf{:03}\n", i));
    auto g = CoAnchorGraph::build(testsupport::loaded_vrels(files));
    std::string out = human(g, {"r"}, 1);
    EXPECT_TRUE(out.starts_with("- r\n  - f001, f000, f002\n  - f003\n")) << out.substr(0, 80);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), n - 1);
  }
}

TEST(ImpactTree, TheCliqueCeilingCountsOneEnumeration) {
  // Each of the roots r0 and r1 is coupled to 38 files of its own that are
  // coupled to each other except in 19 pairs: a root's children are the 2^19
  // ways to take one file of every pair. Neither enumeration reaches a
  // million cliques, though the two roots' trees together hold more.
  const int pairs = 19;
  std::vector<std::pair<std::string, std::string>> files;
  for (int root = 0; root < 2; ++root) {
    for (int i = 0; i < 2 * pairs; ++i) {
      files.emplace_back(fmt::format("r{}-{}", root, i), fmt::format("r{}\nf{}-{:02}\n", root, root, i));
      for (int j = i + 1; j < 2 * pairs; ++j)
        if (!(j == i + 1 && i % 2 == 0))
          files.emplace_back(fmt::format("v{}-{}-{}", root, i, j), fmt::format("f{0}-{1:02}\nf{0}-{2:02}\n", root, i, j));
    }
  }
  auto g = CoAnchorGraph::build(testsupport::loaded_vrels(files));
  auto both = build_tree(g, {"r0", "r1"}, 1);
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->nodes.size(), 2u + (2u << pairs));
}

}  // namespace
}  // namespace cli::tree
