#include "git/attributes.hpp"

#include "git/error.hpp"
#include "git/index.hpp"
#include "perf/perf.hpp"

namespace git {

namespace {

// The handle's own index, brought up to date with the file on disk, so that
// the rules the library reads from the index are current.
Result<void> refresh_repository_index(const Repository& repo) {
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo.raw()) != 0) return library_error("load index");
  IndexPtr idx(raw);
  // Without an index file a forced read empties what an earlier file left.
  if (git_index_read(idx.get(), has_index_file(repo) ? 0 : 1) != 0) return library_error("load index");
  return {};
}

}  // namespace

Result<std::optional<std::string>> attr_for(const Repository& repo, const std::string& path, const std::string& name) {
  perf::add(perf::ATTR_FOR_CALLS, 1);
  TRY(refresh_repository_index(repo));
  git_attr_options opts = GIT_ATTR_OPTIONS_INIT;
  opts.flags = GIT_ATTR_CHECK_FILE_THEN_INDEX;
  // Without an index file the index is HEAD's tree: take its rules from HEAD.
  if (!has_index_file(repo) && git_repository_head_unborn(repo.raw()) == 0) opts.flags |= GIT_ATTR_CHECK_INCLUDE_HEAD;
  const char* value = nullptr;
  if (git_attr_get_ext(&value, repo.raw(), &opts, path.c_str(), name.c_str()) != 0)
    return library_error("attr at_entry `" + path + "`");
  switch (git_attr_value(value)) {
    case GIT_ATTR_VALUE_TRUE: return std::optional<std::string>("set");
    case GIT_ATTR_VALUE_STRING: return std::optional<std::string>(value);
    default: return std::optional<std::string>();
  }
}

Result<bool> path_is_ignored(const Repository& repo, const std::string& path) {
  TRY(refresh_repository_index(repo));
  int ignored = 0;
  if (git_ignore_path_is_ignored(&ignored, repo.raw(), path.c_str()) != 0)
    return library_error("exclude at_entry `" + path + "`");
  return ignored != 0;
}

}  // namespace git
