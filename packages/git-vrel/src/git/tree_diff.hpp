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

}  // namespace git
