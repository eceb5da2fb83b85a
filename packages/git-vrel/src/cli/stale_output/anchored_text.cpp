/*
 * Recovers the text each diffed anchor was recorded from and stores it in the report beside the
 * text at its current location. Recorded hashes are first paired with results by vrel and index;
 * the search then accepts a candidate when it matches such a hash. It goes from cheap to costly:
 * the anchored and current places, the path's history, then the commits that list the anchor.
 * Parsed vrel files are kept by blob id, so one search object should serve a whole report.
 */
#include "cli/stale_output/anchored_text.hpp"

#include <unordered_map>
#include <utility>

#include "cli/stale_output/human.hpp"
#include "git/objects.hpp"
#include "git/revisions.hpp"
#include "resolver/engine/anchor/lines.hpp"
#include "resolver/engine/anchor/relocation.hpp"

namespace cli::stale_output {

namespace anchor = resolver::engine::anchor;

RecordedHashes recorded_hashes(const std::vector<VrelResolved>& results,
                               const std::function<const types::Vrel*(const std::string& name)>& loaded) {
  RecordedHashes out;
  for (const auto& result : results) {
    const types::Vrel* vrel = loaded(result.name);
    if (!vrel) continue;
    // Each id's anchors in file order, the first one last.
    std::unordered_map<std::string_view, std::vector<const types::Anchor*>> of_id;
    // Filled backwards so that pop_back hands out anchors in file order: for hashes 1111 then 2222
    // under one id the list is 2222, 1111, and the first result takes 1111. The keys are views
    // into the loaded vrel's ids, which must stay unchanged during this pass.
    for (auto it = vrel->anchors.rbegin(); it != vrel->anchors.rend(); ++it) of_id[it->first].push_back(&it->second);
    for (std::size_t i = 0; i < result.anchors.size(); ++i) {
      auto it = of_id.find(result.anchors[i].anchor_id);
      // A result with no anchor left gets no entry, but `i` still counts it, so the later keys
      // stay right.
      if (it == of_id.end() || it->second.empty()) continue;
      out.emplace(AnchorKey{result.name, i}, it->second.back()->content_hash);
      it->second.pop_back();
    }
  }
  return out;
}

AnchoredTextSearch::AnchoredTextSearch(const git::Repository& repo, LocationReader& reader, std::string vrel_root)
    : repo_(repo), reader_(reader), vrel_root_(std::move(vrel_root)) {}

std::optional<SideText> AnchoredTextSearch::find(const std::string& vrel, const AnchorLocation& anchored,
                                                 const std::optional<AnchorLocation>& current,
                                                 std::string_view content_hash) {
  // HEAD's text, or the work tree's for a file not in HEAD; then the text
  // where the anchor is now.
  for (const AnchorLocation* at : {&anchored, current ? &*current : nullptr}) {
    if (!at) continue;
    const std::string bytes = reader_.bytes(*at);
    if (anchor::matches_extent(bytes, at->extent, content_hash)) return reader_.side(*at, bytes);
  }
  std::set<std::string> tried;
  // The loop above has already compared this blob at the same extent, so the commit walk need not
  // read it again.
  if (anchored.blob) tried.insert(*anchored.blob);
  // The first-parent history of the anchored path.
  auto head = git::head_oid(repo_);
  if (auto version = head.ok() ? anchor::find_recorded_version_in_history(repo_, *head, anchored.path, anchored.extent,
                                                                          content_hash)
                               : std::nullopt) {
    AnchorLocation at = anchored;
    // The location now names the older blob, so the side is built for the version that held the
    // text, not for HEAD's.
    at.blob = version->blob;
    return reader_.side(at, version->bytes);
  }
  return in_recording_commits(vrel, anchored, content_hash, tried);
}

std::optional<SideText> AnchoredTextSearch::in_recording_commits(const std::string& vrel,
                                                                 const AnchorLocation& anchored,
                                                                 std::string_view content_hash,
                                                                 std::set<std::string>& tried) {
  const std::string vrel_path = vrel_root_ + "/" + vrel;
  auto commit = git::resolve_commit(repo_, "HEAD");
  while (commit.ok()) {
    auto listed = git::path_blob_at(repo_, *commit, vrel_path);
    // The first commit that does not list the anchor with this hash ends the walk, even if an
    // older one does. An anchor not yet committed therefore stops at HEAD.
    if (!listed.ok() || !lists(*listed, anchored, content_hash)) return std::nullopt;
    // A commit without the file, or with a blob already tried, is passed over and the walk goes
    // on. If a file was recorded, removed and added back changed, HEAD's blob is already tried,
    // the removal has none, and the recording commit supplies the text.
    if (auto blob = git::path_blob_at(repo_, *commit, anchored.path); blob.ok() && tried.insert(*blob).second) {
      AnchorLocation at = anchored;
      at.blob = std::move(*blob);
      const std::string bytes = reader_.bytes(at);
      if (anchor::matches_extent(bytes, at.extent, content_hash)) return reader_.side(at, bytes);
    }
    // `^` is the first parent; at a root commit it does not resolve, which ends the loop.
    commit = git::resolve_commit(repo_, *commit + "^");
  }
  return std::nullopt;
}

bool AnchoredTextSearch::lists(const std::string& blob, const AnchorLocation& anchored,
                               std::string_view content_hash) {
  // The empty slot stays when the blob cannot be read or parsed, so a failure is remembered too
  // and not repeated.
  auto [it, made] = vrel_files_.try_emplace(blob);
  if (made) {
    auto text = git::blob_data(repo_, blob);
    if (text.ok()) {
      auto parsed = vrel_core::vrel_file::VrelFile::parse(*text);
      if (parsed) it->second = std::move(*parsed);
    }
  }
  if (!it->second) return false;
  for (const auto& r : it->second->anchors) {
    if (r.path != anchored.path || r.extent() != anchored.extent) continue;
    // Compares with "algorithm:hash" without building the string: rk64 and 16 digits need 4 + 1 +
    // 16 = 21 characters. The length test comes first, which keeps the index in range and the two
    // parts from overlapping.
    if (content_hash.size() == r.hash_algorithm.size() + 1 + r.content_hash.size() &&
        content_hash.starts_with(r.hash_algorithm) && content_hash[r.hash_algorithm.size()] == ':' &&
        content_hash.ends_with(r.content_hash))
      return true;
  }
  return false;
}

void read_report_texts(const git::Repository& repo, std::string_view vrel_root, const RecordedHashes& hashes,
                       StaleReport& report) {
  const auto entries = diffed_entries(report);
  if (entries.empty()) return;
  LocationReader reader(repo, WorkTreeForm::Compared);
  AnchoredTextSearch search(repo, reader, std::string(vrel_root));
  for (const auto& f : entries) {
    AnchorKey key{f.vrel, f.anchor_index};
    if (!report.anchored_texts.count(key)) {
      auto hash = hashes.find(key);
      // A failed search is stored as an empty value, which is how the report knows the text was
      // not found.
      report.anchored_texts.emplace(key, hash == hashes.end() ? std::optional<SideText>(reader.side(f.anchored))
                                                              : search.find(f.vrel, f.anchored, f.current, hash->second));
    }
    // Keyed by location, so anchors that now share a place have its text read once.
    if (f.current && !report.texts.count(*f.current)) report.texts.emplace(*f.current, reader.side(*f.current));
  }
}

}  // namespace cli::stale_output
