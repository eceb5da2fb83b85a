/*
 * Fingerprints a stretch of a file's text as one layer holds it. The HEAD id and the index entries
 * are read once on opening and serve the later calls. Staged text is read and fingerprinted here,
 * while HEAD and work-tree text share one hashing call that differs in whether a commit is passed
 * along.
 */
#include "cli/stale_fix/layer_hash.hpp"

#include <algorithm>

#include "cli/commit/content_hash.hpp"
#include "git/objects.hpp"
#include "git/revisions.hpp"
#include "git/worktree.hpp"
#include "perf/perf.hpp"
#include "vrel_core/fingerprint.hpp"

namespace cli::stale_fix {

LayerHasher LayerHasher::open(const git::Repository& repo, Layer layer) {
  LayerHasher h(repo, layer);
  if (auto head = git::resolve_commit(repo, "HEAD")) h.head_ = std::move(*head);
  if (auto entries = git::index_entries(repo)) h.entries_ = std::move(*entries);
  return h;
}

std::optional<std::string> LayerHasher::hash(const std::string& path, const types::AnchorExtent& extent) {
  if (layer_ == Layer::Index) return hash_staged(path, extent);
  std::optional<std::string> commit;
  if (layer_ == Layer::Head) {
    // Without this return a missing HEAD would pass no commit below, which is the call made for
    // the work tree.
    if (!head_) return std::nullopt;
    commit = head_;
  }
  perf::add_if_enabled(perf::FIX_HASH_CALLS, 1);
  auto hashed = commit::hash_anchor_content(*repo_, content_, path, extent, commit, entries_);
  if (!hashed) return std::nullopt;
  return std::move(hashed->second);
}

std::optional<std::string> LayerHasher::hash_staged(const std::string& path, const types::AnchorExtent& extent) {
  // Stage 0 is the merged entry; a path in conflict has just stages 1 to 3 and so gets no hash.
  auto entry = std::find_if(entries_.begin(), entries_.end(),
                            [&](const git::IndexEntrySnapshot& e) { return e.path == path && e.stage == 0; });
  if (entry == entries_.end()) return std::nullopt;
  auto blob = git::blob_data(*repo_, git::to_hex(entry->oid));
  if (!blob) return std::nullopt;
  // A staged LFS pointer stands for its object's content.
  resolver::layers::Content staged = content_.real_content(*repo_, path, std::move(*blob));
  if (!staged.available()) return std::nullopt;
  if (const auto* range = std::get_if<types::LineRange>(&extent)) {
    // Lines count from 1 and the end is inclusive: in a 3-line blob 2-3 passes and 2-4 gives no
    // hash.
    if (range->start == 0 || range->end < range->start || range->end > commit::anchor_line_count(staged.bytes))
      return std::nullopt;
  }
  return vrel_core::fingerprint::rk64_to_hex(
      vrel_core::fingerprint::cheap_fingerprint_with_extent(staged.bytes, extent));
}

Result<std::string> LayerHasher::worktree_content(const std::string& path) {
  return commit::worktree_content_for_hash(*repo_, content_, path);
}

}  // namespace cli::stale_fix
