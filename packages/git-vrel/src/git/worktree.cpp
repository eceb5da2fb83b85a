#include "git/worktree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "git/text.hpp"
#include "sys/dir.hpp"
#include "sys/error.hpp"
#include "sys/file.hpp"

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

namespace {

bool is_within(const std::string& dir, const std::string& path) {
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

}  // namespace

Result<std::string> read_worktree_bytes(const Repository& repo, const std::string& path) {
  std::string root = TRY(work_dir(repo));
  if (!is_safe_relative_path(path))
    return types::Error::io_message("refusing to read unsafe path `" + path + "`", EINVAL);
  std::string full = root + "/" + path;
  if (!leading_dirs_are_real(root, path)) return sys::os_error("open", full, ENOENT);
  struct stat st;
  if (::lstat(full.c_str(), &st) != 0) return sys::os_error("open", full, errno);
  if (S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX], real_root[PATH_MAX];
    if (!::realpath(full.c_str(), resolved)) return sys::os_error("resolve", full, errno);
    if (!::realpath(root.c_str(), real_root)) return sys::os_error("resolve", root, errno);
    if (!is_within(real_root, resolved))
      return types::Error::io_message("refusing to follow `" + path + "` outside the work tree", EACCES);
  }
  return sys::read_file(full);
}

bool promisor_active(const Repository& repo) {
  auto entries = sys::list_dir(repo.common_dir() + "/objects/info");
  if (!entries) return false;
  for (const auto& e : *entries)
    if (utf8_lossy(e.name).starts_with("promisor")) return true;
  return false;
}

}  // namespace git
