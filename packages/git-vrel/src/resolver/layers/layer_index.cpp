/*
 * Gives the layers the repository handle's shared index, or one built elsewhere when no index file
 * exists.
 */
#include "resolver/layers/layer_index.hpp"

#include "git/error.hpp"
#include "git/index.hpp"

namespace resolver::layers {

Result<git::IndexPtr> load_layer_index(const git::Repository& repo) {
  if (!git::has_index_file(repo)) return git::load_index(repo);
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo.raw()) != 0) return git::library_error("load index");
  git::IndexPtr index(raw);
  // Force 0 skips parsing when the file is unchanged.
  if (git_index_read(index.get(), 0) != 0) return git::library_error("load index");
  return index;
}

}  // namespace resolver::layers
