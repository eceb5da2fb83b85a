// The command line: NUL-separated arguments after the program name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check.hpp"
#include "cli/command_line/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args{"git-vrel"};
  for (std::size_t begin = 0; begin <= bytes.size() && args.size() < 64;) {
    std::size_t nul = bytes.find('\0', begin);
    if (nul == std::string_view::npos) nul = bytes.size();
    args.emplace_back(bytes.substr(begin, nul - begin));
    begin = nul + 1;
  }
  // A run ends with help or version on standard output (0) or a usage error
  // on standard error (2), never both and never silently.
  auto outcome = cli::parse_command_line(args);
  if (auto* exit = std::get_if<cli::ParseExit>(&outcome)) {
    FUZZ_CHECK(exit->code == 0 || exit->code == 2);
    if (exit->code == 0) FUZZ_CHECK(!exit->out.empty() && exit->err.empty());
    else FUZZ_CHECK(exit->out.empty() && !exit->err.empty());
  }

  // Decimals: a value at most the bound, spelled back to itself.
  std::uint64_t max = size ? (std::uint64_t{1} << (data[0] % 64)) - 1 : 0;
  auto n = cli::parse_decimal(args[1], max);
  if (auto* value = std::get_if<std::uint64_t>(&n)) {
    FUZZ_CHECK(*value <= max);
    auto again = cli::parse_decimal(std::to_string(*value), max);
    FUZZ_CHECK(std::get_if<std::uint64_t>(&again) && std::get<std::uint64_t>(again) == *value);
  } else {
    FUZZ_CHECK(!std::get<std::string>(n).empty());
  }
  return 0;
}
