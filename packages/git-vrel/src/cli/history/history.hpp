#pragma once
// `git vrel history <vrel>`: how one vrel file came to be. Every commit of
// HEAD's history that changed the file, oldest first, with what each changed,
// and the work tree's drift from HEAD, as XML or JSON. Only reads.

#include <chrono>

#include "cli/args.hpp"
#include "cli/error.hpp"
#include "git/log.hpp"
#include "git/repository.hpp"
#include "vrel_root.hpp"

namespace cli::history {

// 0 after printing the report; 1 with a message on standard error when the
// log walk ran out of `walk_budget` (a partial history is never printed as
// if whole).
CommandResult run_history(git::Repository& repo, HistoryArgs args, const vrel_root::VrelRoot& root,
                          std::chrono::nanoseconds walk_budget = git::kLogTimeBudget);

}  // namespace cli::history
