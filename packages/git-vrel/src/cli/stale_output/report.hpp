#pragma once
// The report record of one stale run: everything a format prints, gathered
// before rendering, so that every renderer is a pure function of it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "cli/stale_output/findings.hpp"
#include "cli/output/terminal.hpp"

namespace cli::stale_output {

// The three forms of the human report; --oneline wins over --stat, which wins
// over the block form, and --patch adds diffs to the block form.
struct HumanForm {
  bool oneline = false;
  bool stat = false;
  bool patch = false;
};

// Orders locations by everything their text depends on.
struct LocationOrder {
  using Key = std::tuple<const std::string&, const std::optional<std::string>&, bool, std::uint32_t, std::uint32_t>;
  static Key key(const AnchorLocation& l) {
    return Key(l.path, l.blob, vrel_core::is_whole_file(l.extent), vrel_core::extent_start(l.extent),
               vrel_core::extent_end(l.extent));
  }
  bool operator()(const AnchorLocation& a, const AnchorLocation& b) const { return key(a) < key(b); }
};

// One side of a diff of the stat and patch forms: the text, and whether Git
// would take its file for binary (then the patch form says only that the
// sides differ, as `git diff` does).
struct SideText {
  std::string text;
  bool binary = false;
  bool operator==(const SideText&) const = default;
};

// Texts read at current locations. A location missing from the map reads as
// the empty text, as an unreadable one does.
using LocationTexts = std::map<AnchorLocation, SideText, LocationOrder>;

// The anchored side of each entry the stat or patch form diffs: the text the
// anchor's hash was taken from, wherever it was found, or none when it could
// not be found. An entry missing from the map reads as the empty text.
using AnchoredTexts = std::map<AnchorKey, std::optional<SideText>>;

struct StaleReport {
  std::vector<VrelResolved> results;  // sorted by anchor path
  std::vector<Finding> findings;      // build_findings(results)
  AutoFollowed auto_followed;
  // Anchors per vrel in scope, for the stat form's totals; may be empty.
  std::map<std::string, std::uint64_t> scoped_anchor_totals;
  HumanForm form;
  // Whether porcelain rows carry the layer letter: off when the run looked at
  // neither the index nor the work tree.
  bool layer_column = true;
  LocationTexts texts;
  AnchoredTexts anchored_texts;
  // How the human report shows names, paths and why texts from vrel files:
  // escaped when it goes to a terminal.
  terminal::Shown shown;
};

// A report of `results` with their findings; the rest stays as the caller sets it.
inline StaleReport make_report(std::vector<VrelResolved> results) {
  StaleReport r;
  r.findings = build_findings(results);
  r.results = std::move(results);
  return r;
}

}  // namespace cli::stale_output
