/*
 * Renders the stale report for people in one-line, stat or block form, the block form with
 * optional patches. Findings are first reduced to one entry per anchor, the one in the deepest
 * layer, and anchors without drift are added back in their place. The chosen form then appends
 * each vrel's entries to one string, which is guarded against workflow commands as a whole at the
 * end. Texts for comparison are not read here but looked up in the report. diffed_entries selects
 * the entries those comparisons concern, so its conditions have to stay in step with the
 * rendering.
 */
#include "cli/stale_output/human.hpp"

#include <fmt/format.h>

#include <map>
#include <string_view>
#include <utility>

#include "cli/stale_output/drift_label.hpp"
#include "cli/stale_output/codes.hpp"
#include "cli/stale_output/unified_diff.hpp"

namespace cli::stale_output {

namespace status = resolver::engine::anchor::status;

namespace {

constexpr std::string_view DASH = "\xE2\x80\x94";  // an em dash

bool is_fresh(const Finding& f) { return std::holds_alternative<status::Fresh>(f.status); }

// The deepest finding of each anchor, found once for the whole report. An
// anchor is known by its vrel and its place there, not by its id: two anchors
// at one place with different hashes are judged, and shown, each on its own.
class DeepestFindings {
 public:
  // Stores for each anchor the position of its best finding. With sources work tree, index and
  // HEAD, ranked 3, 2 and 1, the first stays; in the reverse order each later one replaces the
  // last. Equal ranks go to the later finding.
  explicit DeepestFindings(const std::vector<Finding>& findings) : findings_(findings) {
    for (std::size_t i = 0; i < findings.size(); ++i) {
      auto [it, fresh] = best_.try_emplace({findings[i].vrel, findings[i].anchor_index}, i);
      if (!fresh && rank(findings[i]) >= rank(findings[it->second])) it->second = i;
    }
  }

  // Returns copies in anchor order. Anchors without drift have no finding in the list, so an entry
  // without layer or locus is made for them here.
  std::vector<Finding> entries(const VrelResolved& vrel) const {
    std::vector<Finding> out;
    out.reserve(vrel.anchors.size());
    for (std::size_t i = 0; i < vrel.anchors.size(); ++i) {
      const AnchorResolved& a = vrel.anchors[i];
      if (!resolver::engine::anchor::is_drifted(a)) {
        out.push_back(
            Finding{a.status, vrel.name, a.anchor_id, a.anchored, {}, a.current, std::nullopt, std::nullopt, i});
        continue;
      }
      // A drifted anchor that has no finding in the given list is left out, so there can be fewer
      // entries than anchors.
      auto it = best_.find({vrel.name, i});
      if (it != best_.end()) out.push_back(findings_[it->second]);
    }
    return out;
  }

 private:
  // Work tree 3, index 2, HEAD 1, none 0.
  static int rank(const Finding& f) { return (layer_number(f.source) + 1) % 4; }

