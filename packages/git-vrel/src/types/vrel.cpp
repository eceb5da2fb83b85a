#include "types/vrel.hpp"

#include <fmt/format.h>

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
  return fmt::format("{}:{}:L{}-L{}", vrel, path, vrel_core::extent_start(extent), vrel_core::extent_end(extent));
}

}  // namespace types
