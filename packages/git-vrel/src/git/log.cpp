/*
 * Walks history from HEAD in libgit2's default order and returns the first commit whose tree holds
 * the path, whether or not that commit changed it.
 */
#include "git/log.hpp"

#include "git/hash.hpp"
#include "git/tree_walk.hpp"

namespace git {

std::optional<std::string> newest_commit_with_path(const Repository& repo, const std::string& path) {
  git_oid head;
  if (path.empty() || git_reference_name_to_id(&head, repo.raw(), "HEAD") != 0) return std::nullopt;
  RevwalkPtr walk;
  if (make_into(walk, git_revwalk_new, repo.raw()) != 0) return std::nullopt;
  if (git_revwalk_push(walk.get(), &head) != 0) return std::nullopt;
  for (git_oid id; git_revwalk_next(&id, walk.get()) == 0;) {
    CommitPtr commit;
    if (make_into(commit, git_commit_lookup, repo.raw(), &id) != 0) continue;
    TreePtr tree;
    if (make_into(tree, git_commit_tree, commit.get()) != 0) continue;
    auto entry = entry_bypath(repo, tree.get(), path);
    // A failed lookup counts as an absent path; if HEAD deleted it, the walk goes on to an older
    // commit.
    if (!entry || !*entry) continue;
    return to_hex(id);
  }
  return std::nullopt;
}

}  // namespace git
