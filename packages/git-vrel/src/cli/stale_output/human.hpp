#pragma once
// The human stale report: blocks (with diffs under --patch), change counts
// (--stat) or one line per anchor (--oneline). It shows each anchor once, in
// the state of its deepest drifting layer, fresh anchors included.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/stale_output/report.hpp"

namespace cli::stale_output {

// One entry per anchor of `vrel` in anchor order: a Fresh anchor gets a
// finding of its own (no layer), any other anchor the finding of `findings`
// for its vrel and place with the deepest layer (work tree, index, HEAD,
// none; the later one among equals). A drifting anchor without a finding gets
// no entry.
std::vector<Finding> display_findings(const VrelResolved& vrel, const std::vector<Finding>& findings);

// The report text for `report.form`. The stat and patch forms take the
// anchored side of each entry they diff from `report.anchored_texts` and the
// text at its current location from `report.texts` (see diffed_entries).
std::string render_human(const StaleReport& report);

// The entries whose texts the stat or patch form of `report` diffs: every
// drifting entry (but moves in the stat form). Empty for the block and
// one-line forms.
std::vector<Finding> diffed_entries(const StaleReport& report);

// The closing line of a run without drift: "0 stale across {n} vrel(s) ({k}
// anchor(s) checked)", after a blank line when a report was printed above it.
std::string render_clean_summary(std::uint64_t vrels, std::uint64_t anchors, bool after_report);

}  // namespace cli::stale_output
