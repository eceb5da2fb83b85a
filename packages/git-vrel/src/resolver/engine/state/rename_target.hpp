#pragma once
// Where the relocation searches look for the files an anchored path may have
// been renamed to: the newest commit that still held the path.

#include <optional>
#include <string>

#include "git/repository.hpp"

namespace resolver::engine {

// The newest commit reachable from HEAD (HEAD first, then all parents in the
// library's walk order) whose tree holds `path`, as 40 hex digits; none when
// no commit holds it or HEAD cannot be read.
std::optional<std::string> rename_target_predicate(const git::Repository& repo, const std::string& path);

}  // namespace resolver::engine
