#include "git/worktree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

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

Result<std::string> read_file(const std::string& path, bool follow_final_link) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_final_link ? 0 : O_NOFOLLOW));
  if (fd < 0) return types::Error::io(errno);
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

namespace {

bool is_within(const std::string& dir, const std::string& path) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

}  // namespace

Result<std::string> read_worktree_bytes(const Repository& repo, const std::string& path) {
  std::string root = TRY(work_dir(repo));
  if (!is_safe_relative_path(path))
    return types::Error::io_message("refusing to read unsafe path `" + path + "`", EINVAL);
  if (!leading_dirs_are_real(root, path)) return types::Error::io(ENOENT);
  std::string full = root + "/" + path;
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return types::Error::io(errno);
  if (S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX], real_root[PATH_MAX];
    if (!::realpath(full.c_str(), resolved)) return types::Error::io(errno);
    if (!::realpath(root.c_str(), real_root)) return types::Error::io(errno);
    if (!is_within(real_root, resolved))
      return types::Error::io_message("refusing to follow `" + path + "` outside the work tree", EACCES);
  }
  return read_file(full);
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
