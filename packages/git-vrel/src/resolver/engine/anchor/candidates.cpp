/*
 * Selects the index entries that could hold an anchor's moved content and supplies their text or
 * line table. A search first calls last_holder_of, whose answer then decides which files
 * moved_content_candidates keeps. Both the lists and the texts are memoized in the engine state
 * and its session, so anchors share the work.
 */
#include "resolver/engine/anchor/candidates.hpp"

#include <algorithm>

#include "git/file_mode.hpp"
#include "git/hash.hpp"
#include "git/objects.hpp"
#include "git/text.hpp"

namespace resolver::engine::anchor {

// The path test depends on the anchor, so it stands apart from moved_content_candidates, whose
// lists are shared by anchors with the same last holder.
bool is_search_candidate(const git::IndexEntrySnapshot& entry, const std::string& anchor_path) {
  return entry.stage == 0 && entry.path != anchor_path && !git::file_mode::is_gitlink(entry.mode);
}

std::optional<std::string> last_holder_of(const git::Repository& repo, EngineState& state, const std::string& path,
                                          bool absent_from_head) {
  // This comes before the early return because may_hold_moved_content looks paths up in HEAD
  // whether or not the anchor's path is gone.
  state.warm_blob_memo(repo, state.picture.head);
  if (!absent_from_head) return std::nullopt;
  auto holder = state.rename_target(repo, path);
  if (holder) state.warm_blob_memo(repo, *holder);
  return holder;
}

bool may_hold_moved_content(const git::Repository& repo, EngineState& state, const std::string& path,
                            const std::optional<std::string>& last_holder) {
  auto at_head = state.head_blob_at(repo, path);
  if (!at_head.ok() || !*at_head) return true;
  // HEAD holds the file and the anchor's path has no earlier holder to compare with, so the file
  // is not new and is ruled out.
  if (!last_holder) return false;
  auto at_holder = state.session.head_blob_oid(repo, *last_holder, path);
  return !at_holder.ok() || !*at_holder;
}

const std::vector<const git::IndexEntrySnapshot*>& moved_content_candidates(
    const git::Repository& repo, EngineState& state, const std::optional<std::string>& last_holder) {
  // No holder is a key of its own, so anchors still present in HEAD share one list.
  auto [it, made] = state.moved_content_candidates.try_emplace(last_holder);
  if (!made) return it->second;
  const auto views = state.index_views(repo);
  // Without index views, the empty list just inserted remains the memoized answer for this holder.
  if (!views) return it->second;
  // Where the index stands for HEAD, a path's run of entries tells whether
  // HEAD holds it, and nearly every path is then passed over without a
  // lookup. The run read off the index is the one a lookup finds only while
  // the paths are in order; otherwise each entry is looked up.
  const auto& all = *views;
  const bool in_order = std::is_sorted(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a.path_view() < b.path_view();
  });
  for (std::size_t i = 0; i < all.size();) {
    // Entries of one path sit side by side in a sorted index; a conflicted path can have several,
    // one for each stage.
    std::size_t end = i + 1;
    while (end < all.size() && all[end].path_view() == all[i].path_view()) ++end;
    const auto run = all.subspan(i, end - i);
    i = end;
    // The shortcut applies only without a last holder. With one, a file that HEAD holds may still
    // qualify because the holder lacked it, so it needs the full check below.
    if (in_order && !last_holder && state.index_entry_is_head_entry(run)) continue;
    for (const auto& e : run) {
      if (e.stage != 0) continue;
      std::string path(e.path_view());
      if (!may_hold_moved_content(repo, state, path, last_holder)) continue;
      // The list stores pointers into moved_content_entries, so those elements must keep their
      // addresses while the list is in use. The path is copied out of the view first.
      it->second.push_back(&state.moved_content_entries.emplace_back(git::IndexEntrySnapshot{
          std::move(path), e.oid, static_cast<std::uint16_t>(e.mode), e.stage, e.skip_worktree, e.intent_to_add,
          e.assume_unchanged}));
    }
  }
  return it->second;
}

namespace {

// How a candidate's text is read the first time the session is asked for it.
session::ResolveSession::ReadCandidate candidate_reader(const git::Repository& repo, EngineState& state,
                                                        const git::IndexEntrySnapshot& entry, Layer layer,
                                                        bool count_read) {
  // Repo, state and entry are captured by reference, so the reader must run while all three are
  // alive.
  return [&repo, &state, &entry, layer, count_read] {
    // Counting happens inside the reader, so a text answered from the memo adds nothing.
    if (count_read) ++state.session.relocation_candidate_reads;
    std::optional<std::string> text;
    if (layer == Layer::Worktree) {
      auto file = state.worktree_raw(repo, entry.path);
      if (file.present && file.error == 0) text = std::move(file.bytes);
    } else {
      auto blob = git::blob_data(repo, git::to_hex(entry.oid));
      text = blob.ok() ? std::move(blob).value() : std::string();
    }
    // A true result from replace_lfs_pointer means the real content could not be had, and the
    // pointer text is dropped rather than searched.
    if (text && state.is_lfs_path_memo(repo, entry.path) && state.replace_lfs_pointer(repo, entry.path, *text))
      text.reset();
    // Conversion comes last, so it also covers content that replaced an LFS pointer.
    if (text) *text = git::utf8_lossy(*text);
    return text;
  };
}

}  // namespace

const std::optional<std::string>& candidate_text(const git::Repository& repo, EngineState& state,
                                                 const git::IndexEntrySnapshot& entry, Layer layer, bool count_read) {
  // The session is given path and layer but not count_read, so the call that triggers the read
  // decides whether it is counted.
  return state.session.candidate_text(entry.path, layer, candidate_reader(repo, state, entry, layer, count_read));
}

const session::LineIndex* candidate_lines(const git::Repository& repo, EngineState& state,
                                          const git::IndexEntrySnapshot& entry, Layer layer) {
  return state.session.candidate_lines(entry.path, layer, candidate_reader(repo, state, entry, layer, true));
}

}  // namespace resolver::engine::anchor
