#pragma once
// Reading trees without recursion: a committed tree may be nested deeper than
// any thread's stack holds frames for, so every walk and every lookup by path
// keeps its place in memory it owns, one small entry per level.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "git/handles.hpp"
#include "git/hash.hpp"
#include "git/repository.hpp"
#include "types/error.hpp"

namespace git {

// The entry at `path` ("a/b/c", components joined by "/") below `top`, as
// git_tree_entry_bypath finds it: every leading component must be a tree.
// None when there is no such entry (an empty component included); an error
// only when a subtree on the way cannot be read for another reason than its
// absence: "lookup entry `{path}`: {}".
Result<TreeEntryPtr> entry_bypath(const Repository& repo, const git_tree* top, std::string_view path);

// Every entry below `top`, trees too, breadth first: the entries of `top` in
// tree order, then those of each subtree in the order the subtrees came up.
// `visit` gets each entry's path below `top` and its id. A subtree that
// cannot be read ends the walk: Git "tree traverse: {}".
Result<void> walk_breadth_first(const Repository& repo, const git_tree* top,
                                const std::function<void(const std::string& path, const git_oid& id)>& visit);

// Hands `visit` the path below `top` and the id of each entry that is not a
// tree, depth first in Git's tree order, passing over every entry whose name
// `skip` accepts and all below it. A subtree that cannot be read is handed
// over as an entry.
void walk_files(const Repository& repo, const git_tree* top, const std::function<bool(std::string_view name)>& skip,
                const std::function<void(std::string path, const git_oid& id)>& visit);

// The tree at `path` in HEAD's tree; none when HEAD holds no tree there or
// it cannot be read.
TreePtr head_subtree(const Repository& repo, std::string_view path);

// Walks `top` and the subtrees the caller descends into, depth first in Git's
// tree order (a directory's entries right after the directory's own entry).
class TreeWalk {
 public:
  // `top` is borrowed and must outlive the walk.
  TreeWalk(const Repository& repo, const git_tree* top);

  // The next entry, or none when the walk is done.
  const git_tree_entry* next();
  // The path of the entry `next` returned, relative to `top`.
  const std::string& path() const { return path_; }
  // That entry's kind, id and mode as the tree records it.
  bool at_tree() const;
  RawOid id() const;
  std::uint32_t mode() const;
  // Makes the walk go through the tree the entry `next` just returned names,
  // before the entries after it; "tree traverse: {}" when it cannot be read.
  // After it, path() ends in "/".
  Result<void> descend();

 private:
  struct Frame {
    TreePtr owned;  // none for the top, which is borrowed
    const git_tree* tree;
    std::size_t next = 0;
    std::size_t base = 0;  // the length of path_ that names the tree
  };
  const Repository& repo_;
  std::vector<Frame> stack_;
  const git_tree_entry* current_ = nullptr;
  std::string path_;
};

}  // namespace git
