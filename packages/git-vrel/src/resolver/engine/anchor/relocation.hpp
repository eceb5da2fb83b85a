#pragma once
// Exact relocation: where the anchored content went when it is no longer at
// its place. A window matches only when its rk64 fingerprint equals the
// recorded one; a hash in any other form finds nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/engine/state/engine_state.hpp"
#include "vrel_core/line_index.hpp"

namespace resolver::engine::anchor {

struct FoundRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const FoundRange&) const = default;
};

struct FoundPlace {
  std::string path;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const FoundPlace&) const = default;
};

// The value of a hash written "rk64:<16 lowercase hex digits>", else none.
std::optional<std::uint64_t> recorded_rk64(std::string_view content_hash);

// The window of `height` lines whose fingerprint is the recorded one that
// lies nearest to line `hint` (the earlier of two at equal distance).
std::optional<FoundRange> find_relocated_range(std::string_view text, std::uint32_t height,
                                               std::string_view content_hash, std::uint32_t hint);
std::optional<FoundRange> find_relocated_range_indexed(const vrel_core::fingerprint::LineIndex& index,
                                                       std::uint32_t height, std::string_view content_hash,
                                                       std::uint32_t hint);

// The topmost matching window in the first other tracked file, in index
// order, that is new since HEAD (or, when the anchor's own path is gone from
// HEAD, that the newest commit still holding that path did not have). Texts
// are taken in `layer`. Never fails: whatever cannot be read is passed over.
std::optional<FoundPlace> find_relocated_range_in_paths(const git::Repository& repo, EngineState& state, Layer layer,
                                                        std::uint32_t height, std::string_view content_hash,
                                                        const std::string& anchor_path, bool anchor_path_absent_from_head);

// One committed version of a path: its blob id (hex) and bytes.
struct CommittedVersion {
  std::string blob;
  std::string bytes;
  bool operator==(const CommittedVersion&) const = default;
};

// The first of HEAD~1 .. HEAD~64 whose version of `path` has the recorded
// fingerprint over `extent` (the whole file's bytes, or lines start..end of
// its text); none when the history ends, the path is missing from a commit on
// the way, or no version matches. `head` is the id of the commit HEAD names.
std::optional<CommittedVersion> find_recorded_version_in_history(const git::Repository& repo, const std::string& head,
                                                                 const std::string& path,
                                                                 const types::AnchorExtent& extent,
                                                                 std::string_view content_hash);

// Lines start..end of the version that search finds for that range.
std::optional<std::vector<std::string>> find_original_line_slice_in_history(const git::Repository& repo,
                                                                            const std::string& head,
                                                                            const std::string& path,
                                                                            std::uint32_t start, std::uint32_t end,
                                                                            std::string_view content_hash);

}  // namespace resolver::engine::anchor
