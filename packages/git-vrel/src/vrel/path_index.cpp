/*
 * Answers which vrels anchor a path, either exactly or through a glob. Building fills two views of
 * the same anchors: a map by path for exact lookups, and a flat list that glob queries scan. Both
 * queries apply the same range test and return sorted names without repeats.
 */
#include "vrel/path_index.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "perf/perf.hpp"
#include "vrel/glob.hpp"

namespace vrel {

namespace {

bool passes_range(const types::AnchorExtent& extent, const std::optional<LineQuery>& range) {
  if (!range) return true;
  const auto* lines = std::get_if<types::LineRange>(&extent);
  // A whole-file anchor passes whatever lines are asked for.
  if (!lines) return true;
  return lines->end >= range->start && range->end >= lines->start;
}

}  // namespace

VrelPathIndex VrelPathIndex::from_loaded_vrels(const LoadedVrels& vrels) {
  VrelPathIndex index;
  for (const auto& [name, vrel] : vrels) {
    for (const auto& [id, anchor] : vrel.anchors) {
      index.by_path_[anchor.path].push_back({name, anchor.extent});
      index.entries_.push_back({name, anchor.path, anchor.extent});
    }
  }
  return index;
}

std::vector<std::string> VrelPathIndex::matching_names(std::string_view path, std::optional<LineQuery> range) const {
  std::vector<std::string> out;
  auto it = by_path_.find(std::string(path));
  if (it == by_path_.end()) return out;
  for (const auto& e : it->second)
    if (passes_range(e.extent, range)) out.push_back(e.name);
  // A vrel that anchors the path twice is listed twice; sorting puts the copies side by side, as
  // unique needs.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<std::vector<std::string>> VrelPathIndex::matching_names_glob(std::string_view glob,
                                                                    std::optional<LineQuery> range) const {
  return perf::timed_into(perf::LIST_GLOB_SCAN_NS, [&]() -> Result<std::vector<std::string>> {
    Glob matcher = TRY(Glob::compile(glob));
    std::set<std::string> names;
    // The cheap range test comes first, so the matcher runs only on anchors that pass it.
    for (const auto& e : entries_)
      if (passes_range(e.extent, range) && matcher.matches(e.path)) names.insert(e.name);
    return std::vector<std::string>(names.begin(), names.end());
  });
}

bool is_glob_pattern(std::string_view text) { return text.find_first_of("*?[{") != std::string_view::npos; }

}  // namespace vrel
