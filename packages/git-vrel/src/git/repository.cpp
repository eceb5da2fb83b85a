/*
 * Opens libgit2 repository handles where Git's environment variables say the repository is, and
 * answers where its parts lie. `open_from_environment` gathers the variables into a `Layout`,
 * opens the repository, settles the work tree, and then applies the layout and the command-line
 * configuration to the handle. A handle keeps that `Layout` through a shared pointer, null when
 * the environment named no part. `reopen` builds a matching handle from it for another thread, and
 * `export_for_children` writes it back to the environment. `for_each_with_handles` relies on
 * `reopen` to give each extra worker a handle of its own.
 */
#include "git/repository.hpp"

#include <git2/sys/repository.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "git/config.hpp"
#include "git/error.hpp"
#include "sys/parallel.hpp"

namespace git {

namespace {

// Null gives an empty string, and a lone "/" is kept, so the root directory never turns into an
// empty path: "/a//" becomes "/a", "/" stays "/".
std::string strip_slash(const char* p) {
  std::string s = p ? p : "";
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// A variable of Git's environment; empty counts as unset, as Git takes it.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// Git's reading of a boolean variable: unset is `fallback`.
bool env_flag(const char* name, bool fallback) {
  auto v = env_value(name);
  if (!v) return fallback;
  // Words are tried first; what `bool_word` does not read is taken as a number, so text without
  // leading digits counts as 0, that is false.
  if (auto word = bool_word(*v)) return *word;
  return std::atoi(v->c_str()) != 0;
}

// A path of the environment, relative ones taken from `cwd`.
std::string absolute_from(const std::string& cwd, const std::string& path) {
  std::filesystem::path p(path);
  if (p.is_relative()) p = std::filesystem::path(cwd) / p;
  // Normalised by text alone, so the path need not exist and symbolic links are not followed:
  // "../x/" from "/r/w" gives "/r/x".
  return strip_slash(p.lexically_normal().c_str());
}

Result<RepoPtr> open_ext(const std::string& path, unsigned flags, const char* ceilings, const char* operation) {
  RepoPtr out;
  if (make_into(out, git_repository_open_ext, path.c_str(), flags, ceilings) != 0) return library_error(operation);
  return out;
}

// Why opening failed, from the library's description `text` of it. The
// library refuses repository formats it does not know (SHA-256 object names,
// extensions added after it): say so rather than "not a repository".
types::Error not_opened(std::string text, const std::optional<std::string>& git_dir) {
  // The library's wording is the only sign used here to tell an unknown format from a missing
  // repository.
  if (!text.starts_with("unsupported extension name") && !text.starts_with("unsupported repository version"))
    return types::Error::io_message(std::move(text)).context("not inside a git repository");
  if (git_dir) {
    git_config* raw = nullptr;
    // The repository has no handle at this point, so its config file is read on its own. If that
    // fails, the library's text stands.
    if (git_config_open_ondisk(&raw, (*git_dir + "/config").c_str()) == 0) {
      ConfigPtr cfg(raw);
      Buf format;
      if (git_config_get_string_buf(&format, cfg.get(), "extensions.objectformat") == 0 &&
          std::string_view(format.data()) == "sha256")
        text = "the repository names its objects with SHA-256; git-vrel reads SHA-1 repositories only";
    }
  }
  return types::Error::io_message(std::move(text)).context("unsupported repository format");
}

// Points an opened handle at the parts the layout names and gives it the
// command-line configuration.
Result<void> apply_layout(git_repository* repo, const Layout& layout) {
  // The last argument 0 keeps the library from writing a gitlink or core.worktree: the work tree
  // changes for this handle only, not on disk.
  if (layout.work_tree && git_repository_set_workdir(repo, layout.work_tree->c_str(), 0) != 0)
    return library_error(fmt::format("set work tree `{}`", *layout.work_tree));
  if (layout.index_file) {
    IndexPtr index;
    if (make_into(index, git_index_open, layout.index_file->c_str()) != 0)
      return library_error(fmt::format("open index `{}`", *layout.index_file));
    // The repository takes its own reference to the index, so `index` may drop its one at the end
    // of the block.
    if (git_repository_set_index(repo, index.get()) != 0) return library_error("set index");
  }
  if (layout.object_dir || !layout.alternates.empty()) {
    git_odb* raw = nullptr;
    // Alternates given without an object directory are added to the store the repository already
    // uses; with one, a fresh store is opened and gets them. Both calls hand over a reference that
    // `odb` must release.
    int rc = layout.object_dir ? git_odb_open(&raw, layout.object_dir->c_str()) : git_repository_odb(&raw, repo);
    if (rc != 0) return library_error("open object directory");
    OdbPtr odb(raw);
    for (const auto& alternate : layout.alternates)
      if (git_odb_add_disk_alternate(odb.get(), alternate.c_str()) != 0)
        return library_error(fmt::format("add alternate object directory `{}`", alternate));
    // Only the fresh store has to be put in place; the other already belongs to `repo`.
    if (layout.object_dir && git_repository_set_odb(repo, odb.get()) != 0) return library_error("set object directory");
  }
  if (layout.name_space && git_repository_set_namespace(repo, layout.name_space->c_str()) != 0)
    return library_error("set namespace");
  return {};
}

// The configuration belongs to a handle, not to the process, so each way of opening one ends with
// this call.
Result<void> add_configuration(git_repository* repo) {
  return add_command_line_level(repo, TRY(command_line_config()));
}

}  // namespace

Result<Repository> Repository::open_from_environment(const std::string& cwd) {
  ensure_library();
  // The value is dropped here: the call is made so that a command-line configuration that does not
  // read fails before a repository is opened.
  TRY(command_line_config());
  // The library cannot keep a common directory apart from the Git directory.
  if (env_value("GIT_COMMON_DIR"))
    return types::Error::io_message("GIT_COMMON_DIR is not supported").context("not inside a git repository");
  auto git_dir_env = env_value("GIT_DIR");
  auto work_tree_env = env_value("GIT_WORK_TREE");
  auto layout = std::make_shared<Layout>();
  if (auto v = env_value("GIT_INDEX_FILE")) layout->index_file = absolute_from(cwd, *v);
  if (auto v = env_value("GIT_OBJECT_DIRECTORY")) layout->object_dir = absolute_from(cwd, *v);
  if (auto v = env_value("GIT_ALTERNATE_OBJECT_DIRECTORIES")) {
    for (std::size_t start = 0; start <= v->size();) {
      // The end of the string counts as a last colon, and empty parts are skipped. For "a::b" the
      // parts start at 0, 2 and 3: "a" is taken, the empty one dropped, "b" ends at 4, and `start`
      // becomes 5, past the size, which ends the loop.
      std::size_t colon = std::min(v->find(':', start), v->size());
      if (colon > start) layout->alternates.push_back(absolute_from(cwd, v->substr(start, colon - start)));
      start = colon + 1;
    }
  }
  layout->name_space = env_value("GIT_NAMESPACE");

  RepoPtr repo;
  if (git_dir_env) {
    std::string dir = absolute_from(cwd, *git_dir_env);
    git_repository* r = nullptr;
    // GIT_DIR is taken as it stands: no parent directory is tried and no "/.git" is appended.
    if (git_repository_open_ext(&r, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_NO_DOTGIT,
                                nullptr) != 0)
      return not_opened(last_error_text(), dir);
    repo.reset(r);
  } else {
    auto ceilings = env_value("GIT_CEILING_DIRECTORIES");
    unsigned flags = env_flag("GIT_DISCOVERY_ACROSS_FILESYSTEM", false) ? GIT_REPOSITORY_OPEN_CROSS_FS : 0;
    const char* ceiling_dirs = ceilings ? ceilings->c_str() : nullptr;
    git_repository* r = nullptr;
    if (git_repository_open_ext(&r, cwd.c_str(), flags, ceiling_dirs) != 0) {
      // Taken before the discovery below, which may replace the library's last error.
      std::string text = last_error_text();
      // Where the repository is, for the reason it cannot be opened.
      std::optional<std::string> found;
      Buf path;
      if (git_repository_discover(&path, cwd.c_str(), flags != 0, ceiling_dirs) == 0) found = strip_slash(path.data());
      return not_opened(std::move(text), found);
    }
    repo.reset(r);
  }
  // The path the library settled on, not the variable's, so `open_layout` can later open it
  // without a search.
  layout->git_dir = strip_slash(git_repository_path(repo.get()));

  // As Git: GIT_WORK_TREE names the work tree; with GIT_DIR alone the
  // current directory is the work tree, unless the configuration says where
  // it is (core.worktree), that there is none (core.bare) or Git asked for
  // none (GIT_IMPLICIT_WORK_TREE=0, from `git --bare`).
  if (work_tree_env) {
    layout->work_tree = absolute_from(cwd, *work_tree_env);
  } else if (git_dir_env && !git_repository_is_bare(repo.get())) {
    git_config* raw = nullptr;
    bool configured = false;
    if (git_repository_config_snapshot(&raw, repo.get()) == 0) {
      ConfigPtr cfg(raw);
      Buf value;
      configured = git_config_get_string_buf(&value, cfg.get(), "core.worktree") == 0;
    }
    // With GIT_DIR=/r.git, run from /w and no core.worktree, the work tree is /w; with
    // GIT_IMPLICIT_WORK_TREE=0 as well, there is none.
    if (!configured) {
      if (env_flag("GIT_IMPLICIT_WORK_TREE", true)) layout->work_tree = cwd;
      else layout->bare = true;
    }
  }
  bool named = git_dir_env || work_tree_env || layout->index_file || layout->object_dir ||
               !layout->alternates.empty() || layout->name_space;
  // With nothing named, the layout is dropped, and `reopen` goes by the paths of the handle
  // itself.
  if (!named) {
    TRY(add_configuration(repo.get()));
    return Repository(std::move(repo), nullptr);
  }
  // This handle was opened as one with a work tree, so it is given up and another is opened with
  // the bare flag. `open_layout` applies the layout and configuration itself.
  if (layout->bare) return open_layout(std::move(layout));
  TRY(apply_layout(repo.get(), *layout));
  TRY(add_configuration(repo.get()));
  return Repository(std::move(repo), std::move(layout));
}

// The layout is const because handles on several threads may share it; it must be complete before
// it comes here.
Result<Repository> Repository::open_layout(std::shared_ptr<const Layout> layout) {
  unsigned flags = GIT_REPOSITORY_OPEN_NO_SEARCH | (layout->bare ? GIT_REPOSITORY_OPEN_BARE : 0);
  RepoPtr repo = TRY(open_ext(layout->git_dir, flags, nullptr, "open repository"));
  TRY(apply_layout(repo.get(), *layout));
  TRY(add_configuration(repo.get()));
  return Repository(std::move(repo), std::move(layout));
}

Result<Repository> Repository::open_at(const std::string& dir) {
  ensure_library();
  RepoPtr repo = TRY(open_ext(dir, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr, "open repository"));
  TRY(add_configuration(repo.get()));
  return Repository(std::move(repo), nullptr);
}

Result<Repository> Repository::reopen() const {
  // Without a layout the work tree is opened, or the Git directory where there is no work tree.
  if (layout_) return open_layout(layout_);
  auto w = work_dir_path();
  return open_at(w ? *w : git_dir());
}

bool Repository::is_bare() const { return git_repository_is_bare(repo_.get()) != 0; }

std::optional<std::string> Repository::work_dir_path() const {
  const char* w = git_repository_workdir(repo_.get());
  if (!w) return std::nullopt;
  return strip_slash(w);
}

std::string Repository::git_dir() const { return strip_slash(git_repository_path(repo_.get())); }

std::string Repository::common_dir() const { return strip_slash(git_repository_commondir(repo_.get())); }

std::optional<std::string> Repository::objects_dir() const {
  Buf objects;
  if (git_repository_item_path(&objects.buf, repo_.get(), GIT_REPOSITORY_ITEM_OBJECTS) != 0) return std::nullopt;
  return std::string(objects.data(), objects.size());
}

std::string Repository::index_file() const {
  if (layout_ && layout_->index_file) return *layout_->index_file;
  return git_dir() + "/index";
}

void Repository::export_for_children() const {
  // What follows changes the environment of the whole process, so no other thread may use the
  // environment meanwhile.
  if (!layout_) return;
  ::setenv("GIT_DIR", git_dir().c_str(), 1);
  // Set even if the environment did not name it: with GIT_DIR alone, a `git` started in another
  // directory would take that directory as its work tree. Without a work tree, an inherited value
  // must not remain.
  if (auto work = work_dir_path()) ::setenv("GIT_WORK_TREE", work->c_str(), 1);
  else ::unsetenv("GIT_WORK_TREE");
  if (layout_->index_file) ::setenv("GIT_INDEX_FILE", layout_->index_file->c_str(), 1);
  if (layout_->object_dir) ::setenv("GIT_OBJECT_DIRECTORY", layout_->object_dir->c_str(), 1);
  // Replaces the inherited list, whose relative entries would mean something else from another
  // directory.
  if (!layout_->alternates.empty()) {
    std::string joined;
    for (const auto& a : layout_->alternates) joined += (joined.empty() ? "" : ":") + a;
    ::setenv("GIT_ALTERNATE_OBJECT_DIRECTORIES", joined.c_str(), 1);
  }
}

void for_each_with_handles(const Repository& repo, std::size_t count, std::size_t workers,
                           const std::function<bool(const Repository&, std::size_t)>& work) {
  std::vector<Repository> handles;
  handles.reserve(workers);
  // Starts at 1 because worker 0 is the calling thread with `repo`. With 4 workers up to 3 handles
  // are opened; if the third fails, the pass runs with 3 workers.
  for (std::size_t w = 1; w < workers; ++w) {
    auto handle = repo.reopen();
    if (!handle) break;  // fewer workers, never a failed pass: the caller's handle reads what is left
    handles.push_back(std::move(handle).value());
  }
  // All handles are open before the workers start and the vector no longer changes, so worker 2
  // can use `handles[1]` without a lock.
  sys::parallel_for(count, handles.size() + 1, [&](std::size_t worker, std::size_t i) {
    return work(worker == 0 ? repo : handles[worker - 1], i);
  });
}

}  // namespace git
