/*
 * Turns loaded vrels into a weighted graph of paths and enumerates the maximal cliques of a vertex
 * subset with Bron-Kerbosch on bitsets. The paths are sorted first, and the binary searches for
 * vertices and weights depend on that order. An enumeration renumbers its subset as positions from
 * 0, builds one row of neighbour bits per position, and recurses over P and X sets kept in one
 * shared buffer. Positions turn back into vertices when a clique is recorded.
 */
#include "cli/tree/graph.hpp"

#include <algorithm>
#include <bit>
#include <map>

#include <fmt/format.h>

namespace cli::tree {

namespace {

using Word = std::uint64_t;

void set_bit(Word* w, std::size_t i) { w[i / 64] |= Word{1} << (i % 64); }
void reset_bit(Word* w, std::size_t i) { w[i / 64] &= ~(Word{1} << (i % 64)); }

bool none(const Word* w, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (w[i]) return false;
  return true;
}

// Calls f with every member in ascending order.
template <class F>
void for_each_bit(const Word* w, std::size_t n, F&& f) {
  // `x &= x - 1` clears the lowest set bit, so a word holding binary 1010 yields 1, then 3.
  for (std::size_t i = 0; i < n; ++i)
    for (Word x = w[i]; x; x &= x - 1) f(i * 64 + static_cast<std::size_t>(std::countr_zero(x)));
}

std::size_t count_common(const Word* a, const Word* b, std::size_t n) {
  std::size_t c = 0;
  for (std::size_t i = 0; i < n; ++i) c += static_cast<std::size_t>(std::popcount(a[i] & b[i]));
  return c;
}

CliError ceiling_error() {
  return CliError{"tree", "too many cliques to enumerate.",
                  fmt::format("Clique enumeration exceeded the safety ceiling of {} maximal cliques. The matched "
                              "corpus is too densely interconnected to expand without risking a runaway.",
                              kCliqueCeiling),
                  {NextStep::prose(
                      "Narrow the path/glob arguments to a smaller root set, or lower `-d`/`--depth`, then retry.")}};
}

}  // namespace

CoAnchorGraph CoAnchorGraph::build(const vrel::LoadedVrels& vrels) {
  CoAnchorGraph g;
  for (const auto& [name, vrel] : vrels)
    for (const auto& [id, anchor] : vrel.anchors) g.paths_.push_back(anchor.path);
  std::sort(g.paths_.begin(), g.paths_.end());
  g.paths_.erase(std::unique(g.paths_.begin(), g.paths_.end()), g.paths_.end());

  std::vector<std::map<Vertex, std::uint64_t>> edges(g.paths_.size());
  for (const auto& [name, vrel] : vrels) {
    std::map<Vertex, std::uint64_t> counts;  // n_x per path of this vrel
    // The lookup cannot come back empty: the first pass put this path into paths_.
    for (const auto& [id, anchor] : vrel.anchors) ++counts[*g.vertex(anchor.path)];
    for (auto a = counts.begin(); a != counts.end(); ++a) {
      // Starting after `a` takes each pair once and gives a path no edge to itself, however many
      // anchors it has.
      for (auto b = std::next(a); b != counts.end(); ++b) {
        std::uint64_t w = a->second * b->second;
        edges[a->first][b->first] += w;
        edges[b->first][a->first] += w;
      }
    }
  }
  g.adjacency_.resize(edges.size());
  // The maps iterate in ascending vertex order, which leaves the rows sorted as `weight` and the
  // subset scan in maximal_cliques need them.
  for (std::size_t v = 0; v < edges.size(); ++v) g.adjacency_[v].assign(edges[v].begin(), edges[v].end());
  return g;
}

std::optional<Vertex> CoAnchorGraph::vertex(std::string_view path) const {
  auto it = std::lower_bound(paths_.begin(), paths_.end(), path);
  if (it == paths_.end() || *it != path) return std::nullopt;
  return static_cast<Vertex>(it - paths_.begin());
}

std::uint64_t CoAnchorGraph::weight(Vertex a, Vertex b) const {
  const auto& n = adjacency_[a];
  auto it = std::lower_bound(n.begin(), n.end(), b, [](const auto& e, Vertex v) { return e.first < v; });
  return it != n.end() && it->first == b ? it->second : 0;
}

void CliqueList::add(std::span<const Vertex> vertices) {
  std::size_t begin = members_.size();
  members_.insert(members_.end(), vertices.begin(), vertices.end());
  std::sort(members_.begin() + static_cast<std::ptrdiff_t>(begin), members_.end());
  ends_.push_back(members_.size());
}

// Bron-Kerbosch with pivoting over positions in the subset. Positions are
// ascending with the paths, so every "ascending" of the algorithm is by position.
bool CliqueEnumerator::search(std::size_t depth) {
  // Checked before recording, so the list cannot outgrow the ceiling. A false result unwinds at
  // once and leaves r_ and branches_ as they are; the next enumeration clears them.
  if (out_->size() >= kCliqueCeiling) return false;
  // With P empty but X not, an already handled vertex could still extend the clique, so it is not
  // maximal. The code below then finds no branches and returns true without recording anything.
  if (none(p_at(depth), words_) && none(x_at(depth), words_)) {
    clique_.clear();
    for (std::size_t pos : r_) clique_.push_back(subset_[pos]);
    out_->add(clique_);
    return true;
  }
  std::size_t pivot = 0, best = 0;
  bool chosen = false;
  auto consider = [&](std::size_t u) {
    std::size_t n = count_common(neighbours_of(u), p_at(depth), words_);
    // `chosen` lets the first candidate win even with a count of 0. The strict comparison keeps
    // the earliest on a tie, with P before X, and this fixes the order in which cliques are
    // recorded.
    if (!chosen || n > best) pivot = u, best = n, chosen = true;
  };
  for_each_bit(p_at(depth), words_, consider);
  for_each_bit(x_at(depth), words_, consider);

  const std::size_t first = branches_.size();
  // A maximal clique holds the pivot or one of its non-neighbours, so branching on P without the
  // pivot's neighbours misses none. On the path a-b-c the pivot is b, and b is the only branch.
  // The branches are listed up front because the loop below changes P.
  const Word* np = neighbours_of(pivot);
  for (std::size_t i = 0; i < words_; ++i)
    for (Word m = p_at(depth)[i] & ~np[i]; m; m &= m - 1)
      branches_.push_back(i * 64 + static_cast<std::size_t>(std::countr_zero(m)));
  const std::size_t last = branches_.size();
  // Depths 0 to depth + 1 need two sets each. Resizing keeps the callers' sets but may move them.
  if (sets_.size() < 2 * (depth + 2) * words_) sets_.resize(2 * (depth + 2) * words_);
  for (std::size_t b = first; b < last; ++b) {
    std::size_t v = branches_[b];
    // Pointers are taken afresh: a deeper step may have grown the buffers.
    const Word* nv = neighbours_of(v);
    Word *p = p_at(depth), *x = x_at(depth), *p2 = p_at(depth + 1), *x2 = x_at(depth + 1);
    for (std::size_t i = 0; i < words_; ++i) {
      p2[i] = p[i] & nv[i];
      x2[i] = x[i] & nv[i];
    }
    r_.push_back(v);
    if (!search(depth + 1)) return false;
    r_.pop_back();
    // Once v's branch is done, v moves from P to X: later branches leave it out, and X rejects
    // cliques that v could still extend.
    reset_bit(p_at(depth), v);
    set_bit(x_at(depth), v);
  }
  branches_.resize(first);
  return true;
}

Fallible<CliqueList> CliqueEnumerator::maximal_cliques(const CoAnchorGraph& graph, std::span<const Vertex> subset) {
  CliqueList out;
  // Without this return the search would start with P and X both empty and record one empty
  // clique.
  if (subset.empty()) return out;
  // Rounded up: 64 positions fit in one word, 65 take two.
  words_ = (subset.size() + 63) / 64;
  subset_ = subset;
  out_ = &out;
  neighbours_.assign(subset.size() * words_, 0);
  for (std::size_t i = 0; i < subset.size(); ++i) {
    Word* row = neighbours_.data() + i * words_;
    auto from = subset.begin();
    for (const auto& [n, w] : graph.neighbours(subset[i])) {
      // Neighbours and subset both ascend, so the scan resumes where it stopped. Neighbours
      // outside the subset set no bit, which is what makes the subgraph induced.
      from = std::lower_bound(from, subset.end(), n);
      if (from == subset.end()) break;
      if (*from == n) set_bit(row, static_cast<std::size_t>(from - subset.begin()));
    }
  }
  sets_.assign(2 * words_, 0);
  // At the start P holds every position and X none.
  for (std::size_t i = 0; i < subset.size(); ++i) set_bit(p_at(0), i);
  branches_.clear();
  r_.clear();
  bool complete = search(0);
  out_ = nullptr;
  if (!complete) return Err{ceiling_error()};
  return out;
}

Fallible<CliqueList> maximal_cliques(const CoAnchorGraph& graph, std::span<const Vertex> subset) {
  return CliqueEnumerator().maximal_cliques(graph, subset);
}

std::uint64_t clique_internal_weight(const CoAnchorGraph& graph, std::span<const Vertex> members) {
  return sum_pair_weights(members, [&](Vertex a, Vertex b) { return graph.weight(a, b); });
}

}  // namespace cli::tree
