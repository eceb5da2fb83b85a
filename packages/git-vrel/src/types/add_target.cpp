#include "types/add_target.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "git/attributes.hpp"
#include "git/convert.hpp"
#include "git/file_mode.hpp"
#include "git/repository.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "resolver/layers/lfs.hpp"

namespace types {

namespace {

constexpr std::size_t kBinarySniffBytes = 8192;

namespace lfs = resolver::layers::lfs;

AddPrecheckError refusal(AddPrecheckError::Kind kind, const std::string& path) { return {kind, path, {}, {}}; }

bool has_entry(const std::vector<git::IndexEntrySnapshot>& entries, std::string_view path) {
  return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.path == path; });
}

// An LFS pointer in the work tree must have its object in the local store.
AddPrecheck lfs_check(const git::Repository& repo, lfs::LfsSlot& slot, const std::optional<std::string>& bytes,
                      const std::string& path) {
  if (!bytes) return {};
  auto pointer = lfs::parse_lfs_pointer(*bytes);
  if (!pointer) return {};
  if (!lfs::lfs_object_present(repo, slot, *pointer))
    return AddPrecheckError{AddPrecheckError::Kind::ContentUnavailable, path,
                            resolver::engine::anchor::reason::LfsNotFetched{}, {}};
  return {};
}

// What the sniffers read: the file's text after working-tree-encoding, or
// its bytes as they are when they are not text in that encoding.
std::string sniffed_text(const git::Repository& repo, const std::string& rel, std::string bytes) {
  auto text = git::encode_to_git(repo, rel, bytes);
  return text.ok() ? std::move(text).value() : std::move(bytes);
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
    if (!git::file_mode::is_gitlink(e.mode)) continue;
    if (path == e.path) return SubmodulePosition::GitlinkRoot;
    if (path.size() > e.path.size() && path.substr(0, e.path.size()) == e.path && path[e.path.size()] == '/')
      return SubmodulePosition::InsideSubmodule;
  }
  return SubmodulePosition::NotInSubmodule;
}

bool content_sniff_binary(std::string_view text) {
  return text.substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos;
}

bool content_sniff_non_utf8(std::string_view text) { return git::utf8_error(text).has_value(); }

AddPrecheck validate_add_target(const git::Repository& repo, std::string_view raw_path, const AnchorExtent& extent,
                                const std::vector<git::IndexEntrySnapshot>& entries,
                                const TargetAttributes& attributes, lfs::LfsSlot& lfs) {
  using K = AddPrecheckError::Kind;
  // 1-2. The work tree, the path as text and its place among the submodules.
  auto work_dir = repo.work_dir_path();
  if (!work_dir) return AddPrecheckError{K::Io, {}, {}, "bare repo"};
  // The text serves the messages; every lookup takes the path's own bytes.
  std::string path = git::utf8_lossy(raw_path);
  std::string rel(raw_path);
  SubmodulePosition position = submodule_classify(entries, raw_path);

  // 3. Ignored and untracked.
  auto ignored = git::path_is_ignored(repo, rel);
  if (ignored.ok() && *ignored && !has_entry(entries, raw_path)) return refusal(K::Gitignored, path);

  // 4. What the path is, never looked at through a symbolic link in a
  // leading directory (such a path counts as absent, as Git sees it).
  // Anything but a file, a link or a submodule's directory cannot be
  // anchored: a FIFO is refused here, never opened and waited on.
  using Kind = git::WorktreeEntry::Kind;
  Kind kind = git::worktree_entry_kind(repo, rel);
  if (kind == Kind::Other && position == SubmodulePosition::NotInSubmodule)
    return AddPrecheckError{K::Io, path, {}, "anchor path is not a regular file: " + path};
  bool symlink = kind == Kind::Symlink;
  // The file's bytes, read once for the checks that need them.
  auto bytes = [&] {
    auto read = git::read_worktree_entry(repo, rel);
    return read.ok() && read->kind == Kind::Regular ? std::optional(std::move(read->bytes)) : std::nullopt;
  };

  // 5. Line ranges.
  if (!vrel_core::is_whole_file(extent)) {
    if (attributes.binary) return refusal(K::LineAnchorOnBinary, path);
    if (symlink) return refusal(K::LineAnchorOnSymlink, path);
    if (position != SubmodulePosition::NotInSubmodule) return refusal(K::LineAnchorInSubmodule, path);
    if (attributes.lfs) return lfs_check(repo, lfs, bytes(), path);
    if (auto raw = bytes()) {
      std::string text = sniffed_text(repo, rel, std::move(*raw));
      if (content_sniff_binary(text) || content_sniff_non_utf8(text)) return refusal(K::LineAnchorOnBinary, path);
    }
    return {};
  }
  // 6. Whole files.
  if (position == SubmodulePosition::InsideSubmodule) return refusal(K::WholeFileInSubmodule, path);
  if (attributes.lfs) return lfs_check(repo, lfs, bytes(), path);
  return {};
}

}  // namespace types
