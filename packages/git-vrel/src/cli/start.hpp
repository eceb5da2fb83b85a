#pragma once
// The steps of process start-up that the entry point runs in order.

#include <string>
#include <vector>

#include "cli/output/error.hpp"
#include "git/repository.hpp"

namespace cli {

// Opens the repository of the canonical current directory as Git hands it to
// a command it runs (its environment honoured), timed under "git.discover".
Result<git::Repository> discover_repo();

// Parses the command line (after the bare-form rewrite), switches timing,
// discovers the repository and dispatches. Returns the exit status; prints
// help, usage errors and failures itself. The only caller is `main`.
int run_program(const std::vector<std::string>& args);

}  // namespace cli
