#include "resolver/engine/anchor/layer_sources.hpp"

#include "resolver/engine/anchor/lines.hpp"

namespace resolver::engine::anchor {

namespace {

using session::CachedLineIndex;

// One layer's text at one place; a null text is the empty text.
struct Pair {
  CachedLineIndex* text = nullptr;
  Tracked at;
};

// The text of a blob, or the empty text when there is none or it cannot be read.
CachedLineIndex* text_or_empty(const git::Repository& repo, EngineState& state, const std::optional<std::string>& blob,
                               const std::string& path) {
  return blob ? state.blob_text(repo, *blob, path).text : nullptr;
}

bool differs(const Pair& a, const Pair& b, bool ignore_whitespace) {
  // The same lines of the same text: most layers hold what the one below holds.
  if (a.text == b.text && a.at.start == b.at.start && a.at.end == b.at.end) return false;
  return !lines_equal(lines_over(a.text, a.at.start, a.at.end), lines_over(b.text, b.at.start, b.at.end),
                      ignore_whitespace);
}

}  // namespace

Lines lines_over(CachedLineIndex* text, std::uint32_t start, std::uint32_t end) {
  if (!text) return {};
  if (const auto* index = text->get()) return slice(*index, start, end);
  return slice(split_lines(text->bytes()), start, end);
}

bool slice_pair_differs(std::string_view a, std::uint32_t start_a, std::uint32_t end_a, std::string_view b,
                        std::uint32_t start_b, std::uint32_t end_b, bool ignore_whitespace) {
  return !lines_equal(slice(split_lines(a), start_a, end_a), slice(split_lines(b), start_b, end_b), ignore_whitespace);
}

Result<std::vector<DriftSource>> compute_layer_sources(const git::Repository& repo, EngineState& state,
                                                       const types::Anchor& anchor, const LayerLocations& at,
                                                       bool ignore_whitespace) {
  // 1. HEAD: none past a filter this program cannot apply.
  std::optional<Pair> head;
  if (at.head && !state.filter_short_circuit(repo, at.head->path)) {
    auto blob = TRY(state.head_blob_at(repo, at.head->path));
    head = Pair{text_or_empty(repo, state, blob, at.head->path), *at.head};
  }

  // 2. The index; with the index not examined it stands as HEAD.
  std::optional<Pair> index = head;
  if (state.picture.examined.index) {
    index.reset();
    if (at.index) {
      auto blob = at.changed_in_index && at.index_side_blob ? at.index_side_blob
                                                            : TRY(state.head_blob_at(repo, at.index->path));
      index = Pair{text_or_empty(repo, state, blob, at.index->path), *at.index};
    }
  }

  // 3. The work tree.
  std::optional<Pair> worktree;
  if (state.picture.examined.worktree && at.worktree) {
    if (at.changed_in_worktree) {
      auto read = state.worktree_text(repo, at.worktree->path);
      if (read.ok() && read->text) worktree = Pair{read->text, *at.worktree};
    } else {
      auto blob = at.index_side_blob ? at.index_side_blob : TRY(state.head_blob_at(repo, at.worktree->path));
      worktree = Pair{text_or_empty(repo, state, blob, at.worktree->path), *at.worktree};
    }
  }

  std::vector<DriftSource> sources;
  // 4. Work tree against the index.
  if (state.picture.examined.worktree && index && (!worktree || differs(*worktree, *index, ignore_whitespace)))
    sources.push_back(Layer::Worktree);
  // 5. Index against HEAD.
  if (state.picture.examined.index && head && (!index || differs(*index, *head, ignore_whitespace)))
    sources.push_back(Layer::Index);
  // 6. HEAD against the record.
  if (!head || !matches_anchor_as_whole(lines_over(head->text, head->at.start, head->at.end), anchor.content_hash))
    sources.push_back(Layer::Head);
  return sources;
}

}  // namespace resolver::engine::anchor
