#include "resolver/layers/index_layer.hpp"

#include "git/error.hpp"
#include "git/repository.hpp"
#include "git/hash.hpp"
#include "resolver/layers/layer_index.hpp"
#include "resolver/layers/library_deltas.hpp"

namespace resolver::layers {

namespace {

using git::to_hex;

// HEAD's tree; none when HEAD is unborn (the comparison then starts from the
// empty tree).
Result<git::TreePtr> head_tree(const git::Repository& repo) {
  int unborn = git_repository_head_unborn(repo.raw());
  if (unborn == 1) return git::TreePtr();
  git_object* obj = nullptr;
  if (unborn < 0 || git_revparse_single(&obj, repo.raw(), "HEAD^{tree}") != 0)
    return git::library_error("resolve HEAD tree");
  return git::TreePtr(reinterpret_cast<git_tree*>(obj));
}

bool is_intent_to_add(git_index* index, const std::string& raw_path) {
  const git_index_entry* e = git_index_get_bypath(index, raw_path.c_str(), 0);
  return e && (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
}

DiffEntry to_entry(const git::Repository& repo, git_index* index, LibraryDelta& d) {
  DiffEntry e;
  switch (d.kind) {
    case LibraryDelta::Kind::Added:
      e.path = e.old_path = std::move(d.new_path);
      e.intent_to_add = is_intent_to_add(index, d.raw_new_path);
      if (!e.intent_to_add) e.blob = to_hex(d.new_id);
      break;
    case LibraryDelta::Kind::Deleted:
      e.path = e.old_path = std::move(d.old_path);
      e.deleted = true;
      break;
    case LibraryDelta::Kind::Renamed:
    case LibraryDelta::Kind::Copied: {
      e.path = std::move(d.new_path);
      e.old_path = std::move(d.old_path);
      std::string from = to_hex(d.old_id), to = to_hex(d.new_id);
      if (from != to) e.hunks = compute_blob_hunks(repo, from, to);
      e.blob = std::move(to);
      break;
    }
    default: {
      e.path = e.old_path = std::move(d.new_path);
      std::string to = to_hex(d.new_id);
      e.hunks = compute_blob_hunks(repo, to_hex(d.old_id), to);
      e.blob = std::move(to);
      break;
    }
  }
  return e;
}

}  // namespace

Result<std::vector<DiffEntry>> collect_tree_index_changes(const git::Repository& repo, bool renames) {
  auto tree = TRY(head_tree(repo));
  auto index = TRY(load_layer_index(repo));
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_NORMAL;
  git_diff* raw = nullptr;
  if (git_diff_tree_to_index(&raw, repo.raw(), tree.get(), index.get(), &opts) != 0)
    return git::library_error("tree-index diff");
  git::DiffPtr diff(raw);
  if (renames && detect_rewrites(diff.get(), false) != 0) return git::library_error("tree-index diff");
  std::vector<DiffEntry> entries;
  for (auto& d : library_deltas(diff.get())) {
    // An unmerged path has no staged version to compare with; it is reported
    // through the conflicted paths instead.
    if (d.kind == LibraryDelta::Kind::Conflicted) continue;
    entries.push_back(to_entry(repo, index.get(), d));
  }
  return entries;
}

Result<LayerDiffs> read_index_layer(const git::Repository& repo, std::vector<std::string>& warnings) {
  return collect_within_rename_budget([&](bool renames) { return collect_tree_index_changes(repo, renames); },
                                      warnings);
}

}  // namespace resolver::layers
