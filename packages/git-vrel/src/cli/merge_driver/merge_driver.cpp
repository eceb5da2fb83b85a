/*
 * Merges three vrel texts and leaves the outcome in the ours file, with a return code telling the
 * caller whether a conflict remains. Control runs one way: read the three sides, parse them, merge
 * them by structure, then write either the serialized merge or a residue in which the agreed parts
 * stand beside marker blocks. The write is the last step, so a failed read or parse leaves ours as
 * it was. The functions that build the residue touch no files and depend on their arguments alone.
 */
#include "cli/merge_driver/merge_driver.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cli/commit/vrel_lock.hpp"
#include "sys/replace.hpp"

namespace cli::merge_driver {

namespace {

using vrel_core::vrel_file::AnchorRecord;
using vrel_core::vrel_file::UnresolvedAnchor;
using vrel_core::vrel_file::VrelFile;

// Adds a line feed only when the text lacks one, so that the marker after it starts its own line:
// `C\nD` becomes `C\nD\n`, and empty text becomes one empty line.
void append_line(std::string& out, std::string_view text) {
  out += text;
  if (text.empty() || text.back() != '\n') out += '\n';
}

// Turns the parser's error into a `types::Error`, keeping its message and naming the side that
// failed.
Result<VrelFile> parse_side(std::string_view side, const std::string& text) {
  auto parsed = VrelFile::parse(text);
  if (!parsed)
    return types::Error::io_message(parsed.error().message()).context(fmt::format("failed to parse {} vrel", side));
  return std::move(*parsed);
}

Result<std::string> read_side(std::string_view side, const std::string& path) {
  auto text = commit::read_text_file(path);
  if (!text) return std::move(text).error().context(fmt::format("failed to read {} `{}`", side, path));
  return std::move(*text);
}

}  // namespace

std::uint32_t clamp_marker_len(std::uint32_t marker_len) {
  return std::clamp(marker_len, kMinMarkerLen, kMaxMarkerLen);
}

ResidueMarkers residue_markers(std::uint32_t marker_len) {
  std::uint32_t len = clamp_marker_len(marker_len);
  return {std::string(len, '<') + " ours\n", std::string(len, '=') + "\n", std::string(len, '>') + " theirs\n"};
}

// One block holds the disputed anchors together, ours first and then theirs, instead of one block
// per anchor. A why conflict in the list takes precedence over `settled_why`, which is then not
// written.
std::string format_residue_markers(std::span<const AnchorRecord> clean, std::span<const UnresolvedAnchor> conflicts,
                                   std::string_view settled_why, std::string_view ours_why,
                                   std::string_view theirs_why, const ResidueMarkers& markers) {
  std::string out;
  for (const auto& r : clean) {
    out += r.display();
    out += '\n';
  }
  bool anchor_conflict = std::any_of(conflicts.begin(), conflicts.end(),
                                     [](const UnresolvedAnchor& c) { return !c.is_why_conflict(); });
  bool why_conflict = std::any_of(conflicts.begin(), conflicts.end(),
                                  [](const UnresolvedAnchor& c) { return c.is_why_conflict(); });
  // The disputed anchors stay inside the anchor section: whichever side a
  // person keeps, its lines are still read as anchors.
  if (anchor_conflict) {
    out += markers.open;
    for (const auto& c : conflicts)
      if (!c.is_why_conflict()) append_line(out, c.ours.display());
    out += markers.middle;
    for (const auto& c : conflicts)
      if (!c.is_why_conflict()) append_line(out, c.theirs.display());
    out += markers.close;
  }
  // Everything after the blank line is why text: the disputed whys, or the
  // settled one.
  if (why_conflict) {
    out += '\n';
    out += markers.open;
    append_line(out, ours_why);
    out += markers.middle;
    append_line(out, theirs_why);
    out += markers.close;
  } else if (!settled_why.empty()) {
    out += '\n';
    append_line(out, settled_why);
  } else if (!out.empty()) {
    // Without a why the blank line still closes the anchor section; with no anchors either, the
    // result stays empty.
    out += '\n';
  }
  return out;
}

std::string serialize_with_driver_markers(const vrel_core::vrel_file::VrelMergeResult& result,
                                          std::string_view ours_why, std::string_view theirs_why,
                                          std::uint32_t marker_len) {
  // Sorts a copy, as `result` is const; the disputed anchors keep the order the merge gave them.
  VrelFile clean = result.merged;
  clean.sort_anchors();
  return format_residue_markers(clean.anchors, result.conflicts, result.merged.why, ours_why, theirs_why,
                                residue_markers(marker_len));
}

Result<void> write_file(const std::string& path, std::string_view bytes) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name such as `o` has an empty parent path, for which there is no directory to
  // create.
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return types::Error::io(ec.value());
  }
  return sys::replace_file(path, bytes);
}

Result<int> run_merge_driver(const std::string& base_path, const std::string& ours_path,
                             const std::string& theirs_path, std::uint32_t marker_len) {
  std::string base_text = TRY(read_side("base", base_path));
  std::string ours_text = TRY(read_side("ours", ours_path));
  std::string theirs_text = TRY(read_side("theirs", theirs_path));
  VrelFile base = TRY(parse_side("base", base_text));
  VrelFile ours = TRY(parse_side("ours", ours_text));
  VrelFile theirs = TRY(parse_side("theirs", theirs_text));
  // Copied before the moves below, because the residue needs each side's full why and the
  // moved-from files may no longer hold it.
  std::string ours_why = ours.why, theirs_why = theirs.why;
  // The driver never reads the work tree: disagreeing anchors stay conflicts.
  auto result = vrel_core::vrel_file::merge_vrel_files(&base, std::move(ours), std::move(theirs), {});
  if (result.conflicts.empty()) {
    TRY(write_file(ours_path, result.merged.serialize()));
    return 0;
  }
  TRY(write_file(ours_path, serialize_with_driver_markers(result, ours_why, theirs_why, marker_len)));
  return 1;
}

Result<int> run_merge_driver(const MergeDriverArgs& args) {
  return run_merge_driver(args.base, args.ours, args.theirs, args.marker_len);
}

}  // namespace cli::merge_driver
