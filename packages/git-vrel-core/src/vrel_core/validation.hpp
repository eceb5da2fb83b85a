#pragma once
// The rules that guard vrel names (they become file paths under the vrel root
// and stand beside the subcommands) and repository-relative paths.

#include <string_view>

#include "vrel_core/error.hpp"

namespace vrel_core::validation {

// Reserved words first (ReservedName), then the shape (InvalidName).
CoreResult<void> validate_vrel_name(std::string_view name);
// Kebab-case segments separated by "/" (InvalidName).
CoreResult<void> validate_vrel_name_shape(std::string_view name);
// Not empty, not absolute, no ".." component, not inside ".git"
// (InvalidVrelFile, each message starting with `label`).
CoreResult<void> validate_repo_relative_path(std::string_view label, std::string_view path);

}  // namespace vrel_core::validation
