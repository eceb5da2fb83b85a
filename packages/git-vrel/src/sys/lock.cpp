#include "sys/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "sys/dir.hpp"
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

}  // namespace

FileLock::~FileLock() {
  if (!fd_) return;
  ::unlink(path_.c_str());
  fd_.reset();
}

Result<std::optional<FileLock>> take_lock(const std::string& path, bool wait) {
  for (;;) {
    // O_NONBLOCK: a FIFO planted at the path fails (ENXIO) or is seen for
    // what it is below, instead of holding the open until a reader comes.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    // ENXIO: a FIFO that no process reads.
    if (!fd && errno != ENXIO) return create_failed(path, errno);
    struct stat st;
    if (fd && ::fstat(fd.get(), &st) != 0) return create_failed(path, errno);
    if (!fd || !S_ISREG(st.st_mode))
      return types::Error::io_message(fmt::format("failed to create lock file `{}`: not a regular file", path),
                                      EINVAL);
    if (::flock(fd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
      if (!wait && errno == EWOULDBLOCK) return std::optional<FileLock>();
      return acquire_failed(path, errno);
    }
    if (sys::names_open_file(path, fd.get())) return std::optional<FileLock>(FileLock(path, std::move(fd)));
    // The previous holder removed this file on release; whoever locks the
    // file now at the path excludes us there, so start over.
  }
}

Result<FileLock> lock_file(const std::string& path) { return std::move(*TRY(take_lock(path, true))); }

Result<std::optional<FileLock>> try_lock_file(const std::string& path) { return take_lock(path, false); }

timespec file_clock_now(const std::string& dir) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  Fd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return now;
  // Looking at the file first makes the kernel stamp the change that follows
  // from its fine-grained clock, which no later stamp undercuts.
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || ::futimens(fd.get(), nullptr) != 0 || ::fstat(fd.get(), &st) != 0) return now;
  return st.st_ctim;
}

namespace {

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool remove_if_abandoned(const std::string& path, const timespec& changed_before) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!earlier(st.st_mtim, changed_before) || !earlier(st.st_ctim, changed_before)) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // Holding the lock, we are its holder for a moment: removing it follows the
  // release protocol, so a waiter on this file starts over on a fresh one.
  if (!sys::names_open_file(path, fd.get())) return false;
  return ::unlink(path.c_str()) == 0;
}

}  // namespace sys
