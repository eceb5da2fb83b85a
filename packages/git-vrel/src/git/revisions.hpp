#pragma once
// Revisions: Git's revision syntax, HEAD, and ancestry.

#include <string>

#include "git/handles.hpp"
#include "git/repository.hpp"

namespace git {

// The hex id `revision` names (not peeled). Errors: "has fewer than {}
// ancestors", "not a valid revision", "could not resolve `{}`".
Result<std::string> resolve_commit(const Repository& repo, const std::string& revision);
// The commit HEAD resolves to; Git "resolve HEAD: {}" otherwise (unborn too).
Result<std::string> head_oid(const Repository& repo);
// HEAD's tree; none when HEAD is unborn. Errors: Git "resolve HEAD tree: {}".
Result<TreePtr> head_tree(const Repository& repo);
// Whether a is b or an ancestor of b; false when no merge base exists.
Result<bool> is_ancestor(const Repository& repo, const std::string& a, const std::string& b);
// Whether the commit is HEAD or an ancestor of it; never fails.
bool commit_reachable_from_head(const Repository& repo, const std::string& commit);

}  // namespace git
