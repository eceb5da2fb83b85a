#include "cli/tree/tree.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "cli/output/json_writer.hpp"
#include "cli/output/output.hpp"
#include "vrel/glob.hpp"
#include "vrel/read.hpp"

namespace cli::tree {

namespace {

CliError unmatched_error(const std::vector<std::string>& args) {
  return CliError{"tree", "no anchored files matched.",
                  fmt::format("These arguments matched no anchored path in any vrel: `{}`.", fmt::join(args, "`, `")),
                  {NextStep::bash("git vrel list")}};
}

// The root set, ascending; every argument that matched no vertex is reported.
Fallible<std::vector<Vertex>> select_roots(const CoAnchorGraph& graph, const std::vector<std::string>& args) {
  std::vector<bool> in_roots(graph.size(), false);
  std::vector<std::string> unmatched;
  for (const auto& arg : args) {
    bool matched = false;
    if (vrel::is_glob_pattern(arg)) {
      auto glob = TRY(vrel::Glob::compile(arg));
      for (Vertex v = 0; v < graph.size(); ++v)
        if (glob.matches(graph.path(v))) in_roots[v] = matched = true;
    } else if (auto v = graph.vertex(arg)) {
      in_roots[*v] = matched = true;
    }
    if (!matched) unmatched.push_back(arg);
  }
  if (!unmatched.empty()) return Err{unmatched_error(unmatched)};
  std::vector<Vertex> roots;
  for (Vertex v = 0; v < graph.size(); ++v)
    if (in_roots[v]) roots.push_back(v);
  return roots;
}

// One node's children, waiting to be printed and expanded in turn.
struct Level {
  CliqueList cliques;                        // each in member order
  std::vector<std::size_t> order;            // child (or root) order
  std::size_t next = 0;
  std::uint32_t depth = 0;                   // of these children
  std::span<const Vertex> parent;            // members marked on the way down; empty for the roots
};

// The weights among the vertices of one set (the roots, or the candidates of
// one expansion), looked up by the vertex's position in the set: ordering the
// set's cliques asks for every pair of members. Small sets get a table, large
// ones use the graph's own lookup.
class SetWeights {
 public:
  static constexpr std::size_t kTableLimit = 512;  // a table of 2 MiB

  // `position` is scratch of one entry per vertex, shared between sets.
  SetWeights(const CoAnchorGraph& graph, std::span<const Vertex> set, std::vector<std::uint32_t>& position)
      : graph_(graph), set_(set), position_(position) {
    for (std::size_t i = 0; i < set.size(); ++i) position_[set[i]] = static_cast<std::uint32_t>(i);
    if (set.size() > kTableLimit) return;
    table_.assign(set.size() * set.size(), 0);
    for (std::size_t i = 0; i < set.size(); ++i)
      for (const auto& [n, w] : graph.neighbours(set[i]))
        if (auto j = position_of(n)) table_[i * set.size() + *j] = w;
  }

  std::optional<std::size_t> position_of(Vertex v) const {
    std::uint32_t p = position_[v];
    if (p < set_.size() && set_[p] == v) return p;
    return std::nullopt;
  }
  // Both vertices belong to the set.
  std::uint64_t operator()(Vertex a, Vertex b) const {
    if (table_.empty()) return graph_.weight(a, b);
    return table_[std::size_t{position_[a]} * set_.size() + position_[b]];
  }

