#include "resolver/engine/anchor/line_anchor.hpp"

#include <algorithm>
#include <new>

#include <fmt/format.h>

#include "git/hash.hpp"
#include "git/index.hpp"
#include "git/worktree.hpp"
#include "resolver/engine/anchor/layer_sources.hpp"
#include "resolver/engine/anchor/lines.hpp"
#include "resolver/engine/anchor/relocation.hpp"
#include "resolver/engine/anchor/similarity_search.hpp"
#include "resolver/engine/anchor/whole_file.hpp"
#include "resolver/layers/hunks.hpp"
#include "types/add_target.hpp"

namespace resolver::engine::anchor {

namespace {

using session::CachedLineIndex;
using types::LineRange;

// The empty text, for layers whose file has no content.
const LineIndex kNoLines;

// The anchor and what the procedure has found out about it so far.
struct Work {
  const git::Repository& repo;
  EngineState& state;
  const types::Anchor& anchor;
  const std::string& anchor_id;
  std::uint32_t start = 0, end = 0;
  // The blob at the anchor's path in HEAD, as step 2 found it. Once found,
  // every later lookup of the same path gives the same answer, so the steps
  // after it take this one.
  std::optional<std::string> head_blob;
  std::optional<TextRead> head_read;  // that blob's text, once read
  AnchorLocation anchored;
  LayerLocations at;
  Layer layer = Layer::Head;
  const Tracked* current = nullptr;  // in `at`; null: gone in the layer examined
  CachedLineIndex* current_text = nullptr;  // null: the empty text
  std::optional<std::string> current_blob;
  // The last range hashed and whether it matched: the steps compare the
  // same lines of the same text again and again where no layer changed
  // the file (the work-tree text is then the HEAD text itself).
  struct Hashed {
    CachedLineIndex* text = nullptr;
    std::uint32_t start = 0, end = 0;
    bool match = false;
  } hashed;

