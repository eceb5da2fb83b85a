// Anchor addresses, as vrel files hold them and as `list` takes them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "check.hpp"
#include "cli/command_line/address.hpp"
#include "vrel_core/vrel_file.hpp"

namespace vf = vrel_core::vrel_file;

// Feeds the same bytes to three address parsers and aborts when a property fails. The two
// vrel-file parsers must accept the same texts with equal values, while the range parser is
// checked by itself. Whatever is accepted is spelled out in canonical form and must parse back
// unchanged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = vf::parse_anchor_address(text);
  auto loose = vf::parse_address(text);
  FUZZ_CHECK(bool(parsed) == loose.has_value());
  if (parsed) {
    FUZZ_CHECK(*loose == *parsed);
    FUZZ_CHECK(!parsed->path.empty());
    FUZZ_CHECK(parsed->path.find('\\') == std::string::npos);
    std::uint32_t start = vrel_core::extent_start(parsed->extent), end = vrel_core::extent_end(parsed->extent);
    // Zero at both ends marks an address without lines, spelled below as the bare path. Otherwise
    // lines count from 1 and a single line has equal ends: 3 and 7 give `path#L3-L7`.
    FUZZ_CHECK((start == 0 && end == 0) || (start >= 1 && start <= end));
    // The address spelled out again parses to the same value.
    std::string spelled = start == 0 ? parsed->path : fmt::format("{}#L{}-L{}", parsed->path, start, end);
    auto again = vf::parse_anchor_address(spelled);
    FUZZ_CHECK(again && *again == *parsed);
  } else {
    FUZZ_CHECK(!parsed.error().message().empty());
  }

  if (auto range = cli::address::parse_range_address(text)) {
    FUZZ_CHECK(!range->path.empty() && range->start >= 1 && range->start <= range->end);
    auto again = cli::address::parse_range_address(fmt::format("{}#L{}-L{}", range->path, range->start, range->end));
    FUZZ_CHECK(again && *again == *range);
  }
  return 0;
}
