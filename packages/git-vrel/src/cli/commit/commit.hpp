#pragma once
// The commands that write vrel files: add, remove and why change one in
// place; delete and move act on whole vrels.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "cli/command_line/args.hpp"
#include "cli/output/error.hpp"
#include "git/repository.hpp"
#include "vrel_core/vrel_file.hpp"
#include "vrel_root.hpp"

namespace cli::commit {

CommandResult run_add(git::Repository& repo, AddArgs args, const vrel_root::VrelRoot& root);
CommandResult run_remove(git::Repository& repo, RemoveArgs args, const vrel_root::VrelRoot& root);
CommandResult run_why(git::Repository& repo, WhyArgs args, const vrel_root::VrelRoot& root);
CommandResult run_delete(git::Repository& repo, DeleteArgs args, const vrel_root::VrelRoot& root);
CommandResult run_move(git::Repository& repo, MoveArgs args, const vrel_root::VrelRoot& root);

// Removes the directories between the vrel file of `name` and the vrel root
// that are now empty, innermost first; never the root, never anything above
// it. Stops silently at the first that cannot be removed.
void prune_empty_parents(const git::Repository& repo, const vrel_root::VrelRoot& root, std::string_view name);

// The report for an anchor argument that does not parse.
CliError invalid_anchor_error(std::string_view subcommand, std::string_view text);

// Every anchor argument parsed in order; the first that does not parse fails
// with `invalid_anchor_error`.
Fallible<std::vector<vrel_core::vrel_file::ParsedAddress>> parse_anchor_args(std::string_view subcommand,
                                                                             const std::vector<std::string>& texts);

// Two anchors are the same anchor when their keys are equal: (path, start,
// end), with 0 and 0 for a whole file.
using AnchorKey = std::tuple<std::string, std::uint32_t, std::uint32_t>;
AnchorKey anchor_key(const vrel_core::vrel_file::AnchorRecord& record);
AnchorKey anchor_key(const vrel_core::vrel_file::ParsedAddress& address);

// The spelling `add` writes for an anchor path (`./a` and `a//b` become `a`
// and `a/b`), or the path as given when it has no such spelling.
std::string normal_anchor_path(std::string_view path);

// Removes every record that is the anchor `address` names, in its given or its
// normal spelling; returns how many went.
std::size_t erase_anchor(std::vector<vrel_core::vrel_file::AnchorRecord>& records,
                         const vrel_core::vrel_file::ParsedAddress& address);

// The show command for a vrel, as a hint: the bare form, except for a name
// that the bare form would take for a subcommand.
std::string show_hint(std::string_view name);

// Sorts the records, prepares the vrel root and replaces the work-tree vrel
// file atomically. Refuses a file that would not read back as written.
Result<void> write_worktree_vrel(const git::Repository& repo, const vrel_root::VrelRoot& root, std::string_view name,
                                 vrel_core::vrel_file::VrelFile& file);

// Validates a vrel name, in the program's error kinds.
Result<void> validate_name(std::string_view name);

}  // namespace cli::commit
