/*
 * Looks for anchored content by its recorded fingerprint in three places: the text it was in,
 * other tracked files, and earlier committed versions of its path. The two same-text searches
 * differ only in taking raw text or a prebuilt line index, and the other-file search runs the
 * indexed one on its candidates in turn until one hits. That search draws on the EngineState
 * passed in, while the history search works from the repository alone, and the line-slice function
 * builds on it. A failed read and a plain miss both come back as an empty optional.
 */
#include "resolver/engine/anchor/relocation.hpp"

#include "git/objects.hpp"
#include "git/revisions.hpp"
#include "git/text.hpp"
#include "resolver/engine/anchor/candidates.hpp"
#include "resolver/engine/anchor/lines.hpp"
#include "vrel_core/content_scan.hpp"
#include "vrel_core/fingerprint.hpp"

namespace resolver::engine::anchor {

namespace fp = vrel_core::fingerprint;

namespace {

// Bounds the cost of a hash that no version matches: at most 64 commit, path and blob lookups.
constexpr std::uint32_t kHistoryDepth = 64;

std::optional<FoundRange> first_hit(const std::vector<fp::Location>& hits) {
  if (hits.empty()) return std::nullopt;
  return FoundRange{hits.front().start, hits.front().end};
}

}  // namespace

std::optional<std::uint64_t> recorded_rk64(std::string_view content_hash) {
  constexpr std::string_view kPrefix = "rk64:";
  // The bare prefix "rk64:" gets past this test with no digits left, so judging the digits is
  // wholly up to rk64_from_hex.
  if (content_hash.size() <= 4 || content_hash.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  return fp::rk64_from_hex(content_hash.substr(kPrefix.size()));
}

std::optional<FoundRange> find_relocated_range(std::string_view text, std::uint32_t height,
                                               std::string_view content_hash, std::uint32_t hint) {
  auto target = recorded_rk64(content_hash);
  // A height of 0 would make the inverted range 1..0 below, so it ends here as a miss.
  if (!target || height == 0) return std::nullopt;
  const fp::NamedText file{"", text};
  // The range 1..height only gives the window's length; a match may start at another line.
  return first_hit(fp::scan_for_content_hash_rk64({&file, 1}, *target, vrel_core::LineRange{1, height}, hint));
}

std::optional<FoundRange> find_relocated_range_indexed(const fp::LineIndex& index, std::uint32_t height,
                                                       std::string_view content_hash, std::uint32_t hint) {
  auto target = recorded_rk64(content_hash);
  if (!target || height == 0) return std::nullopt;
  const fp::IndexedText file{"", &index};
  return first_hit(fp::scan_indexed_rk64({&file, 1}, *target, vrel_core::LineRange{1, height}, hint));
}

std::optional<FoundPlace> find_relocated_range_in_paths(const git::Repository& repo, EngineState& state, Layer layer,
                                                        std::uint32_t height, std::string_view content_hash,
                                                        const std::string& anchor_path,
                                                        bool anchor_path_absent_from_head) {
  // Checked before the index is asked for, so a hash that cannot match costs no repository work.
  if (!recorded_rk64(content_hash)) return std::nullopt;
  // 1-2. The index and the HEAD memo.
  if (!state.index_views(repo) || !repo.work_dir_path()) return std::nullopt;
  // 3. Where the anchor's path was last seen.
  const auto last_holder = last_holder_of(repo, state, anchor_path, anchor_path_absent_from_head);
  // 4-7. The candidates in index order; the first hit wins.
  for (const auto* entry : moved_content_candidates(repo, state, last_holder)) {
    if (!is_search_candidate(*entry, anchor_path)) continue;
    // Every anchor that searches looks through the same texts: each text's
    // line table is built once, and a window's fingerprint then costs O(1).
    const fp::LineIndex* lines = candidate_lines(repo, state, *entry, layer);
    if (!lines) continue;
    // Hint 1 makes the nearest window the topmost one.
    if (auto found = find_relocated_range_indexed(*lines, height, content_hash, 1))
      return FoundPlace{entry->path, found->start, found->end};
  }
  return std::nullopt;
}

std::optional<CommittedVersion> find_recorded_version_in_history(const git::Repository& repo, const std::string& head,
                                                                 const std::string& path,
                                                                 const types::AnchorExtent& extent,
                                                                 std::string_view content_hash) {
  // Each step back names the commit before by id: no reference file is
  // read, and one parent is walked, not n.
  std::string at = head;
  for (std::uint32_t n = 1; n <= kHistoryDepth; ++n) {
    // The first parent of the last commit visited, so HEAD itself is never compared. Past the root
    // commit this fails and ends the walk.
    auto commit = git::resolve_commit(repo, at + "~1");
    if (!commit.ok()) return std::nullopt;
    at = *commit;
    auto blob = git::path_blob_at(repo, *commit, path);
    // A commit without the path ends the search, whereas a blob that was named but cannot be read
    // is only skipped.
    if (!blob.ok()) return std::nullopt;
    auto bytes = git::blob_data(repo, *blob);
    if (!bytes.ok()) continue;
    if (matches_extent(*bytes, extent, content_hash)) return CommittedVersion{std::move(*blob), std::move(*bytes)};
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> find_original_line_slice_in_history(const git::Repository& repo,
                                                                            const std::string& head,
                                                                            const std::string& path,
                                                                            std::uint32_t start, std::uint32_t end,
                                                                            std::string_view content_hash) {
  auto version = find_recorded_version_in_history(repo, head, path, types::LineRange{start, end}, content_hash);
  if (!version) return std::nullopt;
  const std::string text = git::utf8_lossy(version->bytes);
  std::vector<std::string> lines;
  // The lines are copied into strings of their own, because the text they are cut from ends with
  // this call.
  for (auto line : slice(split_lines(text), start, end)) lines.emplace_back(line);
  return lines;
}

}  // namespace resolver::engine::anchor
