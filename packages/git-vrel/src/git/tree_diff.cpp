#include "git/tree_diff.hpp"

#include <algorithm>
#include <string_view>

#include "git/error.hpp"
#include "git/file_mode.hpp"
#include "git/handles.hpp"

namespace git {

namespace {

Result<TreePtr> lookup_tree(const Repository& repo, const std::string& id) {
  git_oid oid;
  if (id.size() != GIT_OID_HEXSZ || git_oid_fromstr(&oid, id.c_str()) != 0)
    return types::Error::git("tree changes: invalid tree id `" + id + "`");
  TreePtr out;
  if (make_into(out, git_tree_lookup, repo.raw(), &oid) != 0)
    return library_error("tree changes: find tree `" + id + "`");
  return out;
}

bool is_tree(const git_tree_entry* e) { return file_mode::is_tree(git_tree_entry_filemode_raw(e)); }

// Git's order of the entries of one tree: by name, a tree's as if it ended in "/".
int in_tree_order(const git_tree_entry* x, const git_tree_entry* y) {
  const std::string_view a = git_tree_entry_name(x), b = git_tree_entry_name(y);
  const std::size_t common = std::min(a.size(), b.size());
  if (int c = a.substr(0, common).compare(b.substr(0, common)); c != 0) return c;
  const unsigned char ca = a.size() > common ? static_cast<unsigned char>(a[common]) : is_tree(x) ? '/' : '\0';
  const unsigned char cb = b.size() > common ? static_cast<unsigned char>(b[common]) : is_tree(y) ? '/' : '\0';
  return ca < cb ? -1 : ca > cb ? 1 : 0;
}

}  // namespace

Result<DiffPtr> diff_trees(const Repository& repo, git_tree* old_tree, git_tree* new_tree, const std::string& op) {
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_NORMAL;
  DiffPtr out;
  if (make_into(out, git_diff_tree_to_tree, repo.raw(), old_tree, new_tree, &opts) != 0) return library_error(op);
  return out;
}

Result<std::vector<TreeChange>> tree_changes(const Repository& repo, const std::string& old_tree,
                                             const std::string& new_tree) {
  std::vector<TreeChange> out;
  if (old_tree == new_tree) return out;
  // libgit2's own tree-to-tree diff steps through every entry of both trees,
  // equal subtrees too: after a commit of one file in a tree of 80,000 that
  // was most of the work of a run. Here two trees are compared level by
  // level, and a subtree is opened only where the ids differ.
  struct Pair {
    TreePtr before, after;  // either may be empty: that side has no tree here
    std::string prefix;
  };
  std::vector<Pair> pending;
  pending.push_back(Pair{TRY(lookup_tree(repo, old_tree)), TRY(lookup_tree(repo, new_tree)), {}});
  const auto open = [&](const git_tree_entry* e) -> Result<TreePtr> {
    TreePtr sub;
    if (make_into(sub, git_tree_lookup, repo.raw(), git_tree_entry_id(e)) != 0) return library_error("tree changes");
    return sub;
  };
  while (!pending.empty()) {
    Pair pair = std::move(pending.back());
    pending.pop_back();
    const std::size_t nb = pair.before ? git_tree_entrycount(pair.before.get()) : 0;
    const std::size_t na = pair.after ? git_tree_entrycount(pair.after.get()) : 0;
    std::size_t i = 0, j = 0;
    while (i < nb || j < na) {
      const git_tree_entry* b = i < nb ? git_tree_entry_byindex(pair.before.get(), i) : nullptr;
      const git_tree_entry* a = j < na ? git_tree_entry_byindex(pair.after.get(), j) : nullptr;
      // Git's tree order: a tree's name compares as if it ended in "/", so a
      // file and a directory of one name are two entries, a deletion and an
      // addition (a directory become a file still lists every path it held).
      const int order = !b ? 1 : !a ? -1 : in_tree_order(b, a);
      const git_tree_entry* gone = order <= 0 ? b : nullptr;
      const git_tree_entry* come = order >= 0 ? a : nullptr;
      if (gone) ++i;
      if (come) ++j;
      const git_tree_entry* named = gone ? gone : come;
      std::string path = pair.prefix + git_tree_entry_name(named);
      if (gone && come && git_oid_equal(git_tree_entry_id(gone), git_tree_entry_id(come)) &&
          git_tree_entry_filemode(gone) == git_tree_entry_filemode(come))
        continue;
      if (is_tree(named)) {
        pending.push_back(Pair{gone ? TRY(open(gone)) : TreePtr(), come ? TRY(open(come)) : TreePtr(), path + "/"});
        continue;
      }
      // A file become a link or a submodule is one change.
      out.push_back(TreeChange{std::move(path), gone ? static_cast<std::uint32_t>(git_tree_entry_filemode(gone)) : 0u,
                               come ? static_cast<std::uint32_t>(git_tree_entry_filemode(come)) : 0u});
    }
  }
  std::sort(out.begin(), out.end(), [](const TreeChange& x, const TreeChange& y) { return x.path < y.path; });
  return out;
}

}  // namespace git
