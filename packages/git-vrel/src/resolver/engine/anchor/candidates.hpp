#pragma once
// The other tracked files that the relocation and similarity searches look
// through: stage-0 index entries other than the anchor's own file and
// submodules, with their text in a layer, read once per run.

#include <optional>
#include <string>
#include <vector>

#include "git/index.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"

namespace resolver::engine::anchor {

// Whether the searches may look at the entry at all: a merged entry, not at
// `anchor_path` and not a submodule.
bool is_search_candidate(const git::IndexEntrySnapshot& entry, const std::string& anchor_path);

// Readies the searches for moved content: the HEAD memo filled, and, when
// the anchor's path is gone from HEAD, the newest commit that still held it
// (its memo filled too), which the answer is.
std::optional<std::string> last_holder_of(const git::Repository& repo, EngineState& state, const std::string& path,
                                          bool absent_from_head);

// Whether a file the index holds may be where an anchor's content went: one
// that HEAD lacks (new since HEAD), or, when the anchor's own path left HEAD,
// one that `last_holder` (the newest commit still holding that path) lacked.
// A failed lookup keeps the file.
bool may_hold_moved_content(const git::Repository& repo, EngineState& state, const std::string& path,
                            const std::optional<std::string>& last_holder);

// The stage-0 index entries that may hold moved content, in index order;
// worked out once per pass for each last holder.
const std::vector<const git::IndexEntrySnapshot*>& moved_content_candidates(
    const git::Repository& repo, EngineState& state, const std::optional<std::string>& last_holder);

// The entry's text in `layer`, from the run's candidate memo: the work-tree
// file's own bytes for the work tree (none when it cannot be read), the blob
// the entry names for HEAD and the index (empty when that cannot be read).
// Invalid UTF-8 is replaced; an LFS file is its real content (none when that
// cannot be had). A read counts as a relocation candidate read when
// `count_read` is set.
const std::optional<std::string>& candidate_text(const git::Repository& repo, EngineState& state,
                                                 const git::IndexEntrySnapshot& entry, Layer layer, bool count_read);
// The line table of that text (its read counted), built once for every
// anchor that searches; null where there is no text or it is too large for
// line windows.
const session::LineIndex* candidate_lines(const git::Repository& repo, EngineState& state,
                                          const git::IndexEntrySnapshot& entry, Layer layer);

}  // namespace resolver::engine::anchor
