#pragma once
// UTF-8 checks and the lossy decoding that canonical text forms use: every
// invalid sequence becomes U+FFFD, replacing its longest valid-looking prefix
// (a lone bad byte, or a truncated sequence) with one replacement character.

#include <cstddef>
#include <string>
#include <string_view>

namespace vrel_core::utf8 {

// The three bytes of U+FFFD.
inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or values
// past U+10FFFF).
bool is_valid(std::string_view bytes);

// Length of the well-formed sequence at the start of `bytes` (1-4), or, when
// it is malformed, minus the length of the maximal prefix to replace (-1..-3).
// `bytes` must not be empty.
int sequence_length(std::string_view bytes);

// Appends `bytes` to `out` with every malformed sequence replaced by U+FFFD.
void append_lossy(std::string& out, std::string_view bytes);

}  // namespace vrel_core::utf8
