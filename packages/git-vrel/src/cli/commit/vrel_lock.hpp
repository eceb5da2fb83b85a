#pragma once
// The lock that serializes add, remove and why on one vrel file across
// processes, the read of the work-tree vrel file, and its atomic rewrite.
// Only the work-tree file is touched; the index and HEAD never are.

#include <string>
#include <string_view>

#include "git/repository.hpp"
#include "types/error.hpp"
#include "vrel_core/extent.hpp"
#include "vrel_core/vrel_file.hpp"

namespace cli::commit {

// work tree / root / name. Fails for a repository without a work tree.
Result<std::string> vrel_file_path(const git::Repository& repo, std::string_view root, std::string_view name);

// The held lock on ".{file}.lock" beside a vrel file. Released (the lock file
// removed, then the handle closed) exactly once, when its owner drops it.
class VrelLock {
 public:
  VrelLock(std::string lock_path, int fd) : lock_path_(std::move(lock_path)), fd_(fd) {}
  VrelLock(VrelLock&& other) noexcept : lock_path_(std::move(other.lock_path_)), fd_(other.fd_) {
    other.fd_ = -1;
  }
  VrelLock& operator=(VrelLock&&) = delete;
  VrelLock(const VrelLock&) = delete;
  VrelLock& operator=(const VrelLock&) = delete;
  ~VrelLock();

  const std::string& lock_path() const { return lock_path_; }

 private:
  std::string lock_path_;
  int fd_;
};

// Blocks until the exclusive lock is held. A lock granted on a lock file that
// its previous holder has meanwhile removed (or replaced) is dropped and taken
// again on the file now at the path, so two holders never overlap.
Result<VrelLock> lock_vrel_file(const git::Repository& repo, std::string_view root, std::string_view name);
Result<VrelLock> lock_vrel_path(const std::string& vrel_path);

// The work-tree vrel file; an empty vrel only when the file does not exist.
// A vrel file that is a symbolic link is refused, never followed.
Result<vrel_core::vrel_file::VrelFile> read_worktree_vrel(const git::Repository& repo, std::string_view root,
                                                          std::string_view name);
Result<vrel_core::vrel_file::VrelFile> read_vrel_path(const std::string& vrel_path, std::string_view name);

// Replaces `path` by `text` so that a crash leaves the old or the new file:
// a fresh temporary file beside it (exclusive, not through a symbolic link),
// fsync, rename over the target, fsync of the directory. The directory must
// exist.
Result<void> replace_file_atomically(const std::string& path, std::string_view text);
// The same after creating the missing directories of `path` below `base`
// (which must exist), refusing any that is a symbolic link.
Result<void> rewrite_file_atomically(const std::string& base, const std::string& path, std::string_view text);

// Whole file as text; invalid UTF-8 fails with "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::string& path);

// "path" for a whole file, else "path#L{start}-L{end}".
std::string addr_from_extent(std::string_view path, const vrel_core::AnchorExtent& extent);

}  // namespace cli::commit
