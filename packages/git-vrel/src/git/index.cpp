#include "git/index.hpp"

#include <sys/stat.h>

#include <cstring>

#include "git/error.hpp"
#include "git/text.hpp"

namespace git {

namespace {

constexpr std::uint16_t kDirMode = 0040000, kLinkMode = 0120000, kGitlinkMode = 0160000, kFileBit = 0100000;

bool kept_mode(std::uint32_t mode) {
  return mode == kDirMode || mode == kLinkMode || mode == kGitlinkMode || (mode & kFileBit) != 0;
}

std::string index_file_path(const Repository& repo) { return repo.index_file(); }

// An in-memory index holding HEAD's tree; empty when HEAD is unborn.
Result<IndexPtr> index_from_head(const Repository& repo) {
  git_index* raw = nullptr;
  if (git_index_new(&raw) != 0) return library_error("load index");
  IndexPtr idx(raw);
  int unborn = git_repository_head_unborn(repo.raw());
  if (unborn == 1) return idx;
  git_object* obj = nullptr;
  if (unborn < 0 || git_revparse_single(&obj, repo.raw(), "HEAD^{tree}") != 0) return library_error("load index");
  ObjectPtr tree(obj);
  if (git_index_read_tree(idx.get(), reinterpret_cast<git_tree*>(tree.get())) != 0) return library_error("load index");
  return idx;
}

}  // namespace

bool has_index_file(const Repository& repo) {
  struct stat st;
  return ::lstat(index_file_path(repo).c_str(), &st) == 0;
}

Result<IndexPtr> load_index(const Repository& repo) {
  if (!has_index_file(repo)) return index_from_head(repo);
  // A handle of its own, so that no cached copy of an older index answers.
  git_index* raw = nullptr;
  if (git_index_open(&raw, index_file_path(repo).c_str()) != 0) return library_error("load index");
  return IndexPtr(raw);
}

Result<std::vector<IndexEntrySnapshot>> index_entries(const Repository& repo) {
  IndexPtr idx = TRY(load_index(repo));
  std::size_t n = git_index_entrycount(idx.get());
  std::vector<IndexEntrySnapshot> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(idx.get(), i);
    if (!e || !kept_mode(e->mode)) continue;
    out.push_back({utf8_lossy(e->path), to_raw(e->id), static_cast<std::uint16_t>(e->mode),
                   static_cast<std::uint8_t>(GIT_INDEX_ENTRY_STAGE(e)),
                   (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0});
  }
  return out;
}

Result<bool> is_skip_worktree(const Repository& repo, const std::string& path) {
  IndexPtr idx = TRY(load_index(repo));
  std::size_t n = git_index_entrycount(idx.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(idx.get(), i);
    if (e && path == e->path) return (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
  }
  return false;
}

}  // namespace git
