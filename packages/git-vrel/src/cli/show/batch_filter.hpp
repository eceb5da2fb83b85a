#pragma once
// Path queries read from standard input by the batch forms of `list` and
// `stale`: one `<path>` or `<path>#L<start>-L<end>` per line, grouped by path.
// The grammar is lenient: a line that does not look like a well-formed range
// is a whole-file path; only a range that looks right but is impossible fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/error.hpp"

namespace cli::show {

struct LineSpan {
  std::uint32_t start = 0, end = 0;  // 1-based, inclusive
  bool operator==(const LineSpan&) const = default;
};

struct BatchFilter {
  std::string path;                // exactly as written
  std::optional<LineSpan> range;   // none: the whole file
  bool operator==(const BatchFilter&) const = default;

  // One line, already trimmed at its end; nothing is trimmed here.
  static Result<BatchFilter> parse(std::string_view line);
};

// The combined query of one path.
struct MergedBatchFilter {
  std::string path;
  std::optional<std::vector<LineSpan>> ranges;  // none: the whole file; else input order, repeats kept
  bool operator==(const MergedBatchFilter&) const = default;

  // Whether a line range (start, end) overlaps one of the ranges; always
  // true for a whole-file query.
  bool selects_lines(std::uint32_t start, std::uint32_t end) const;
};

// One path's filters (non-empty, all of that path): whole-file when any of
// them is, else every range in input order.
MergedBatchFilter merge_batch_filters(const std::vector<BatchFilter>& filters);

// The whole query stream: UTF-8 text, lines ending at "\n", trailing white
// space trimmed, blank lines skipped. Groups come by exact path text in the
// order each path first appeared. The first line that does not parse fails
// the whole stream.
Result<std::vector<MergedBatchFilter>> parse_batch_queries(std::string_view input);

// Standard input to its end, then `parse_batch_queries`.
Result<std::vector<MergedBatchFilter>> read_batch_queries();

}  // namespace cli::show
