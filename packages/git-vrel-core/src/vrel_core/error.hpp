#pragma once
// The core library's error: what the vrel file format and the name and path
// rules report. The program converts each kind into its own error type.

#include <cstdint>
#include <string>

#include "vrel_core/result.hpp"

namespace vrel_core::error {

enum class Kind : std::uint8_t { ReservedName, InvalidName, InvalidVrelFile, VrelConflict };

struct Error {
  Kind kind;
  std::string text;  // empty for VrelConflict

  static Error reserved_name(std::string name) { return {Kind::ReservedName, std::move(name)}; }
  static Error invalid_name(std::string what) { return {Kind::InvalidName, std::move(what)}; }
  static Error invalid_vrel_file(std::string what) { return {Kind::InvalidVrelFile, std::move(what)}; }
  static Error vrel_conflict() { return {Kind::VrelConflict, {}}; }

  std::string message() const;
  bool operator==(const Error&) const = default;
};

}  // namespace vrel_core::error

namespace vrel_core {
template <class T>
using CoreResult = Result<T, error::Error>;
}
