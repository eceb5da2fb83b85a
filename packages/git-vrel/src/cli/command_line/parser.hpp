#pragma once
// Turns the argument vector into a `Cli`, or into the output and exit status
// with which the run ends right away (help, version, usage error).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/command_line/args.hpp"

namespace cli {

// The parser's own ending of the run: help and version go to standard output
// with status 0, usage errors to standard error with status 2.
struct ParseExit {
  int code = 0;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// `args[0]` is the program name.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

// Decimal unsigned integer at most `max`: an optional leading "+", digits only.
// Returns the value, or the reason it does not parse.
std::variant<std::uint64_t, std::string> parse_decimal(std::string_view text, std::uint64_t max);

}  // namespace cli
