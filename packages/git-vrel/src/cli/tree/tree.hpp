#pragma once
// `git vrel tree`: the blast radius of a change. From the anchored files the
// arguments name, a tree of the files coupled to them through vrels; files
// all pairwise coupled form one node, and a node's children are the groups
// coupled to its members that have not appeared on the way down.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line/args.hpp"
#include "cli/output/error.hpp"
#include "cli/output/terminal.hpp"
#include "cli/tree/graph.hpp"
#include "git/repository.hpp"
#include "vrel_root.hpp"

namespace cli::tree {

// The tree in print order, each node before its children: a node's children
// are the nodes after it one level deeper, up to the next node at its level
// or above. Kept flat because a dense corpus gives up to a million nodes.
struct ImpactTree {
  struct Node {
    std::uint32_t depth = 0;  // 0 for a root
    std::size_t members_end = 0;
  };
  std::vector<std::string> paths;  // vertex -> path
  std::vector<Node> nodes;
  std::vector<Vertex> members;     // every node's members, in member order

  std::span<const Vertex> members_of(std::size_t node) const;
  void add_node(std::uint32_t depth, std::span<const Vertex> ordered_members);
};

CommandResult run_tree(git::Repository& repo, TreeArgs args, const vrel_root::VrelRoot& root);

// The roots the arguments name, expanded `depth` levels. Each enumeration
// (the roots, the children of one node) has the clique ceiling to itself.
Fallible<ImpactTree> build_tree(const CoAnchorGraph& graph, const std::vector<std::string>& args, std::uint64_t depth);

// A clique's members by weighted degree inside the clique (descending), then path.
std::vector<Vertex> order_members(const CoAnchorGraph& graph, std::span<const Vertex> clique);

// "{indent}- a, b" per node, two blanks of indent per level.
std::string render_human(const ImpactTree& tree, const terminal::Shown& shown);
// An array of {"members": [...], "children": [...]} in that key order, two-space indented.
std::string render_json(const ImpactTree& tree);

}  // namespace cli::tree
