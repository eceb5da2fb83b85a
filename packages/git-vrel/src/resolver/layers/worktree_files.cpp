/*
 * Opens work-tree files relative to directory descriptors, so that no symbolic link is followed on
 * the way below the root. `read`, `scan` and `size` split a path at its last slash and get the
 * directory from `dir_for`, which keeps a stack of the directories opened for the previous path.
 * That stack is shared state changed by each lookup, so one object must not be used by two threads
 * at once.
 */
#include "resolver/layers/worktree_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sys/file.hpp"

namespace resolver::layers {

namespace {

// These errors mean that the file is not there and are reported as Missing with error 0; another
// errno, such as EACCES, is passed on to the caller.
bool is_absence(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP; }

// The target of the symbolic link `name` in `dir`.
WorktreeFile read_link(int dir, const std::string& name, std::string& into) {
  into.resize(256);
  // `readlinkat` cuts a long target without saying so, so a result that fills the buffer may be
  // incomplete. 255 bytes in a buffer of 256 are taken as whole; 256 are read again with room for
  // 512.
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), into.data(), into.size());
    if (n < 0) {
      int e = errno;
      into.clear();
      // Replaced by something else since the open: look again next time.
      return {WorktreeFile::Kind::Missing, is_absence(e) || e == EINVAL ? 0 : e};
    }
    if (static_cast<std::size_t>(n) < into.size()) {
      into.resize(static_cast<std::size_t>(n));
      return {WorktreeFile::Kind::Symlink, 0};
    }
    into.resize(into.size() * 2);
  }
}

}  // namespace

WorktreeFiles::WorktreeFiles(const std::string& root) : root_fd_(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
  // The constructor does not fail; the errno is kept and given for each path looked up later.
  if (!root_fd_) root_error_ = errno;
}

int WorktreeFiles::dir_for(std::string_view dirs, int& error) {
  error = 0;
  if (!root_fd_) {
    error = root_error_;
    return -1;
  }
  // Keep the common prefix of the previous path's directories.
  std::size_t depth = 0, pos = 0;
  // After `a/b`, the directories `a/c` keep the entry for `a` and reopen only from `c` on.
  while (pos < dirs.size() && depth < stack_.size()) {
    std::size_t slash = dirs.find('/', pos);
    std::string_view comp = dirs.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (comp != stack_[depth].first) break;
    ++depth;
    pos = slash == std::string_view::npos ? dirs.size() : slash + 1;
  }
  stack_.resize(depth);
  int fd = stack_.empty() ? root_fd_.get() : stack_.back().second.get();
  // Only the last entry can be one that failed to open, since the walk below stops there. One
  // `stack_error_` is therefore enough, and further paths under an absent directory fail without
  // another system call.
  if (fd < 0) {
    error = stack_error_;
    return -1;
  }
  while (pos < dirs.size()) {
    std::size_t slash = dirs.find('/', pos);
    std::string name(dirs.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
    pos = slash == std::string_view::npos ? dirs.size() : slash + 1;
    // O_PATH | O_NOFOLLOW opens a symbolic link itself, which O_DIRECTORY
    // then refuses: a link never serves as a leading directory.
    int next = ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Saved at once, because growing the stack may change errno. The failed entry is pushed too,
    // so that the next path finds it.
    const int open_error = errno;
    stack_.emplace_back(std::move(name), next);
    if (next < 0) {
      stack_error_ = open_error;
      error = stack_error_;
      return -1;
    }
    fd = next;
  }
  return fd;
}

WorktreeFile WorktreeFiles::open(std::string_view rel, sys::Fd& fd, struct ::stat& st, std::string& link) {
  std::size_t slash = rel.rfind('/');
  std::string_view dirs = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  int error = 0;
  int dir = dir_for(dirs, error);
  if (dir < 0) return {WorktreeFile::Kind::Missing, is_absence(error) ? 0 : error};

  // Open first and ask the open file what it is: one path lookup per file.
  fd = sys::Fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // With O_NOFOLLOW a final symbolic link fails with ELOOP, which is how links are recognised
  // here. O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  if (!fd) {
    int e = errno;
    if (e == ELOOP) return read_link(dir, name, link);
    return {WorktreeFile::Kind::Missing, is_absence(e) ? 0 : e};
  }
  if (::fstat(fd.get(), &st) != 0) return {WorktreeFile::Kind::Missing, errno};
  // A tracked file that became a directory (or anything but a file) is gone,
  // as `git status` says.
  if (!S_ISREG(st.st_mode)) return {WorktreeFile::Kind::Missing, 0};
  return {WorktreeFile::Kind::Regular, 0};
}

WorktreeFile WorktreeFiles::read(std::string_view rel, std::string& into, std::uint64_t unread_from) {
  into.clear();
  sys::Fd fd;
  struct stat st;
  // `into` also serves as the link buffer, so for a symbolic link the target is already in place
  // when this returns.
  WorktreeFile f = open(rel, fd, st, into);
  if (f.kind != WorktreeFile::Kind::Regular) return f;
  if (static_cast<std::uint64_t>(st.st_size) >= unread_from) {
    f.unread = true;
    return f;
  }
  if (int e = sys::read_to_end(fd.get(), static_cast<std::size_t>(st.st_size), into))
    return {WorktreeFile::Kind::Missing, e};
  return f;
}

std::uint64_t WorktreeFiles::size(std::string_view rel) {
  std::size_t slash = rel.rfind('/');
  std::string_view dirs = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  int error = 0;
  int dir = dir_for(dirs, error);
  struct stat st;
  // The link itself is measured, not what it points to. Failures give 0 as well, so a caller
  // cannot tell them from an empty file.
  if (dir < 0 || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

WorktreeFile WorktreeFiles::scan(std::string_view rel, const std::function<void(std::uint64_t)>& size,
                                 const std::function<void(std::string_view)>& take) {
  sys::Fd fd;
  struct stat st;
  std::string link;
  WorktreeFile f = open(rel, fd, st, link);
  if (f.kind == WorktreeFile::Kind::Symlink) {
    size(link.size());
    take(link);
  }
  if (f.kind != WorktreeFile::Kind::Regular) return f;
  const auto expected = static_cast<std::uint64_t>(st.st_size);
  size(expected);
  std::uint64_t got = 0;
  if (int e = sys::read_in_pieces(fd.get(), take, got)) return {WorktreeFile::Kind::Missing, e};
  // `size` has already announced the length, and a caller may have built on it, as a blob hash
  // does. If 100 bytes were announced and 120 came, the pieces taken do not match it and must be
  // discarded.
  if (got != expected) return {WorktreeFile::Kind::Missing, EAGAIN};
  return f;
}

}  // namespace resolver::layers
