/*
 * Turns batch queries, one per line, into one filter for each path. Standard input is read whole,
 * each line becomes a path with an optional line range, and queries for the same path are merged,
 * in the order in which the paths first appear. The first bad line ends the work with an error, so
 * a caller gets all the filters or none.
 */
#include "cli/show/batch_filter.hpp"

#include <cerrno>
#include <cstdio>
#include <unordered_map>

#include <fmt/format.h>

#include "cli/command_line/parser.hpp"
#include "vrel_core/text.hpp"
#include "vrel_core/utf8.hpp"

namespace cli::show {

namespace {

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

Result<std::uint32_t> line_number(std::string_view digits) {
  // The bound is the largest 32-bit value, so the cast below loses nothing.
  auto r = parse_decimal(digits, 0xFFFF'FFFFull);
  if (auto* why = std::get_if<std::string>(&r)) return types::Error::io_message(*why);
  return static_cast<std::uint32_t>(std::get<std::uint64_t>(r));
}

}  // namespace

Result<BatchFilter> BatchFilter::parse(std::string_view line) {
  BatchFilter whole{std::string(line), std::nullopt};
  auto hash = line.rfind("#L");
  if (hash == std::string_view::npos) return whole;
  std::string_view rest = line.substr(hash + 2);
  auto dash = rest.find("-L");
  if (dash == std::string_view::npos) return whole;
  std::string_view start_text = rest.substr(0, dash), end_text = rest.substr(dash + 2);
  if (!all_ascii_digits(start_text) || !all_ascii_digits(end_text)) return whole;
  // Conversion comes first: an oversized number wins over the range checks.
  std::uint32_t start = TRY(line_number(start_text));
  std::uint32_t end = TRY(line_number(end_text));
  std::string_view path = line.substr(0, hash);
  auto invalid = [&](std::string_view why) {
    return types::Error::io_message(fmt::format("invalid anchor `{}`; {}", line, why));
  };
  if (path.empty()) return invalid("anchor path cannot be empty");
  if (start == 0) return invalid("anchor start must be at least 1");
  if (end < start) return invalid("anchor end must be at least start");
  return BatchFilter{std::string(path), LineSpan{start, end}};
}

bool MergedBatchFilter::selects_lines(std::uint32_t start, std::uint32_t end) const {
  if (!ranges) return true;
  for (const auto& r : *ranges)
    if (r.start <= end && start <= r.end) return true;
  return false;
}

// Needs at least one filter, all of the same path, since the path is taken from the first.
MergedBatchFilter merge_batch_filters(const std::vector<BatchFilter>& filters) {
  MergedBatchFilter merged{filters.front().path, std::vector<LineSpan>{}};
  for (const auto& f : filters) {
    // A query for the whole path covers any range beside it, so the list is dropped and the rest
    // need no look.
    if (!f.range) {
      merged.ranges.reset();
      break;
    }
    merged.ranges->push_back(*f.range);
  }
  return merged;
}

Result<std::vector<MergedBatchFilter>> parse_batch_queries(std::string_view input) {
  std::vector<std::vector<BatchFilter>> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  while (!input.empty()) {
    std::size_t lf = input.find('\n');
    std::string_view raw = input.substr(0, lf);
    input.remove_prefix(lf == std::string_view::npos ? input.size() : lf + 1);
    // Lines are taken one by one: a bad line before text that is not UTF-8 wins.
    if (!vrel_core::utf8::is_valid(raw)) return types::Error::io_message("stream did not contain valid UTF-8", EILSEQ);
    std::string_view line = vrel_core::text::trim_end(raw);
    if (line.empty()) continue;
    BatchFilter filter = TRY(BatchFilter::parse(line));
    // The stored index is the one a new group will get, so the group must be added right away for
    // a path seen for the first time.
    auto [it, fresh] = group_of.try_emplace(filter.path, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(std::move(filter));
  }
  std::vector<MergedBatchFilter> out;
  out.reserve(groups.size());
  for (const auto& g : groups) out.push_back(merge_batch_filters(g));
  return out;
}

Result<std::vector<MergedBatchFilter>> read_batch_queries() {
  // Every query is read before any is answered: a bad last line means no output.
  std::string input;
  char buf[65536];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, stdin)) input.append(buf, n);
  // `fread` returns 0 both at the end of the input and on an error; this tells them apart.
  if (std::ferror(stdin)) return types::Error::io(errno);
  return parse_batch_queries(input);
}

}  // namespace cli::show
