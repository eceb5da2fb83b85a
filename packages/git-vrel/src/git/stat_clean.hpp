#pragma once
// What `git status -uno` would report, told from the index file alone
// where Git itself would tell it without reading a file: the index's cached
// top-level tree is HEAD's tree (nothing staged), and every entry's file
// either still matches the times and identity Git cached for it, or is the
// same kind of file with another size than the cached one, which Git
// reports modified unread. Of a file that matches but was modified in the
// second the index was written, Git reads the bytes again: so does
// `modified_after_reading`, where Git stores them as they are. A run that
// finds all this need not start Git to be told. Anything else (a file
// whose content only Git can judge, one gone or of another kind or mode,
// conflicts, intent-to-add, skip-worktree and assume-unchanged entries,
// submodules, an index read through libgit2, an invalidated cached tree)
// leaves the check without an answer: the caller then asks Git.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "git/hash.hpp"

namespace sys {
class MappedFile;
}

namespace git {

class Repository;

class StatCleanCheck {
 public:
  // HEAD's tree, as the check compares the index's cached top-level tree
  // with it; none when HEAD has none.
  using HeadTree = std::shared_future<std::optional<RawOid>>;
  static std::optional<RawOid> head_tree(const Repository& repo);
  // What the check needs through `repo`: the work tree, the index file's
  // name and HEAD's tree; none without one of them. Cheap: the index file
  // is read by `tell`.
  static std::optional<StatCleanCheck> prepare(const Repository& repo);
  // The same with HEAD's tree to come: a caller that starts the check on
  // another thread looks it up meanwhile, for the check to compare once it
  // has walked the index (it waits for it then).
  static std::optional<StatCleanCheck> prepare(const Repository& repo, HeadTree head_tree);
  // An entry whose file Git reads again before it tells: one modified in
  // the second the index was written.
  struct RacyEntry {
    std::string path;
    RawOid id;  // the staged blob
    std::uint32_t mode;
  };
  // What `lstat` said of a file, as far as it tells the file's bytes: its
  // identity, size and times, and its kind with the executable bit (the
  // mode as Git records it; other permission bits never change the bytes).
  struct FileStat {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint32_t mode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    static FileStat of(const struct ::stat& st);
    bool operator==(const FileStat&) const = default;
  };
  // The file of every entry as the check found it. A caller that needs the
  // same facts of some of those files (the identities it keeps answers
  // under) takes them here rather than asking the kernel again, hundreds of
  // calls made moments before. Most are the index's own cached fields,
  // which the files matched: only the others are kept.
  class LookedAt {
   public:
    LookedAt(std::shared_ptr<const sys::MappedFile> index, std::vector<std::pair<std::uint32_t, FileStat>> others)
        : index_(std::move(index)), others_(std::move(others)) {}
    // For each of `paths`, in their order, the file as the check found it;
    // none where no entry has that path.
    std::vector<std::optional<FileStat>> find(const std::set<std::string>& paths) const;

   private:
    std::shared_ptr<const sys::MappedFile> index_;
    // By entry number: the files that differ from their cached fields or
    // do not fit them (a number of more than 32 bits).
    std::vector<std::pair<std::uint32_t, FileStat>> others_;
  };
  // What the index alone tells: the paths of the entries Git reports
  // modified in the work tree unread (its second column), in no order, and
  // the entries whose files Git reads again; both empty for a clean tree.
  // With them, every entry's file as the check found it.
  struct Told {
    std::vector<std::string> modified;
    std::vector<RacyEntry> racy;
    std::shared_ptr<const LookedAt> looked;
  };
  // None where the check cannot tell. Reads the index file (walked once,
  // not parsed into a table: the check looks at each entry once) and the
  // work tree through no repository handle, so it may run on any thread;
  // several threads look at the files. `on_doubt`, where given, is called
  // once, as soon as the check knows it has no answer, before the threads
  // looking at files have all stopped.
  std::optional<Told> tell(const std::function<void()>& on_doubt = {}) const;

 private:
  StatCleanCheck(std::string work, std::string index_file, HeadTree head_tree)
      : work_(std::move(work)), index_file_(std::move(index_file)), head_tree_(std::move(head_tree)) {}
  std::string work_;
  std::string index_file_;
  HeadTree head_tree_;
};

// The paths Git reports modified in the work tree, as `git status` would
// give them, once the files Git reads again are read as Git reads them:
// each is modified where its bytes are not the staged blob's. None where
// Git converts or filters one of them, or one is no longer the kind of
// file its entry is (only Git can tell then).
std::optional<std::vector<std::string>> modified_after_reading(const Repository& repo, StatCleanCheck::Told told);

}  // namespace git
