/*
 * Takes a typed range address apart in fixed steps, each with its own message: separators, path,
 * start, end, then the two range rules, so the first failing step decides what the user reads.
 */
#include "cli/command_line/address.hpp"

#include <fmt/format.h>

#include "cli/command_line/parser.hpp"

namespace cli::address {

namespace {

types::Error message(std::string text) { return types::Error::io_message(std::move(text)); }

// The cap of 0xFFFFFFFF makes the narrowing cast lossless: 4294967296 is refused instead of
// becoming 0.
Result<std::uint32_t> line_number(std::string_view text) {
  auto r = parse_decimal(text, 0xFFFF'FFFFull);
  if (auto* why = std::get_if<std::string>(&r)) return message(*why);
  return static_cast<std::uint32_t>(std::get<std::uint64_t>(r));
}

}  // namespace

Result<RangeAddress> parse_range_address(std::string_view text) {
  auto invalid = [&] { return message(fmt::format("invalid anchor `{}`; expected <path>#L<start>-L<end>", text)); };
  // Searching from the right leaves an earlier "#L" in the path: `a#L1-L2#L3-L4` gives `a#L1-L2`,
  // 3 and 4.
  auto hash = text.rfind("#L");
  if (hash == std::string_view::npos) return invalid();
  std::string_view range = text.substr(hash + 2);
  auto dash = range.find("-L");
  if (dash == std::string_view::npos) return invalid();
  std::string_view path = text.substr(0, hash);
  if (path.empty()) return message("anchor path cannot be empty");
  std::uint32_t start = TRY(line_number(range.substr(0, dash)));
  std::uint32_t end = TRY(line_number(range.substr(dash + 2)));
  if (start == 0) return message("anchor start must be at least 1");
  if (end < start) return message("anchor end must be at least start");
  return RangeAddress{std::string(path), start, end};
}

}  // namespace cli::address
