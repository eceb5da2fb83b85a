/*
 * Turns errno values into errors whose text names the operation and the path, while the number
 * stays available to callers.
 */
#include "sys/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace sys {

std::string_view describe(int err) {
  // strerrordesc_np is thread-safe and never formats into a buffer.
  const char* text = ::strerrordesc_np(err);
  // The GNU call returns null for a number it does not know.
  return text ? text : "Unknown error";
}

types::Error os_error(std::string_view op, std::string_view path, int err) {
  return types::Error::io_message(fmt::format("{} `{}`: {}", op, path, describe(err)), err);
}

types::Error not_regular(std::string_view op, std::string_view path) {
  return types::Error::io_message(fmt::format("{} `{}`: not a regular file", op, path), EINVAL);
}

}  // namespace sys
