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
#include <functional>
#include <optional>
#include <string>

#include "git/hash.hpp"

namespace git {

class Repository;

class StatCleanCheck {
 public:
  // What the check needs through `repo`: the work tree, the index file's
  // name and HEAD's tree; none without one of them. Cheap: the index file
  // is read by `holds`.
  static std::optional<StatCleanCheck> prepare(const Repository& repo);
  // Whether every entry's file is as cached. Reads the index file (walked
  // once, not parsed into a table: the check looks at each entry once) and
  // the work tree through no repository handle, so it may run on any
  // thread; several threads look at the files. `on_doubt`, where given, is
  // called once, as soon as the check knows that it does not hold, before
  // the threads looking at files have all stopped.
  bool holds(const std::function<void()>& on_doubt = {}) const;

 private:
  StatCleanCheck(std::string work, std::string index_file, RawOid head_tree)
      : work_(std::move(work)), index_file_(std::move(index_file)), head_tree_(head_tree) {}
  std::string work_;
  std::string index_file_;
  RawOid head_tree_;
};

}  // namespace git
