#pragma once
// Attribute and exclude rules of a work-tree path, built with the index.

#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "git/repository.hpp"

namespace git {

// The attribute's state for `path`: "set" when named alone, the value as
// written when given one; none when unset, unspecified or not mentioned.
Result<std::optional<std::string>> attr_for(const Repository& repo, const std::string& path, const std::string& name);
// An attribute's state as Git tells them apart: named alone, negated
// (`-text`), given a value, or not mentioned (also `!text`).
struct AttributeState {
  enum class Kind { Unspecified, True, False, Value };
  Kind kind = Kind::Unspecified;
  std::string value;  // for Kind::Value
};

// The attributes that decide how Git reads and stores a path, in this
// order: the filter driver, then those that convert beside it. A question
// about any of them is answered with all of them from one lookup.
inline constexpr const char* kFormAttributes[] = {"filter", "text", "eol", "crlf", "ident", "working-tree-encoding"};
inline constexpr std::size_t kFormAttributeCount = std::size(kFormAttributes);

// The form attributes of each path looked up in one run, shared by every
// reader of the run (the pass and the lookups made beside it on other
// threads and handles of the same repository): a path is looked up once,
// by whoever asks first. Made by the caller that runs the pass.
class AttributeMemo {
 public:
  using Values = std::vector<AttributeState>;  // in the order of kFormAttributes
  std::optional<Values> find(const std::string& path) const;
  void keep(const std::string& path, const Values& values);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Values> values_;
};

// Attribute lookups of one pass over many paths. What every lookup of
// `attr_for` checks again is checked once here: whether the rule files still
// match the index, whether a system attributes file exists, and which
// leading directory of a path is a symbolic link (once per directory). A
// path in a directory that no rule file can reach (none of the repository's
// own, none in its directory or above, in the work tree or the index) has
// no attributes, without asking the library. Made by the caller that runs
// the pass, for one repository.
class AttributeReader {
 public:
  // Answers of the form attributes go to `memo` from now on, and are taken
  // from it (one the reader made for itself until then).
  void share(std::shared_ptr<AttributeMemo> memo) { memo_ = std::move(memo); }
  // The same answer as `attr_for`.
  Result<std::optional<std::string>> get(const Repository& repo, const std::string& path, const std::string& name);
  // The answers `get` gives for each of `names`, in their order, from one
  // lookup: the library walks the rule files of a path once for all of them.
  Result<std::vector<std::optional<std::string>>> get_many(const Repository& repo, const std::string& path,
                                                           const std::vector<const char*>& names);
  // The same lookup keeping every state apart: Git's line-ending rules tell
  // a negated attribute from one not mentioned.
  Result<std::vector<AttributeState>> states(const Repository& repo, const std::string& path,
                                             const std::vector<const char*>& names);
  // Whether no rule file can reach `path`, which then has no attributes at
  // all (false wherever one may).
  Result<bool> unreached(const Repository& repo, const std::string& path);
  // The leading part of `path` up to and including its first leading
  // directory that is a symbolic link in the work tree at `root`; none
  // without one. The library reads the rule files of every directory on a
  // path, following links: beyond a link they would be read from wherever it
  // points.
  const std::optional<std::string>& first_link(const std::string& root, const std::string& path);
  // Whether the library's own filters (line endings, ident) leave the bytes
  // of a path that no rule file reaches as they are; unknown until the
  // first such path was loaded. Without attributes their choice rests on the
  // configuration alone, so that path answers for all the others.
  std::optional<bool>& unreached_paths_unfiltered() { return unreached_unfiltered_; }

 private:
  // What a leading directory tells about the paths below it.
  struct Leading {
    std::optional<std::string> link;  // the first leading directory that is a link
    bool stop = false;                // missing or not a directory: nothing further is a link
  };
  const Leading& leading(const std::string& root, const std::string& dir);
  Result<void> prepare(const Repository& repo);
  // Whether a `.gitattributes` file in `dir` ("" for the top) or above may hold rules.
  bool ruled(const std::string& root, const std::string& dir);

  // The work tree of the handle asked about last: a pass asks once per path.
  const std::optional<std::string>& work_dir(const Repository& repo);
  git_repository* work_of_ = nullptr;
  std::optional<std::string> work_;

  bool prepared_ = false;
  bool no_system_file_ = false;
  bool no_outer_rules_ = false;  // no rules from outside the tree's own `.gitattributes` files
  std::unordered_set<std::string> indexed_rule_dirs_;
  std::unordered_map<std::string, Leading> leading_;
  std::unordered_map<std::string, bool> ruled_;
  std::optional<bool> unreached_unfiltered_;
  std::shared_ptr<AttributeMemo> memo_;
};

// Whether Git's exclude rules (.gitignore files, info/exclude, the global
// excludes file) exclude `path`.
Result<bool> path_is_ignored(const Repository& repo, const std::string& path);

}  // namespace git
