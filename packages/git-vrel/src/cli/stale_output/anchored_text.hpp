#pragma once
// The anchored side of the stat and patch forms: the text an anchor's hash
// was taken from. While HEAD (or, for a file not in HEAD, the work tree)
// holds it, that is the text at the anchored place; where the anchor is now
// (text moved, or recorded but not committed yet) may hold it too. Once a
// commit changed it, it is looked for in the first-parent history of the
// anchored path, as the engine looks for the recorded lines, and then in the
// commits whose vrel file lists the anchor's line, newest first. A text counts as found only
// when it hashes to the recorded hash; otherwise the report says it was not
// found rather than diff two texts that are not the recorded one.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/stale_output/location_text.hpp"
#include "cli/stale_output/report.hpp"
#include "git/repository.hpp"
#include "types/vrel.hpp"
#include "vrel_core/vrel_file.hpp"

namespace cli::stale_output {

// The hash each anchor of a report records ("rk64:<16 hex>"), by vrel and
// place in its result.
using RecordedHashes = std::map<AnchorKey, std::string>;

// The hashes of the anchors of `results`, from the vrels as their files read
// (`loaded` gives none for a vrel it does not have, such as one whose file is
// in a merge conflict). A place listed twice has two results, in file order:
// the n-th result of an id takes the hash of the n-th anchor of that id.
RecordedHashes recorded_hashes(const std::vector<VrelResolved>& results,
                               const std::function<const types::Vrel*(const std::string& name)>& loaded);

// Finds anchored texts for one report, remembering what it read on the way.
class AnchoredTextSearch {
 public:
  AnchoredTextSearch(const git::Repository& repo, LocationReader& reader, std::string vrel_root);

  // The text that hashes to `content_hash`: at `anchored`'s extent, or at
  // `current` (where the anchor is now); none when it was not found.
  std::optional<SideText> find(const std::string& vrel, const AnchorLocation& anchored,
                               const std::optional<AnchorLocation>& current, std::string_view content_hash);

 private:
  // Along HEAD and its first parents while the vrel's file lists the anchor.
  std::optional<SideText> in_recording_commits(const std::string& vrel, const AnchorLocation& anchored,
                                               std::string_view content_hash, std::set<std::string>& tried);
  // Whether the vrel file in blob `blob` lists the anchor with that hash.
  bool lists(const std::string& blob, const AnchorLocation& anchored, std::string_view content_hash);

  const git::Repository& repo_;
  LocationReader& reader_;
  std::string vrel_root_;
  std::map<std::string, std::optional<vrel_core::vrel_file::VrelFile>> vrel_files_;  // by blob id
};

// Fills `report.anchored_texts` and `report.texts` with every text its human
// form diffs (diffed_entries): the anchored side of each entry and the text
// at its current location, both in the form the engine compares. An anchor
// without a recorded hash (a vrel file in a merge conflict stands for
// itself) shows the text at its anchored place. Reads nothing for the block
// and one-line forms.
void read_report_texts(const git::Repository& repo, std::string_view vrel_root, const RecordedHashes& hashes,
                       StaleReport& report);

}  // namespace cli::stale_output
