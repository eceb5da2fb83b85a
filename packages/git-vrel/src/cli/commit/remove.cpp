/*
 * Removes the given anchors from one vrel file, all or nothing. The name and the anchors are
 * checked before the lock is taken, so bad arguments fail without touching the file. The records
 * are then read, edited in memory and written back once.
 */
#include <algorithm>

#include <fmt/format.h>

#include "cli/commit/commit.hpp"
#include "cli/commit/vrel_lock.hpp"
#include "cli/output/output.hpp"
#include "perf/perf.hpp"

namespace cli::commit {

using vrel_core::vrel_file::ParsedAddress;

CommandResult run_remove(git::Repository& repo, RemoveArgs args, const vrel_root::VrelRoot& root) {
  TRY(validate_name(args.name));
  std::vector<ParsedAddress> anchors = ({
    auto span = perf::span("remove.parse-anchors");
    TRY(parse_anchor_args("remove", args.anchors));
  });
  // The span ends with the inner block, but `lock` lives until the function returns, so it covers
  // the read, the edit and the write.
  auto lock = ({
    auto span = perf::span("remove.lock-vrel");
    TRY(lock_vrel_file(repo, root.path, args.name));
  });
  auto file = ({
    auto span = perf::span("remove.read-current");
    TRY(read_worktree_vrel(repo, root.path, args.name));
  });
  std::vector<std::string> removed;
  {
    auto span = perf::span("remove.remove-anchors");
    for (const auto& a : anchors) {
      std::string addr = addr_from_extent(normal_anchor_path(a.path), a.extent);
      auto gone = erase_anchor(file.anchors, a);
      // Returning here skips the write, so anchors already erased in memory stay in the file. An
      // anchor given twice also ends here, since its first pass took the record.
      if (gone == 0)
        return Err{CliError{"remove",
                            fmt::format("`{}` is not an anchor on `{}`.", addr, args.name),
                            fmt::format("`{}` does not currently track that anchor, so there is nothing to remove.",
                                        args.name),
                            {NextStep::bash(show_hint(args.name))}}};
      removed.push_back(std::move(addr));
    }
  }
  {
    auto span = perf::span("remove.write-vrel-file");
    TRY(write_worktree_vrel(repo, root, args.name, file));
  }
  std::string out = fmt::format("Removed {} anchor{} from vrel `{}`.\n\n", removed.size(),
                                removed.size() == 1 ? "" : "s", args.name);
  for (const auto& addr : removed) out += fmt::format("- removed: `{}` `{}`\n", args.name, addr);
  write_stdout(out);
  return 0;
}

}  // namespace cli::commit
