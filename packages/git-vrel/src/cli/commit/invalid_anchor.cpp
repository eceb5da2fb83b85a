/*
 * Builds the error for anchor text that does not parse, quoting the text in both the summary and
 * the detail, and suggesting one command for a line range and one for a whole file under the
 * caller's subcommand.
 */
#include <fmt/format.h>

#include "cli/commit/commit.hpp"

namespace cli::commit {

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

}  // namespace cli::commit
