#pragma once
// The paths at which two trees differ, as a plain comparison of entries:
// no rename or copy detection, no content read.

#include <cstdint>
#include <string>
#include <vector>

#include "git/repository.hpp"

namespace git {

// One path whose entry differs: added, deleted, or changed in id or mode.
// A mode is 0 on the side that has no entry.
struct TreeChange {
  std::string path;
  std::uint32_t old_mode = 0;
  std::uint32_t new_mode = 0;
  bool operator==(const TreeChange&) const = default;
};

// Every differing path of the two trees (hex ids), in path order; the
// subtrees of equal ids are never opened. Errors: Git "tree changes: {}".
Result<std::vector<TreeChange>> tree_changes(const Repository& repo, const std::string& old_tree,
                                             const std::string& new_tree);

// libgit2's own diff of two trees, entry by entry, for callers that look
// for renames and copies on it. Errors: Git "{op}: {}".
Result<DiffPtr> diff_trees(const Repository& repo, git_tree* old_tree, git_tree* new_tree, const std::string& op);

}  // namespace git
