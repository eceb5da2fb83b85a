/*
 * Supplies the two sides of a staged comparison, HEAD's tree and the index. `load_index` falls
 * back on `head_tree` when there is no index file, so a lost index then equals HEAD.
 */
#include "resolver/layers/index_source.hpp"

#include <sys/stat.h>

#include <string>

#include "git/error.hpp"
#include "git/repository.hpp"

namespace resolver::layers {

Result<git::TreePtr> head_tree(const git::Repository& repo) {
  git_reference* head_ref = nullptr;
  int rc = git_repository_head(&head_ref, repo.raw());
  git::ReferencePtr head(head_ref);
  // An unborn HEAD is a success with a null tree, so callers must test the pointer as well as the
  // result.
  if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) return git::TreePtr();
  if (rc != 0) return git::library_error("resolve HEAD tree");
  git_object* obj = nullptr;
  if (git_reference_peel(&obj, head.get(), GIT_OBJECT_TREE) != 0) return git::library_error("resolve HEAD tree");
  return git::TreePtr(reinterpret_cast<git_tree*>(obj));
}

Result<git::IndexPtr> load_index(const git::Repository& repo) {
  std::string file = repo.git_dir() + "/index";
  struct stat st;
  bool has_file = ::stat(file.c_str(), &st) == 0;
  git_index* raw = nullptr;
  if (has_file) {
    // The repository's own index, re-read when the file changed on disk.
    if (git_repository_index(&raw, repo.raw()) != 0) return git::library_error("load index");
    git::IndexPtr index(raw);
    if (git_index_read(index.get(), 0) != 0) return git::library_error("load index");
    return index;
  }
  // This index lives in memory only, with no file behind it to write to.
  if (git_index_new(&raw) != 0) return git::library_error("load index");
  git::IndexPtr index(raw);
  auto tree = head_tree(repo);
  if (!tree.ok()) return Err{types::Error::git("load index: " + tree.error().text())};
  // A null tree leaves the index empty, which is right for an unborn HEAD.
  if (*tree && git_index_read_tree(index.get(), tree->get()) != 0) return git::library_error("load index");
  return index;
}

}  // namespace resolver::layers
