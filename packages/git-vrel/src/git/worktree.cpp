/*
 * Reads single files and symbolic links of the work tree by their path below its root. A path
 * first passes is_safe_relative_path as plain text, then the directories leading to it are checked
 * on disk, and only then is the entry itself opened or looked at. read_worktree_bytes builds on
 * read_worktree_entry and turns the kinds without content into errors. LeadingDirsMemo does the
 * directory check for many paths, keeping its answers and the last directory opened.
 */
#include "git/worktree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

Result<std::string> work_dir_for_writing(const Repository& repo) {
  auto w = repo.work_dir_path();
  if (!w) return types::Error::io_message("bare repository is not supported");
  return *w;
}

// Empty components are refused too, so "a//b" and "a/" fail as "/a" does.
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

// Looks only at the directories before the last component: for "a/b/c" it checks "a", then "a/b"
// below the root, and stops at the first that is no directory.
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

// Paths in one directory share an answer: after "a/b/x", "a/b/y" costs no lookup. Answers are not
// refreshed, so later changes on disk go unseen.
LeadingDirs LeadingDirsMemo::of(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string_view::npos) return LeadingDirs::Real;
  std::string dir(rel.substr(0, slash));
  if (auto it = by_dir_.find(dir); it != by_dir_.end()) return it->second;
  const LeadingDirs found = leading_dirs_of(root_, rel);
  by_dir_.emplace(std::move(dir), found);
  return found;
}

bool LeadingDirsMemo::lstat(std::string_view rel, struct ::stat& st) {
  if (of(rel) != LeadingDirs::Real) return false;
  const std::size_t slash = rel.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
  // Opens again only when the directory changes, so runs of paths in one directory are cheapest.
  // The test of open_fd_ covers a first path in the root, whose `dir` is empty.
  if (!open_fd_ || dir != open_dir_) {
    const std::string full = dir.empty() ? root_ : root_ + "/" + std::string(dir);
    open_fd_.reset(::open(full.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    open_dir_ = dir;
    if (!open_fd_) return ::lstat((root_ + "/" + std::string(rel)).c_str(), &st) == 0;
  }
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  return ::fstatat(open_fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

namespace {

using Kind = WorktreeEntry::Kind;

bool is_absence(int e) { return e == ENOENT || e == ENOTDIR; }

// A symbolic link's target text; Missing when it went away meanwhile.
Result<WorktreeEntry> read_link(const std::string& full) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
    if (n < 0) {
      if (is_absence(errno) || errno == EINVAL) return WorktreeEntry{};  // replaced meanwhile
      return sys::os_error("read link", full, errno);
    }
    // readlink cuts a long target off without an error, so a full buffer may hold only part: a
    // target of 256 bytes fills the first one and is read again with 512.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return WorktreeEntry{Kind::Symlink, std::move(target)};
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

Result<WorktreeEntry> read_worktree_entry(const Repository& repo, const std::string& path) {
  std::string root = TRY(work_dir(repo));
  if (!is_safe_relative_path(path))
    return types::Error::io_message("refusing to read unsafe path `" + path + "`", EINVAL);
  if (!leading_dirs_are_real(root, path)) return WorktreeEntry{};
  std::string full = root + "/" + path;
  // Opened without following a final link, and never waiting on a FIFO; what
  // the open finds decides the rest.
  auto file = sys::open_regular(full, sys::Follow::No);
  if (!file.ok()) {
    int e = file.error().os_code();
    if (is_absence(e)) return WorktreeEntry{};
    // The open does not follow a final symbolic link, and ELOOP is how it reports one.
    if (e == ELOOP) return read_link(full);
    if (e == EISDIR || e == EINVAL || e == ENXIO) return WorktreeEntry{Kind::Other, {}};
    return std::move(file).error();
  }
  WorktreeEntry entry{Kind::Regular, {}};
  if (int e = sys::read_to_end(file->fd.get(), static_cast<std::size_t>(file->size), entry.bytes))
    return sys::os_error("read", full, e);
  return entry;
}

// Has no error to give: a bare repository, an unsafe path and a failed lookup all come out as
// Missing, where read_worktree_entry reports the first two as errors.
WorktreeEntry::Kind worktree_entry_kind(const Repository& repo, const std::string& path) {
  auto root = repo.work_dir_path();
  if (!root || !is_safe_relative_path(path) || !leading_dirs_are_real(*root, path)) return Kind::Missing;
  struct stat st;
  if (::lstat((*root + "/" + path).c_str(), &st) != 0) return Kind::Missing;
  if (S_ISLNK(st.st_mode)) return Kind::Symlink;
  return S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
}

// For a symbolic link the bytes are its target text, not the content of the file it points to.
Result<std::string> read_worktree_bytes(const Repository& repo, const std::string& path) {
  WorktreeEntry entry = TRY(read_worktree_entry(repo, path));
  std::string full = repo.work_dir_path().value_or("") + "/" + path;
  if (entry.kind == Kind::Missing) return sys::os_error("open", full, ENOENT);
  if (entry.kind == Kind::Other) return sys::not_regular("open", full);
  return std::move(entry.bytes);
}

// Goes by file names alone and opens none; a directory that cannot be listed counts as holding no
// such file.
bool promisor_active(const Repository& repo) {
  auto entries = sys::list_dir(repo.common_dir() + "/objects/info");
  if (!entries) return false;
  for (const auto& e : *entries)
    if (utf8_lossy(e.name).starts_with("promisor")) return true;
  return false;
}

}  // namespace git