  // Held by reference, and the map's keys view the vrel names inside it, so the vector must
  // outlive this object and stay unchanged.
  const std::vector<Finding>& findings_;
  std::map<std::pair<std::string_view, std::size_t>, std::size_t> best_;
};

std::string_view layer_phrase(std::uint8_t layer) {
  switch (layer) {
    case 0: return "in HEAD";
    case 1: return "in the index";
    default: return "in the working tree";
  }
}

// "{what}" with no layer, else "{what} {layer phrase}".
std::string in_layer(std::string_view what, std::uint8_t layer) {
  if (layer > 2) return std::string(what);
  return fmt::format("{} {}", what, layer_phrase(layer));
}

// With a successor the label adds its similarity, as in "moved to src/b.rs#L4-L5 (92% match)".
// Only the first successor is used.
std::string moved_label(const Finding& f) {
  if (!f.current) return "moved";
  if (f.fuzzy_successors.empty()) return "moved to " + plain_address(*f.current);
  return fmt::format("moved to {} ({}% match)", plain_address(*f.current),
                     similarity_percent(f.fuzzy_successors.front().similarity));
}

std::string block_label(const Finding& f) {
  const std::uint8_t layer = layer_number(f.source);
  // Moved returns early because its label already uses the successor; going on would add it again
  // as a possible match.
  if (std::holds_alternative<status::Moved>(f.status)) return moved_label(f);
  std::string label;
  if (std::holds_alternative<status::ResolvedPendingCommit>(f.status)) {
    label = "resolved, pending commit";
  } else if (std::holds_alternative<status::MergeConflict>(f.status)) {
    // The layer is named only when there is one: "conflict in the index" for layer 1, plain
    // "conflict" for 3.
    label = in_layer("conflict", layer);
  } else if (std::holds_alternative<status::Submodule>(f.status)) {
    label = in_layer("submodule", layer);
  } else if (const auto* u = std::get_if<status::ContentUnavailable>(&f.status)) {
    label = fmt::format("{} ({})", in_layer("content unavailable", layer), drift_label::reason_word(u->reason));
  } else {
    label = drift_label::format_drift_label(f.status, layer, f.current.has_value());
  }
  if (!f.fuzzy_successors.empty()) {
    const auto& s = f.fuzzy_successors.front();
    label += fmt::format(" {} possible match: {} ({}% similar)", DASH, line_address(s.path, s.start_line, s.end_line),
                         similarity_percent(s.similarity));
  }
  return label;
}

// Falls back to a shared empty text when the anchor has no current location or the report holds no
// text for it, so a vanished anchor compares as all deleted. The reference may point into the
// report, which must stay alive while it is used.
const SideText& current_side(const StaleReport& report, const Finding& f) {
  static const SideText empty;
  if (!f.current) return empty;
  auto it = report.texts.find(*f.current);
  return it == report.texts.end() ? empty : it->second;
}

// The anchored side of an entry; none when the recorded text was not found.
const std::optional<SideText>& anchored_side(const StaleReport& report, const Finding& f) {
  // Holds an empty text, not an empty optional. An anchor missing from the map therefore compares
  // as empty, while an entry stored without a value is what callers report as not found.
  static const std::optional<SideText> empty = SideText{};
  auto it = report.anchored_texts.find({f.vrel, f.anchor_index});
  return it == report.anchored_texts.end() ? empty : it->second;
}

// True for an empty string as well, as nothing is found in it.
bool only_white_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

// Fresh anchors are listed too. The code is padded to 8 characters to align the short ones; longer
// codes such as "SUBMODULE" push their address to the right.
void render_oneline(std::string& out, const StaleReport& report, const std::vector<Finding>& entries) {
  for (const auto& f : entries)
    out += fmt::format("{:<8}  {}\n", status_code(f.status), report.shown.line(tagged_address(f.anchored)));
}

void render_stat(std::string& out, const StaleReport& report, const VrelResolved& vrel,
                 const std::vector<Finding>& entries) {
  std::uint64_t drifting = 0;
  for (const auto& f : entries) drifting += is_fresh(f) ? 0 : 1;
  if (drifting == 0) return;
  auto total = report.scoped_anchor_totals.find(vrel.name);
  // The total comes from the report when it has one for this vrel, otherwise from the entries
  // shown. Two drifting anchors of a total of five give "2 of 5 anchors in".
  const std::uint64_t n = total != report.scoped_anchor_totals.end() ? total->second : entries.size();
  const std::string name = report.shown.line(vrel.name);
  if (drifting == n) {
    out += fmt::format("All anchors in {} are stale:\n", name);
  } else {
    out += fmt::format("{} of {} anchors in {} are stale:\n", drifting, n, name);
  }
  for (const auto& f : entries) {
    if (is_fresh(f)) continue;
    // A move gets no line counts. diffed_entries leaves moves out in this form for the same
    // reason, so the two checks belong together.
    if (std::holds_alternative<status::Moved>(f.status)) {
      out += fmt::format("  {} | moved\n", report.shown.line(tagged_address(f.anchored)));
      continue;
    }
    const auto& anchored = anchored_side(report, f);
    if (!anchored) {
      out += fmt::format("  {} | anchored text not found\n", report.shown.line(tagged_address(f.anchored)));
      continue;
    }
    // The anchored text is the old side: lines found only in the current text count as inserted,
    // lines found only in the anchored text as deleted.
    const LineCounts c = diff_line_counts(anchored->text, current_side(report, f).text);
    out += fmt::format("  {} | +{} -{}\n", report.shown.line(tagged_address(f.anchored)), c.inserted, c.deleted);
  }
}

void render_patch(std::string& out, const StaleReport& report, const Finding& f) {
  const std::string old_name = report.shown.line(tagged_address(f.anchored));
  const auto& anchored = anchored_side(report, f);
  if (!anchored) {
    // Nothing to compare with: a diff against another text would not be true.
    out += fmt::format("Anchored text of {} not found in history\n\n", old_name);
    return;
  }
  const SideText& current = current_side(report, f);
  // Equal texts print nothing, which is what happens for a move that left the content as it was.
  if (anchored->text == current.text) return;
  const std::string new_name = f.current ? report.shown.line(tagged_address(*f.current)) : "(missing)";
  if (anchored->binary || current.binary) {
    // As `git diff` shows it: one line, never the bytes.
    out += fmt::format("Binary files {} (anchored) and {} differ\n\n", old_name, new_name);
    return;
  }
  const std::string diff = unified_diff(anchored->text, current.text, old_name + " (anchored)", new_name);
  // Leaves out the heading line break too, so a blank diff adds nothing to the block.
  if (only_white_space(diff)) return;
  // The files' own text: on a terminal its control characters are escaped.
  out += report.shown.lines(diff);
  out += '\n';
}

void render_block(std::string& out, const StaleReport& report, const VrelResolved& vrel,
                  const std::vector<Finding>& entries) {
  out += fmt::format("## {}\n", report.shown.line(vrel.name));
  if (vrel.anchors.empty()) out += "*Vrel has no anchors*\n";
  for (const auto& f : entries) {
    // What the fix updated is marked, fresh again or not.
    const std::string updated = is_auto_followed(f, report.auto_followed) ? fmt::format(" {} auto-updated", DASH) : "";
    if (is_fresh(f)) {
      out += fmt::format("- {}{}\n", report.shown.line(plain_address(f.anchored)), updated);
      continue;
    }
    out += fmt::format("- {} {} {}{}\n", report.shown.line(plain_address(f.anchored)), DASH,
                       report.shown.line(block_label(f)), updated);
    if (report.form.patch) render_patch(out, report, f);
  }
  // Trailing line breaks are cut from a view, leaving the stored text untouched. A why of
  // "Reason\n\n" ends in one line break, and one made only of line breaks prints nothing.
  std::string_view why = vrel.why;
  while (!why.empty() && why.back() == '\n') why.remove_suffix(1);
  if (!why.empty()) out += fmt::format("\n{}\n", report.shown.lines(why));
}

}  // namespace

// Builds the lookup for a single call; the entries are copies, so they stay valid after it is
// gone. For a whole report, build it once as render_human does.
std::vector<Finding> display_findings(const VrelResolved& vrel, const std::vector<Finding>& findings) {
  return DeepestFindings(findings).entries(vrel);
}

std::string render_human(const StaleReport& report) {
  const DeepestFindings deepest(report.findings);
  std::string out;
  for (std::size_t i = 0; i < report.results.size(); ++i) {
    const VrelResolved& vrel = report.results[i];
    // The rule goes between vrels, never before the first.
    if (i > 0) out += "\n---\n\n";
    const auto entries = deepest.entries(vrel);
    if (report.form.oneline) {
      render_oneline(out, report, entries);
    } else if (report.form.stat) {
      render_stat(out, report, vrel, entries);
    } else {
      render_block(out, report, vrel, entries);
    }
  }
  // Why texts, names, paths and diff lines are the repository's: none may
  // start a line that a CI runner takes for a command.
  return terminal::guard_workflow_commands(std::move(out));
}

std::vector<Finding> diffed_entries(const StaleReport& report) {
  std::vector<Finding> out;
  // Follows the precedence of render_human: one-line output wins over stat, and stat over patch.
  // Plain blocks compare no texts, so they need no entries.
  if (report.form.oneline || !(report.form.stat || report.form.patch)) return out;
  const DeepestFindings deepest(report.findings);
  for (const auto& vrel : report.results) {
    for (auto& f : deepest.entries(vrel)) {
      if (is_fresh(f)) continue;
      // The stat form counts no lines of a move.
      if (report.form.stat && std::holds_alternative<status::Moved>(f.status)) continue;
      // The entries are this loop's own copies, so moving from them leaves the report's findings
      // intact.
      out.push_back(std::move(f));
    }
  }
  return out;
}

// Each noun agrees with its own count: 1 and 3 give "0 stale across 1 vrel (3 anchors checked)".
// After a report, a blank line separates the summary from it.
std::string render_clean_summary(std::uint64_t vrels, std::uint64_t anchors, bool after_report) {
  return fmt::format("{}0 stale across {} {} ({} {} checked)\n", after_report ? "\n" : "", vrels,
                     vrels == 1 ? "vrel" : "vrels", anchors, anchors == 1 ? "anchor" : "anchors");
}

}  // namespace cli::stale_output
