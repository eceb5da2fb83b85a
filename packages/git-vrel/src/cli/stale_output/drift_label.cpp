/*
 * Words an anchor's drift for people. Changed takes its wording from the layer and from whether a
 * current location exists, unavailable content from its reason, and the other statuses from a
 * table indexed by the variant.
 */
#include "cli/stale_output/drift_label.hpp"

#include <iterator>

namespace cli::drift_label {

namespace a = resolver::engine::anchor;

std::string_view reason_word(const a::UnavailableReason& reason) {
  // In the order of the reasons.
  static constexpr std::string_view WORDS[] = {"LFS not fetched", "LFS not installed", "promisor missing",
                                               "sparse excluded",  "filter failed",     "I/O error"};
  static_assert(std::size(WORDS) == std::variant_size_v<a::UnavailableReason>);
  return WORDS[reason.index()];
}

namespace {

// A Changed anchor without a current location reads as deleted, but only in the index or the work
// tree: layer 1 without one gives "deleted in the index", layer 0 still gives "changed".
std::string changed_label(std::uint8_t layer, bool has_current) {
  switch (layer) {
    case 1: return has_current ? "changed in the index" : "deleted in the index";
    case 2: return has_current ? "changed in the working tree" : "deleted in the working tree";
    default: return "changed";  // HEAD, none, or a value no layer has
  }
}

}  // namespace

std::string format_drift_label(const a::AnchorStatus& status, std::uint8_t layer, bool has_current) {
  if (std::holds_alternative<a::status::Changed>(status)) return changed_label(layer, has_current);
  if (const auto* u = std::get_if<a::status::ContentUnavailable>(&status))
    return "content unavailable (" + std::string(reason_word(u->reason)) + ")";
  // In the order of the statuses; Changed and ContentUnavailable are worded above.
  static constexpr std::string_view LABELS[] = {"", "resolved, pending commit", "moved", "", "deleted",
                                                "merge conflict", "submodule", ""};
  // A new status fails to compile here until it has a label; a changed order does not, and would
  // mislabel.
  static_assert(std::size(LABELS) == std::variant_size_v<a::AnchorStatus>);
  return std::string(LABELS[status.index()]);
}

}  // namespace cli::drift_label
