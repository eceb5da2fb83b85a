/*
 * Renders a line diff as unified diff text and counts inserted and deleted lines. Myers hunks are
 * converted to 0-based spans, and neighbouring spans are merged into one printed hunk with up to
 * three context lines on either side. The counts come straight from the hunks and need no
 * rendering.
 */
#include "cli/stale_output/unified_diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "resolver/layers/diff/lines.hpp"
#include "resolver/layers/diff/myers.hpp"

namespace cli::stale_output {

namespace {

using resolver::layers::Hunk;
using resolver::layers::diff::split_lines;

constexpr std::size_t CONTEXT = 3;

// A hunk as 0-based half-open line spans on both sides.
struct Span {
  std::size_t old_begin, old_end, new_begin, new_end;
};

// With old_start 5, a length of 2 gives the old span 4 to 6, while a length of 0 gives the empty
// span 5 to 5, an insertion after the fifth line.
Span span_of(const Hunk& h) {
  // A zero length names the line after which the change sits.
  std::size_t ob = h.old_len ? h.old_start - 1 : h.old_start;
  std::size_t nb = h.new_len ? h.new_start - 1 : h.new_start;
  return {ob, ob + h.old_len, nb, nb + h.new_len};
}

// "start,count", just "start" for one line, and the line before for none.
std::string range_text(std::size_t begin, std::size_t count) {
  // For begin 4, a count of 1 gives "5", 3 gives "5,3" and 0 gives "4,0".
  if (count == 1) return fmt::format("{}", begin + 1);
  return fmt::format("{},{}", count == 0 ? begin : begin + 1, count);
}

void append_line(std::string& out, char mark, std::string_view line) {
  out += mark;
  out.append(line);
  // Split lines keep their line feed, so only text that ends without one gets the marker. The
  // leading line feed ends the unfinished line first.
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(std::string_view old_text, std::string_view new_text, std::string_view old_name,
                         std::string_view new_name) {
  const auto old_lines = split_lines(old_text);
  const auto new_lines = split_lines(new_text);
  const auto hunks = resolver::layers::compute_myers_hunks_from_lines(old_lines, new_lines);
  // Equal texts give an empty string, without even the two file name lines.
  if (hunks.empty()) return {};

  std::vector<Span> spans;
  spans.reserve(hunks.size());
  for (const auto& h : hunks) spans.push_back(span_of(h));

  std::string out = fmt::format("--- {}\n+++ {}\n", old_name, new_name);
  // Each pass prints one merged hunk. Six unchanged old lines between two changes still join them,
  // being three of context for each; seven keep them apart.
  for (std::size_t first = 0; first < spans.size();) {
    // Changes whose context would touch or overlap share one hunk.
    std::size_t last = first;
    while (last + 1 < spans.size() && spans[last + 1].old_begin - spans[last].old_end <= 2 * CONTEXT) ++last;

    const std::size_t before = std::min(CONTEXT, spans[first].old_begin);
    // Context is cut short at the end of the old text, as it is at the start above, so a change in
    // the last line has none after it.
    const std::size_t after = std::min(CONTEXT, old_lines.size() - spans[last].old_end);
    const std::size_t old_begin = spans[first].old_begin - before;
    // The lines before a change are the same on both sides, so the old side's context length also
    // fits the new side.
    const std::size_t new_begin = spans[first].new_begin - before;
    const std::size_t old_count = spans[last].old_end + after - old_begin;
    const std::size_t new_count = spans[last].new_end + after - new_begin;
    out += fmt::format("@@ -{} +{} @@\n", range_text(old_begin, old_count), range_text(new_begin, new_count));

    std::size_t at = old_begin;  // the next old line to print
    for (std::size_t i = first; i <= last; ++i) {
      // Unchanged lines are taken from the old text, first those between the previous change and
      // this one; then deletions go before insertions.
      for (; at < spans[i].old_begin; ++at) append_line(out, ' ', old_lines[at]);
      for (std::size_t o = spans[i].old_begin; o < spans[i].old_end; ++o) append_line(out, '-', old_lines[o]);
      for (std::size_t n = spans[i].new_begin; n < spans[i].new_end; ++n) append_line(out, '+', new_lines[n]);
      at = spans[i].old_end;
    }
    for (; at < spans[last].old_end + after; ++at) append_line(out, ' ', old_lines[at]);
    first = last + 1;
  }
  return out;
}

// A replaced line counts once on each side, so changing one line into three adds 3 inserted and 1
// deleted.
LineCounts diff_line_counts(std::string_view old_text, std::string_view new_text) {
  LineCounts counts;
  for (const auto& h : resolver::layers::compute_myers_hunks_from_bytes(old_text, new_text)) {
    counts.inserted += h.new_len;
    counts.deleted += h.old_len;
  }
  return counts;
}

}  // namespace cli::stale_output
