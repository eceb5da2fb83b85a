#pragma once
// Structural operations on vrel files in the work tree.

#include <string>
#include <string_view>

#include "types/error.hpp"

namespace vrel::structural {

// The exact content of the vrel root's `.gitattributes`.
inline constexpr std::string_view kRootAttributes = "* text eol=lf\n";

// Makes sure work_dir/root exists with its `.gitattributes` holding exactly
// the one line "* text eol=lf". A file already holding it is left untouched;
// anything else there (a symbolic link included) is replaced, never followed.
Result<void> ensure_vrel_dir(const std::string& work_dir, std::string_view root);

}  // namespace vrel::structural
