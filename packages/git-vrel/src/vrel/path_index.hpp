#pragma once
// Which vrels anchor a path: an index from anchored paths to vrel names,
// built once from loaded vrels and then only read.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/error.hpp"
#include "types/vrel.hpp"

namespace vrel {

using LoadedVrels = std::vector<std::pair<std::string, types::Vrel>>;

struct LineQuery {
  std::uint32_t start = 0, end = 0;  // inclusive, 1-based
};

class VrelPathIndex {
 public:
  struct PathEntry {
    std::string name;
    types::AnchorExtent extent;
  };
  struct Entry {
    std::string name;
    std::string path;
    types::AnchorExtent extent;
  };

  static VrelPathIndex from_loaded_vrels(const LoadedVrels& vrels);

  // Names of the vrels anchoring exactly `path` (whole file, or a range that
  // overlaps `range`), sorted, once each.
  std::vector<std::string> matching_names(std::string_view path, std::optional<LineQuery> range = std::nullopt) const;
  // The same for every anchored path the glob matches.
  Result<std::vector<std::string>> matching_names_glob(std::string_view glob,
                                                       std::optional<LineQuery> range = std::nullopt) const;

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::unordered_map<std::string, std::vector<PathEntry>> by_path_;
  std::vector<Entry> entries_;
};

// Whether the text holds any of "*", "?", "[" or "{".
bool is_glob_pattern(std::string_view text);

}  // namespace vrel
