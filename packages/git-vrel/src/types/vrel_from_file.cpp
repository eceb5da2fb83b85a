#include "types/vrel_from_file.hpp"

#include <type_traits>
#include <utility>

namespace types {

namespace {

// The records' strings are moved out of a file given as an rvalue, copied
// from any other. Each anchor is made in its place, its hash spelt into one
// buffer of the right size.
template <class File>
Vrel build_vrel(std::string_view name, File&& file) {
  constexpr bool take = std::is_rvalue_reference_v<File&&>;
  Vrel vrel;
  vrel.name = std::string(name);
  vrel.anchors.reserve(file.anchors.size());
  for (auto& record : file.anchors) {
    auto& [id, anchor] = vrel.anchors.emplace_back();
    anchor.extent = record.extent();
    anchor.content_hash.reserve(record.hash_algorithm.size() + 1 + record.content_hash.size());
    anchor.content_hash.append(record.hash_algorithm).append(1, ':').append(record.content_hash);
    id = anchor_id(name, record.path, anchor.extent);
    if constexpr (take)
      anchor.path = std::move(record.path);
    else
      anchor.path = record.path;
  }
  if constexpr (take)
    vrel.why = std::move(file.why);
  else
    vrel.why = file.why;
  vrel.config = VrelConfig{CopyDetection::SameCommit, false, false};
  return vrel;
}

}  // namespace

Vrel vrel_from_file(std::string_view name, const vrel_core::vrel_file::VrelFile& file) {
  return build_vrel(name, file);
}

Vrel vrel_from_file(std::string_view name, vrel_core::vrel_file::VrelFile&& file) {
  return build_vrel(name, std::move(file));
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
