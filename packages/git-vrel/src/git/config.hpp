#pragma once
// Configuration values, read from a snapshot of every file Git reads for the
// repository (the last value wins).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/repository.hpp"

namespace git {

// The value of `key` (such as "git-vrel.dir"), invalid UTF-8 replaced; none
// when the key is absent or the configuration cannot be read.
std::optional<std::string> config_string(const Repository& repo, const std::string& key);

// Every entry whose name (section and key lower-cased, subsection as written)
// begins with `prefix`, as (name, value) in the library's order, invalid
// UTF-8 replaced; a key set without a value has the empty value. Empty when
// the configuration cannot be read.
std::vector<std::pair<std::string, std::string>> config_entries_with_prefix(const Repository& repo,
                                                                            std::string_view prefix);

}  // namespace git
