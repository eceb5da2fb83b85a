#pragma once
// Merging neighbouring line anchors of one path: a run of records whose
// ranges overlap or touch, all of them fresh or just re-anchored, becomes one
// record over the union of their lines.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "vrel_core/vrel_file.hpp"

namespace cli::stale_fix {

// (path, start line, end line) of a record that may take part in a merge.
using Position = std::tuple<std::string, std::uint32_t, std::uint32_t>;
using MergeCandidates = std::set<Position>;

// The hash of lines start..end of a path (16 hex digits), or nothing when it
// cannot be taken; then the run stops growing there.
using RangeHasher = std::function<std::optional<std::string>(const std::string& path, std::uint32_t start,
                                                             std::uint32_t end)>;

// Merges the runs of candidate line-range records, path by path in byte
// order and by (start, end) within a path. A run grows while the next
// candidate starts at most one line after its end and the hash of the grown
// run can be taken; any other record ends it. A record marked in `pinned`
// (one the fix left drifting, which may share its place with a candidate) is
// never a candidate. A run of two or more records is replaced by one record
// in the place of its first member in file order. Whole-file records never
// merge. Returns every merged record; the order of the other records is kept.
std::vector<vrel_core::vrel_file::AnchorRecord> coalesce_line_ranges(std::vector<vrel_core::vrel_file::AnchorRecord>& records,
                                           const MergeCandidates& candidates, const RangeHasher& hash,
                                           const std::vector<bool>& pinned = {});

}  // namespace cli::stale_fix
