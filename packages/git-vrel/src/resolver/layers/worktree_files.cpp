#include "resolver/layers/worktree_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace resolver::layers {

namespace {

bool is_absence(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP; }

}  // namespace

WorktreeFiles::WorktreeFiles(const std::string& root) {
  root_fd_ = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd_ < 0) root_error_ = errno;
}

WorktreeFiles::~WorktreeFiles() {
  for (auto& [name, fd] : stack_)
    if (fd >= 0) ::close(fd);
  if (root_fd_ >= 0) ::close(root_fd_);
}

int WorktreeFiles::dir_for(std::string_view dirs, int& error) {
  error = 0;
  if (root_fd_ < 0) {
    error = root_error_;
    return -1;
  }
  // Keep the common prefix of the previous path's directories.
  std::size_t depth = 0, pos = 0;
  while (pos < dirs.size() && depth < stack_.size()) {
    std::size_t slash = dirs.find('/', pos);
    std::string_view comp = dirs.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (comp != stack_[depth].first) break;
    ++depth;
    pos = slash == std::string_view::npos ? dirs.size() : slash + 1;
  }
  while (stack_.size() > depth) {
    if (stack_.back().second >= 0) ::close(stack_.back().second);
    stack_.pop_back();
  }
  int fd = stack_.empty() ? root_fd_ : stack_.back().second;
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
    stack_.emplace_back(std::move(name), next);
    if (next < 0) {
      stack_error_ = errno;
      error = stack_error_;
      return -1;
    }
    fd = next;
  }
  return fd;
}

WorktreeFile WorktreeFiles::read(std::string_view rel, std::string& into) {
  into.clear();
  std::size_t slash = rel.rfind('/');
  std::string_view dirs = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  int error = 0;
  int dir = dir_for(dirs, error);
  if (dir < 0) return {WorktreeFile::Kind::Missing, is_absence(error) ? 0 : error};

  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {WorktreeFile::Kind::Missing, is_absence(errno) ? 0 : errno};
  if (S_ISLNK(st.st_mode)) {
    into.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256);
    for (;;) {
      ssize_t n = ::readlinkat(dir, name.c_str(), into.data(), into.size());
      if (n < 0) return {WorktreeFile::Kind::Missing, errno};
      if (static_cast<std::size_t>(n) < into.size()) {
        into.resize(static_cast<std::size_t>(n));
        return {WorktreeFile::Kind::Symlink, 0};
      }
      into.resize(into.size() * 2);
    }
  }
  // A tracked file that became a directory (or anything but a file) is gone,
  // as `git status` says; opening a FIFO would block besides.
  if (!S_ISREG(st.st_mode)) return {WorktreeFile::Kind::Missing, 0};
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {WorktreeFile::Kind::Missing, is_absence(errno) ? 0 : errno};
  std::size_t want = static_cast<std::size_t>(st.st_size);
  into.resize(want + 1);
  std::size_t got = 0;
  for (;;) {
    if (got == into.size()) into.resize(into.size() * 2);
    ssize_t n = ::read(fd, into.data() + got, into.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      into.clear();
      return {WorktreeFile::Kind::Missing, e};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  into.resize(got);
  return {WorktreeFile::Kind::Regular, 0};
}

}  // namespace resolver::layers
