#pragma once
// Reading tracked files of the work tree for the work-tree layer: fast over
// paths in index order, and never through a symbolic link in a leading
// directory (a path beyond one counts as absent, as Git has it). The open
// directories of the previous path are kept, so neighbouring paths cost one
// stat and one open each.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/fd.hpp"

struct stat;

namespace resolver::layers {

struct WorktreeFile {
  enum class Kind : std::uint8_t { Missing, Regular, Symlink };
  Kind kind = Kind::Missing;
  int error = 0;  // errno of a failure that is not an absence; 0 when none
  bool unread = false;  // a regular file of the size `read` was told to leave unread
};

class WorktreeFiles {
 public:
  explicit WorktreeFiles(const std::string& root);
  WorktreeFiles(const WorktreeFiles&) = delete;
  WorktreeFiles& operator=(const WorktreeFiles&) = delete;

  // Reads `rel` without following a final symbolic link: a regular file's
  // bytes, or a link's target, into `into` (replacing its content). A missing
  // file, a path under a file or a symbolic link, and a path that is now a
  // directory are Missing. A regular file of `unread_from` bytes or more is
  // left unread (`into` empty), to be read in pieces.
  WorktreeFile read(std::string_view rel, std::string& into, std::uint64_t unread_from = UINT64_MAX);
  // The same file without ever holding it whole: `size` is told the length
  // it has when opened, then `take` gets its bytes (or a link's target) in
  // pieces as they are read. A file whose length changes meanwhile fails
  // with EAGAIN, after some pieces may have been taken.
  WorktreeFile scan(std::string_view rel, const std::function<void(std::uint64_t)>& size,
                    const std::function<void(std::string_view)>& take);
  // The length `read` would find for `rel` now (a link's target's length),
  // without reading it; 0 for a file that is not there.
  std::uint64_t size(std::string_view rel);

 private:
  // Opens `rel` as `read` does: Regular with `fd` and `st` set, Symlink with
  // the target in `link`, or Missing.
  WorktreeFile open(std::string_view rel, sys::Fd& fd, struct ::stat& st, std::string& link);
  // The directory fd for the leading directories of `rel`; -1 when one of
  // them is absent (not a real directory).
  int dir_for(std::string_view dirs, int& error);

  sys::Fd root_fd_;
  int root_error_ = 0;
  // The open leading directories of the last path: (name, fd; not open when
  // that directory is absent).
  std::vector<std::pair<std::string, sys::Fd>> stack_;
  int stack_error_ = 0;
};

}  // namespace resolver::layers
