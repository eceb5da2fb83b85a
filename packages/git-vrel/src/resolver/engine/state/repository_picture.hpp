#pragma once
// The picture of the repository one resolution pass judges: HEAD, the
// uncommitted changes of the index and the work tree, the conflicted paths
// and what the status probe found, read once when the pass starts and never
// changed by the pass.

#include <optional>
#include <set>
#include <string>
#include <unordered_set>

#include "resolver/engine/state/resolve_options.hpp"
#include "resolver/layers/layer_diffs.hpp"
#include "resolver/layers/status.hpp"

namespace resolver::engine {

struct RepositoryPicture {
  std::string head;
  std::optional<layers::LayerDiffs> index_layer;
  std::optional<layers::LayerDiffs> worktree_layer;
  std::set<std::string> conflicted_paths;
  ExaminedLayers examined;
  // The probe found nothing changed in either layer and nothing conflicted.
  bool clean = false;
  // The index file's checksum when the pass began, for the warning that it
  // was rewritten meanwhile.
  std::optional<layers::IndexChecksum> index_trailer;
  // The status probe of this pass ran, was trusted and found the index
  // equal to HEAD: a path's stage-0 entry holds its HEAD blob id.
  bool index_is_head = false;
  // The status probe of this pass ran, was trusted and compared the work
  // tree; it named `probe_dirty` as changed there. Asked about every
  // anchored path: hashed, not searched by comparisons.
  bool probe_vouches = false;
  std::unordered_set<std::string> probe_dirty;

  // Whether no enabled layer touches the path and it is not conflicted.
  bool layer_clean(const std::string& path) const;
  // Whether the probe found the work-tree file at `path` as the index has
  // it, as far as the picture tells: it compared the work tree and neither
  // it nor the layers name the path, which is not conflicted.
  bool probe_found_unchanged(const std::string& path) const;
};

}  // namespace resolver::engine
