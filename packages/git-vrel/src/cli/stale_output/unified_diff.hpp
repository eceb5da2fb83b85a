#pragma once
// Line diffs of an anchored text against its current text, for --patch (the
// unified format of `diff -u`) and --stat (inserted and deleted line counts).
// Lines keep their line feeds and are compared with minimal Myers.

#include <cstdint>
#include <string>
#include <string_view>

namespace cli::stale_output {

// The unified diff with three lines of context, headed "--- {old_name}" and
// "+++ {new_name}" (no time stamps), "\ No newline at end of file" after a
// line without its line feed. Empty when the texts are equal.
std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_name,
                         std::string_view new_name);

struct LineCounts {
  std::uint64_t inserted = 0;
  std::uint64_t deleted = 0;
  bool operator==(const LineCounts&) const = default;
};

LineCounts diff_line_counts(std::string_view old_text, std::string_view new_text);

}  // namespace cli::stale_output
