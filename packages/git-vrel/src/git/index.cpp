/*
 * Gives access to the index along two routes. Callers that need a libgit2 handle get a new one,
 * opened from the index file or filled from HEAD's tree; the queries scan the entries of the
 * current IndexSnapshot instead and copy out only what they return.
 */
#include "git/index.hpp"

#include <sys/stat.h>

#include <cstring>
#include <new>

#include "git/error.hpp"
#include "git/file_mode.hpp"
#include "git/index_snapshot.hpp"
#include "git/text.hpp"
#include "git/tree_walk.hpp"

namespace git {

namespace {


std::string index_file_path(const Repository& repo) { return repo.index_file(); }

// An in-memory index holding HEAD's tree; empty when HEAD is unborn. Filled
// from our own walk of the tree: the library's reading of a tree into an
// index recurses once per directory level.
Result<IndexPtr> index_from_head(const Repository& repo) {
  git_index* raw = nullptr;
  if (git_index_new(&raw) != 0) return library_error("load index");
  IndexPtr idx(raw);
  // 1 means unborn and 0 a born HEAD; a negative value is an error, caught below before HEAD is
  // looked up.
  int unborn = git_repository_head_unborn(repo.raw());
  if (unborn == 1) return idx;
  git_object* obj = nullptr;
  if (unborn < 0 || git_revparse_single(&obj, repo.raw(), "HEAD^{tree}") != 0) return library_error("load index");
  ObjectPtr tree(obj);
  TreeWalk walk(repo, reinterpret_cast<git_tree*>(tree.get()));
  while (const git_tree_entry* e = walk.next()) {
    if (git_tree_entry_type(e) == GIT_OBJECT_TREE) {
      // An index lists files by full path, so a directory gets no entry of its own; later steps of
      // the walk yield its contents.
      if (!walk.descend().ok()) return library_error("load index");
      continue;
    }
    git_index_entry entry{};
    // git_index_add copies the entry, so this pointer need only last until that call.
    entry.path = walk.path().c_str();
    entry.mode = static_cast<std::uint32_t>(git_tree_entry_filemode_raw(e));
    git_oid_cpy(&entry.id, git_tree_entry_id(e));
    if (git_index_add(idx.get(), &entry) != 0) return library_error("load index");
  }
  return idx;
}

}  // namespace

bool is_listed_mode(std::uint32_t mode) {
  // TREE (0040000) needs its own test because it lacks the 0100000 bit checked last, which 0100644
  // and 0100755 both have.
  return mode == file_mode::TREE || mode == file_mode::LINK || mode == file_mode::GITLINK ||
         (mode & file_mode::REGULAR) != 0;
}

bool has_index_file(const Repository& repo) {
  struct stat st;
  // lstat does not follow links, so a symbolic link at this path counts even when its target is
  // missing.
  return ::lstat(index_file_path(repo).c_str(), &st) == 0;
}

Result<IndexPtr> load_index(const Repository& repo) {
  if (!has_index_file(repo)) return index_from_head(repo);
  // A handle of its own, so that no cached copy of an older index answers.
  IndexPtr out;
  if (make_into(out, git_index_open, index_file_path(repo).c_str()) != 0) return library_error("load index");
  return out;
}

Result<std::vector<IndexEntrySnapshot>> index_entries(const Repository& repo) {
  return index_entries_where(repo, [](std::string_view, std::uint32_t) { return true; });
}

Result<std::vector<IndexEntrySnapshot>> index_entries_where(
    const Repository& repo, const std::function<bool(std::string_view path, std::uint32_t mode)>& keep) {
  auto index = TRY(IndexSnapshot::current(repo));
  std::vector<IndexEntrySnapshot> out;
  // Copying the paths of a large index can exhaust memory; that becomes an error result and the
  // partial list is dropped.
  try {
    for (const auto& e : index->entries()) {
      // The mode is tested first, so `keep` sees only listed modes; it gets the path's own bytes,
      // while the copy holds text.
      if (!is_listed_mode(e.mode) || !keep(e.path_view(), e.mode)) continue;
      out.push_back({utf8_lossy(e.path_view()), e.oid, static_cast<std::uint16_t>(e.mode), e.stage, e.skip_worktree,
                     e.intent_to_add, e.assume_unchanged});
    }
  } catch (const std::bad_alloc&) {
    return index_out_of_memory(repo);
  }
  return out;
}

Result<bool> any_skip_worktree_among(const Repository& repo, const std::set<std::string>& paths) {
  auto index = TRY(IndexSnapshot::current(repo));
  for (const auto& e : index->entries())
    if (e.skip_worktree && is_listed_mode(e.mode) && paths.count(utf8_lossy(e.path_view()))) return true;
  return false;
}

Result<bool> is_skip_worktree(const Repository& repo, const std::string& path) {
  auto index = TRY(IndexSnapshot::current(repo));
  // Compares the path's own bytes, unlike any_skip_worktree_among, and applies no mode filter.
  for (const auto& e : index->entries())
    if (e.path_view() == path) return e.skip_worktree;
  return false;
}

}  // namespace git
