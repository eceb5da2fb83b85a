#include "git/worktree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "git/text.hpp"

namespace git {

Result<std::string> work_dir(const Repository& repo) {
  auto w = repo.work_dir_path();
  if (!w) return types::Error::git("bare repositories are not supported");
  return *w;
}

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || part == ".git") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

LeadingDirs leading_dirs_of(const std::string& root, std::string_view rel) {
  std::string dir = root;
  std::size_t start = 0;
  for (std::size_t slash; (slash = rel.find('/', start)) != std::string_view::npos; start = slash + 1) {
    dir += '/';
    dir.append(rel.substr(start, slash - start));
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
      // Other failures are the caller's to meet, and report, on its own lookup.
      if (errno == ENOENT || errno == ENOTDIR) return LeadingDirs::Missing;
      return LeadingDirs::Real;
    }
    if (S_ISLNK(st.st_mode)) return LeadingDirs::Link;
    if (!S_ISDIR(st.st_mode)) return LeadingDirs::Missing;
  }
  return LeadingDirs::Real;
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return types::Error::io(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

namespace {

// The rest of an open file; closes it.
Result<std::string> read_and_close(int fd) {
  std::string out;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return types::Error::io(e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> read_file(const std::string& path, bool follow_final_link) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_final_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return types::Error::io(errno);
  return read_and_close(fd);
}

namespace {

using Kind = WorktreeEntry::Kind;

bool is_absence(int e) { return e == ENOENT || e == ENOTDIR; }

}  // namespace

Result<WorktreeEntry> read_worktree_entry(const Repository& repo, const std::string& path) {
  std::string root = TRY(work_dir(repo));
  if (!is_safe_relative_path(path))
    return types::Error::io_message("refusing to read unsafe path `" + path + "`", EINVAL);
  if (!leading_dirs_are_real(root, path)) return WorktreeEntry{};
  std::string full = root + "/" + path;
  // Opened without waiting (a FIFO would block an ordinary open) and without
  // following a final link; what the open file is decides the rest.
  int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP) {
    std::string target(256, '\0');
    for (;;) {
      ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
      if (n < 0) {
        if (is_absence(errno) || errno == EINVAL) return WorktreeEntry{};  // replaced meanwhile
        return types::Error::io(errno).context("read link `" + path + "`");
      }
      if (static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        return WorktreeEntry{Kind::Symlink, std::move(target)};
      }
      target.resize(target.size() * 2);
    }
  }
  if (fd < 0) {
    if (is_absence(errno)) return WorktreeEntry{};
    // A FIFO or socket may refuse a non-blocking open outright.
    if (errno == ENXIO || errno == EWOULDBLOCK) return WorktreeEntry{Kind::Other, {}};
    return types::Error::io(errno).context("open `" + path + "`");
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return WorktreeEntry{Kind::Other, {}};
  }
  auto bytes = read_and_close(fd);
  if (!bytes.ok()) return std::move(bytes).error().context("read `" + path + "`");
  return WorktreeEntry{Kind::Regular, std::move(bytes).value()};
}

WorktreeEntry::Kind worktree_entry_kind(const Repository& repo, const std::string& path) {
  auto root = repo.work_dir_path();
  if (!root || !is_safe_relative_path(path) || !leading_dirs_are_real(*root, path)) return Kind::Missing;
  struct stat st;
  if (::lstat((*root + "/" + path).c_str(), &st) != 0) return Kind::Missing;
  if (S_ISLNK(st.st_mode)) return Kind::Symlink;
  return S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
}

Result<std::string> read_worktree_bytes(const Repository& repo, const std::string& path) {
  WorktreeEntry entry = TRY(read_worktree_entry(repo, path));
  if (entry.kind == Kind::Missing) return types::Error::io(ENOENT);
  if (entry.kind == Kind::Other) return types::Error::io_message("`" + path + "` is not a regular file", EINVAL);
  return std::move(entry.bytes);
}

bool promisor_active(const Repository& repo) {
  std::string dir = repo.common_dir() + "/objects/info";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (utf8_lossy(e->d_name).rfind("promisor", 0) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace git
