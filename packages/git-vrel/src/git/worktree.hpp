#pragma once
// The work tree and the common Git directory as seen from the file system.
// Paths read from a repository are untrusted: nothing here reads outside the
// work tree or through a symbolic link in a leading directory.

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "git/repository.hpp"
#include "sys/fd.hpp"

namespace git {

// The work-tree directory; Git "bare repositories are not supported" without one.
Result<std::string> work_dir(const Repository& repo);
// The same for the commands that write vrel files, which report the missing
// work tree as an I/O failure: Io "bare repository is not supported".
Result<std::string> work_dir_for_writing(const Repository& repo);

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
// `leading_dirs_of` for many paths under one root, each directory looked at
// once: the answer for a path is that of the directory holding it. For one
// pass over paths that stay where they are meanwhile.
class LeadingDirsMemo {
 public:
  explicit LeadingDirsMemo(std::string root) : root_(std::move(root)) {}
  LeadingDirs of(std::string_view rel);
  bool are_real(std::string_view rel) { return of(rel) == LeadingDirs::Real; }
  // `lstat` of the entry at `rel` where its leading directories are real,
  // through a handle on the directory holding it (kept while the paths
  // asked about stay in that directory, as sorted paths mostly do): the
  // kernel then walks one name, not the whole path. False when a leading
  // directory is not real or the call fails.
  bool lstat(std::string_view rel, struct ::stat& st);

 private:
  std::string root_;
  std::unordered_map<std::string, LeadingDirs> by_dir_;
  std::string open_dir_;
  sys::Fd open_fd_;
};

// What a work-tree path holds, as Git sees it: a regular file's bytes, or a
// symbolic link's target text (the link is never followed). A path beyond a
// symbolic link in a leading directory is Missing, as for Git; anything else
// (a directory, FIFO, socket or device) is Other and never opened for reading.
struct WorktreeEntry {
  enum class Kind : std::uint8_t { Missing, Regular, Symlink, Other };
  Kind kind = Kind::Missing;
  std::string bytes;
};
// Errors: Git "bare repositories are not supported"; Io for a path that
// cannot name a work-tree file and for a read that fails.
Result<WorktreeEntry> read_worktree_entry(const Repository& repo, const std::string& path);

// What `read_worktree_entry` would find, without reading: Missing when the
// path cannot be examined.
WorktreeEntry::Kind worktree_entry_kind(const Repository& repo, const std::string& path);

// The bytes of `read_worktree_entry`; Io "open `{}`: No such file or
// directory" when the path is missing, "open `{}`: not a regular file" when
// it is Other.
Result<std::string> read_worktree_bytes(const Repository& repo, const std::string& path);

// Whether objects/info in the common Git directory holds an entry whose name
// begins with "promisor".
bool promisor_active(const Repository& repo);

}  // namespace git
