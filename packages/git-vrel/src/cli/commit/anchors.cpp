/*
 * Decides when two anchors are the same one, and turns anchor text from the command line into
 * addresses. Records and addresses are both reduced to an `AnchorKey`, so the two types can be
 * compared directly. `parse_anchor_args` yields the addresses that `erase_anchor` then matches
 * against a file's records.
 */
#include <fmt/format.h>

#include "cli/commit/commit.hpp"

namespace cli::commit {

AnchorKey anchor_key(const vrel_core::vrel_file::AnchorRecord& record) {
  return {record.path, record.start_line, record.end_line};
}

AnchorKey anchor_key(const vrel_core::vrel_file::ParsedAddress& address) {
  return {address.path, vrel_core::extent_start(address.extent), vrel_core::extent_end(address.extent)};
}

std::string normal_anchor_path(std::string_view path) {
  auto canonical = vrel_core::vrel_file::canonical_anchor_path(path);
  return canonical ? std::move(*canonical) : std::string(path);
}

std::size_t erase_anchor(std::vector<vrel_core::vrel_file::AnchorRecord>& records,
                         const vrel_core::vrel_file::ParsedAddress& address) {
  AnchorKey given = anchor_key(address);
  AnchorKey normal = given;
  // Only the path is respelled; the lines stay as given. For `./a#L1-L2` the two keys are (`./a`,
  // 1, 2) and (`a`, 1, 2), so a record under either spelling goes, while `a#L1-L3` stays.
  std::get<0>(normal) = normal_anchor_path(address.path);
  return std::erase_if(records, [&](const vrel_core::vrel_file::AnchorRecord& r) {
    AnchorKey k = anchor_key(r);
    return k == given || k == normal;
  });
}

std::string show_hint(std::string_view name) {
  // "show" is the one valid vrel name that the bare form passes through.
  if (name == "show") return "git vrel show show";
  return fmt::format("git vrel {}", name);
}

CliError invalid_anchor_error(std::string_view subcommand, std::string_view text) {
  return CliError{subcommand,
                  fmt::format("`{}` is not a valid anchor.", text),
                  fmt::format("Anchor addresses are either a path on its own (whole file) or "
                              "`<path>#L<start>-L<end>` (line range). `{}` is missing the `L` prefix and the "
                              "`-L<end>` half.",
                              text),
                  {NextStep::bash(fmt::format("git vrel {} <name> <path>#L<start>-L<end>", subcommand)),
                   NextStep::bash(fmt::format("git vrel {} <name> <path>", subcommand))}};
}

Fallible<std::vector<vrel_core::vrel_file::ParsedAddress>> parse_anchor_args(std::string_view subcommand,
                                                                             const std::vector<std::string>& texts) {
  std::vector<vrel_core::vrel_file::ParsedAddress> out;
  for (const auto& text : texts) {
    auto parsed = vrel_core::vrel_file::parse_address(text);
    // One bad text discards the addresses parsed before it, so a caller gets all of them or none
    // and cannot act on part of its arguments.
    if (!parsed) return Err{invalid_anchor_error(subcommand, text)};
    out.push_back(std::move(*parsed));
  }
  return out;
}

}  // namespace cli::commit
