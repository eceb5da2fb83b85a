#pragma once
// RAII owners for libgit2 handles: every git_* pointer lives in one of these
// and is freed exactly once.

#include <memory>
#include <utility>

#include <git2.h>

namespace git {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using RepoPtr = Owned<git_repository, git_repository_free>;
using ObjectPtr = Owned<git_object, git_object_free>;
using CommitPtr = Owned<git_commit, git_commit_free>;
using TreePtr = Owned<git_tree, git_tree_free>;
using TreeEntryPtr = Owned<git_tree_entry, git_tree_entry_free>;
using BlobPtr = Owned<git_blob, git_blob_free>;
using TagPtr = Owned<git_tag, git_tag_free>;
using IndexPtr = Owned<git_index, git_index_free>;
using ConfigPtr = Owned<git_config, git_config_free>;
using ReferencePtr = Owned<git_reference, git_reference_free>;
using RevwalkPtr = Owned<git_revwalk, git_revwalk_free>;
using DiffPtr = Owned<git_diff, git_diff_free>;
using PatchPtr = Owned<git_patch, git_patch_free>;
using OdbPtr = Owned<git_odb, git_odb_free>;
using FilterListPtr = Owned<git_filter_list, git_filter_list_free>;

// Runs a libgit2 call that hands back a new handle through its first
// argument and gives the handle to its owner `out`, which stays empty when
// the call fails; returns the call's result:
//   TreePtr tree;
//   if (make_into(tree, git_tree_lookup, repo.raw(), &id) != 0) return library_error("find tree");
template <class T, void (*Free)(T*), class... Params, class... Args>
int make_into(Owned<T, Free>& out, int (*make)(T**, Params...), Args&&... args) {
  T* raw = nullptr;
  const int rc = make(&raw, std::forward<Args>(args)...);
  out.reset(raw);
  return rc;
}

// A git_buf that is disposed of when it goes out of scope.
struct Buf {
  git_buf buf = GIT_BUF_INIT;
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf() { git_buf_dispose(&buf); }
  git_buf* operator&() { return &buf; }
  const char* data() const { return buf.ptr ? buf.ptr : ""; }
  size_t size() const { return buf.size; }
};

}  // namespace git
