#pragma once
// `git vrel stale --batch --porcelain`: one stale scan, then path queries from
// standard input, each answered with a row per drifting anchor it selects.
// Serves editors and hooks that ask about the files they touched.

#include <string>
#include <vector>

#include "cli/command_line/args.hpp"
#include "cli/output/error.hpp"
#include "cli/show/batch_filter.hpp"
#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "vrel_root.hpp"

namespace cli::stale_output {

// The rows answering `queries`, group by group: "{vrel}\t{path}\t{start}-{end}"
// ("0-0" for a whole file) for every anchor on exactly the group's path that
// is neither Fresh nor pending a commit. A range query never selects a
// whole-file anchor; a line anchor needs a range that overlaps it. Nothing is
// escaped.
std::string render_batch_rows(const std::vector<resolver::engine::anchor::VrelResolved>& results,
                              const std::vector<show::MergedBatchFilter>& queries);

// The scan runs first, then every query is read; a bad query line or input
// that is not UTF-8 fails the run before any row is printed. Exit code 0,
// drift or not.
CommandResult run_stale_batch(const git::Repository& repo, const StaleArgs& args, const vrel_root::VrelRoot& root);

}  // namespace cli::stale_output
