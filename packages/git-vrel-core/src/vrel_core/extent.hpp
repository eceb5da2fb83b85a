#pragma once
// Where an anchor lies in its file: the whole file, or an inclusive 1-based
// line range.

#include <cstdint>
#include <variant>

namespace vrel_core {

struct WholeFile {
  bool operator==(const WholeFile&) const = default;
};

struct LineRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const LineRange&) const = default;
};

using AnchorExtent = std::variant<WholeFile, LineRange>;

inline bool is_whole_file(const AnchorExtent& e) { return std::holds_alternative<WholeFile>(e); }
// (0, 0) for a whole file.
inline std::uint32_t extent_start(const AnchorExtent& e) {
  return is_whole_file(e) ? 0 : std::get<LineRange>(e).start;
}
inline std::uint32_t extent_end(const AnchorExtent& e) {
  return is_whole_file(e) ? 0 : std::get<LineRange>(e).end;
}
// The extent of a record's line fields: whole file when both are 0.
inline AnchorExtent extent_from_lines(std::uint32_t start, std::uint32_t end) {
  if (start == 0 && end == 0) return WholeFile{};
  return LineRange{start, end};
}

}  // namespace vrel_core
