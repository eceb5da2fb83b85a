/*
 * Looks up a path's entry below a tree by descending one directory per component. Callers split
 * the path with prepare first; its suffix ids, paired with tree ids, key the memo, so they mean
 * nothing to another TreePaths. Trees come from the kept ones, then the recent ones, then the
 * reader.
 */
#include "resolver/walker/tree_paths.hpp"

#include "git/file_mode.hpp"

namespace resolver::walker {

namespace {

// The trees last read, among which `keep` finds the ones to keep.
constexpr std::size_t RECENT = 8;
constexpr std::size_t KEPT_BYTES = 64 << 20;

}  // namespace

TreePaths::Path TreePaths::prepare(std::string_view path) {
  Path out;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    out.components.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    const std::string suffix(path.substr(start));
    // Equal suffixes share an id: "a/c" then "b/c" gives {0, 1} and {2, 1}, so both reuse a
    // directory's answer for "c".
    out.suffixes.push_back(suffix_ids_.try_emplace(suffix, static_cast<std::uint32_t>(suffix_ids_.size())).first->second);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

Result<std::optional<git::RawTreeEntry>> TreePaths::entry(const git::RawOid& tree, const Path& path) {
  // Down the path one directory at a time; every directory read on the way
  // remembers the answer for the rest of the path.
  std::vector<Key> walked;
  std::optional<git::RawTreeEntry> answer;
  git::RawOid at = tree;
  for (std::size_t depth = 0; depth < path.components.size(); ++depth) {
    const Key key{at, path.suffixes[depth]};
    if (auto hit = memo_.find(key); hit != memo_.end()) {
      answer = hit->second;
      break;
    }
    walked.push_back(key);
    auto found = TRY(TRY(read(at)).entry(path.components[depth]));
    if (depth + 1 == path.components.size() || !found || found->mode != git::file_mode::TREE) {
      // The last component is returned whatever its mode; a gap or non-directory midway leaves the
      // answer empty.
      if (depth + 1 == path.components.size()) answer = found;
      break;
    }
    at = found->id;
  }
  // Misses are remembered too.
  for (const Key& key : walked) memo_.emplace(key, answer);
  return answer;
}

Result<git::RawTree> TreePaths::read(const git::RawOid& tree) {
  if (auto hit = kept_.find(tree); hit != kept_.end()) return hit->second;
  for (const auto& [id, raw] : recent_)
    if (id == tree) return raw;
  ++trees_read_;
  git::RawTree raw = TRY(reader_.tree(tree));
  // Eviction follows read order; a hit does not renew a tree.
  if (recent_.size() == RECENT) recent_.pop_front();
  recent_.emplace_back(tree, raw);
  return raw;
}

// Does nothing if the tree has left the recent ones or would exceed the byte cap.
void TreePaths::keep(const git::RawOid& tree) {
  for (const auto& [id, raw] : recent_)
    if (id == tree && kept_bytes_ + raw.size() <= KEPT_BYTES && kept_.emplace(id, raw).second) kept_bytes_ += raw.size();
}

}  // namespace resolver::walker
