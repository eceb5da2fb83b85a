#pragma once
// `git vrel doctor`: audits every vrel, reporting each one that cannot be read
// and each anchor that points inside the vrel root. Changes nothing on disk.

#include "cli/output/error.hpp"
#include "git/repository.hpp"
#include "vrel_root.hpp"

namespace cli::doctor {

// 0 without findings, else 1 after the findings report; with `strict` the
// report is followed by a CliError.
CommandResult run_doctor(git::Repository& repo, bool strict, const vrel_root::VrelRoot& root);

}  // namespace cli::doctor
