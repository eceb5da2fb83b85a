/*
 * Builds an error's message from its kind, appending the text except for conflicts.
 */
#include "vrel_core/error.hpp"

namespace vrel_core::error {

std::string Error::message() const {
  switch (kind) {
    case Kind::ReservedName: return "reserved vrel name: " + text;
    case Kind::InvalidName: return "invalid name: " + text;
    case Kind::InvalidVrelFile: return "invalid vrel file: " + text;
    case Kind::VrelConflict: return "vrel file contains Git conflict markers";
  }
  // Reached only if kind holds none of the four enumerators.
  return {};
}

}  // namespace vrel_core::error
