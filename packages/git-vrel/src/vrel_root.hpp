#pragma once
// The vrel root: the one directory of the work tree below which every vrel
// file lives, chosen once per run, and the rule that no anchor points into it.

#include <optional>
#include <string>
#include <string_view>

#include "git/repository.hpp"

namespace vrel_root {

inline constexpr const char* kDefaultRoot = ".vrel";
inline constexpr const char* kConfigKey = "git-vrel.dir";

struct VrelRoot {
  std::string path;   // normalised: no leading "./", no trailing "/"
  std::string given;  // as the user wrote it, for messages
};

// The first present of `--vrel-dir`, GIT_VREL_DIR, git config `git-vrel.dir`
// and ".vrel", normalised once. Refused: what the repository-relative path
// rule refuses, empty, "." and ".." components (so the root is never the work
// tree itself), and a root with a symbolic link among its directories.
Result<VrelRoot> resolve_vrel_root(const git::Repository& repo, const std::optional<std::string>& flag,
                                   const std::optional<std::string>& env);

// Strips trailing "/" characters, then one leading "./" when at least two
// characters remain.
std::string_view normalise_for_inside_test(std::string_view path);
// Whether `path` names the root itself or something below it.
bool is_inside_vrel_root(std::string_view root, std::string_view path);
// None for a path outside the root; else why an anchor may not point there.
std::optional<std::string> classify_interior_anchor(std::string_view root, std::string_view path);

}  // namespace vrel_root
