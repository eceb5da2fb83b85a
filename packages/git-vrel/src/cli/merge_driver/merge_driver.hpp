#pragma once
// Git's merge driver for vrel files (`git vrel merge-driver %O %A %B %L`):
// a structural merge written over the "ours" file, or the cleanly merged
// anchors plus a block of conflict residue between Git-style markers.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_line/args.hpp"
#include "types/error.hpp"
#include "vrel_core/merge.hpp"

namespace cli::merge_driver {

// The three marker lines, each with its line feed.
struct ResidueMarkers {
  std::string open;    // L x "<" + " ours\n"
  std::string middle;  // L x "=" + "\n"
  std::string close;   // L x ">" + " theirs\n"
};
// Marker lengths outside 7..1000 are brought inside it: shorter markers are
// not recognised as conflict markers (the file would read as a valid vrel),
// and the length comes from a committed attribute, so it is bounded before
// anything is allocated.
inline constexpr std::uint32_t kMinMarkerLen = 7;
inline constexpr std::uint32_t kMaxMarkerLen = 1000;
std::uint32_t clamp_marker_len(std::uint32_t marker_len);
ResidueMarkers residue_markers(std::uint32_t marker_len);

// The text of a partly merged vrel file: the clean records, directly followed
// by a block with each side's lines of the disputed anchors; then the blank
// line and the why: a block with each side's why when the whys conflict, else
// the settled why. Keeping either side of every block (removing the markers
// and the other side) leaves a valid vrel with that side's anchors and why.
std::string format_residue_markers(std::span<const vrel_core::vrel_file::AnchorRecord> clean,
                                   std::span<const vrel_core::vrel_file::UnresolvedAnchor> conflicts,
                                   std::string_view settled_why, std::string_view ours_why,
                                   std::string_view theirs_why, const ResidueMarkers& markers);

// The residue of a merge with markers of `marker_len` characters.
std::string serialize_with_driver_markers(const vrel_core::vrel_file::VrelMergeResult& result,
                                          std::string_view ours_why, std::string_view theirs_why,
                                          std::uint32_t marker_len);

// Replaces `path` (creating its missing directories) through a fresh
// temporary file beside it, fsync and a rename.
Result<void> write_file(const std::string& path, std::string_view bytes);

// 0 when the merge is clean, 1 when residue was written, or the error (then
// nothing was written).
Result<int> run_merge_driver(const std::string& base, const std::string& ours, const std::string& theirs,
                             std::uint32_t marker_len);
Result<int> run_merge_driver(const MergeDriverArgs& args);

}  // namespace cli::merge_driver
