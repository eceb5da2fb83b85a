#pragma once
// The text at an anchored or current location, as the stat and patch forms
// and the history report show it: committed or staged content when the
// location names a blob, else the work-tree file, read as it is on disk.
// Paths come from the repository and are untrusted: a path that is absolute
// or has an empty, ".", ".." or ".git" component, or that leads through a
// symbolic link, is never read, and neither is anything but a regular file
// (a symbolic link reads as its target text, as Git stores it).

#include <optional>
#include <string>
#include <string_view>

#include "cli/stale_output/report.hpp"
#include "git/repository.hpp"
#include "resolver/layers/worktree_files.hpp"

namespace cli::stale_output {

// The lines of `bytes` a location's extent selects, decoded as UTF-8 with
// invalid sequences replaced by U+FFFD. A whole file is the whole text. A line
// range keeps lines start..end (1-based, inclusive; lines past the end are
// absent), drops the CR of a CR LF, and ends each kept line with "\n"; a
// range that selects nothing, or one empty line, is the empty text.
std::string select_location_text(std::string_view bytes, const vrel_core::AnchorExtent& extent);

// Reads location texts for one run; the work-tree directories it opens are
// kept between reads.
class LocationReader {
 public:
  explicit LocationReader(const git::Repository& repo);
  LocationReader(const LocationReader&) = delete;
  LocationReader& operator=(const LocationReader&) = delete;

  // Never fails: content that cannot be had reads as the empty text.
  std::string text(const AnchorLocation& at);

 private:
  const git::Repository& repo_;
  std::optional<resolver::layers::WorktreeFiles> files_;  // absent without a work tree
};

// One location's text, for a caller with a single location to read.
std::string read_location_text(const git::Repository& repo, const AnchorLocation& at);

// Fills `report.texts` with every text its human form shows: the anchored
// and current texts of each drifting anchor the stat or patch form lists.
// Reads nothing for the other forms.
void read_report_texts(const git::Repository& repo, StaleReport& report);

}  // namespace cli::stale_output
