#pragma once
// UTF-8 validation and lossy decoding of raw bytes: file contents, filter
// answers and Git data are bytes, shown and compared as text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vrel_core::utf8 {

// The first invalid sequence of a text: where it starts and how many bytes
// of it are a valid beginning (0 when the text ends in the middle of it).
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;  // absent: an incomplete sequence at the end
  // "invalid utf-8 sequence of 1 bytes from index 2" or
  // "incomplete utf-8 byte sequence from index 2".
  std::string describe() const;
};

std::optional<Utf8Error> first_error(std::string_view bytes);
inline bool is_valid(std::string_view bytes) { return !first_error(bytes); }

// The bytes as text, each maximal invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view bytes);

}  // namespace vrel_core::utf8
