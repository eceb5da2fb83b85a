#pragma once
// Runs the one subcommand of a run: settles the vrel root, times the runner
// under "command.<name>" and hands back what the runner returned.

#include <optional>
#include <string>

#include "cli/command_line/args.hpp"
#include "cli/output/error.hpp"
#include "git/repository.hpp"

namespace cli {

CommandResult dispatch(git::Repository& repo, Commands command, const std::optional<std::string>& vrel_dir);

}  // namespace cli
