#pragma once
// Lock files: an exclusive advisory lock (flock) held on a file for as long
// as its owner lives. The file's content is never used; only the lock
// excludes. A process that dies releases its locks, which is how leftovers of
// dead writers are told from live ones.

#include <time.h>

#include <optional>
#include <string>

#include "sys/fd.hpp"
#include "types/error.hpp"

namespace sys {

class FileLock {
 public:
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Removes the lock file, then closes it (which ends the lock): a waiter
  // granted the lock on the removed file sees that it is gone and starts over.
  ~FileLock();

  const std::string& path() const { return path_; }

 private:
  friend Result<std::optional<FileLock>> take_lock(const std::string& path, bool wait);
  FileLock(std::string path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  Fd fd_;
};

// Blocks until the exclusive lock on `path` is held, creating the file when
// it is missing (0666 before the umask). Never truncates (the file may be a
// lock another process holds), never opens through a symbolic link, and
// refuses at once anything but a regular file (a FIFO there never makes it
// wait). A lock granted on a file that its previous holder has meanwhile
// removed or replaced is dropped and taken again on the file now at the path,
// so two holders never overlap. Errors: "failed to create lock file `{}`: {}"
// and "failed to acquire exclusive lock on `{}`: {}".
Result<FileLock> lock_file(const std::string& path);
// The same without waiting: none while another holder has it.
Result<std::optional<FileLock>> try_lock_file(const std::string& path);

// The file system's clock now, as it stamps files in `dir`: a file made or
// changed there before this moment carries an earlier time, and one made or
// changed from this moment on never does.
//
// The coarse system clock is not enough for either: a kernel that hands out
// fine-grained times to files someone has looked at stamps them up to a tick
// ahead of it. A time the kernel itself stamps on a nameless file in `dir`
// is after every time it handed out before, and no later stamp falls below
// it. Where no such file can be made (a directory that is missing or not
// writable) the coarse clock stands in, which only ever spares a file.
timespec file_clock_now(const std::string& dir);

// Removes `path` if it is a regular file on which nobody holds a lock and
// whose last change lies before `changed_before`: the lock or temporary file
// of a writer that died. One in use stays, and so does one made or touched
// while the caller ran, which a writer that has not locked it yet may own.
// Returns whether it removed the file.
bool remove_if_abandoned(const std::string& path, const timespec& changed_before);

}  // namespace sys
