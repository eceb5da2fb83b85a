/*
 * Scores the windows of other tracked files against the needle's lines and returns those that
 * reach the minimum, best first. One scorer is built from the needle and reused for the
 * candidates, which are taken in index order and read through the shared engine state.
 */
#include "resolver/engine/anchor/similarity_search.hpp"

#include <algorithm>

#include "resolver/engine/anchor/candidates.hpp"
#include "resolver/engine/anchor/lines.hpp"
#include "vrel_core/similarity.hpp"

namespace resolver::engine::anchor {

std::vector<FuzzySuccessor> find_similar_ranges(const git::Repository& repo, EngineState& state, Layer layer,
                                                const std::vector<std::string_view>& needle, std::uint32_t height,
                                                const std::string& anchor_path) {
  std::vector<FuzzySuccessor> out;
  // 1-2. The index and the HEAD memo.
  const auto* entries = state.index_entries(repo);
  if (!entries || !repo.work_dir_path()) return out;
  state.warm_blob_memo(repo, state.picture.head);

  // 3. The candidates in index order; files present in HEAD count too.
  const vrel_core::similarity::WindowSimilarity similarity(needle);
  int examined = 0;
  for (const auto& entry : *entries) {
    if (!is_search_candidate(entry, anchor_path)) continue;
    // Tested before the text is fetched, so nothing is read beyond the limit.
    if (examined == kFilesExamined) break;
    const auto& text = candidate_text(repo, state, entry, layer, false);
    if (!text) continue;
    // Counted before scoring, so a file too short for any window still uses up a place.
    ++examined;
    auto scores = similarity.scan(split_lines(*text), height);
    for (std::size_t w = 0; w < scores.size(); ++w) {
      if (scores[w] < kMinimumSimilarity) continue;
      const auto start = static_cast<std::uint32_t>(w + 1);
      out.push_back(FuzzySuccessor{entry.path, scores[w], start, start + height - 1});
    }
  }

  // 4. Best first; equal ones by path, then in scan order.
  std::stable_sort(out.begin(), out.end(), [](const FuzzySuccessor& a, const FuzzySuccessor& b) {
    if (a.similarity != b.similarity) return a.similarity > b.similarity;
    return a.path < b.path;
  });
  return out;
}

}  // namespace resolver::engine::anchor
