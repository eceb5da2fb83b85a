/*
 * Builds the result records for anchors and renders their statuses and reasons as text. An
 * unavailable result is an ordinary one whose status wraps the reason, and its text nests the
 * reason's text in the same way. Each visitor needs an overload for every alternative of its
 * variant, so adding an alternative fails to compile until its text is written.
 */
#include "resolver/engine/anchor.hpp"

#include <fmt/format.h>

#include "vrel_core/text.hpp"

namespace resolver::engine::anchor {

// Named in full: unqualified, a std::string argument would find std::quoted
// by argument-dependent lookup wherever <iomanip> is visible, and take it.
namespace text = vrel_core::text;

AnchorResolved resolved(std::string anchor_id, const types::Anchor& anchor, AnchorLocation anchored,
                        AnchorStatus status) {
  // Members not named here keep their defaults: content_equivalent is false, and source, locus and
  // the lists are empty. The sha is copied because the anchor is const, while the by-value
  // arguments are moved.
  AnchorResolved r{.anchor_id = std::move(anchor_id),
                   .anchor_sha = anchor.anchor_sha,
                   .anchored = std::move(anchored),
                   .current = std::nullopt,
                   .status = std::move(status)};
  return r;
}

AnchorResolved unavailable(std::string anchor_id, const types::Anchor& anchor, AnchorLocation anchored,
                           UnavailableReason reason) {
  return resolved(std::move(anchor_id), anchor, std::move(anchored), status::ContentUnavailable{std::move(reason)});
}

std::string out_of_memory_message(std::string_view path) { return fmt::format("out of memory reading `{}`", path); }

// Reasons without data give their bare name; the two that carry a string show it quoted inside
// braces, which keeps different filters or messages distinct in the text.
std::string reason_text(const UnavailableReason& r) {
  struct V {
    std::string operator()(const reason::LfsNotFetched&) const { return "LfsNotFetched"; }
    std::string operator()(const reason::LfsNotInstalled&) const { return "LfsNotInstalled"; }
    std::string operator()(const reason::PromisorMissing&) const { return "PromisorMissing"; }
    std::string operator()(const reason::SparseExcluded&) const { return "SparseExcluded"; }
    std::string operator()(const reason::FilterFailed& f) const {
      return "FilterFailed { filter: " + text::quoted(f.filter) + " }";
    }
    std::string operator()(const reason::IoError& e) const {
      return "IoError { message: " + text::quoted(e.message) + " }";
    }
  };
  return std::visit(V{}, r);
}

std::string status_text(const AnchorStatus& s) {
  struct V {
    std::string operator()(const status::Fresh&) const { return "Fresh"; }
    std::string operator()(const status::ResolvedPendingCommit&) const { return "ResolvedPendingCommit"; }
    std::string operator()(const status::Moved&) const { return "Moved"; }
    std::string operator()(const status::Changed&) const { return "Changed"; }
    std::string operator()(const status::Deleted&) const { return "Deleted"; }
    std::string operator()(const status::MergeConflict&) const { return "MergeConflict"; }
    std::string operator()(const status::Submodule&) const { return "Submodule"; }
    std::string operator()(const status::ContentUnavailable& c) const {
      // A failed filter named x, for example, reads ContentUnavailable(FilterFailed { filter: "x"
      // }).
      return "ContentUnavailable(" + reason_text(c.reason) + ")";
    }
  };
  return std::visit(V{}, s);
}

}  // namespace resolver::engine::anchor
