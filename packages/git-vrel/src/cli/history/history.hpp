#pragma once
// `git vrel history <vrel>`: how one vrel file came to be. Every commit of
// HEAD's history that changed the file, oldest first, with what each changed,
// and the work tree's drift from HEAD, as XML or JSON. Only reads.

#include "cli/args.hpp"
#include "cli/error.hpp"
#include "git/repository.hpp"
#include "vrel_root.hpp"

namespace cli::history {

// 0 after printing the report; 1 with a message on standard error when the
// log walk ran out of time (a partial history is never printed as if whole).
CommandResult run_history(git::Repository& repo, HistoryArgs args, const vrel_root::VrelRoot& root);

}  // namespace cli::history
