#include "git/repository.hpp"

#include "git/error.hpp"

namespace git {

namespace {

std::string strip_slash(const char* p) {
  std::string s = p ? p : "";
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

Result<Repository> Repository::discover(const std::string& start) {
  ensure_library();
  git_repository* r = nullptr;
  if (git_repository_open_ext(&r, start.c_str(), 0, nullptr) != 0) return library_error("discover repository");
  return Repository(RepoPtr(r));
}

Result<Repository> Repository::open_at(const std::string& dir) {
  ensure_library();
  git_repository* r = nullptr;
  if (git_repository_open_ext(&r, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return library_error("open repository");
  return Repository(RepoPtr(r));
}

Result<Repository> Repository::reopen() const {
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

}  // namespace git
