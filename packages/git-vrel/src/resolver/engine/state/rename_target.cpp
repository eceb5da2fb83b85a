/*
 * Hands the question straight to the git log search, adding no check or cache.
 */
#include "resolver/engine/state/rename_target.hpp"

#include "git/log.hpp"

namespace resolver::engine {

std::optional<std::string> rename_target_predicate(const git::Repository& repo, const std::string& path) {
  return git::newest_commit_with_path(repo, path);
}

}  // namespace resolver::engine
