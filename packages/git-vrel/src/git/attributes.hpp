#pragma once
// Attribute and exclude rules of a work-tree path, built with the index.

#include <optional>
#include <string>

#include "git/repository.hpp"

namespace git {

// The attribute's state for `path`: "set" when named alone, the value as
// written when given one; none when unset, unspecified or not mentioned.
Result<std::optional<std::string>> attr_for(const Repository& repo, const std::string& path, const std::string& name);
// Whether Git's exclude rules (.gitignore files, info/exclude, the global
// excludes file) exclude `path`.
Result<bool> path_is_ignored(const Repository& repo, const std::string& path);

}  // namespace git
