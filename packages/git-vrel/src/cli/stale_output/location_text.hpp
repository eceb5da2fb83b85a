#pragma once
// The text at an anchored or current location, as the stat and patch forms
// and the history report show it: committed or staged content when the
// location names a blob, else the work-tree file, read as it is on disk or
// in the form the engine compares.
// Paths come from the repository and are untrusted: a path that is absolute
// or has an empty, ".", ".." or ".git" component, or that leads through a
// symbolic link, is never read, and neither is anything but a regular file
// (a symbolic link reads as its target text, as Git stores it).

#include <optional>
#include <string>
#include <string_view>

#include "cli/stale_output/report.hpp"
#include "git/repository.hpp"
#include "resolver/layers/anchored_content.hpp"
#include "resolver/layers/worktree_files.hpp"

namespace cli::stale_output {

// The lines of `bytes` a location's extent selects, decoded as UTF-8 with
// invalid sequences replaced by U+FFFD. A whole file is the whole text. A line
// range keeps lines start..end (1-based, inclusive; lines past the end are
// absent), drops the CR of a CR LF, and ends each kept line with "\n"; a
// range that selects nothing, or one empty line, is the empty text.
std::string select_location_text(std::string_view bytes, const vrel_core::AnchorExtent& extent);

// How work-tree files (and LFS content) are read.
enum class WorkTreeForm {
  // The file's bytes as they are on disk; blobs as stored.
  AsOnDisk,
  // The form the engine compares and hashes, as `git diff` compares it: a
  // work-tree file converted as Git stores it (line endings, encoding) and
  // through its filter driver, an LFS file as its object's content, in the
  // work tree and in blobs alike.
  Compared,
};

// Reads location texts for one run; the work-tree directories it opens (and
// in the compared form, the filter processes it starts) are kept between reads.
class LocationReader {
 public:
  explicit LocationReader(const git::Repository& repo, WorkTreeForm form = WorkTreeForm::AsOnDisk);
  LocationReader(const LocationReader&) = delete;
  LocationReader& operator=(const LocationReader&) = delete;

  // Never fails: content that cannot be had reads as the empty text.
  std::string text(const AnchorLocation& at);
  // The whole content of the file or blob at `at`, whatever its extent.
  std::string bytes(const AnchorLocation& at);
  // A diff side of `bytes` (read at `at`): the text at its extent, and
  // whether Git takes the file for binary (a NUL byte among its first 8000
  // bytes, as `git diff` looks for one, or the `binary` attribute).
  SideText side(const AnchorLocation& at, std::string_view bytes);
  SideText side(const AnchorLocation& at) { return side(at, bytes(at)); }

 private:
  const git::Repository& repo_;
  std::optional<resolver::layers::WorktreeFiles> files_;  // absent without a work tree
  std::optional<resolver::layers::AnchoredContent> content_;  // the compared form only
};

// One location's text, for a caller with a single location to read.
std::string read_location_text(const git::Repository& repo, const AnchorLocation& at);

}  // namespace cli::stale_output
