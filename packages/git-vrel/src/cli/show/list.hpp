#pragma once
// `git vrel list`: vrels selected by names, anchored paths, line-range
// addresses or globs, narrowed by a search and paged, as human blocks,
// porcelain rows or one line per anchor; and `list --porcelain --batch`,
// which answers path queries from standard input. Only reads vrel files.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line/args.hpp"
#include "cli/output/error.hpp"
#include "cli/show/batch_filter.hpp"
#include "cli/output/terminal.hpp"
#include "git/repository.hpp"
#include "types/vrel.hpp"
#include "vrel/path_index.hpp"
#include "vrel_root.hpp"

namespace cli::show {

struct AnchorEntry {
  std::string path;
  types::AnchorExtent extent;
  bool operator==(const AnchorEntry&) const = default;
};

// What one vrel contributes to the output.
struct VrelListing {
  std::string name;
  std::string why;  // trailing line feeds removed; filled only where an output form or --search reads it
  std::vector<AnchorEntry> anchors;
  bool operator==(const VrelListing&) const = default;
};

CommandResult run_list(git::Repository& repo, ListArgs args, const vrel_root::VrelRoot& root);

// "{path}#L{start}-L{end}", or the bare path for a whole file.
std::string address_text(const AnchorEntry& anchor);

// "## name", the anchor addresses, the why; blocks apart by "\n---\n\n".
std::string render_blocks(const std::vector<VrelListing>& listings, const terminal::Shown& shown);
// "{name}\t{path}\t{start}-{end}" per anchor ("0-0" for a whole file).
std::string render_porcelain(const std::vector<VrelListing>& listings);
// "`{name}` `{address}`" per anchor.
std::string render_oneline(const std::vector<VrelListing>& listings, const terminal::Shown& shown);

// Whether the text names an existing file-system entry below the work tree
// (a symbolic link counts when its target exists); false without a work tree.
bool file_exists_in_workdir(const git::Repository& repo, std::string_view text);

// The listings of the loaded vrels named in `names`, in loaded order.
std::vector<VrelListing> build_listings_for_names(const vrel::LoadedVrels& vrels, const std::set<std::string>& names,
                                                  bool with_why);

// The listings that answer one batch query, in name order: a whole-file
// query takes every vrel anchoring the path; a range query every vrel with an
// anchor on the path that is whole-file or overlaps a range, less its
// whole-file anchors on that path (dropped when nothing is left).
std::vector<VrelListing> collect_filtered_porcelain_listings_from_catalog(const vrel::LoadedVrels& vrels,
                                                                          const vrel::VrelPathIndex& index,
                                                                          const MergedBatchFilter& query);

}  // namespace cli::show
