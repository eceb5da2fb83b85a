#include "git/attributes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <git2/sys/repository.h>

#include "git/config.hpp"
#include "git/error.hpp"
#include "git/index.hpp"
#include "git/index_snapshot.hpp"
#include "git/worktree.hpp"
#include "perf/perf.hpp"

namespace git {

namespace {

bool is_rule_file(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  return name == ".gitattributes" || name == ".gitignore";
}

// An index of just the rule files of the index. Without an index file the
// index is HEAD's tree, and so are the rule files: the library finds them
// here by path, where reading them from HEAD would look each one up from the
// top of the tree, once per directory of every path asked about (on a tree
// thousands of directories deep, for minutes).
Result<IndexPtr> rule_index(const Repository& repo) {
  git_index* raw = nullptr;
  if (git_index_new(&raw) != 0) return library_error("load index");
  IndexPtr small(raw);
  auto index = TRY(IndexSnapshot::current(repo));
  for (const auto& e : index->entries()) {
    if (e.stage != 0 || !is_rule_file(e.path_view())) continue;
    git_index_entry entry{};
    entry.path = e.path;
    entry.mode = e.mode;
    std::memcpy(entry.id.id, e.oid.data(), e.oid.size());
    if (git_index_add(small.get(), &entry) != 0) return library_error("load index");
  }
  return small;
}

// The library reads `.gitattributes` files from the handle's own index where
// the work tree has none, and loads that whole index on the first lookup:
// for a large index, longer than a whole editing command. Nothing else reads
// the handle's own index, so it holds just the rule files, built from the
// index file and built again when the file changes.
Result<void> install_rule_index(const Repository& repo, git_repository* handle) {
  IndexPtr small = TRY(rule_index(repo));
  if (git_repository_set_index(handle, small.get()) != 0) return library_error("load index");
  // Rule files read from the previous index must not answer for the new one.
  if (git_attr_cache_flush(handle) != 0) return library_error("attribute stack");
  return {};
}

Result<void> refresh_rule_index(const Repository& repo) {
  std::string stamp = index_file_stamp(repo);
  auto& cache = repo.index_cache();
  if (!cache) cache = std::make_shared<IndexCache>();
  if (cache->rules_stamp && *cache->rules_stamp == stamp) return {};
  TRY(install_rule_index(repo, repo.raw()));
  cache->rules_stamp = std::move(stamp);
  return {};
}

bool is_link(const std::string& file) {
  struct stat st;
  return ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A handle on the same Git directory without a work tree. The library looks
// at a work-tree path, following links, to tell a directory from a file; a
// handle without a work tree never does.
Result<RepoPtr> without_work_tree(const Repository& repo) {
  RepoPtr handle;
  if (make_into(handle, git_repository_open_bare, repo.git_dir().c_str()) != 0) return library_error("open repository");
  TRY(install_rule_index(repo, handle.get()));
  return handle;
}


// Whether `name` is in none of the directories of the library's search path
// for `level`.
bool in_no_search_dir(int level, const std::string& name) {
  Buf dirs;
  if (git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &dirs) != 0) return false;
  std::string_view list(dirs.data(), dirs.size());
  while (!list.empty()) {
    const std::size_t sep = std::min(list.find(GIT_PATH_LIST_SEPARATOR), list.size());
    std::string file = std::string(list.substr(0, sep)) + "/" + name;
    if (sep > 0 && ::access(file.c_str(), F_OK) == 0) return false;
    list.remove_prefix(std::min(sep + 1, list.size()));
  }
  return true;
}

// Whether nothing is at `file`; a check that fails otherwise counts as something.
bool nothing_at(const std::string& file) {
  struct stat st;
  return ::lstat(file.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

AttributeState attribute_state(const char* value) {
  switch (git_attr_value(value)) {
    case GIT_ATTR_VALUE_TRUE: return {AttributeState::Kind::True, {}};
    case GIT_ATTR_VALUE_FALSE: return {AttributeState::Kind::False, {}};
    case GIT_ATTR_VALUE_STRING: return {AttributeState::Kind::Value, value};
    default: return {};
  }
}

// The answer of `get` for a state: a value set to false reads as unset.
std::optional<std::string> loose_state(AttributeState state) {
  switch (state.kind) {
    case AttributeState::Kind::True: return std::optional<std::string>("set");
    case AttributeState::Kind::Value: return std::optional<std::string>(std::move(state.value));
    default: return std::optional<std::string>();
  }
}

// One lookup of `names`, with the rule index already current. `below_link`:
// the path is or lies beyond a symbolic link in the work tree.
Result<std::vector<AttributeState>> lookup_many(const Repository& repo, const std::string& path,
                                                const std::vector<const char*>& names, bool below_link,
                                                bool no_system_file) {
  git_attr_options opts = GIT_ATTR_OPTIONS_INIT;
  opts.flags = GIT_ATTR_CHECK_FILE_THEN_INDEX;
  // Beyond a symbolic link the work tree holds nothing of the repository's:
  // only the index's rule files count there. A path that is itself a link
  // takes its rules from the index too: the library would take it for the
  // directory it points to and read rule files from there.
  RepoPtr indexed;
  git_repository* asked = repo.raw();
  if (below_link) {
    indexed = TRY(without_work_tree(repo));
    asked = indexed.get();
    opts.flags = GIT_ATTR_CHECK_INDEX_ONLY;
  }
  if (no_system_file) opts.flags |= GIT_ATTR_CHECK_NO_SYSTEM;
  std::vector<const char*> values(names.size(), nullptr);
  std::vector<const char*> asked_names(names);
  if (git_attr_get_many_ext(values.data(), asked, &opts, path.c_str(), names.size(), asked_names.data()) != 0)
    return library_error("attr at_entry `" + path + "`");
  std::vector<AttributeState> out;
  out.reserve(values.size());
  for (const char* value : values) out.push_back(attribute_state(value));
  return out;
}

}  // namespace

Result<std::optional<std::string>> attr_for(const Repository& repo, const std::string& path, const std::string& name) {
  AttributeReader once;
  return once.get(repo, path, name);
}

// From the top directory down, each known from the one above it: a path may
// lead through more directories than a recursion per level could follow.
// Once a directory decides for all below it (a link, or nothing there), the
// answer is kept for `dir` alone, so the table stays small for deep paths.
const AttributeReader::Leading& AttributeReader::leading(const std::string& root, const std::string& dir) {
  if (auto it = leading_.find(dir); it != leading_.end()) return it->second;
  const Leading* above = nullptr;
  for (std::size_t end = dir.find('/');; end = dir.find('/', end + 1)) {
    if (above && (above->link || above->stop)) return leading_.emplace(dir, *above).first->second;
    std::string part = dir.substr(0, end);
    auto it = leading_.find(part);
    if (it == leading_.end()) {
      Leading here;
      struct stat st;
      if (::lstat((root + "/" + part).c_str(), &st) != 0 || (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode)))
        here.stop = true;
      else if (S_ISLNK(st.st_mode)) here.link = part;
      it = leading_.emplace(std::move(part), std::move(here)).first;
    }
    if (end == std::string::npos) return it->second;
    above = &it->second;
  }
}

const std::optional<std::string>& AttributeReader::first_link(const std::string& root, const std::string& path) {
  static const std::optional<std::string> none;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? none : leading(root, path.substr(0, slash)).link;
}

Result<std::optional<std::string>> AttributeReader::get(const Repository& repo, const std::string& path,
                                                        const std::string& name) {
  auto values = TRY(get_many(repo, path, {name.c_str()}));
  return std::move(values.front());
}

std::optional<AttributeMemo::Values> AttributeMemo::find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(path);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void AttributeMemo::keep(const std::string& path, const Values& values) {
  std::lock_guard lock(mutex_);
  values_.try_emplace(path, values);
}

namespace {

// Where `name` stands among the form attributes, if it is one.
std::optional<std::size_t> form_slot(std::string_view name) {
  for (std::size_t i = 0; i < kFormAttributeCount; ++i)
    if (name == kFormAttributes[i]) return i;
  return std::nullopt;
}

}  // namespace

Result<std::vector<std::optional<std::string>>> AttributeReader::get_many(const Repository& repo,
                                                                          const std::string& path,
                                                                          const std::vector<const char*>& names) {
  auto found = TRY(states(repo, path, names));
  std::vector<std::optional<std::string>> out;
  out.reserve(found.size());
  for (auto& state : found) out.push_back(loose_state(std::move(state)));
  return out;
}

Result<std::vector<AttributeState>> AttributeReader::states(const Repository& repo, const std::string& path,
                                                            const std::vector<const char*>& names) {
  perf::add(perf::ATTR_FOR_CALLS, 1);
  const std::vector<AttributeState> none(names.size());
  const auto& work = work_dir(repo);
  // A path that cannot name a work-tree file has no rules of its own.
  if (work && !is_safe_relative_path(path)) return none;
  TRY(prepare(repo));
  bool below_link = false;
  if (work) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    if (no_outer_rules_ && !ruled(*work, dir)) return none;
    below_link = first_link(*work, path) || is_link(*work + "/" + path);
  }
  std::vector<std::size_t> slots;
  slots.reserve(names.size());
  for (const char* name : names)
    if (auto slot = form_slot(name)) slots.push_back(*slot);
  if (slots.size() != names.size()) return lookup_many(repo, path, names, below_link, no_system_file_);
  // Only the form attributes: all of them, once per path.
  if (!memo_) memo_ = std::make_shared<AttributeMemo>();
  std::optional<AttributeMemo::Values> all = memo_->find(path);
  if (!all) {
    static const std::vector<const char*> kNames(std::begin(kFormAttributes), std::end(kFormAttributes));
    all = TRY(lookup_many(repo, path, kNames, below_link, no_system_file_));
    memo_->keep(path, *all);
  }
  std::vector<AttributeState> out;
  out.reserve(slots.size());
  for (std::size_t slot : slots) out.push_back((*all)[slot]);
  return out;
}

const std::optional<std::string>& AttributeReader::work_dir(const Repository& repo) {
  if (repo.raw() != work_of_) {
    work_of_ = repo.raw();
    work_ = repo.work_dir_path();
  }
  return work_;
}

Result<bool> AttributeReader::unreached(const Repository& repo, const std::string& path) {
  const auto& work = work_dir(repo);
  if (!work || !is_safe_relative_path(path)) return false;
  TRY(prepare(repo));
  const std::size_t slash = path.rfind('/');
  return no_outer_rules_ && !ruled(*work, slash == std::string::npos ? std::string() : path.substr(0, slash));
}

Result<void> AttributeReader::prepare(const Repository& repo) {
  if (prepared_) return {};
  TRY(refresh_rule_index(repo));
  // The library looks for a system file (and `GIT_ATTR_CHECK_NO_SYSTEM`
  // spares it that), a global one (`core.attributesFile`, else the XDG one)
  // and the repository's `info/attributes`.
  no_system_file_ = in_no_search_dir(GIT_CONFIG_LEVEL_SYSTEM, "gitattributes");
  no_outer_rules_ = no_system_file_ && in_no_search_dir(GIT_CONFIG_LEVEL_XDG, "attributes") &&
                    !config_string(repo, "core.attributesfile") && nothing_at(repo.git_dir() + "/info/attributes") &&
                    nothing_at(repo.common_dir() + "/info/attributes");
  if (no_outer_rules_) {
    auto index = TRY(IndexSnapshot::current(repo));
    auto& cache = repo.index_cache();
    if (cache->rule_dirs_of != index) {
      cache->rule_dirs.clear();
      for (const auto& e : index->entries()) {
        std::string_view path = e.path_view();
        if (e.stage != 0 || path.substr(path.rfind('/') + 1) != ".gitattributes") continue;
        const std::size_t slash = path.rfind('/');
        cache->rule_dirs.emplace(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
      }
      cache->rule_dirs_of = index;
    }
    indexed_rule_dirs_ = cache->rule_dirs;
  }
  prepared_ = true;
  return {};
}

// From the top down, as `leading` is: once a directory has rules, every
// directory below it may be reached.
bool AttributeReader::ruled(const std::string& root, const std::string& dir) {
  if (auto it = ruled_.find(dir); it != ruled_.end()) return it->second;
  for (std::size_t end = 0;; end = dir.find('/', end + 1)) {
    std::string part = end == 0 ? std::string() : dir.substr(0, end);
    auto it = ruled_.find(part);
    if (it == ruled_.end()) {
      bool here = indexed_rule_dirs_.count(part) ||
                  !nothing_at(root + "/" + (part.empty() ? std::string() : part + "/") + ".gitattributes");
      it = ruled_.emplace(std::move(part), here).first;
    }
    if (end == std::string::npos) return it->second;
    if (it->second) return ruled_.emplace(dir, true).first->second;
    if (dir.empty()) return false;
  }
}

Result<bool> path_is_ignored(const Repository& repo, const std::string& path) {
  std::string asked = path;
  if (auto work = repo.work_dir_path()) {
    if (!is_safe_relative_path(path)) return false;
    // What lies beyond a symbolic link is ignored exactly when the link is:
    // no rule file is read through it.
    AttributeReader links;
    if (const auto& link = links.first_link(*work, path)) asked = *link;
  }
  TRY(refresh_rule_index(repo));
  int ignored = 0;
  if (git_ignore_path_is_ignored(&ignored, repo.raw(), asked.c_str()) != 0)
    return library_error("exclude at_entry `" + path + "`");
  return ignored != 0;
}

}  // namespace git
