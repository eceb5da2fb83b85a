#pragma once
// Atomic replacement of a whole file: readers and a crash see the old file or
// the new one, never a torn or missing one.

#include <string>
#include <string_view>

#include "sys/fd.hpp"
#include "types/error.hpp"

namespace sys {

// Whether the new content must reach the disk before the rename (fsync of
// the file and of its directory). Caches that tolerate losing an entry skip it.
enum class Durability : bool { Flushed, Unflushed };

// A fresh temporary file ".{random}.tmp", made exclusively and never through
// a symbolic link, and locked for as long as it exists so that a sweeper can
// tell it from the leftover of a writer that died. Its name is short and does
// not grow with the target's, so a target whose name is near the file-name
// limit can still be replaced. Removed when dropped unless it was placed.
class TempFile {
 public:
  // "create temporary file in `{dir}`: {}" on failure.
  static Result<TempFile> create_in(std::string_view dir);
  TempFile(TempFile&&) noexcept = default;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::string& path() const { return path_; }
  // "write `{temporary}`: {}" on failure.
  Result<void> write(std::string_view bytes);
  // Flushes (when asked), renames the file over `target` and flushes the
  // directory: "flush `{temporary}`: {}", "replace `{target}`: {}".
  Result<void> place_as(const std::string& target, Durability durability);

 private:
  TempFile(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  Fd fd_;
  bool placed_ = false;
};

// Replaces `path` (in an existing directory) by `bytes` through a TempFile
// beside it. The temporary file is gone afterwards, also on failure.
Result<void> replace_file(const std::string& path, std::string_view bytes,
                          Durability durability = Durability::Flushed);

// Whether a directory entry name is one a TempFile takes (".{random}.tmp",
// exactly as create_in spells it): a user's own ".notes.tmp" is not.
bool is_temp_name(std::string_view name);

}  // namespace sys