 private:
  const CoAnchorGraph& graph_;
  std::span<const Vertex> set_;
  std::vector<std::uint32_t>& position_;
  std::vector<std::uint64_t> table_;
};

// Puts a clique's members in order of weighted degree inside it
// (descending), then path. `scratch` keeps its memory between calls.
template <class Weight>
void order_by_degree(std::span<Vertex> clique, const Weight& weight,
                     std::vector<std::pair<std::uint64_t, Vertex>>& scratch) {
  scratch.clear();
  for (Vertex x : clique) {
    std::uint64_t degree = 0;
    for (Vertex m : clique)
      if (m != x) degree += weight(x, m);
    scratch.emplace_back(degree, x);
  }
  // Vertex numbers ascend with the paths.
  std::sort(scratch.begin(), scratch.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  for (std::size_t i = 0; i < clique.size(); ++i) clique[i] = scratch[i].second;
}

// Puts each clique in member order and sorts the cliques (stably) by a key,
// descending, then by first member.
template <class Key>
Level ordered_level(CliqueList cliques, std::uint32_t depth, const SetWeights& weights, Key&& key) {
  Level level{std::move(cliques), {}, 0, depth, {}};
  std::vector<std::uint64_t> keys(level.cliques.size());
  std::vector<std::pair<std::uint64_t, Vertex>> scratch;
  for (std::size_t i = 0; i < level.cliques.size(); ++i) {
    order_by_degree(level.cliques.reorder(i), weights, scratch);
    keys[i] = key(level.cliques[i]);
  }
  level.order.resize(level.cliques.size());
  std::iota(level.order.begin(), level.order.end(), 0);
  std::stable_sort(level.order.begin(), level.order.end(), [&](std::size_t a, std::size_t b) {
    if (keys[a] != keys[b]) return keys[a] > keys[b];
    return level.cliques[a].front() < level.cliques[b].front();
  });
  return level;
}

// Expands the nodes depth first without recursion: a chain of coupled files
// is as deep as the repository makes it. `on_path` marks the members of every
// node from the root down to the one being expanded: a node's children never
// hold one of those.
class Expander {
 public:
  Expander(const CoAnchorGraph& graph, std::uint64_t limit, ImpactTree& out)
      : graph_(graph), limit_(limit), out_(out), on_path_(graph.size(), false),
        taken_(graph.size(), false), position_(graph.size(), 0) {}

  // The roots are the maximal cliques of the root set, by internal weight.
  Fallible<void> run(std::span<const Vertex> roots) {
    auto cliques = TRY(cliques_.maximal_cliques(graph_, roots));
    SetWeights weights(graph_, roots, position_);
    auto internal = [&](std::span<const Vertex> members) { return sum_pair_weights(members, weights); };
    return walk(ordered_level(std::move(cliques), 0, weights, internal));
  }

  Fallible<void> walk(Level roots) {
    stack_.push_back(std::move(roots));
    while (!stack_.empty()) {
      Level& level = stack_.back();
      if (level.next == level.order.size()) {
        for (Vertex v : level.parent) on_path_[v] = false;
        stack_.pop_back();
        continue;
      }
      std::size_t i = level.order[level.next++];
      out_.add_node(level.depth, level.cliques[i]);
      auto children = TRY(expand(level.cliques[i], level.depth));
      if (children) stack_.push_back(std::move(*children));  // `level` is not used past here
    }
    return {};
  }

 private:
  // The children of a node at `depth`: the maximal cliques among the
  // neighbours of its members that are not on the path.
  Fallible<std::optional<Level>> expand(std::span<const Vertex> clique, std::uint32_t depth) {
    if (depth >= limit_) return std::optional<Level>{};
    for (Vertex m : clique) on_path_[m] = true;
    std::vector<Vertex> candidates;
    for (Vertex m : clique)
      for (const auto& [n, w] : graph_.neighbours(m))
        if (!on_path_[n] && !taken_[n]) {
          taken_[n] = true;
          candidates.push_back(n);
        }
    for (Vertex c : candidates) taken_[c] = false;
    if (candidates.empty()) {
      for (Vertex m : clique) on_path_[m] = false;
      return std::optional<Level>{};
    }
    std::sort(candidates.begin(), candidates.end());
    auto cliques = TRY(cliques_.maximal_cliques(graph_, candidates));
    SetWeights weights(graph_, candidates, position_);
    // The strongest single tie of each candidate to a member of this node.
    std::vector<std::uint64_t> tie(candidates.size(), 0);
    for (Vertex p : clique)
      for (const auto& [n, w] : graph_.neighbours(p))
        if (auto at = weights.position_of(n)) tie[*at] = std::max(tie[*at], w);
    auto strongest_tie = [&](std::span<const Vertex> child) {
      std::uint64_t best = 0;
      for (Vertex c : child) best = std::max(best, tie[*weights.position_of(c)]);
      return best;
    };
    Level level = ordered_level(std::move(cliques), depth + 1, weights, strongest_tie);
    level.parent = clique;
    return std::optional<Level>(std::move(level));
  }

  const CoAnchorGraph& graph_;
  std::uint64_t limit_;
  ImpactTree& out_;
  std::vector<bool> on_path_;
  std::vector<bool> taken_;  // scratch: already a candidate of this expansion
  std::vector<std::uint32_t> position_;
  std::vector<Level> stack_;
  CliqueEnumerator cliques_;
};

void indent(std::string& out, std::size_t n) { out.append(n, ' '); }

}  // namespace

std::span<const Vertex> ImpactTree::members_of(std::size_t node) const {
  std::size_t begin = node ? nodes[node - 1].members_end : 0;
  return {members.data() + begin, nodes[node].members_end - begin};
}

void ImpactTree::add_node(std::uint32_t depth, std::span<const Vertex> ordered_members) {
  members.insert(members.end(), ordered_members.begin(), ordered_members.end());
  nodes.push_back({depth, members.size()});
}

std::vector<Vertex> order_members(const CoAnchorGraph& graph, std::span<const Vertex> clique) {
  std::vector<Vertex> out(clique.begin(), clique.end());
  std::vector<std::pair<std::uint64_t, Vertex>> scratch;
  order_by_degree(std::span<Vertex>(out), [&](Vertex a, Vertex b) { return graph.weight(a, b); }, scratch);
  return out;
}

Fallible<ImpactTree> build_tree(const CoAnchorGraph& graph, const std::vector<std::string>& args, std::uint64_t depth) {
  ImpactTree tree;
  tree.paths.reserve(graph.size());
  for (Vertex v = 0; v < graph.size(); ++v) tree.paths.push_back(graph.path(v));
  auto roots = TRY(select_roots(graph, args));
  TRY(Expander(graph, depth, tree).run(roots));
  return tree;
}

std::string render_human(const ImpactTree& tree, const terminal::Shown& shown) {
  // Sized first: a dense corpus prints tens of megabytes.
  std::size_t size = 1;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    size += 2 * std::size_t{tree.nodes[i].depth} + 3;
    for (Vertex v : tree.members_of(i)) size += tree.paths[v].size() + 2;
  }
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    if (i) out += '\n';
    indent(out, 2 * std::size_t{tree.nodes[i].depth});
    out += "- ";
    bool first = true;
    for (Vertex v : tree.members_of(i)) {
      if (!first) out += ", ";
      shown.append_line(out, tree.paths[v]);
      first = false;
    }
  }
  out += '\n';
  return out;
}

