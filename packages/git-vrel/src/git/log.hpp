#pragma once
// Looking a path up in HEAD's history.

#include <optional>
#include <string>

#include "git/repository.hpp"

namespace git {

// The newest commit reachable from HEAD, in the library's walk order over all
// parents, whose tree has an entry at `path`; none when no commit has one or
// the walk fails.
std::optional<std::string> newest_commit_with_path(const Repository& repo, const std::string& path);

}  // namespace git
