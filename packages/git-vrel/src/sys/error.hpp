#pragma once
// File-system errors that name what they concern: "open `x`: Is a directory".
// A bare "Is a directory (os error 21)" leaves the user guessing which file.

#include <cerrno>
#include <string_view>

#include "types/error.hpp"

namespace sys {

// "{op} `{path}`: {the system's description of err}", kind Io, carrying err.
types::Error os_error(std::string_view op, std::string_view path, int err);
// "{op} `{path}`: not a regular file" (a FIFO, socket or device), carrying EINVAL.
types::Error not_regular(std::string_view op, std::string_view path);
// The system's description of an error number, without the number.
std::string_view describe(int err);

// Whether `e` is the file-system error "no such file or directory".
inline bool is_not_found(const types::Error& e) { return e.os_code() == ENOENT; }

}  // namespace sys
