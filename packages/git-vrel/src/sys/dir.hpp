#pragma once
// Directories: listing one, making a chain of them without passing through a
// symbolic link, removing the empty ones a failed step made, and flushing a
// directory's entries to disk. Failures name the path.

#include <dirent.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/error.hpp"

namespace sys {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
// An open directory stream; closed with its owner.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

enum class EntryType { Directory, Regular, Symlink, Other };
struct DirEntry {
  std::string name;  // the raw bytes of the name
  EntryType type = EntryType::Other;
};

// The entries of the directory `path` except "." and "..", in the order the
// file system gives them. A final symbolic link is not followed (ELOOP or
// ENOTDIR, named after `path`). Types the file system does not report are
// looked up without following links.
Result<std::vector<DirEntry>> list_dir(const std::string& path);

// Makes every directory of `rel` (a "/"-separated relative path) below `base`,
// which must exist, with mode 0777 before the umask. An existing entry must be
// a real directory: a symbolic link among them could send a write anywhere.
// When `created` is given it receives the directories made, outermost first.
Result<void> make_dirs_below(const std::string& base, std::string_view rel,
                             std::vector<std::string>* created = nullptr);
// Removes the given directories innermost (last) first, each only while it is
// empty; stops at the first that cannot go. Undoes what make_dirs_below made.
void remove_empty_dirs(const std::vector<std::string>& dirs);

// Flushes a directory's entries, so that a rename in it survives a crash.
Result<void> fsync_dir(const std::string& path);

// The directories between `base` and the file `path` below it ("a/b" for
// base/a/b/file); empty when `path` does not lie below `base`.
std::string_view dirs_below(std::string_view base, std::string_view path);

// Whether `path` (not followed when it is a link) names the file open on `fd`:
// how the holder of a lock or temporary file sees that it was replaced.
bool names_open_file(const std::string& path, int fd);

// The directory part of "dir/file" ("." for a bare file name) and the file part.
std::string_view parent_of(std::string_view path);
std::string_view file_name_of(std::string_view path);

// The longest file name most file systems take.
inline constexpr std::size_t kNameMax = 255;
// The file name `prefix` + `file` + `suffix` of a helper file kept beside
// `file`. When it would pass kNameMax, the head of `file` that fits, "~" and a
// hash of the whole of `file` stand in for `file`: "~" never occurs in a vrel
// name, so the shortened name is no other file's helper.
std::string helper_file_name(std::string_view prefix, std::string_view file, std::string_view suffix);
// What of `file` a name that helper_file_name(prefix, file, suffix) gave
// holds: the whole of `file`, or the head a shortened name kept. None when
// `entry` is not of that shape.
std::optional<std::string_view> helper_file_stem(std::string_view entry, std::string_view prefix,
                                                 std::string_view suffix);

}  // namespace sys
