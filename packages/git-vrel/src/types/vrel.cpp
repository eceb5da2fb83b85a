#include "types/vrel.hpp"

#include <charconv>

namespace types {

std::string_view copy_detection_word(CopyDetection c) {
  switch (c) {
    case CopyDetection::Off: return "off";
    case CopyDetection::SameCommit: return "same-commit";
    case CopyDetection::AnyFileInCommit: return "any-file-in-commit";
    case CopyDetection::AnyFileInRepo: return "any-file-in-repo";
  }
  return {};
}

std::string anchor_id(std::string_view vrel, std::string_view path, const AnchorExtent& extent) {
  // Ten thousand vrels make tens of thousands of ids in one load: spelt into
  // one buffer of the right size rather than formatted.
  char start[10], end[10];
  const std::size_t start_len = std::to_chars(start, start + 10, vrel_core::extent_start(extent)).ptr - start;
  const std::size_t end_len = std::to_chars(end, end + 10, vrel_core::extent_end(extent)).ptr - end;
  std::string id;
  id.reserve(vrel.size() + path.size() + start_len + end_len + 6);
  id.append(vrel).append(1, ':').append(path).append(":L").append(start, start_len).append("-L").append(end, end_len);
  return id;
}

}  // namespace types
