#include "git/log.hpp"

#include "git/hash.hpp"
#include "git/tree_walk.hpp"

namespace git {

std::optional<std::string> newest_commit_with_path(const Repository& repo, const std::string& path) {
  git_oid head;
  if (path.empty() || git_reference_name_to_id(&head, repo.raw(), "HEAD") != 0) return std::nullopt;
  git_revwalk* rw = nullptr;
  if (git_revwalk_new(&rw, repo.raw()) != 0) return std::nullopt;
  RevwalkPtr walk(rw);
  if (git_revwalk_push(walk.get(), &head) != 0) return std::nullopt;
  for (git_oid id; git_revwalk_next(&id, walk.get()) == 0;) {
    git_commit* rc = nullptr;
    if (git_commit_lookup(&rc, repo.raw(), &id) != 0) continue;
    CommitPtr commit(rc);
    git_tree* rt = nullptr;
    if (git_commit_tree(&rt, commit.get()) != 0) continue;
    TreePtr tree(rt);
    auto entry = entry_bypath(repo, tree.get(), path);
    if (!entry || !*entry) continue;
    return to_hex(id);
  }
  return std::nullopt;
}

}  // namespace git
