#pragma once
// Interrupted renames and the leftovers of writers that died. A nested rename
// (billing -> billing/payments) sets the old file aside under a hidden name
// while its path becomes a directory; a process killed in between leaves the
// vrel only in that hidden file, where listings do not see it. The next
// command that meets it finishes the rename or undoes it. Lock and temporary
// files of dead writers are removed, so they neither pile up nor get
// committed with the vrel files.

#include <string>
#include <string_view>
#include <vector>

#include "git/repository.hpp"
#include "vrel_file_reader.hpp"

namespace vrel::recovery {

struct Recovered {
  enum class Outcome {
    PutBack,   // the rename had not written its target: the vrel is back
    Finished,  // the target was written: the set-aside copy is gone
    Stuck,     // the old name is taken by something else: left for a person
  };
  Outcome outcome;
  std::string name;    // the vrel that was set aside
  std::string target;  // Finished: the name it was moved to
  std::string aside;   // the set-aside file, relative to the work tree
  std::string taken;   // Stuck: what stands at the old name, relative to the work tree

  std::string message() const;
};

// Settles an interrupted rename of `name` or of any leading part of it
// (a/b for a/b/c) before a command acts on it, waiting for a rename still in
// progress to end.
std::vector<Recovered> recover_name(const git::Repository& repo, std::string_view root, std::string_view name);

// Settles what a walk of the root met (paths relative to the root): set-aside
// files whose rename is not in progress, and the lock and temporary files of
// writers that died. A leftover goes only when it has this program's name
// for it, the index holds nothing at its path, no process holds it locked,
// and it has not changed since the walk began.
std::vector<Recovered> settle(const git::Repository& repo, std::string_view root,
                              const vrel_file_reader::StorageWalk& met, const vrel_file_reader::RootIndex& index);

// Walks the whole root and settles what it finds.
Result<std::vector<Recovered>> recover_root(const git::Repository& repo, std::string_view root);

// What a writer does once it holds the lock of `vrel_path` (a vrel file
// below the root): removes, by the rules of `settle`, the lock and temporary
// files that writers which died left in that file's directory, so that the
// next `git add` of the root never picks them up.
void sweep_beside(const git::Repository& repo, std::string_view root, const std::string& vrel_path);

}  // namespace vrel::recovery
