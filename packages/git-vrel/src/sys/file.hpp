#pragma once
// Opening, reading and writing whole files. Only regular files are opened for
// reading: a FIFO, socket or device in a repository is refused at once, never
// waited on. Failures name the path.

#include <cstddef>
#include <ctime>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sys/fd.hpp"
#include "types/error.hpp"

namespace sys {

// A time the kernel gives (a file's, a clock's) in nanoseconds since the epoch.
inline std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Whether a final symbolic link is followed (directories on the way always are).
enum class Follow : bool { No, Yes };

struct OpenFile {
  Fd fd;
  std::uint64_t size = 0;  // as fstat gave it at the open
  std::int64_t mtime_ns = 0;  // the same: nanoseconds since the epoch
};

// Opens a regular file read-only. Opened non-blocking, then asked what it is,
// so that a FIFO without a writer cannot hold the open. With Follow::No a
// symbolic link fails with ELOOP.
Result<OpenFile> open_regular(const std::string& path, Follow follow = Follow::Yes);
// The same for `name` in the directory `dir_fd`; errors name `shown`.
Result<OpenFile> open_regular_at(int dir_fd, const std::string& name, std::string_view shown,
                                 Follow follow = Follow::Yes);

// Whether `fd` is a regular file of exactly `size` bytes.
bool is_regular_of_size(const Fd& fd, std::uint64_t size);

// Reads an open file to its end into `into` (replacing its content), sized
// for `expected` bytes (the size fstat gave). Returns 0, or the errno of a
// failed read with `into` emptied. Interrupted reads are resumed, and a read
// that returns fewer bytes than are left is not the end: reads of 2 GiB or
// more come back split.
int read_to_end(int fd, std::size_t expected, std::string& into);
// Reads an open file to its end without holding it: each piece read (at most
// 1 MiB) goes to `take`, and `got` counts the bytes. Returns 0, or the errno
// of a failed read.
int read_in_pieces(int fd, const std::function<void(std::string_view)>& take, std::uint64_t& got);

// The whole of a regular file.
Result<std::string> read_file(const std::string& path, Follow follow = Follow::Yes);

// The whole of the regular file at `path` when the kernel can open it in one
// lookup that meets no symbolic link on the whole way; none in every other
// case (a link anywhere on the path, a missing file, a directory or other
// non-file, a failed read, a kernel without that lookup), which the caller
// then looks at the careful way. Only ever a shortcut for a file that is
// plainly there.
std::optional<std::string> read_regular_without_links(const std::string& path);

// A directory held open for the lookups of read_regular_beneath, reached in
// one lookup that meets no symbolic link on the whole way; an empty Fd in
// every other case (a link anywhere, a missing entry, not a directory, a
// kernel without that lookup). The descriptor reads nothing itself (O_PATH).
Fd open_dir_without_links(const std::string& path);
// read_regular_without_links for `rel` below `dir` (from
// open_dir_without_links): the lookup walks only `rel`, stays beneath `dir`
// and meets no symbolic link. None in every case the other gives none, for
// an empty `dir`, and for a `rel` that would leave `dir` (absolute, "..").
std::optional<std::string> read_regular_beneath(const Fd& dir, const char* rel);

// Asks the kernel to bring a regular file into memory in the background and
// returns at once; nothing is mapped or read here. Only ever a speed-up, so
// a file that cannot be opened is passed over.
void read_ahead_file(const std::string& path);

// Writes all of `bytes`, resuming after interrupted and short writes.
// Returns 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes);

}  // namespace sys
