#pragma once
// `git vrel history <vrel>`: how one vrel file came to be. Every commit of
// HEAD's history that changed the file, oldest first, with what each changed,
// and the work tree's drift from HEAD, as XML or JSON. Only reads.

#include <chrono>

#include "cli/command_line/args.hpp"
#include "cli/output/error.hpp"
#include "git/repository.hpp"
#include "vrel_root.hpp"

namespace cli::history {

// How long the history work (the log walk and the timeline built from it)
// may take before the command gives up.
constexpr std::chrono::seconds kHistoryBudget{8};

// 0 after printing the report; 1 with a message on standard error when the
// history work ran out of `budget` (a partial history is never printed as
// if whole).
CommandResult run_history(git::Repository& repo, HistoryArgs args, const vrel_root::VrelRoot& root,
                          std::chrono::nanoseconds budget = kHistoryBudget);

}  // namespace cli::history
