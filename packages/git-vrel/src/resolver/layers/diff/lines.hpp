#pragma once
// Lines of a text and their interning: equal lines of either side get the same
// small integer, so the diff algorithms compare integers, not byte strings.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace resolver::layers::diff {

using Token = std::uint32_t;

// The lines of `bytes`: each ends after its line feed; a final run without one
// is a line too. Carriage returns are ordinary bytes.
std::vector<std::string_view> split_lines(std::string_view bytes);

// Both sides as token sequences; tokens are dense, 0 .. distinct - 1, numbered
// in order of first appearance (old side first).
struct InternedLines {
  std::vector<Token> old_tokens;
  std::vector<Token> new_tokens;
  std::uint32_t distinct = 0;
};

InternedLines intern_lines(std::span<const std::string_view> old_lines, std::span<const std::string_view> new_lines);

}  // namespace resolver::layers::diff
