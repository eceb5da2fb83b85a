#include "git/log.hpp"

#include <algorithm>

#include "git/error.hpp"
#include "git/hash.hpp"
#include "git/tree_walk.hpp"

namespace git {

namespace {

// The tree a one-parent commit is compared against: its parent's, or none
// (the empty tree) for a root commit or a parent that cannot be read.
TreePtr parent_tree(git_commit* commit) {
  if (git_commit_parentcount(commit) == 0) return nullptr;
  git_commit* rp = nullptr;
  if (git_commit_parent(&rp, commit, 0) != 0) return nullptr;
  CommitPtr parent(rp);
  git_tree* rt = nullptr;
  if (git_commit_tree(&rt, parent.get()) != 0) return nullptr;
  return TreePtr(rt);
}

bool is_blob_mode(git_filemode_t mode) {
  return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK;
}

// One side of a path's comparison: the tree reached so far (none once the
// path cannot exist below it) and the tree that owns it.
struct Side {
  git_tree* tree = nullptr;
  TreePtr owned;
};

// The subtree `entry` names, when it is one.
void descend(git_repository* repo, Side& side, const git_tree_entry* entry) {
  git_tree* sub = nullptr;
  if (!entry || git_tree_entry_filemode_raw(entry) != GIT_FILEMODE_TREE ||
      git_tree_lookup(&sub, repo, git_tree_entry_id(entry)) != 0) {
    side = Side{};
    return;
  }
  side.owned.reset(sub);
  side.tree = sub;
}

// Whether `path` holds a different file in `tree` than in `before`, as the
// blob ids at the path compare (a file on one side only is a change). Walked
// one directory at a time: where a directory has the same id on both sides,
// nothing below it changed, and its subtrees are never read. Most commits of
// a long history touch other directories than the one a vrel lives in.
bool path_changed(git_repository* repo, git_tree* tree, git_tree* before, const std::string& path) {
  Side now{tree, nullptr}, was{before, nullptr};
  std::size_t start = 0;
  while (true) {
    if (!now.tree && !was.tree) return false;
    if (now.tree && was.tree && git_oid_equal(git_tree_id(now.tree), git_tree_id(was.tree))) return false;
    std::size_t slash = path.find('/', start);
    std::string name = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    const git_tree_entry* a = now.tree ? git_tree_entry_byname(now.tree, name.c_str()) : nullptr;
    const git_tree_entry* b = was.tree ? git_tree_entry_byname(was.tree, name.c_str()) : nullptr;
    if (slash == std::string::npos) {
      if (a && !is_blob_mode(git_tree_entry_filemode_raw(a))) a = nullptr;
      if (b && !is_blob_mode(git_tree_entry_filemode_raw(b))) b = nullptr;
      if (!a || !b) return (a != nullptr) != (b != nullptr);
      return !git_oid_equal(git_tree_entry_id(a), git_tree_entry_id(b));
    }
    descend(repo, now, a);
    descend(repo, was, b);
    start = slash + 1;
  }
}

std::vector<std::string> changed_paths(git_repository* repo, git_tree* tree, git_tree* before,
                                       const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths)
    if (!p.empty() && path_changed(repo, tree, before, p)) out.push_back(p);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

Result<CommitLog> git_log_name_only_for_paths(const Repository& repo, std::size_t limit,
                                              const std::vector<std::string>& paths,
                                              std::chrono::nanoseconds budget) {
  CommitLog log;
  if (limit == 0 || paths.empty()) return log;
  git_oid head;
  if (git_reference_name_to_id(&head, repo.raw(), "HEAD") != 0) return library_error("resolve HEAD");
  git_revwalk* rw = nullptr;
  if (git_revwalk_new(&rw, repo.raw()) != 0) return library_error("rev walk");
  RevwalkPtr walk(rw);
  // Newest first, but never a commit before one of its descendants: commit
  // times of rebased or imported histories can run backwards.
  if (git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_TIME) != 0 ||
      git_revwalk_push(walk.get(), &head) != 0)
    return library_error("rev walk");
  log.commits.reserve(std::min<std::size_t>(limit, 512));
  auto started = std::chrono::steady_clock::now();
  while (true) {
    git_oid id;
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (log.commits.size() >= limit) break;
    if (std::chrono::steady_clock::now() - started > budget) {
      log.complete = false;
      break;
    }
    if (rc != 0) return library_error("rev walk next");
    std::string hex = to_hex(id);
    git_commit* rc_commit = nullptr;
    if (git_commit_lookup(&rc_commit, repo.raw(), &id) != 0) return library_error("find commit " + hex);
    CommitPtr commit(rc_commit);
    if (git_commit_parentcount(commit.get()) > 1) continue;
    git_tree* rt = nullptr;
    if (git_commit_tree(&rt, commit.get()) != 0) return library_error("commit tree " + hex);
    TreePtr tree(rt);
    TreePtr before = parent_tree(commit.get());
    auto changed = changed_paths(repo.raw(), tree.get(), before.get(), paths);
    if (!changed.empty()) log.commits.push_back({std::move(hex), std::move(changed)});
  }
  return log;
}

Result<std::unordered_set<std::string>> descendants_in_head_history(const Repository& repo,
                                                                    const std::string& commit) {
  git_oid head, since;
  if (git_reference_name_to_id(&head, repo.raw(), "HEAD") != 0) return library_error("resolve HEAD");
  if (git_oid_fromstr(&since, commit.c_str()) != 0) return library_error("invalid oid `" + commit + "`");
  git_revwalk* rw = nullptr;
  if (git_revwalk_new(&rw, repo.raw()) != 0) return library_error("rev walk");
  RevwalkPtr walk(rw);
  // Parents come before their children, and nothing `commit` reaches is
  // walked: a commit descends from it when one of its parents is it or does.
  if (git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE) != 0 ||
      git_revwalk_push(walk.get(), &head) != 0 || git_revwalk_hide(walk.get(), &since) != 0)
    return library_error("rev walk");
  std::unordered_set<std::string> out = {commit};
  for (git_oid id;;) {
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return library_error("rev walk next");
    std::string hex = to_hex(id);
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo.raw(), &id) != 0) return library_error("find commit " + hex);
    CommitPtr c(raw);
    for (unsigned i = 0, n = git_commit_parentcount(c.get()); i < n; ++i)
      if (out.count(to_hex(*git_commit_parent_id(c.get(), i)))) {
        out.insert(std::move(hex));
        break;
      }
  }
  return out;
}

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
