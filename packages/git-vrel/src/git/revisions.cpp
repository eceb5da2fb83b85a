/*
 * Turns revision texts into object ids through libgit2 and answers questions of ancestry by
 * comparing merge bases. Each function works on the caller's handle and keeps nothing between
 * calls. When `resolve_commit` fails, it reads the text again and walks the first parents, to tell
 * a history that is too short from a name that does not resolve.
 */
#include "git/revisions.hpp"

#include <fmt/format.h>

#include <optional>

#include "git/error.hpp"
#include "git/hash.hpp"

namespace git {

namespace {

// "<base>~<n>" (or "<base>~"): the base and the count.
std::optional<std::pair<std::string, std::uint64_t>> split_ancestor_suffix(const std::string& revision) {
  // The last "~" splits, so "HEAD~2~5" gives the base "HEAD~2" and the count 5.
  std::size_t tilde = revision.rfind('~');
  if (tilde == std::string::npos || tilde == 0) return std::nullopt;
  std::string digits = revision.substr(tilde + 1);
  if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
  std::uint64_t n = 1;
  // "HEAD~" keeps the count 1, while "HEAD~+" has a sign without digits and is refused.
  if (!digits.empty() || revision.size() > tilde + 1) {
    // Eighteen digits stay below 10^18, so the sum below cannot overflow 64 bits.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  return std::pair(revision.substr(0, tilde), n);
}

// Whether the first-parent chain from `base` is shorter than `n` commits.
bool has_fewer_ancestors(const Repository& repo, const std::string& base, std::uint64_t n) {
  ObjectPtr obj;
  if (make_into(obj, git_revparse_single, repo.raw(), base.c_str()) != 0) return false;
  git_object* rc = nullptr;
  if (git_object_peel(&rc, obj.get(), GIT_OBJECT_COMMIT) != 0) return false;
  CommitPtr commit(reinterpret_cast<git_commit*>(rc));
  // From a base with two ancestors, n = 3 reaches the root at i = 2 and gives true; n = 2 ends the
  // loop and gives false. An object that cannot be read also gives false, which leaves the error
  // to the caller's general wording.
  for (std::uint64_t i = 0; i < n; ++i) {
    if (git_commit_parentcount(commit.get()) == 0) return true;
    git_commit* parent = nullptr;
    if (git_commit_parent(&parent, commit.get(), 0) != 0) return false;
    commit.reset(parent);
  }
  return false;
}

Result<git_oid> revparse_id(const Repository& repo, const std::string& revision) {
  ObjectPtr obj;
  if (make_into(obj, git_revparse_single, repo.raw(), revision.c_str()) != 0)
    return library_error("rev-parse `" + revision + "`");
  // Copied out, since the id lies inside the object that `obj` frees on return.
  return *git_object_id(obj.get());
}

// `a` is an ancestor of `b` exactly when it is their merge base. A failed lookup, unrelated
// histories included, counts as no.
bool merge_base_is(const Repository& repo, const git_oid& a, const git_oid& b) {
  git_oid base;
  return git_merge_base(&base, repo.raw(), &a, &b) == 0 && git_oid_equal(&base, &a);
}

}  // namespace

Result<std::string> resolve_commit(const Repository& repo, const std::string& revision) {
  git_object* ro = nullptr;
  int rc = git_revparse_single(&ro, repo.raw(), revision.c_str());
  if (rc == 0) {
    ObjectPtr obj(ro);
    return to_hex(*git_object_id(obj.get()));
  }
  // The library names the missing parent, not the count asked for: count the
  // first parents ourselves.
  if (auto suffix = split_ancestor_suffix(revision); suffix && has_fewer_ancestors(repo, suffix->first, suffix->second))
    return types::Error::git(fmt::format("has fewer than {} ancestors", suffix->second));
  if (rc == GIT_EINVALIDSPEC) return types::Error::git("not a valid revision");
  return types::Error::git("could not resolve `" + revision + "`");
}

Result<std::string> head_oid(const Repository& repo) {
  git_oid oid;
  if (git_reference_name_to_id(&oid, repo.raw(), "HEAD") != 0) return library_error("resolve HEAD");
  return to_hex(oid);
}

Result<bool> is_ancestor(const Repository& repo, const std::string& a, const std::string& b) {
  git_oid ia = TRY(revparse_id(repo, a));
  git_oid ib = TRY(revparse_id(repo, b));
  if (git_oid_equal(&ia, &ib)) return true;
  return merge_base_is(repo, ia, ib);
}

bool commit_reachable_from_head(const Repository& repo, const std::string& commit) {
  git_oid id, head;
  // Takes a full hexadecimal id only; a branch name or a shortened id gives false.
  if (commit.size() != GIT_OID_HEXSZ || git_oid_fromstr(&id, commit.c_str()) != 0) return false;
  if (git_reference_name_to_id(&head, repo.raw(), "HEAD") != 0) return false;
  if (git_oid_equal(&id, &head)) return true;
  return merge_base_is(repo, id, head);
}

Result<TreePtr> head_tree(const Repository& repo) {
  const int unborn = git_repository_head_unborn(repo.raw());
  // A branch without commits is no failure: the caller gets a null tree and must check for it.
  if (unborn == 1) return TreePtr();
  ObjectPtr tree;
  if (unborn < 0 || make_into(tree, git_revparse_single, repo.raw(), "HEAD^{tree}") != 0)
    return library_error("resolve HEAD tree");
  // "^{tree}" yields a tree, so the cast holds; `release` passes ownership on, so it is freed
  // once.
  return TreePtr(reinterpret_cast<git_tree*>(tree.release()));
}

}  // namespace git
