#pragma once
// Hashing an anchor's text in one layer for the fix pass: the work-tree file
// as `add` hashes it, the staged blob, or the HEAD commit's blob. A range and
// its hash always describe the same text: the layer hashed is the one the
// range was found in.

#include <optional>
#include <string>
#include <vector>

#include "git/index.hpp"
#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/layers/anchored_content.hpp"
#include "types/error.hpp"
#include "types/vrel.hpp"

namespace cli::stale_fix {

using resolver::engine::anchor::Layer;

// One per fix pass: the HEAD id and the index entries are read once, and the
// filter processes serve every file of the pass.
class LayerHasher {
 public:
  // An unresolvable HEAD or an unreadable index leaves them absent or empty.
  static LayerHasher open(const git::Repository& repo, Layer layer);

  Layer layer() const { return layer_; }
  // 16 hex digits of the rk64 fingerprint of `extent` of `path` in the layer,
  // or nothing when the text cannot be had or the range does not lie in it.
  std::optional<std::string> hash(const std::string& path, const types::AnchorExtent& extent);
  // The work-tree file's bytes as `add` hashes them.
  Result<std::string> worktree_content(const std::string& path);

 private:
  LayerHasher(const git::Repository& repo, Layer layer) : repo_(&repo), layer_(layer) {}
  std::optional<std::string> hash_staged(const std::string& path, const types::AnchorExtent& extent);

  const git::Repository* repo_;
  Layer layer_;
  std::optional<std::string> head_;
  std::vector<git::IndexEntrySnapshot> entries_;
  resolver::layers::AnchoredContent content_;
};

}  // namespace cli::stale_fix
