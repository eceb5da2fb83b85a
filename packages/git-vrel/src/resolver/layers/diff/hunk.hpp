#pragma once
// The unit every line diff produces: one changed region.

#include <cstdint>

namespace resolver::layers::diff {

// One changed region, numbered as a unified-diff hunk header: lines are 1-based
// and a zero length names the line after which the change sits.
struct Hunk {
  std::uint32_t old_start = 0;
  std::uint32_t old_len = 0;
  std::uint32_t new_start = 0;
  std::uint32_t new_len = 0;
  bool operator==(const Hunk&) const = default;
};

}  // namespace resolver::layers::diff

namespace resolver::layers {
using diff::Hunk;
}
