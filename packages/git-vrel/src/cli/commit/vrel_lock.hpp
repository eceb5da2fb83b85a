#pragma once
// What add, remove and why share: the vrel file lock, the read of the
// work-tree vrel file, and its atomic rewrite. Only the work-tree file is
// touched; the index and HEAD never are.

#include <string>
#include <string_view>

#include "git/repository.hpp"
#include "types/error.hpp"
#include "vrel/lock.hpp"
#include "vrel_core/extent.hpp"
#include "vrel_core/vrel_file.hpp"

namespace cli::commit {

using vrel::lock::lock_vrel_file;
using vrel::lock::VrelLock;

// work tree / root / name. Fails for a repository without a work tree.
Result<std::string> vrel_file_path(const git::Repository& repo, std::string_view root, std::string_view name);

// The work-tree vrel file; an empty vrel only when the file does not exist.
// A vrel file that is a symbolic link is refused, never followed, and one
// that is not a regular file (a FIFO) is refused at once.
Result<vrel_core::vrel_file::VrelFile> read_worktree_vrel(const git::Repository& repo, std::string_view root,
                                                          std::string_view name);
Result<vrel_core::vrel_file::VrelFile> read_vrel_path(const std::string& vrel_path, std::string_view name);

// Replaces `path` by `text` so that a crash leaves the old or the new file
// (sys::replace_file), after creating the missing directories of `path`
// below `base` (which must exist), refusing any that is a symbolic link.
Result<void> rewrite_file_atomically(const std::string& base, const std::string& path, std::string_view text);

// Whole file as text; invalid UTF-8 fails with "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::string& path);

// "path" for a whole file, else "path#L{start}-L{end}".
std::string addr_from_extent(std::string_view path, const vrel_core::AnchorExtent& extent);

}  // namespace cli::commit
