#include "sys/file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "sys/error.hpp"

namespace sys {

namespace {

int read_flags(Follow follow) {
  // O_NONBLOCK: opening a FIFO for reading otherwise waits for a writer.
  // O_NOCTTY: a terminal device must never become our controlling terminal.
  return O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow == Follow::No ? O_NOFOLLOW : 0);
}

Result<OpenFile> checked(Fd fd, std::string_view shown) {
  if (!fd) return os_error("open", shown, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os_error("stat", shown, errno);
  if (S_ISDIR(st.st_mode)) return os_error("open", shown, EISDIR);
  if (!S_ISREG(st.st_mode)) return not_regular("open", shown);
  // Reads of regular files never block; clearing the flag keeps later users
  // of the descriptor from meeting EAGAIN on odd file systems.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return OpenFile{std::move(fd), static_cast<std::uint64_t>(st.st_size),
                  nanoseconds(st.st_mtim)};
}

}  // namespace

Result<OpenFile> open_regular(const std::string& path, Follow follow) {
  return checked(Fd(::open(path.c_str(), read_flags(follow))), path);
}

Result<OpenFile> open_regular_at(int dir_fd, const std::string& name, std::string_view shown, Follow follow) {
  return checked(Fd(::openat(dir_fd, name.c_str(), read_flags(follow))), shown);
}

bool is_regular_of_size(const Fd& fd, std::uint64_t size) {
  struct stat st;
  return fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size;
}

int read_to_end(int fd, std::size_t expected, std::string& into) {
  // One byte over the expected size: a file that did not grow fills the
  // buffer short of its end, so no further read is needed to see the end.
  into.resize(expected + 1);
  std::size_t got = 0;
  for (;;) {
    ssize_t n = ::read(fd, into.data() + got, into.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      into.clear();
      return e;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (got == into.size()) {
      into.resize(into.size() * 2);
    } else if (got >= expected) {
      break;
    }
  }
  into.resize(got);
  return 0;
}

int read_in_pieces(int fd, const std::function<void(std::string_view)>& take, std::uint64_t& got) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::string buffer(kPiece, '\0');
  got = 0;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    got += static_cast<std::uint64_t>(n);
    take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

Result<std::string> read_file(const std::string& path, Follow follow) {
  OpenFile file = TRY(open_regular(path, follow));
  std::string out;
  if (int e = read_to_end(file.fd.get(), static_cast<std::size_t>(file.size), out)) return os_error("read", path, e);
  return out;
}

namespace {

// The whole of the regular file `path` (below `dir_fd`, or absolute), looked
// up in one call under the `resolve` rules; none when the lookup, the check
// or the read fails.
std::optional<std::string> read_regular_resolved(int dir_fd, const char* path, std::uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(read_flags(Follow::No));
  how.resolve = resolve;
  Fd fd(static_cast<int>(::syscall(SYS_openat2, dir_fd, path, &how, sizeof how)));
  if (!fd) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Reads of a regular file do not block: the flag is left as it is, and a
  // file system that answers otherwise sends the caller the careful way.
  std::string out;
  if (read_to_end(fd.get(), static_cast<std::size_t>(st.st_size), out) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> read_regular_without_links(const std::string& path) {
  return read_regular_resolved(AT_FDCWD, path.c_str(), RESOLVE_NO_SYMLINKS);
}

Fd open_dir_without_links(const std::string& path) {
  struct open_how how {};
  how.flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  return Fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
}

std::optional<std::string> read_regular_beneath(const Fd& dir, const char* rel) {
  if (!dir) return std::nullopt;
  return read_regular_resolved(dir.get(), rel, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
}

void read_ahead_file(const std::string& path) {
  if (auto file = open_regular(path)) (void)::posix_fadvise(file->fd.get(), 0, 0, POSIX_FADV_WILLNEED);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace sys
