#pragma once
// `git vrel show <name>` (and the bare `git vrel <name>`): one vrel as a TOML
// document, or one anchor address per line; with `--at` as committed in a
// revision's tree. Only reads.

#include <string>

#include "cli/command_line/args.hpp"
#include "cli/output/error.hpp"
#include "cli/output/terminal.hpp"
#include "git/repository.hpp"
#include "types/vrel.hpp"
#include "vrel_root.hpp"

namespace cli::show {

CommandResult run_show(git::Repository& repo, ShowArgs args, const vrel_root::VrelRoot& root);

// The TOML document: name, message, the anchors with their extents, config.
std::string render_toml(const types::Vrel& vrel);
// "{path}#L{start}-L{end}" or "{path}" per anchor.
std::string render_show_oneline(const types::Vrel& vrel, const terminal::Shown& shown);

}  // namespace cli::show
