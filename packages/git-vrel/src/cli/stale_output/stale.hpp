#pragma once
// `git vrel stale`: what drifted, where, and in which layer. Decides the scope
// (every vrel, or the vrels the targets select), runs the engine, adds vrel
// files in a merge conflict, optionally runs `--fix` and resolves again what
// it rewrote, turns the results into findings, reports anchors inside the
// vrel root, renders the chosen format and maps the outcome to the exit code.

#include "cli/command_line/args.hpp"
#include "cli/output/error.hpp"
#include "git/repository.hpp"
#include "resolver/engine/state/resolve_options.hpp"
#include "vrel_root.hpp"

namespace cli::stale_output {

// The engine options the layer switches ask for: `--head`, `--staged` and
// `--worktree` decide in that order, else `--no-worktree` and `--no-index`.
// `since` is left for the caller to resolve.
resolver::engine::ResolveOptions resolve_options(const StaleArgs& args);

// Whether porcelain rows carry the layer letter: when the run looks at the
// index or the work tree.
bool porcelain_layer_column(const resolver::engine::ResolveOptions& options);

// Exit code 1 when an anchor lies inside the vrel root, whatever
// `--no-exit-code` says; else 1 for drift unless `--no-exit-code`; else 0.
// `--batch` always gives 0.
CommandResult run_stale(const git::Repository& repo, StaleArgs args, const vrel_root::VrelRoot& root);

}  // namespace cli::stale_output
