/*
 * Lists the entries of libgit2 trees and finds single ones by path. TreeWalk keeps a stack of
 * frames, one for each tree it is inside, and enters a subtree only when the caller calls descend
 * between two calls of next; walk_files drives it that way. walk_breadth_first has a queue of its
 * own, and entry_bypath holds one opened subtree at a time. Entries are borrowed from their tree,
 * so ids are copied or an entry duplicated before that tree is freed.
 */
#include "git/tree_walk.hpp"

#include <cstring>
#include <deque>
#include <utility>

#include "git/error.hpp"
#include "git/file_mode.hpp"
#include "git/index_snapshot.hpp"

namespace git {

namespace {

// As libgit2 tells a directory: by the file type bits of the mode.
bool is_tree(const git_tree_entry* e) { return file_mode::is_tree(git_tree_entry_filemode_raw(e)); }

}  // namespace

Result<void> walk_breadth_first(const Repository& repo, const git_tree* top,
                                const std::function<void(const std::string& path, const git_oid& id)>& visit) {
  // Ids are held by value, as the entries they come from go with `sub` at the end of each round of
  // the loop.
  std::deque<std::pair<std::string, git_oid>> subtrees;
  const auto list = [&](const std::string& prefix, const git_tree* t) {
    const std::size_t n = git_tree_entrycount(t);
    for (std::size_t i = 0; i < n; ++i) {
      const git_tree_entry* e = git_tree_entry_byindex(t, i);
      std::string path = prefix + git_tree_entry_name(e);
      visit(path, *git_tree_entry_id(e));
      // A submodule's entry has the commit type, so it is visited but not queued.
      if (git_tree_entry_type(e) == GIT_OBJECT_TREE) subtrees.emplace_back(path + "/", *git_tree_entry_id(e));
    }
  };
  list("", top);
  while (!subtrees.empty()) {
    auto [prefix, id] = std::move(subtrees.front());
    subtrees.pop_front();
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo.raw(), &id) != 0) return library_error("tree traverse");
    const TreePtr sub(raw);
    list(prefix, sub.get());
  }
  return {};
}

Result<TreeEntryPtr> entry_bypath(const Repository& repo, const git_tree* top, std::string_view path) {
  const git_tree* tree = top;
  TreePtr owned;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string name(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    const git_tree_entry* e = name.empty() ? nullptr : git_tree_entry_byname(tree, name.c_str());
    if (!e) return TreeEntryPtr();
    // A component followed by "/" names a tree; one with nothing after the
    // "/" asks for that tree's own entry.
    if (slash != std::string_view::npos && !is_tree(e)) return TreeEntryPtr();
    // For "a/" the slash at 1 ends the path of 2 bytes, so the entry of "a" is the answer.
    if (slash == std::string_view::npos || slash + 1 == path.size()) {
      // `e` may belong to `owned`, which is freed on return, so the caller gets a copy.
      TreeEntryPtr out;
      if (make_into(out, git_tree_entry_dup, e) != 0) return library_error("lookup entry `" + std::string(path) + "`");
      return out;
    }
    git_tree* sub = nullptr;
    if (int rc = git_tree_lookup(&sub, repo.raw(), git_tree_entry_id(e)); rc != 0) {
      if (rc == GIT_ENOTFOUND) return TreeEntryPtr();
      return library_error("lookup entry `" + std::string(path) + "`");
    }
    // From the second level on this frees the tree `e` points into, so it has to come after the
    // last use of `e`.
    owned.reset(sub);
    tree = sub;
    start = slash + 1;
  }
}

TreeWalk::TreeWalk(const Repository& repo, const git_tree* top) : repo_(repo) {
  if (top) stack_.push_back(Frame{TreePtr(), top, 0, 0});
}

const git_tree_entry* TreeWalk::next() {
  current_ = nullptr;
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    if (f.next < git_tree_entrycount(f.tree)) {
      current_ = git_tree_entry_byindex(f.tree, f.next++);
      // Cuts back to the directory's own prefix: with base 2, "a/y/z" becomes "a/" before the next
      // name is added.
      path_.resize(f.base);
      path_ += git_tree_entry_name(current_);
      return current_;
    }
    // Frees the finished subtree and the entries handed out from it, so a caller must not keep one
    // past the next call.
    stack_.pop_back();
  }
  return nullptr;
}

bool TreeWalk::at_tree() const { return current_ && is_tree(current_); }

// Needs a current entry: there is none before the first next(), after descend() or once the walk
// is done.
RawOid TreeWalk::id() const { return to_raw(*git_tree_entry_id(current_)); }

std::uint32_t TreeWalk::mode() const { return static_cast<std::uint32_t>(git_tree_entry_filemode_raw(current_)); }

Result<void> TreeWalk::descend() {
  git_tree* sub = nullptr;
  if (!current_ || !is_tree(current_) || git_tree_lookup(&sub, repo_.raw(), git_tree_entry_id(current_)) != 0)
    return library_error("tree traverse");
  current_ = nullptr;
  path_ += '/';
  stack_.push_back(Frame{TreePtr(sub), sub, 0, path_.size()});
  return {};
}

void walk_files(const Repository& repo, const git_tree* top, const std::function<bool(std::string_view name)>& skip,
                const std::function<void(std::string path, const git_oid& id)>& visit) {
  TreeWalk walk(repo, top);
  while (const git_tree_entry* e = walk.next()) {
    const char* name = git_tree_entry_name(e);
    if (!name || skip(name)) continue;
    // A failed descend() leaves path() as it was, so the subtree itself is visited under its own
    // path.
    if (git_tree_entry_type(e) == GIT_OBJECT_TREE && walk.descend().ok()) continue;
    visit(std::string(walk.path()), *git_tree_entry_id(e));
  }
}

TreePtr head_subtree(const Repository& repo, std::string_view path) {
  // The index most often knows the tree, and HEAD's top-level tree (tens of
  // kilobytes in a large repository) then need not be read.
  if (auto known = head_subtree_from_index(repo, path)) {
    git_oid id;
    std::memcpy(id.id, known->data(), known->size());
    TreePtr out;
    // When the tree the index names cannot be read, the lookup goes on through HEAD.
    if (make_into(out, git_tree_lookup, repo.raw(), &id) == 0) return out;
  }
  ObjectPtr tree;
  if (make_into(tree, git_revparse_single, repo.raw(), "HEAD^{tree}") != 0) return nullptr;
  auto found = entry_bypath(repo, reinterpret_cast<git_tree*>(tree.get()), path);
  if (!found || !*found) return nullptr;
  TreeEntryPtr entry = std::move(*found);
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_TREE) return nullptr;
  TreePtr out;
  if (make_into(out, git_tree_lookup, repo.raw(), git_tree_entry_id(entry.get())) != 0) return nullptr;
  return out;
}

}  // namespace git
