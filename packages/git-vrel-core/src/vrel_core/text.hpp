#pragma once
// Small text helpers shared by the vrel file format and the name rules:
// Unicode white space at the ends of UTF-8 text, and line splitting.

#include <cstddef>
#include <string_view>
#include <vector>

namespace vrel_core::text {

// Length of the Unicode White_Space character that `s` begins with, or 0.
std::size_t leading_space_len(std::string_view s);
// Length of the Unicode White_Space character that `s` ends with, or 0.
std::size_t trailing_space_len(std::string_view s);

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// Lines split at LF; a CR directly before an LF is dropped with it, and a last
// line without LF counts (an empty remainder after a final LF does not).
std::vector<std::string_view> split_lines(std::string_view s);

}  // namespace vrel_core::text
