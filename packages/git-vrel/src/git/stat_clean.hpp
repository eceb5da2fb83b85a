#pragma once
// Whether `git status` would find nothing to report, told from the index
// file alone, the way Git itself tells an unchanged file: the file times
// and identity it cached for every entry still match the work tree, none of
// them so recent that the file could have changed unseen in the same tick,
// and the index's cached top-level tree is HEAD's tree. Git then looks at
// no file's content; a run that finds this need not start Git to be told.
// Anything the check does not know how Git treats (conflicts, intent-to-add,
// skip-worktree and assume-unchanged entries, submodules, an index read
// through libgit2, an invalidated cached tree) makes it say no: the caller
// then asks Git.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace git {

class Repository;
class IndexSnapshot;

class StatCleanCheck {
 public:
  // Reads through `repo` what the check needs (the index, HEAD's tree);
  // none when they already show that it cannot hold.
  static std::optional<StatCleanCheck> prepare(const Repository& repo);
  // Whether every entry's file is as cached. Uses no repository handle, so
  // it may run on any thread; several threads look at the files.
  bool holds() const;
  // How many entries the index holds.
  std::size_t entries() const;

 private:
  StatCleanCheck(std::shared_ptr<const IndexSnapshot> index, std::string work)
      : index_(std::move(index)), work_(std::move(work)) {}
  std::shared_ptr<const IndexSnapshot> index_;
  std::string work_;
};

}  // namespace git
