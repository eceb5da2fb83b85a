#pragma once
// The co-anchoring graph: anchored paths are vertices, and two paths are
// coupled when a vrel anchors both. Its maximal cliques (groups of files all
// pairwise coupled) are the nodes of the impact tree. Everything here is
// deterministic: vertices are numbered in ascending path order (bytes), so
// iterating by number is iterating by path.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/output/error.hpp"
#include "vrel/path_index.hpp"

namespace cli::tree {

using Vertex = std::uint32_t;

// Cliques as recorded, kept flat: clique i is a span of vertices, in
// ascending order unless its owner reorders it. A tree run can hold up to a
// million of them.
class CliqueList {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::span<const Vertex> operator[](std::size_t i) const {
    std::size_t begin = i ? ends_[i - 1] : 0;
    return {members_.data() + begin, ends_[i] - begin};
  }
  // Clique i, to be put in another order in place.
  std::span<Vertex> reorder(std::size_t i) {
    std::size_t begin = i ? ends_[i - 1] : 0;
    return {members_.data() + begin, ends_[i] - begin};
  }
  // Appends the vertices (any order) as one clique, sorted.
  void add(std::span<const Vertex> vertices);

 private:
  std::vector<Vertex> members_;
  std::vector<std::size_t> ends_;
};

class CoAnchorGraph {
 public:
  // Every anchored path is a vertex. w(x, y) sums, over the vrels anchoring
  // both, n_x * n_y with n the number of that vrel's anchors on the path.
  static CoAnchorGraph build(const vrel::LoadedVrels& vrels);

  std::size_t size() const { return paths_.size(); }
  const std::string& path(Vertex v) const { return paths_[v]; }
  std::optional<Vertex> vertex(std::string_view path) const;
  // (neighbour, weight) in ascending neighbour order; never `v` itself.
  const std::vector<std::pair<Vertex, std::uint64_t>>& neighbours(Vertex v) const { return adjacency_[v]; }
  // 0 when the two are not neighbours.
  std::uint64_t weight(Vertex a, Vertex b) const;

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<std::pair<Vertex, std::uint64_t>>> adjacency_;
};

inline constexpr std::size_t kCliqueCeiling = 1'000'000;

// Every maximal clique of the subgraph induced by `subset` (ascending, no
// repeats), in the order Bron-Kerbosch with pivoting records them. When a
// search step begins with this enumeration's own list at the ceiling, it
// fails with the "too many cliques" report. Each enumeration counts only
// its own cliques: a tree of many small ones is no runaway.
Fallible<CliqueList> maximal_cliques(const CoAnchorGraph& graph, std::span<const Vertex> subset);

// The same search, keeping its working memory from one enumeration to the
// next: a tree runs one per node it expands.
class CliqueEnumerator {
 public:
  Fallible<CliqueList> maximal_cliques(const CoAnchorGraph& graph, std::span<const Vertex> subset);

 private:
  using Word = std::uint64_t;
  bool search(std::size_t depth);
  Word* p_at(std::size_t depth) { return sets_.data() + 2 * depth * words_; }
  Word* x_at(std::size_t depth) { return sets_.data() + (2 * depth + 1) * words_; }
  const Word* neighbours_of(std::size_t pos) const { return neighbours_.data() + pos * words_; }

  std::size_t words_ = 0;
  std::span<const Vertex> subset_;
  CliqueList* out_ = nullptr;
  std::vector<Word> neighbours_;       // N(u) within the subset: one row of words per position
  std::vector<Word> sets_;             // P and X of every depth
  std::vector<std::size_t> branches_;  // each depth's branches, stacked above its caller's
  std::vector<std::size_t> r_;         // positions of the clique being grown
  std::vector<Vertex> clique_;
};

// The sum of weight(a, b) over every pair of members, each pair once.
template <class Weight>
std::uint64_t sum_pair_weights(std::span<const Vertex> members, const Weight& weight) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < members.size(); ++i)
    for (std::size_t j = i + 1; j < members.size(); ++j) total += weight(members[i], members[j]);
  return total;
}

// The sum of w(a, b) over every pair of members, each pair once.
std::uint64_t clique_internal_weight(const CoAnchorGraph& graph, std::span<const Vertex> members);

}  // namespace cli::tree
