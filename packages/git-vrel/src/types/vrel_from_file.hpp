#pragma once
// Turning the core library's parsed vrel file and its errors into the
// program's records: the only place where Vrel and Anchor values are made
// from a file.

#include <string_view>

#include "types/error.hpp"
#include "types/vrel.hpp"
#include "vrel_core/error.hpp"
#include "vrel_core/vrel_file.hpp"

namespace types {

// Never fails; nothing is validated, sorted or de-duplicated. The second
// takes the file's strings instead of copying them.
Vrel vrel_from_file(std::string_view name, const vrel_core::vrel_file::VrelFile& file);
Vrel vrel_from_file(std::string_view name, vrel_core::vrel_file::VrelFile&& file);

// The like-named kind of the program's error; a conflict names `vrel_name`,
// the vrel whose file was being read.
Error from_core_error(const vrel_core::error::Error& error, std::string_view vrel_name);

}  // namespace types
