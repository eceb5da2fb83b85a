#include "git/tree_diff.hpp"

#include "git/error.hpp"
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
  TreePtr before = TRY(lookup_tree(repo, old_tree));
  TreePtr after = TRY(lookup_tree(repo, new_tree));
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  // A file become a link or a submodule is one change; a directory become a
  // file still lists every path it held.
  opts.flags = GIT_DIFF_INCLUDE_TYPECHANGE;
  DiffPtr diff;
  if (make_into(diff, git_diff_tree_to_tree, repo.raw(), before.get(), after.get(), &opts) != 0)
    return library_error("tree changes");
  const std::size_t n = git_diff_num_deltas(diff.get());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    const bool had = d->status != GIT_DELTA_ADDED;
    const bool has = d->status != GIT_DELTA_DELETED;
    out.push_back(TreeChange{std::string(has ? d->new_file.path : d->old_file.path),
                             had ? static_cast<std::uint32_t>(d->old_file.mode) : 0u,
                             has ? static_cast<std::uint32_t>(d->new_file.mode) : 0u});
  }
  return out;
}

}  // namespace git
