/*
 * Deletes or renames a whole vrel, then clears the directories its old name leaves empty. Pruning
 * must come after the change succeeds, because until then the vrel file still fills its directory.
 * It reports nothing back, so a directory that stays does not fail the command.
 */
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "cli/commit/commit.hpp"
#include "vrel/structural.hpp"
#include "cli/output/output.hpp"

namespace cli::commit {

void prune_empty_parents(const git::Repository& repo, const vrel_root::VrelRoot& root, std::string_view name) {
  auto work = repo.work_dir_path();
  if (!work) return;
  // The name is a validated vrel name, so every step up is one of its own
  // directories until the root is reached; the root is never removed.
  std::string top = fmt::format("{}/{}", *work, root.path);
  // This starts as the vrel file's own path; the loop cuts the last part off before its first
  // `rmdir`, so the file itself is not tried.
  std::string dir = fmt::format("{}/{}", top, name);
  for (;;) {
    std::size_t slash = dir.rfind('/');
    if (slash == std::string::npos) return;
    dir.resize(slash);
    // With top `/w/v` and name `a/b`, the first step tries `/w/v/a`; the next gives `/w/v`, no
    // longer than top, and stops. A name without a slash stops at once.
    if (dir.size() <= top.size() || !dir.starts_with(top) || dir[top.size()] != '/') return;
    // rmdir removes only an empty real directory; anything else ends the walk.
    if (::rmdir(dir.c_str()) != 0) return;
  }
}

CommandResult run_delete(git::Repository& repo, DeleteArgs args, const vrel_root::VrelRoot& root) {
  if (auto r = vrel::structural::delete_vrel_in(repo, args.name, root.path); !r)
    return Err{CliError{"delete",
                        fmt::format("cannot delete `{}`.", args.name),
                        r.error().chain(),
                        {NextStep::bash("git vrel list")}}};
  prune_empty_parents(repo, root, args.name);
  write_stdout(fmt::format("Deleted `{}`. (destructive)\n\nRun `git vrel list` to confirm the vrel is gone, then commit the "
                    "change.\n",
                    args.name));
  return 0;
}

CommandResult run_move(git::Repository& repo, MoveArgs args, const vrel_root::VrelRoot& root) {
  if (auto r = vrel::structural::rename_vrel_in(repo, args.old_name, args.new_name, root.path); !r)
    return Err{CliError{"move",
                        fmt::format("cannot rename `{}` to `{}`.", args.old_name, args.new_name),
                        r.error().chain(),
                        {NextStep::bash("git vrel list")}}};
  // Only the old name can leave empty directories. After moving `a/b` to `a/c`, `a` still holds
  // `c`, so `rmdir` refuses and it stays.
  prune_empty_parents(repo, root, args.old_name);
  write_stdout(fmt::format("Renamed `{}` to `{}`. (destructive)\n\nRun `git vrel {}` to verify the rename, then commit the "
                    "change.\n",
                    args.old_name, args.new_name, args.new_name));
  return 0;
}

}  // namespace cli::commit
