#pragma once
// Turning bytes read from Git data into text.

#include <optional>
#include <string>
#include <string_view>

namespace git {

// The bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// None when the bytes are valid UTF-8, else a description of the first
// invalid sequence ("invalid utf-8 sequence of 1 bytes from index 3").
std::optional<std::string> utf8_error(std::string_view bytes);

}  // namespace git
