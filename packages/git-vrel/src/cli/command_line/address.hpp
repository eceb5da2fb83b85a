#pragma once
// Line-range addresses typed by a user, `<path>#L<start>-L<end>`, as the
// `list` command takes them. The path is kept byte for byte.

#include <cstdint>
#include <string>
#include <string_view>

#include "types/error.hpp"

namespace cli::address {

struct RangeAddress {
  std::string path;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const RangeAddress&) const = default;
};

// The last "#L" splits path from range, the first "-L" after it splits the
// two line numbers.
Result<RangeAddress> parse_range_address(std::string_view text);

}  // namespace cli::address
