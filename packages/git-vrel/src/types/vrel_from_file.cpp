#include "types/vrel_from_file.hpp"

namespace types {

Vrel vrel_from_file(std::string_view name, const vrel_core::vrel_file::VrelFile& file) {
  Vrel vrel;
  vrel.name = std::string(name);
  vrel.anchors.reserve(file.anchors.size());
  for (const auto& record : file.anchors) {
    Anchor anchor;
    anchor.path = record.path;
    anchor.content_hash = record.hash_algorithm + ":" + record.content_hash;
    anchor.extent = record.extent();
    vrel.anchors.emplace_back(anchor_id(name, record.path, anchor.extent), std::move(anchor));
  }
  vrel.why = file.why;
  vrel.config = VrelConfig{CopyDetection::SameCommit, false, false};
  return vrel;
}

Error from_core_error(const vrel_core::error::Error& error, std::string_view vrel_name) {
  using vrel_core::error::Kind;
  switch (error.kind) {
    case Kind::ReservedName: return Error::reserved_name(error.text);
    case Kind::InvalidName: return Error::invalid_name(error.text);
    case Kind::InvalidVrelFile: return Error::invalid_vrel_file(error.text);
    case Kind::VrelConflict: return Error::vrel_conflict(std::string(vrel_name));
  }
  return Error::invalid_vrel_file(error.text);
}

}  // namespace types
