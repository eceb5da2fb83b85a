/*
 * Chooses one root string from the flag, the environment, the git config or the default, and
 * returns it trimmed beside the spelling that was given. The raw text first passes the path rule
 * of vrel_core; then it is trimmed and its components are checked; last, the trimmed form is
 * walked on disk in search of symbolic links. The functions for anchors work on strings alone and
 * compare root and path after the same light trimming.
 */
#include "vrel_root.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "git/config.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel_core/validation.hpp"

namespace vrel_root {

namespace {

std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Leading "./" and trailing "/" go; what is left must have only real
// components.
Result<std::string> normalise_root(const std::string& given) {
  std::string_view s = given;
  // Just one "./" goes: `././a` becomes `./a`, whose first component `.` is refused below.
  if (s.starts_with("./")) s.remove_prefix(2);
  s = strip_trailing_slashes(s);
  // `./` ends up empty here, while `.` has nothing to strip and reaches the component check, hence
  // two different messages.
  if (s.empty()) return types::Error::invalid_vrel_file(fmt::format("vrel root must name a directory below the work tree: `{}`", given));
  std::size_t start = 0;
  while (true) {
    // In `a//b` the second search starts at index 2 and finds the slash there, so the part is
    // empty and refused.
    std::size_t slash = s.find('/', start);
    std::string_view part = s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == ".")
      return types::Error::invalid_vrel_file(
          fmt::format("vrel root must not contain empty or `.` components: `{}`", given));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::string(s);
}

// Every existing directory on the way to the root must be a real directory:
// a symbolic link could lead the writes of the editing commands anywhere.
Result<void> check_no_symlink(const git::Repository& repo, const std::string& root, const std::string& given) {
  auto work = repo.work_dir_path();
  if (!work) return {};
  std::string dir = *work;
  std::string_view rest = root;
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    dir += '/';
    dir.append(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    struct stat st;
    // lstat describes the link itself; stat would follow it and S_ISLNK could not hold.
    if (::lstat(dir.c_str(), &st) != 0) return {};  // created later, as a real directory
    if (S_ISLNK(st.st_mode))
      return types::Error::invalid_vrel_file(fmt::format(
          "vrel root `{}` passes through the symbolic link `{}`; refusing to follow it out of the work tree", given,
          dir.substr(work->size() + 1)));
  }
  return {};
}

}  // namespace

Result<VrelRoot> resolve_vrel_root(const git::Repository& repo, const std::optional<std::string>& flag,
                                   const std::optional<std::string>& env) {
  std::optional<std::string> configured = git::config_string(repo, kConfigKey);
  std::string given = flag ? *flag : env ? *env : configured ? *configured : kDefaultRoot;
  // This must stay in front: normalise_root does not look for `..` or a leading "/" of its own
  // accord as such.
  if (auto valid = vrel_core::validation::validate_repo_relative_path("vrel root", given); !valid.ok())
    return types::from_core_error(valid.error(), "");
  std::string root = TRY(normalise_root(given));
  TRY(check_no_symlink(repo, root, given));
  return VrelRoot{std::move(root), std::move(given)};
}

std::string_view normalise_for_inside_test(std::string_view path) {
  path = strip_trailing_slashes(path);
  if (path.size() >= 2 && path.starts_with("./")) path.remove_prefix(2);
  return path;
}

bool is_inside_vrel_root(std::string_view root, std::string_view path) {
  root = normalise_for_inside_test(root);
  path = normalise_for_inside_test(path);
  // The byte after the prefix must be "/", which keeps `.vrel-old/a` out of `.vrel`. The size test
  // comes first so that the index is in range.
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

std::optional<std::string> classify_interior_anchor(std::string_view root, std::string_view path) {
  // The test is textual, so `.vrel/../src/lib.rs` counts as inside and gets the traversal message
  // below, while `src/../lib.rs` returns none here.
  if (!is_inside_vrel_root(root, path)) return std::nullopt;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    if (path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start) == "..")
      return fmt::format(
          "path `{}` is written under the vrel root `{}` but contains a `..` traversal — it is a malformed, "
          "non-portable anchor that must be removed",
          path, root);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return fmt::format("path `{}` points inside the vrel root `{}`; a vrel anchors code, never another vrel document",
                     path, root);
}

}  // namespace vrel_root
