/*
 * Turns a libgit2 diff into plain records that own their strings, so they outlive the diff. Rename
 * detection first changes the diff in place; its deltas are then copied out, pairs involving an
 * empty blob are split, and a last pass drops deletions whose path was also added. A rename search
 * over two lists of files takes the same route, by diffing two in-memory indexes built from them.
 */
#include "git/diff_deltas.hpp"

#include <cstring>
#include <unordered_set>

#include "git/error.hpp"
#include "git/handles.hpp"
#include "git/text.hpp"

namespace git {

namespace {

bool is_empty_blob(const git_oid& id) { return to_raw(id) == EMPTY_BLOB_ID; }

DiffDelta::Kind kind_of(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED: return DiffDelta::Kind::Added;
    case GIT_DELTA_DELETED: return DiffDelta::Kind::Deleted;
    case GIT_DELTA_RENAMED: return DiffDelta::Kind::Renamed;
    case GIT_DELTA_COPIED: return DiffDelta::Kind::Copied;
    case GIT_DELTA_CONFLICTED: return DiffDelta::Kind::Conflicted;
    // Whatever has no case above, a type change among them, counts as a modification.
    default: return DiffDelta::Kind::Modified;
  }
}

int detect_rewrites(git_diff* diff, bool copies) {
  git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
  find.flags = GIT_DIFF_FIND_RENAMES | (copies ? static_cast<unsigned>(GIT_DIFF_FIND_COPIES) : 0u);
  find.rename_threshold = 50;
  find.copy_threshold = 50;
  find.rename_limit = 1000;
  // Merges matching deltas inside `diff` itself, so it has to run before the deltas are counted or
  // read.
  return git_diff_find_similar(diff, &find);
}

std::vector<DiffDelta> deltas_of(git_diff* diff) {
  std::size_t n = git_diff_num_deltas(diff);
  std::vector<DiffDelta> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff, i);
    DiffDelta delta;
    delta.kind = kind_of(d->status);
    // The strings belong to the diff, hence the copy; a null path becomes an empty one.
    delta.raw_old_path = d->old_file.path ? d->old_file.path : "";
    delta.old_path = utf8_lossy(delta.raw_old_path);
    delta.raw_new_path = d->new_file.path ? d->new_file.path : "";
    delta.new_path = utf8_lossy(delta.raw_new_path);
    delta.old_id = d->old_file.id;
    delta.new_id = d->new_file.id;
    bool rewrite = delta.kind == DiffDelta::Kind::Renamed || delta.kind == DiffDelta::Kind::Copied;
    if (rewrite && (is_empty_blob(d->old_file.id) || is_empty_blob(d->new_file.id))) {
      // Only a rename takes its source away. With empty files, a rename of a to b gives Deleted a,
      // then Added b; a copy of a to b gives Added b alone, as a is still there.
      if (delta.kind == DiffDelta::Kind::Renamed) {
        // Copied before `delta` is turned into the addition below, which overwrites the old path
        // and id needed here.
        DiffDelta gone = delta;
        gone.kind = DiffDelta::Kind::Deleted;
        // A one-sided record carries its single path on both sides and a zero id on the side where
        // the file is absent.
        gone.new_path = gone.old_path;
        gone.raw_new_path = gone.raw_old_path;
        gone.new_id = git_oid{};
        out.push_back(std::move(gone));
      }
      delta.kind = DiffDelta::Kind::Added;
      delta.old_path = delta.new_path;
      delta.raw_old_path = delta.raw_new_path;
      delta.old_id = git_oid{};
    }
    out.push_back(std::move(delta));
  }
  // Collected over the whole list first, because an addition may come after the deletion of the
  // same path, and after the split above, which creates additions of its own.
  std::unordered_set<std::string> added;
  for (const auto& d : out)
    if (d.kind == DiffDelta::Kind::Added) added.insert(d.new_path);
  std::vector<DiffDelta> kept;
  kept.reserve(out.size());
  for (auto& d : out)
    if (d.kind != DiffDelta::Kind::Deleted || !added.count(d.old_path)) kept.push_back(std::move(d));
  return kept;
}

// An in-memory index of `files`; the number of them libgit2 took.
std::size_t add_all(git_index* index, const std::vector<RenameSide>& files) {
  std::size_t taken = 0;
  for (const auto& f : files) {
    git_index_entry e;
    // The stat fields stay zero: these entries describe blobs, not files on disk.
    std::memset(&e, 0, sizeof e);
    e.path = f.path.c_str();
    e.mode = f.mode;
    std::memcpy(e.id.id, f.id.data(), f.id.size());
    // The comparison adds 1 or 0, so a refused entry is passed over without ending the loop.
    taken += git_index_add(index, &e) == 0;
  }
  return taken;
}

}  // namespace

Result<std::vector<DiffDelta>> deltas_with_rewrites(git_diff* diff, bool copies, const std::string& op) {
  if (detect_rewrites(diff, copies) != 0) return library_error(op);
  return deltas_of(diff);
}

Result<std::vector<std::pair<std::string, std::string>>> find_renames(const Repository& repo,
                                                                      const std::vector<RenameSide>& gone,
                                                                      const std::vector<RenameSide>& added,
                                                                      const std::string& op) {
  // Returned empty, as a success, when either side has no usable file: there is nothing to pair.
  std::vector<std::pair<std::string, std::string>> out;
  IndexPtr old_side, new_side;
  if (make_into(old_side, git_index_new) != 0 || make_into(new_side, git_index_new) != 0) return library_error(op);
  // Unchanged paths take no part in rename detection: two indexes holding
  // only the candidates pair them as the whole tree and index would.
  if (add_all(old_side.get(), gone) == 0 || add_all(new_side.get(), added) == 0) return out;
  git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
  opts.flags = GIT_DIFF_NORMAL;
  DiffPtr diff;
  if (make_into(diff, git_diff_index_to_index, repo.raw(), old_side.get(), new_side.get(), &opts) != 0)
    return library_error(op);
  // Files left unpaired come back as Added or Deleted and are dropped here, as are the halves of a
  // split empty pair.
  for (auto& d : TRY(deltas_with_rewrites(diff.get(), false, op)))
    if (d.kind == DiffDelta::Kind::Renamed) out.emplace_back(std::move(d.raw_new_path), std::move(d.raw_old_path));
  return out;
}

}  // namespace git
