/*
 * Tests the co-anchoring graph on small vrels written as text, one anchor per line: edge weights,
 * the maximal cliques and their order, the weight inside a clique, and the ceiling. Two helpers
 * let the clique cases be written with path names, translating them to vertices and back.
 */
#include "cli/tree/graph.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vrels.hpp"

namespace cli::tree {
namespace {

using Paths = std::vector<std::vector<std::string>>;

// One vrel per edge "x-y", plus one vrel per lone vertex.
CoAnchorGraph graph_of(const std::vector<std::string>& edges) {
  // "a-b" becomes a vrel anchoring a and b, while "c" alone gives a vertex without edges. The
  // first dash splits the names, so a vertex name cannot contain one.
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : edges) {
    auto dash = e.find('-');
    std::string text = dash == std::string::npos ? e + "\n" : e.substr(0, dash) + "\n" + e.substr(dash + 1) + "\n";
    files.emplace_back("v" + std::to_string(files.size()), text);
  }
  return CoAnchorGraph::build(testsupport::loaded_vrels(files));
}

Paths cliques_of(const CoAnchorGraph& g, const std::vector<std::string>& subset) {
  std::vector<Vertex> s;
  // Names in the subset must occur in the graph, since the lookup is dereferenced unchecked.
  for (const auto& p : subset) s.push_back(*g.vertex(p));
  // maximal_cliques needs its subset ascending, because it finds neighbours in it by binary
  // search.
  std::sort(s.begin(), s.end());
  auto cliques = maximal_cliques(g, s);
  EXPECT_TRUE(cliques.ok());
  Paths out;
  for (std::size_t i = 0; i < cliques->size(); ++i) {
    out.emplace_back();
    for (Vertex v : (*cliques)[i]) out.back().push_back(g.path(v));
  }
  return out;
}

TEST(CoAnchorGraph, WeightsMultiplyAnchorCountsAndAddAcrossVrels) {
  auto g = CoAnchorGraph::build(testsupport::loaded_vrels({
      {"one", "a.rs#L1-L2\na.rs\nb.rs#L1-L1\nb.rs#L3-L3\nb.rs#L5-L5\n"},
      {"two", "c.rs\nd.rs\n"},
      {"three", "c.rs#L1-L9\nd.rs\n"},
      {"alone", "e.rs\ne.rs#L1-L1\n"},
  }));
  ASSERT_EQ(g.size(), 5u);
  Vertex a = *g.vertex("a.rs"), b = *g.vertex("b.rs"), c = *g.vertex("c.rs"), d = *g.vertex("d.rs"),
         e = *g.vertex("e.rs");
  // In "one", a.rs has two anchors and b.rs three: 2 * 3 = 6.
  EXPECT_EQ(g.weight(a, b), 6u);
  EXPECT_EQ(g.weight(b, a), 6u);
  // "two" and "three" anchor both paths once each, so 1 + 1 = 2.
  EXPECT_EQ(g.weight(c, d), 2u);
  EXPECT_EQ(g.weight(a, c), 0u);
  EXPECT_TRUE(g.neighbours(e).empty());  // a vertex without edges, and no edge to itself
  EXPECT_EQ(g.neighbours(a).size(), 1u);
}

TEST(CoAnchorGraph, MaximalCliquesInSearchOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> edges, subset;
    Paths expected;
  };
  // In the last case c is the pivot and sole first branch. Below it a is handled first and gives
  // a, b, c; then d gives c, d, e. The branch of e finds d in X and records nothing, so the
  // triangle is not repeated.
  const Case cases[] = {
      // The pivot of the first call is b; in its branch a and c tie and a comes first.
      {"path a-b-c", {"a-b", "b-c"}, {"a", "b", "c"}, {{"a", "b"}, {"b", "c"}}},
      {"no edges", {"c", "a", "b"}, {"a", "b", "c"}, {{"a"}, {"b"}, {"c"}}},
      {"empty subset", {"a-b"}, {}, {}},
      {"complete", {"a-b", "a-c", "b-c", "c-d"}, {"a", "b", "c"}, {{"a", "b", "c"}}},
      {"induced: edges to vertices outside the subset do not count", {"a-x", "x-b"}, {"a", "b"}, {{"a"}, {"b"}}},
      {"two triangles sharing c", {"a-b", "a-c", "b-c", "c-d", "c-e", "d-e"}, {"a", "b", "c", "d", "e"},
       {{"a", "b", "c"}, {"c", "d", "e"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto g = graph_of(c.edges);
    EXPECT_EQ(cliques_of(g, c.subset), c.expected);
  }
}

TEST(CoAnchorGraph, CliqueInternalWeight) {
  auto g = CoAnchorGraph::build(testsupport::loaded_vrels({
      {"ab", "a\nb\n"},
      {"ab2", "a\nb\n"},
      {"bc", "b\nc#L1-L1\nc#L2-L2\nc#L3-L3\n"},
  }));
  Vertex a = *g.vertex("a"), b = *g.vertex("b"), c = *g.vertex("c");
  using V = std::vector<Vertex>;
  // The two vrels on a and b add 1 each, b and c add 1 * 3, and a and c share none: 5. The order
  // of the members does not matter.
  EXPECT_EQ(clique_internal_weight(g, V{a, b, c}), 5u);
  EXPECT_EQ(clique_internal_weight(g, V{c, b, a}), 5u);
  // A single member forms no pair, so the sum stays 0.
  EXPECT_EQ(clique_internal_weight(g, V{a}), 0u);
  EXPECT_EQ(clique_internal_weight(g, V{}), 0u);
}

TEST(CoAnchorGraph, CeilingStopsARunawayEnumeration) {
  // The complement of a perfect matching on 2k vertices has 2^k maximal
  // cliques: one vertex of every pair. 2^20 passes the ceiling.
  std::vector<std::pair<std::string, std::string>> files;
  // 2^20 is 1048576, just above the ceiling of 1000000; 19 pairs would give 524288 and pass.
  const int pairs = 20;
  // Every two vertices are joined except the partners 0 and 1, 2 and 3, and so on.
  for (int i = 0; i < 2 * pairs; ++i)
    for (int j = i + 1; j < 2 * pairs; ++j)
      if (!(j == i + 1 && i % 2 == 0))
        files.emplace_back(fmt::format("v{}-{}", i, j), fmt::format("p{:02}\np{:02}\n", i, j));
  auto g = CoAnchorGraph::build(testsupport::loaded_vrels(files));
  std::vector<Vertex> all(g.size());
  for (Vertex v = 0; v < g.size(); ++v) all[v] = v;
  auto r = maximal_cliques(g, all);
  ASSERT_FALSE(r.ok());
  // The null check must stop the test, as the report's fields are read through this pointer.
  const CliError* e = r.error().cli_error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->summary, "too many cliques to enumerate.");
  EXPECT_EQ(e->what_happened,
            "Clique enumeration exceeded the safety ceiling of 1000000 maximal cliques. The matched corpus is too "
            "densely interconnected to expand without risking a runaway.");
}

}  // namespace
}  // namespace cli::tree
