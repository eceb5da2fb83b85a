#include "git/tree_walk.hpp"

#include "git/error.hpp"
#include "git/file_mode.hpp"

namespace git {

namespace {

// As libgit2 tells a directory: by the file type bits of the mode.
bool is_tree(const git_tree_entry* e) { return file_mode::is_tree(git_tree_entry_filemode_raw(e)); }

}  // namespace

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
    if (slash == std::string_view::npos || slash + 1 == path.size()) {
      git_tree_entry* dup = nullptr;
      if (git_tree_entry_dup(&dup, e) != 0) return library_error("lookup entry `" + std::string(path) + "`");
      return TreeEntryPtr(dup);
    }
    git_tree* sub = nullptr;
    if (int rc = git_tree_lookup(&sub, repo.raw(), git_tree_entry_id(e)); rc != 0) {
      if (rc == GIT_ENOTFOUND) return TreeEntryPtr();
      return library_error("lookup entry `" + std::string(path) + "`");
    }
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
      path_.resize(f.base);
      path_ += git_tree_entry_name(current_);
      return current_;
    }
    stack_.pop_back();
  }
  return nullptr;
}

Result<void> TreeWalk::descend() {
  git_tree* sub = nullptr;
  if (!current_ || !is_tree(current_) || git_tree_lookup(&sub, repo_.raw(), git_tree_entry_id(current_)) != 0)
    return library_error("tree traverse");
  current_ = nullptr;
  path_ += '/';
  stack_.push_back(Frame{TreePtr(sub), sub, 0, path_.size()});
  return {};
}

}  // namespace git
