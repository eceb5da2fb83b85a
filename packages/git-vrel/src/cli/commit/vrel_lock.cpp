/*
 * Turns a vrel name into a work-tree path, reads that path into a parsed VrelFile, and puts new
 * text in a file's place. Both readers send their bytes through the same UTF-8 check before
 * handing out text. None of these functions takes the lock, so a caller that reads, changes and
 * rewrites a vrel must hold it from the read to the rewrite, or it can overwrite another writer's
 * change.
 */
#include "cli/commit/vrel_lock.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "sys/dir.hpp"
#include "sys/error.hpp"
#include "sys/file.hpp"
#include "sys/replace.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel/structural.hpp"
#include "vrel_core/utf8.hpp"

namespace cli::commit {

namespace {

using vrel_core::vrel_file::VrelFile;

Result<std::string> checked_text(std::string text) {
  if (!vrel_core::utf8::is_valid(text)) return types::Error::io_message("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

Result<std::string> vrel_file_path(const git::Repository& repo, std::string_view root, std::string_view name) {
  return vrel::structural::vrel_file_path(repo, root, name);
}

Result<VrelFile> read_worktree_vrel(const git::Repository& repo, std::string_view root, std::string_view name) {
  std::string path = TRY(vrel_file_path(repo, root, name));
  return read_vrel_path(path, name);
}

Result<VrelFile> read_vrel_path(const std::string& vrel_path, std::string_view name) {
  // With Follow::No a link in the last position shows up as ELOOP, which gets its own message
  // below.
  auto bytes = sys::read_file(vrel_path, sys::Follow::No);
  if (!bytes) {
    // Only a file that is not there is an empty vrel: anything else must not
    // end in the file being overwritten as if it were empty.
    if (sys::is_not_found(bytes.error())) return VrelFile{};
    if (bytes.error().os_code() == ELOOP)
      return types::Error::io_message(
          fmt::format("vrel file `{}` is a symbolic link; refusing to follow it", vrel_path), ELOOP);
    return std::move(bytes).error();
  }
  std::string text = TRY(checked_text(std::move(*bytes)));
  auto parsed = VrelFile::parse(text);
  if (!parsed) return types::from_core_error(parsed.error(), name);
  return std::move(*parsed);
}

Result<void> rewrite_file_atomically(const std::string& base, const std::string& path, std::string_view text) {
  // The parent directories must exist before the new file can be put in place.
  TRY(sys::make_dirs_below(base, sys::dirs_below(base, path)));
  return sys::replace_file(path, text);
}

Result<std::string> read_text_file(const std::string& path) {
  auto bytes = sys::read_file(path);
  if (!bytes) {
    // Every caller names the file in its own context: the system's words alone.
    int code = bytes.error().os_code();
    if (code == EINVAL) return types::Error::io_message("not a regular file", EINVAL);
    return types::Error::io(code);
  }
  return checked_text(std::move(*bytes));
}

std::string addr_from_extent(std::string_view path, const vrel_core::AnchorExtent& extent) {
  if (vrel_core::is_whole_file(extent)) return std::string(path);
  // Reached only after the whole-file case has returned, since std::get throws when the variant
  // holds another type.
  const auto& r = std::get<vrel_core::LineRange>(extent);
  return fmt::format("{}#L{}-L{}", path, r.start, r.end);
}

}  // namespace cli::commit