// Written node by node: each node's object closes once the next node is at
// its level or above.
std::string render_json(const ImpactTree& tree) {
  if (tree.nodes.empty()) return "[]\n";
  std::string out;
  std::size_t size = 4;
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    std::size_t d = tree.nodes[i].depth;
    size += 16 * d + 64;  // the node's brackets, keys and indentation, and its share of the closing lines
    for (Vertex v : tree.members_of(i)) size += tree.paths[v].size() + 4 * d + 10;
  }
  out.reserve(size);
  JsonWriter w(out);
  w.begin_array();
  for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
    w.begin_object();
    w.key("members");
    w.begin_array();
    for (Vertex v : tree.members_of(i)) w.string(tree.paths[v]);
    w.end_array();
    w.key("children");
    w.begin_array();
    std::size_t d = tree.nodes[i].depth;
    std::size_t next = i + 1 < tree.nodes.size() ? tree.nodes[i + 1].depth : 0;
    if (i + 1 < tree.nodes.size() && next > d) continue;  // the first child follows
    w.end_array();
    w.end_object();
    // Close the ancestors this node was the last descendant of.
    for (std::size_t up = d; up > next; --up) {
      w.end_array();
      w.end_object();
    }
  }
  w.end_array();
  out += '\n';
  return out;
}

CommandResult run_tree(git::Repository& repo, TreeArgs args, const vrel_root::VrelRoot& root) {
  // Vrels in a merge conflict are left out: their anchors are no vertices.
  auto loaded = TRY(vrel::read::load_all_vrels_in(repo, root.path));
  auto graph = CoAnchorGraph::build(loaded.vrels);
  auto tree = TRY(build_tree(graph, args.globs, args.depth));
  write_stdout(args.format == TreeFormat::Json ? render_json(tree) : render_human(tree, terminal::for_stdout()));
  return 0;
}

}  // namespace cli::tree
