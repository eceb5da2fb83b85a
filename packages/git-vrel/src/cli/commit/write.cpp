/*
 * Checks vrel names and writes a changed vrel to the work tree, sorting its anchors and testing
 * that the result can be read back before anything on disk is touched.
 */
#include <fmt/format.h>

#include "cli/commit/commit.hpp"
#include "cli/commit/vrel_lock.hpp"
#include "git/worktree.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel/structural.hpp"
#include "vrel_core/validation.hpp"

namespace cli::commit {

Result<void> validate_name(std::string_view name) {
  auto valid = vrel_core::validation::validate_vrel_name(name);
  if (!valid) return types::from_core_error(valid.error(), name);
  return {};
}

// Takes no lock itself, so the caller must hold it. The caller's `file` is left sorted, even on
// failure.
Result<void> write_worktree_vrel(const git::Repository& repo, const vrel_root::VrelRoot& root, std::string_view name,
                                 vrel_core::vrel_file::VrelFile& file) {
  file.sort_anchors();
  if (auto readable = vrel_core::vrel_file::check_file_reads_back(file); !readable)
    return types::from_core_error(readable.error(), name);
  const std::string work = TRY(git::work_dir_for_writing(repo));
  TRY(vrel::structural::ensure_vrel_dir(work, root.path));
  std::string path = TRY(vrel_file_path(repo, root.path, name));
  return rewrite_file_atomically(work, path, file.serialize());
}

}  // namespace cli::commit
