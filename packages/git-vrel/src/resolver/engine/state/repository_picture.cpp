/*
 * Answers questions about single paths from the sets already gathered, without reading the
 * repository.
 */
#include "resolver/engine/state/repository_picture.hpp"

namespace resolver::engine {

bool RepositoryPicture::layer_clean(const std::string& path) const {
  if (clean) return true;
  // With only HEAD examined, even a conflicted path counts as clean.
  if (!examined.any()) return true;
  if (conflicted_paths.count(path)) return false;
  if (examined.index && index_layer && index_layer->entries.count(path)) return false;
  if (examined.worktree && worktree_layer && worktree_layer->entries.count(path)) return false;
  return true;
}

bool RepositoryPicture::probe_found_unchanged(const std::string& path) const {
  // Without a probe that vouches, an empty probe_dirty proves nothing.
  if (!probe_vouches) return false;
  if (probe_dirty.count(path) || conflicted_paths.count(path)) return false;
  return !(worktree_layer && worktree_layer->entries.count(path));
}

}  // namespace resolver::engine
