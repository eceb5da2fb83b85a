#include "sys/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "sys/error.hpp"

namespace sys {

namespace {

types::Error create_failed(const std::string& path, int err) {
  return types::Error::io_message(fmt::format("failed to create lock file `{}`: {}", path, describe(err)), err);
}

types::Error acquire_failed(const std::string& path, int err) {
  return types::Error::io_message(fmt::format("failed to acquire exclusive lock on `{}`: {}", path, describe(err)),
                                  err);
}

// Whether `path` still names the file open on `fd`.
bool still_named(const std::string& path, int fd) {
  struct stat held, on_disk;
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &on_disk) == 0 && on_disk.st_dev == held.st_dev &&
         on_disk.st_ino == held.st_ino;
}

}  // namespace

FileLock::~FileLock() {
  if (!fd_) return;
  ::unlink(path_.c_str());
  fd_.reset();
}

Result<FileLock> lock_file(const std::string& path) {
  for (;;) {
    // O_NONBLOCK: a FIFO planted at the path fails (ENXIO) or is seen for
    // what it is below, instead of holding the open until a reader comes.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd) return create_failed(path, errno == ENXIO ? EINVAL : errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return create_failed(path, errno);
    if (!S_ISREG(st.st_mode))
      return types::Error::io_message(fmt::format("failed to create lock file `{}`: not a regular file", path),
                                      EINVAL);
    if (::flock(fd.get(), LOCK_EX) != 0) return acquire_failed(path, errno);
    if (still_named(path, fd.get())) return FileLock(path, std::move(fd));
    // The previous holder removed this file on release; whoever locks the
    // file now at the path excludes us there, so start over.
  }
}

bool remove_if_abandoned(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // Holding the lock, we are its holder for a moment: removing it follows the
  // release protocol, so a waiter on this file starts over on a fresh one.
  if (!still_named(path, fd.get())) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace sys
