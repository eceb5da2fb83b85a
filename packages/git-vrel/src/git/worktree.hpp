#pragma once
// The work tree and the common Git directory as seen from the file system.
// Paths read from a repository are untrusted: nothing here reads outside the
// work tree or through a symbolic link in a leading directory.

#include <string>
#include <string_view>

#include "git/repository.hpp"

namespace git {

// The work-tree directory; Git "bare repositories are not supported" without one.
Result<std::string> work_dir(const Repository& repo);

// Whether a repository-relative path may be looked up in the work tree at all:
// not empty, not absolute, no empty, ".", ".." or ".git" component.
bool is_safe_relative_path(std::string_view path);
// What stands on the way from `root` to `rel`: only real directories, a
// missing entry or one that is not a directory, or a symbolic link.
enum class LeadingDirs { Real, Missing, Link };
LeadingDirs leading_dirs_of(const std::string& root, std::string_view rel);
// Whether every leading directory of `rel` below `root` is a real directory
// (not a symbolic link). A missing one answers false.
inline bool leading_dirs_are_real(const std::string& root, std::string_view rel) {
  return leading_dirs_of(root, rel) == LeadingDirs::Real;
}

// The bytes of the work-tree file at `path`. A final symbolic link is followed
// only while it stays inside the work tree; a path beyond a symbolic link in a
// leading directory counts as absent.
Result<std::string> read_worktree_bytes(const Repository& repo, const std::string& path);

// Whether objects/info in the common Git directory holds an entry whose name
// begins with "promisor".
bool promisor_active(const Repository& repo);

}  // namespace git
