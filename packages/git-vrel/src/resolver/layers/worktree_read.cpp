#include "resolver/layers/worktree_read.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "git/convert.hpp"
#include "git/repository.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"

namespace resolver::layers::worktree {

using types::Error;

namespace {

// A regular file's bytes through its custom driver: its smudged form.
Result<std::string> smudged(const git::Repository& repo, FilterProcessMap& filters, const std::string& driver,
                            const std::string& path, const std::string& bytes) {
  auto* process = driver_process(repo, filters, driver);
  if (!process || !process->ok()) return Error::filter_failed(driver);
  auto answer = filter_process::filter_smudge(**process, path, bytes);
  if (!answer.ok()) return Error::filter_failed(driver);
  return std::move(answer).value();
}

}  // namespace

filter_process::FilterStart* driver_process(const git::Repository& repo, FilterProcessMap& filters,
                                            const std::string& driver) {
  auto it = filters.find(driver);
  if (it == filters.end()) {
    auto work_dir = repo.work_dir_path();
    if (!work_dir) return nullptr;
    auto command = filter_process::lookup_custom_filter_process_command(repo, driver);
    if (!command) return nullptr;  // looked up again next time
    it = filters.emplace(driver, filter_process::spawn_filter_command(*work_dir, *command)).first;
  }
  return &it->second;
}

Result<std::string> read_worktree_normalized(const git::Repository& repo, FilterProcessMap& filters,
                                             const std::string& path) {
  TRY(git::work_dir(repo));
  git::AttributeReader attributes;
  auto driver = filter_process::path_filter_attribute_with_repo(repo, path, attributes);
  // A driver the configuration does not set up is no filter, as in Git.
  if (driver && !filter_process::driver_config(repo, *driver).is_filter()) driver.reset();
  return read_worktree_normalized_with_driver(repo, filters, path, driver, attributes);
}

Result<std::string> read_worktree_normalized_with_driver(const git::Repository& repo, FilterProcessMap& filters,
                                                         const std::string& path,
                                                         const std::optional<std::string>& driver,
                                                         git::AttributeReader& attributes) {
  TRY(git::work_dir(repo));
  // A path that cannot name a work-tree file is absent as Git sees it.
  if (!git::is_safe_relative_path(path)) return std::string();
  git::WorktreeEntry entry = TRY(git::read_worktree_entry(repo, path));
  switch (entry.kind) {
    case git::WorktreeEntry::Kind::Missing:
      return std::string();
    case git::WorktreeEntry::Kind::Other:  // a directory, a FIFO (never waited on), ...
      return Error::io_message(fmt::format("`{}` is not a regular file", path), EINVAL);
    case git::WorktreeEntry::Kind::Symlink:
      return git::utf8_lossy(entry.bytes);  // how Git stores a link: its target, no line end
    case git::WorktreeEntry::Kind::Regular:
      break;
  }
  if (driver && *driver != "lfs") return smudged(repo, filters, *driver, path, entry.bytes);
  auto converted = git::convert_to_stored_form(repo, path, entry.bytes, attributes);
  if (!converted.ok()) return std::move(entry.bytes);
  return std::move(converted).value();
}

}  // namespace resolver::layers::worktree
