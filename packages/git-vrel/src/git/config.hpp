#pragma once
// Configuration values, read from a snapshot of every file Git reads for the
// repository (the last value wins).

#include <optional>
#include <string>

#include "git/repository.hpp"

namespace git {

// The value of `key` (such as "git-vrel.dir"), invalid UTF-8 replaced; none
// when the key is absent or the configuration cannot be read.
std::optional<std::string> config_string(const Repository& repo, const std::string& key);

}  // namespace git
