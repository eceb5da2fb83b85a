#pragma once
// Git paths and blob texts are bytes; the program's records hold text. Each
// invalid UTF-8 sequence becomes U+FFFD, as the paths the layers report must.

#include <string>
#include <string_view>

namespace resolver::layers {

// `bytes` with every maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Whether `bytes` is valid UTF-8 in full.
bool is_valid_utf8(std::string_view bytes);

}  // namespace resolver::layers