  // The verdict, made once: the anchored location moves into it.
  AnchorResolved result(AnchorStatus status) { return resolved(anchor_id, anchor, std::move(anchored), std::move(status)); }
  AnchorResolved unavailable_result(UnavailableReason why) {
    return unavailable(anchor_id, anchor, std::move(anchored), std::move(why));
  }
  std::uint32_t height() const { return end < start ? 1 : end - start + 1; }
  // Whether lines s..e of `text` (null: the empty text) match the anchor.
  bool matches(CachedLineIndex* text, std::uint32_t s, std::uint32_t e);
};

// A verdict reached before the last step ends the procedure at once.
using Step = std::optional<AnchorResolved>;

AnchorLocation place(const std::string& path, std::uint32_t start, std::uint32_t end,
                     std::optional<std::string> blob = std::nullopt) {
  return AnchorLocation{path, LineRange{start, end}, std::move(blob)};
}

const LineIndex& index_of(CachedLineIndex* text) {
  const LineIndex* index = text ? text->get() : nullptr;
  return index ? *index : kNoLines;
}

// Whether lines s..e of a text match the anchor: through the text's line
// table where it has been built, else on its bytes, which give the same
// fingerprint without building a table that most texts, matched once, never
// need. A text too large for a table reads as the empty text either way.
bool Work::matches(CachedLineIndex* text, std::uint32_t s, std::uint32_t e) {
  if (hashed.text == text && hashed.start == s && hashed.end == e) return hashed.match;
  const bool match = text && !text->built() && text->bytes().size() <= vrel_core::fingerprint::MAX_INDEXED_BYTES
                         ? matches_anchor(std::string_view(text->bytes()), s, e, anchor.content_hash)
                         : matches_anchor(index_of(text), s, e, anchor.content_hash);
  hashed = Hashed{text, s, e, match};
  return match;
}

// The line table of the current text, counted as a line-index hit when some
// earlier anchor of the pass built it already.
const LineIndex& current_index(Work& w) {
  if (!w.current_text) return kNoLines;
  auto& s = w.state.session;
  if (w.current_text->built()) ++s.line_index_hits;
  else ++s.line_index_misses;
  return index_of(w.current_text);
}

// Carries a location through one layer's entry for its path: unchanged when
// the layer has none, gone when the entry deletes the file. Returns the entry.
const layers::DiffEntry* carry(const std::optional<LayerDiffs>& layer, std::optional<Tracked>& at) {
  if (!layer) return nullptr;
  auto it = layer->entries.find(at->path);
  if (it == layer->entries.end()) return nullptr;
  if (it->second.deleted) {
    at.reset();
  } else {
    auto [s, e] = layers::apply_hunks_to_range(it->second.hunks, at->start, at->end);
    at = Tracked{it->second.path, s, e};
  }
  return &it->second;
}

// Whether a layer examined found no room in memory for the hunks at `path`:
// a range cannot be carried through it.
bool hunks_lack_room(const EngineState& s, const std::string& path) {
  for (const auto* layer : {s.picture.examined.index ? &s.picture.index_layer : nullptr,
                            s.picture.examined.worktree ? &s.picture.worktree_layer : nullptr}) {
    if (!layer || !*layer) continue;
    auto it = (*layer)->entries.find(path);
    if (it != (*layer)->entries.end() && it->second.out_of_memory) return true;
  }
  return false;
}

bool inside_submodule(Work& w) {
  const auto* entries = w.state.index_entries(w.repo);
  return entries && types::submodule_classify(*entries, w.anchor.path) != types::SubmodulePosition::NotInSubmodule;
}

// 6. Where the anchor lies in the index and in the work tree. A file that
// HEAD does not hold yet is found at its own path and range where the index
// or the work tree holds it.
void locate_in_layers(Work& w) {
  EngineState& s = w.state;
  const bool new_file = !w.at.head && !inside_submodule(w);

  w.at.index = w.at.head;
  if (s.picture.examined.index && w.at.head && s.picture.index_layer) {
    const auto* entry = carry(s.picture.index_layer, w.at.index);
    if (entry && w.at.index) {
      w.at.changed_in_index = true;
      w.at.index_side_blob = entry->blob;
    }
  } else if (s.picture.examined.index && new_file) {
    // The index's own entry, not the layer's: an intent-to-add entry leaves
    // the index equal to HEAD as `git status` sees it, yet the file is there.
    const auto at = s.index_entries_at(w.repo, w.anchor.path);
    auto staged = std::find_if(at.begin(), at.end(), [](const auto& e) { return e.stage == 0; });
    if (staged != at.end()) {
      w.at.index = Tracked{w.anchor.path, w.start, w.end};
      w.at.changed_in_index = true;
      if (!staged->intent_to_add) w.at.index_side_blob = git::to_hex(staged->oid);
    }
  }

  w.at.worktree = w.at.index;
  if (s.picture.examined.worktree && w.at.index && s.picture.worktree_layer) {
    const auto* entry = carry(s.picture.worktree_layer, w.at.worktree);
    if (entry && w.at.worktree) w.at.changed_in_worktree = true;
  } else if (s.picture.examined.worktree && new_file && !w.at.index &&
             w.state.worktree_raw(w.repo, w.anchor.path).present) {
    // Only the work tree holds the file.
    w.at.worktree = Tracked{w.anchor.path, w.start, w.end};
    w.at.changed_in_worktree = true;
  }

  w.layer = s.picture.examined.deepest();
  const auto& current = w.layer == Layer::Worktree ? w.at.worktree : w.layer == Layer::Index ? w.at.index : w.at.head;
  w.current = current ? &*current : nullptr;
}

// The text a blob read gave, or the verdict when its content cannot be had.
Step text_of(Work& w, const TextRead& read, CachedLineIndex*& text) {
  text = nullptr;
  if (read.unavailable) return Step(w.unavailable_result(*read.unavailable));
  if (!read.text && git::promisor_active(w.repo)) return Step(w.unavailable_result(reason::PromisorMissing{}));
  text = read.text;
  return Step();
}

// A blob's text for steps 8 and 10: the text, the empty text, or the verdict
// when the content cannot be had.
Result<Step> read_blob(Work& w, const std::optional<std::string>& blob, const std::string& path,
                       CachedLineIndex*& text) {
  text = nullptr;
  if (!blob) return Step();
  return text_of(w, w.state.blob_text(w.repo, *blob, path), text);
}

// 8. The current text and blob, by layer.
Result<Step> read_current(Work& w) {
  EngineState& s = w.state;
  const std::string& path = w.current->path;
  if (w.layer != Layer::Worktree) {
    if (auto driver = s.filter_short_circuit(w.repo, path)) return Step(w.unavailable_result(reason::FilterFailed{*driver}));
    auto blob = w.layer == Layer::Index && w.at.changed_in_index && w.at.index_side_blob ? w.at.index_side_blob
                                                                                         : TRY(s.head_blob_at(w.repo, path));
    if (auto verdict = TRY(read_blob(w, blob, path, w.current_text))) return verdict;
    w.current_blob = parsed_blob(blob);
    return Step();
  }
  auto read = s.worktree_text(w.repo, path);
  if (!read.ok()) {
    if (read.error().is(types::ErrorKind::FilterFailed))
      return Step(w.unavailable_result(reason::FilterFailed{read.error().text()}));
    return Err{std::move(read).error()};
  }
  if (read->unavailable) return Step(w.unavailable_result(*read->unavailable));
  w.current_text = read->text;
  if (w.current_text->bytes().empty() && TRY(git::is_skip_worktree(w.repo, path)))
    return Step(w.unavailable_result(reason::SparseExcluded{}));
  return Step();
}

// 9. Recorded for content the work tree has and HEAD does not have yet.
Result<Step> pending_commit(Work& w) {
  EngineState& s = w.state;
  // Read in step 8 already where the work tree is the layer examined.
  CachedLineIndex* worktree =
      w.layer == Layer::Worktree ? w.current_text : TRY(s.worktree_text(w.repo, w.current->path)).text;
  const bool in_worktree = worktree && w.matches(worktree, w.start, w.end);
  bool in_head = false;
  if (const auto& blob = w.head_blob) {
    const TextRead& read = w.head_read.emplace(s.blob_text(w.repo, *blob, w.anchor.path));
    // An LFS file whose committed content cannot be had: whether the work
    // tree's text is new since HEAD cannot be told.
    if (read.unavailable) return Step(w.unavailable_result(*read.unavailable));
    if (read.error) {
      if (!git::promisor_active(w.repo)) return Err{*read.error};
      if (in_worktree) return Step(w.unavailable_result(reason::PromisorMissing{}));
    } else if (read.text) {
      in_head = !read.text->bytes().empty() && w.matches(read.text, w.start, w.end);
    }
  }
  if (in_worktree && !in_head) {
    AnchorResolved r = w.result(status::ResolvedPendingCommit{});
    r.current = place(w.current->path, w.start, w.end);
    return Step(std::move(r));
  }
  return Step();
}

// The HEAD text of the anchor's path, for steps 10 and 12.
// Step 9 has read it already where it ran.
Result<Step> read_head_text(Work& w, CachedLineIndex*& text) {
  if (w.head_read) return text_of(w, *w.head_read, text);
  return read_blob(w, w.head_blob, w.anchor.path, text);
}

bool absent_from_head(const Work& w) { return !w.head_blob; }

// 14. Whether a Changed anchor's lines differ from the recorded ones only in
// white space: compared with HEAD's lines where HEAD still has the recorded
// text, else with the recorded text found in recent history.
bool content_equivalent(Work& w, CachedLineIndex* head_text) {
  const Lines anchored_lines = lines_over(head_text, w.start, w.end);
  const Lines current_lines = lines_over(w.current_text, w.current->start, w.current->end);
  if (matches_anchor_as_whole(anchored_lines, w.anchor.content_hash)) return lines_equal(anchored_lines, current_lines, true);
  auto original = find_original_line_slice_in_history(w.repo, w.state.picture.head, w.current->path, w.start, w.end,
                                                      w.anchor.content_hash);
  if (!original) return false;
  return lines_equal(Lines(original->begin(), original->end()), current_lines, true);
}

// Whether working out the layer sources would only repeat what the steps
// before the verdict did: every layer holds the anchor at its own path and
// none changed that path, so each text the sources compare is the HEAD text
// read already, through HEAD lookups of the anchor's path that succeeded.
bool sources_repeat_lookups(const Work& w) {
  auto own_path = [&](const std::optional<Tracked>& at) { return !at || at->path == w.anchor.path; };
  return !w.at.changed_in_index && !w.at.changed_in_worktree && own_path(w.at.head) && own_path(w.at.index) &&
         own_path(w.at.worktree);
}

// 10-11, 14. The verdict where the anchor's location still exists.
Result<AnchorResolved> judge_present(Work& w, bool ignore_whitespace) {
  EngineState& s = w.state;
  const std::string& hash = w.anchor.content_hash;
  // 10. Comparison values.
  CachedLineIndex* head_text = nullptr;
  if (auto verdict = TRY(read_head_text(w, head_text))) return std::move(*verdict);
  const Tracked& cur = *w.current;
  const bool match = w.matches(w.current_text, cur.start, cur.end);
  const bool in_place =
      s.picture.examined.worktree && cur.path == w.anchor.path && w.matches(w.current_text, w.start, w.end);
  const bool unmoved = cur.path == w.anchor.path && cur.start == w.start && cur.end == w.end;
  auto blob = w.at.changed_in_worktree                           ? std::nullopt
              : s.picture.examined.index && w.at.index_side_blob ? parsed_blob(w.at.index_side_blob)
                                                                 : w.current_blob;
  // Fresh at the anchor's own place, or unmoved at the current one.
  auto fresh = [&](const std::string& path, std::uint32_t start, std::uint32_t end) {
    AnchorResolved r = w.result(status::Fresh{});
    r.current = place(path, start, end, std::move(blob));
    return r;
  };
  // A Fresh verdict names no layer. Where the sources would only repeat
  // lookups the steps above made (no lookup left that could fail), they are
  // not worked out for it.
  if (sources_repeat_lookups(w)) {
    if (in_place) return fresh(w.anchor.path, w.start, w.end);
    if (match && unmoved) return fresh(cur.path, cur.start, cur.end);
  }
  const auto sources = TRY(compute_layer_sources(w.repo, s, w.anchor, w.at, ignore_whitespace));
  const LineIndex& current = current_index(w);
  const std::optional<Layer> first = sources.empty() ? std::nullopt : std::optional(sources.front());
  std::optional<FoundRange> same_file;
  std::optional<FoundPlace> elsewhere;
  if (!match) {
    same_file = find_relocated_range_indexed(current, w.height(), hash, w.start);
    if (!same_file)
      elsewhere = find_relocated_range_in_paths(w.repo, s, w.layer, w.height(), hash, w.anchor.path, absent_from_head(w));
  }

  // 11. The first rule that applies.
  if (in_place) return fresh(w.anchor.path, w.start, w.end);
  if (match) {
    if (unmoved) return fresh(cur.path, cur.start, cur.end);
    AnchorResolved r = w.result(status::Moved{});
    r.current = place(cur.path, cur.start, cur.end, blob);
    if (first) {
      r.source = first;
      r.layer_sources = {*first};
    }
    return r;
  }
  if (same_file) {
    AnchorResolved r = w.result(status::Moved{});
    r.current = place(cur.path, same_file->start, same_file->end, blob);
    r.source = first.value_or(w.layer);
    r.layer_sources = {*r.source};
    return r;
  }
  if (elsewhere) {
    AnchorResolved r = w.result(status::Moved{});
    r.current = place(elsewhere->path, elsewhere->start, elsewhere->end);
    r.source = w.layer;
    r.layer_sources = {w.layer};
    return r;
  }
  // A file HEAD holds that became shorter than the anchor is a deletion; a
  // file new since HEAD is still there, only changed.
  if (current.line_count() < w.start && !absent_from_head(w)) return w.result(status::Deleted{});
  AnchorResolved r = w.result(status::Changed{});
  r.current = place(cur.path, cur.start, cur.end, blob);
  r.layer_sources = sources.empty() ? std::vector<Layer>{w.layer} : sources;
  r.source = r.layer_sources.front();
  r.content_equivalent = content_equivalent(w, head_text);
  return r;
}

// 12-13. The verdict where the anchor's location is gone in the layer examined.
Result<AnchorResolved> judge_gone(Work& w, bool ignore_whitespace) {
  EngineState& s = w.state;
  // 12. An exact copy elsewhere.
  CachedLineIndex* head_text = nullptr;
  if (auto verdict = TRY(read_head_text(w, head_text))) return std::move(*verdict);
  const auto sources = TRY(compute_layer_sources(w.repo, s, w.anchor, w.at, ignore_whitespace));
  const bool absent = absent_from_head(w);
  if (auto found = find_relocated_range_in_paths(w.repo, s, w.layer, w.height(), w.anchor.content_hash, w.anchor.path, absent)) {
    AnchorResolved r = w.result(status::Moved{});
    r.current = place(found->path, found->start, found->end);
    r.source = w.layer;
    r.layer_sources = {w.layer};
    return r;
  }
  // 13. A near match, compared with the anchored lines window by window.
  if (absent) {
    if (inside_submodule(w)) return w.result(status::Submodule{});
    return w.result(status::Deleted{});  // nothing to compare: no window can come near
  }
  auto successors = find_similar_ranges(w.repo, s, w.layer, lines_over(head_text, w.start, w.end), w.height(),
                                        w.anchor.path);
  AnchorResolved r;
  if (!successors.empty() && successors.front().similarity >= s.fuzzy_threshold) {
    r = w.result(status::Moved{});
    const auto& best = successors.front();
    r.current = place(best.path, best.start_line, best.end_line);
    r.source = w.layer;
    r.layer_sources = {w.layer};
  } else {
    r = w.result(status::Changed{});
    r.layer_sources = sources.empty() ? std::vector<Layer>{w.layer} : sources;
    r.source = r.layer_sources.front();
  }
  r.fuzzy_successors = std::move(successors);
  return r;
}

Result<AnchorResolved> resolve_anchor_unguarded(const git::Repository& repo, EngineState& state,
                                                const types::VrelConfig& config, const std::string& vrel_name,
                                                const std::string& anchor_id, const types::Anchor& anchor) {
  // Paths that could lead out of the work tree are never read.
  if (!git::is_safe_relative_path(anchor.path))
    return unavailable(anchor_id, anchor, AnchorLocation{anchor.path, anchor.extent, std::nullopt},
                       reason::IoError{fmt::format("refusing to read unsafe path `{}`", anchor.path)});
  // 1. Whole files.
  const auto* range = std::get_if<LineRange>(&anchor.extent);
  if (!range) return whole_file::resolve_whole_file(repo, state, config, vrel_name, anchor_id, anchor);

  Work w{repo, state, anchor, anchor_id};
  w.start = range->start;
  w.end = range->end;
  // 2. The anchored location.
  w.head_blob = TRY(state.head_blob_at(repo, anchor.path));
  const std::optional<std::string>& head_blob = w.head_blob;
  w.anchored = place(anchor.path, w.start, w.end, parsed_blob(head_blob));
  // 3. The location at HEAD. The walk starts from the pass's HEAD, whose blob
  // at the anchor's path was just found.
  const bool same_head = state.session.walk_output && state.session.walk_output->head_commit == state.picture.head;
  w.at.head = TRY(state.session.resolve_at_head_shared(repo, anchor, vrel_name, anchor_id,
                                                       same_head ? &head_blob : nullptr));
  // 4. Merge conflicts, where a layer above HEAD is examined.
  if (state.picture.examined.any() && !state.picture.conflicted_paths.empty()) {
    const std::string& path = w.at.head ? w.at.head->path : anchor.path;
    if (state.picture.conflicted_paths.count(path)) {
      AnchorResolved r = w.result(status::MergeConflict{});
      r.current = place(path, w.start, w.end);
      return r;
    }
  }
  // The layers' hunks of the path found no room in memory: where the range
  // lies now cannot be told.
  if (hunks_lack_room(state, w.at.head ? w.at.head->path : anchor.path))
    return unavailable(anchor_id, anchor, w.anchored, reason::IoError{out_of_memory_message(anchor.path)});
  // 5. Warm the memo for an untouched path. The anchor's own path needs no
  // warming: step 2 found its blob, and reading its text asks for its filter.
  if (w.at.head && w.at.head->path != anchor.path && state.anchor_path_is_layer_clean(anchor.path) &&
      !state.filter_short_circuit(repo, w.at.head->path))
    TRY(state.head_blob_at(repo, w.at.head->path));
  // 6. The locations in the layers.
  locate_in_layers(w);
  if (!w.current) return judge_gone(w, config.ignore_whitespace);
  // 7-9. The current text; content not committed yet.
  if (auto verdict = TRY(read_current(w))) return std::move(*verdict);
  if (auto verdict = TRY(pending_commit(w))) return std::move(*verdict);
  return judge_present(w, config.ignore_whitespace);
}

}  // namespace

Result<AnchorResolved> resolve_anchor_inner(const git::Repository& repo, EngineState& state,
                                            const types::VrelConfig& config, const std::string& vrel_name,
                                            const std::string& anchor_id, const types::Anchor& anchor) {
  // Content too large for the memory left costs this anchor its answer,
  // never the run: the memory taken for it is given back as the exception
  // unwinds, and the next anchor starts afresh.
  try {
    return resolve_anchor_unguarded(repo, state, config, vrel_name, anchor_id, anchor);
  } catch (const std::bad_alloc&) {
    return unavailable(anchor_id, anchor, AnchorLocation{anchor.path, anchor.extent, std::nullopt},
                       reason::IoError{out_of_memory_message(anchor.path)});
  }
}

}  // namespace resolver::engine::anchor
