#pragma once
// Myers line diff as Git runs it, in linear space: the middle snake splits the
// problem. Before the search, lines that cannot or should not be matched leave
// it as Git's diff drops them. The minimal mode (`git diff --minimal`) has no
// cost cut-off; the other mode has Git's cut-offs for costly boxes.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "resolver/layers/diff/lines.hpp"
#include "resolver/layers/diff/hunk.hpp"

namespace resolver::layers::diff {

// Reusable working memory for diffs over tokens below `distinct`.
class MyersDiff {
 public:
  explicit MyersDiff(std::uint32_t distinct) : count_a_(distinct, 0), count_b_(distinct, 0) {}

  // Marks the lines of `a` and `b` that the edit script removes and adds
  // (`a_changed[i]` = 1 for a removed a[i], likewise for b). The flags of
  // unchanged lines are left as they were.
  void run(std::span<const Token> a, std::span<const Token> b, std::uint8_t* a_changed, std::uint8_t* b_changed,
           bool minimal);

 private:
  struct Box {
    std::int64_t off1, lim1, off2, lim2;
    bool minimal;
  };
  struct Split {
    std::int64_t i1, i2;
    bool min_lo, min_hi;
  };
  void compare(const std::vector<Token>& a, const std::vector<Token>& b, std::uint8_t* a_marks, std::uint8_t* b_marks,
               bool minimal);
  Split split(const std::vector<Token>& a, const std::vector<Token>& b, const Box& box);

  std::vector<std::uint32_t> count_a_;
  std::vector<std::uint32_t> count_b_;
  std::vector<std::int64_t> forward_;
  std::vector<std::int64_t> backward_;
  std::int64_t diag_offset_ = 0;
  std::int64_t max_cost_ = 0;
};

}  // namespace resolver::layers::diff

namespace resolver::layers {

// Minimal Myers hunks between two texts split into lines with their line feeds.
std::vector<Hunk> compute_myers_hunks_from_bytes(std::string_view old_bytes, std::string_view new_bytes);

// Minimal Myers hunks between two line lists, lines comparing byte for byte
// (for callers that split lines their own way).
std::vector<Hunk> compute_myers_hunks_from_lines(std::span<const std::string_view> old_lines,
                                                 std::span<const std::string_view> new_lines);

}  // namespace resolver::layers
