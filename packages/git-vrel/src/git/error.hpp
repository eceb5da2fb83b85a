#pragma once
// Turning libgit2 failures into the program's `Git` error kind:
// "<operation>: <library description>".

#include <string>

#include "types/error.hpp"

namespace git {

// The library's description of the last failure on this thread.
std::string last_error_text();
// Error::git(operation + ": " + last_error_text()).
types::Error library_error(const std::string& operation);

}  // namespace git
