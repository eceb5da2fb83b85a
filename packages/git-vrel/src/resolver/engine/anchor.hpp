#pragma once
// The engine's result records for one anchor, and the constructor of the
// "content unavailable" result that the LFS reader and add checks also use.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "types/vrel.hpp"

namespace resolver::engine::anchor {

struct AnchorLocation {
  std::string path;
  types::AnchorExtent extent;
  std::optional<std::string> blob;
  bool operator==(const AnchorLocation&) const = default;
};

// Layers in their fixed order; 3 means none.
enum class Layer : std::uint8_t { Head = 0, Index = 1, Worktree = 2 };
// A layer named as the source of a drift.
using DriftSource = Layer;

namespace reason {
struct LfsNotFetched { bool operator==(const LfsNotFetched&) const = default; };
struct LfsNotInstalled { bool operator==(const LfsNotInstalled&) const = default; };
struct PromisorMissing { bool operator==(const PromisorMissing&) const = default; };
struct SparseExcluded { bool operator==(const SparseExcluded&) const = default; };
struct FilterFailed {
  std::string filter;
  bool operator==(const FilterFailed&) const = default;
};
struct IoError {
  std::string message;
  bool operator==(const IoError&) const = default;
};
}  // namespace reason

using UnavailableReason = std::variant<reason::LfsNotFetched, reason::LfsNotInstalled, reason::PromisorMissing,
                                       reason::SparseExcluded, reason::FilterFailed, reason::IoError>;

namespace status {
struct Fresh { bool operator==(const Fresh&) const = default; };
struct ResolvedPendingCommit { bool operator==(const ResolvedPendingCommit&) const = default; };
struct Moved { bool operator==(const Moved&) const = default; };
struct Changed { bool operator==(const Changed&) const = default; };
struct Deleted { bool operator==(const Deleted&) const = default; };
struct MergeConflict { bool operator==(const MergeConflict&) const = default; };
struct Submodule { bool operator==(const Submodule&) const = default; };
struct ContentUnavailable {
  UnavailableReason reason;
  bool operator==(const ContentUnavailable&) const = default;
};
}  // namespace status

using AnchorStatus = std::variant<status::Fresh, status::ResolvedPendingCommit, status::Moved, status::Changed,
                                  status::Deleted, status::MergeConflict, status::Submodule,
                                  status::ContentUnavailable>;

// Where drift was attributed: the commit that changed the text, or the one
// that removed its file.
struct DriftLocus {
  enum class Kind : std::uint8_t { ChangedAt, OrphanedAt } kind;
  std::string commit;
  bool operator==(const DriftLocus&) const = default;
};

struct FuzzySuccessor {
  std::string path;
  double similarity = 0;
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;
  bool operator==(const FuzzySuccessor&) const = default;
};

struct AnchorResolved {
  std::string anchor_id;
  std::string anchor_sha;
  AnchorLocation anchored;
  std::optional<AnchorLocation> current;
  AnchorStatus status;
  bool content_equivalent = false;
  std::optional<Layer> source;
  std::vector<Layer> layer_sources;
  std::optional<DriftLocus> locus;
  std::vector<FuzzySuccessor> fuzzy_successors;
  bool operator==(const AnchorResolved&) const = default;
};

// The result for one vrel: one entry per resolved anchor, in the vrel's anchor order.
struct VrelResolved {
  std::string name;
  std::string why;
  std::vector<AnchorResolved> anchors;
  bool follow_moves = false;
  bool operator==(const VrelResolved&) const = default;
};

// Whether an anchor is anything but Fresh, and whether a vrel has such an
// anchor: what a report lists and what a scan keeps.
inline bool is_drifted(const AnchorResolved& a) { return !std::holds_alternative<status::Fresh>(a.status); }
inline bool is_drifted(const VrelResolved& v) {
  for (const AnchorResolved& a : v.anchors)
    if (is_drifted(a)) return true;
  return false;
}

// A full scan as the result cache answers it: each vrel with an anchor that is
// not Fresh, with all its anchors (Fresh included; every other vrel is all
// Fresh), and the number of anchors in each vrel file the scan covers. The
// vrels are in no particular order; readers that show them sort them.
struct WholeResult {
  std::vector<VrelResolved> vrels;
  std::vector<std::pair<std::string, std::uint64_t>> vrel_anchor_totals;
  bool operator==(const WholeResult&) const = default;
};

// A result for `anchor` with `status` and nothing else found yet: no current
// place, no layers, no near matches.
AnchorResolved resolved(std::string anchor_id, const types::Anchor& anchor, AnchorLocation anchored,
                        AnchorStatus status);
// A ContentUnavailable result for `anchor` with `reason`. Never fails.
AnchorResolved unavailable(std::string anchor_id, const types::Anchor& anchor, AnchorLocation anchored,
                           UnavailableReason reason);
// The IoError message of content at `path` that found no room in memory:
// "out of memory reading `{path}`".
std::string out_of_memory_message(std::string_view path);

// Textual forms stored by the result cache: "Fresh", ..., "ContentUnavailable(<reason>)".
std::string status_text(const AnchorStatus& s);
// "LfsNotFetched", ..., "FilterFailed { filter: \"x\" }", "IoError { message: \"m\" }".
std::string reason_text(const UnavailableReason& r);

}  // namespace resolver::engine::anchor
