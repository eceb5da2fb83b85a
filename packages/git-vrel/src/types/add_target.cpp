#include "types/add_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "git/attributes.hpp"
#include "git/repository.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "perf/perf.hpp"
#include "resolver/layers/lfs.hpp"
#include "sys/file.hpp"

namespace types {

namespace {

constexpr std::uint16_t kGitlinkMode = 0160000;
constexpr std::size_t kBinarySniffBytes = 8192;

namespace lfs = resolver::layers::lfs;

AddPrecheckError refusal(AddPrecheckError::Kind kind, const std::string& path) { return {kind, path, {}, {}}; }

Result<git::Repository> open_counted(const std::string& work_dir) {
  perf::add(perf::REPO_OPEN_CALLS, 1);
  return git::Repository::open_at(work_dir);
}

bool has_entry(const std::vector<git::IndexEntrySnapshot>& entries, std::string_view path) {
  return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.path == path; });
}

bool is_symlink(const std::string& file) {
  struct stat st;
  return ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The `binary` attribute, named alone or with the value true, through a
// handle of its own; any failure counts as not binary.
bool has_binary_attribute(const std::string& work_dir, const std::string& path) {
  auto repo = open_counted(work_dir);
  if (!repo.ok()) return false;
  auto value = git::attr_for(*repo, path, "binary");
  return value.ok() && *value && (**value == "set" || **value == "true");
}

// An LFS pointer in the work tree must have its object in the local store.
AddPrecheck lfs_check(const git::Repository& repo, const std::string& rel, const std::string& path) {
  auto bytes = git::read_worktree_bytes(repo, rel);
  if (!bytes.ok()) return {};
  auto pointer = lfs::parse_lfs_pointer(*bytes);
  if (!pointer) return {};
  lfs::LfsSlot slot;
  if (!lfs::lfs_object_present(repo, slot, *pointer))
    return AddPrecheckError{AddPrecheckError::Kind::ContentUnavailable, path,
                            resolver::engine::anchor::reason::LfsNotFetched{}, {}};
  return {};
}

}  // namespace

std::string AddPrecheckError::message() const {
  using K = Kind;
  switch (kind) {
    case K::Gitignored: return "anchor path is gitignored: " + path;
    case K::LineAnchorOnBinary: return "line-anchor pin rejected on binary path: " + path;
    case K::LineAnchorOnSymlink: return "line-anchor pin rejected on symlink: " + path;
    case K::LineAnchorInSubmodule: return "line-anchor pin rejected inside submodule: " + path;
    case K::WholeFileInSubmodule:
      return "whole-file pin rejected inside submodule (only the gitlink root is allowed): " + path;
    case K::ContentUnavailable:
      return fmt::format("content unavailable for {}: {}", path,
                         reason ? resolver::engine::anchor::reason_text(*reason) : std::string());
    case K::Io: return io_message;
  }
  return {};
}

SubmodulePosition submodule_classify(const std::vector<git::IndexEntrySnapshot>& entries, std::string_view path) {
  for (const auto& e : entries) {
    if ((e.mode & 0xF000) != kGitlinkMode) continue;
    if (path == e.path) return SubmodulePosition::GitlinkRoot;
    if (path.size() > e.path.size() && path.substr(0, e.path.size()) == e.path && path[e.path.size()] == '/')
      return SubmodulePosition::InsideSubmodule;
  }
  return SubmodulePosition::NotInSubmodule;
}

bool content_sniff_binary(const std::string& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[kBinarySniffBytes];
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  return n > 0 && std::memchr(buf, '\0', static_cast<std::size_t>(n)) != nullptr;
}

bool content_sniff_non_utf8(const std::string& file) {
  auto bytes = sys::read_file(file);
  return bytes.ok() && git::utf8_error(*bytes).has_value();
}

Result<std::optional<std::string>> path_filter_attribute(const std::string& work_dir, const std::string& path) {
  auto repo = open_counted(work_dir);
  if (!repo.ok()) return Error::git("open repo: " + repo.error().message());
  return path_filter_attribute_with_repo(*repo, path);
}

std::optional<std::string> path_filter_attribute_with_repo(const git::Repository& repo, const std::string& path) {
  auto value = git::attr_for(repo, path, "filter");
  if (!value.ok() || !*value || **value == "set") return std::nullopt;
  return std::move(value).value();
}

AddPrecheck validate_add_target(const git::Repository& repo, std::string_view raw_path, const AnchorExtent& extent,
                                const std::vector<git::IndexEntrySnapshot>& entries) {
  using K = AddPrecheckError::Kind;
  // 1-2. The work tree, the path as text and its place among the submodules.
  auto work_dir = repo.work_dir_path();
  if (!work_dir) return AddPrecheckError{K::Io, {}, {}, "bare repo"};
  // The text serves the messages; every lookup takes the path's own bytes.
  std::string path = git::utf8_lossy(raw_path);
  std::string rel(raw_path);
  std::string file = *work_dir + "/" + rel;
  SubmodulePosition position = submodule_classify(entries, raw_path);

  // 3. Ignored and untracked.
  auto ignored = git::path_is_ignored(repo, rel);
  if (ignored.ok() && *ignored && !has_entry(entries, raw_path)) return refusal(K::Gitignored, path);

  // 4. What the path is. Nothing is read through a symbolic link in a
  // leading directory: such a path counts as absent, as Git sees it.
  bool reachable = git::is_safe_relative_path(rel) && git::leading_dirs_are_real(*work_dir, rel);
  bool symlink = reachable && is_symlink(file);
  auto filter = path_filter_attribute(*work_dir, rel);
  bool lfs_path = filter.ok() && *filter && **filter == "lfs";
  bool binary_attribute = has_binary_attribute(*work_dir, rel);

  // 5. Line ranges.
  if (!vrel_core::is_whole_file(extent)) {
    if (binary_attribute) return refusal(K::LineAnchorOnBinary, path);
    if (symlink) return refusal(K::LineAnchorOnSymlink, path);
    if (position != SubmodulePosition::NotInSubmodule) return refusal(K::LineAnchorInSubmodule, path);
    if (lfs_path) return lfs_check(repo, rel, path);
    if (reachable && (content_sniff_binary(file) || content_sniff_non_utf8(file)))
      return refusal(K::LineAnchorOnBinary, path);
    return {};
  }
  // 6. Whole files.
  if (position == SubmodulePosition::InsideSubmodule) return refusal(K::WholeFileInSubmodule, path);
  if (lfs_path) return lfs_check(repo, rel, path);
  return {};
}

}  // namespace types
