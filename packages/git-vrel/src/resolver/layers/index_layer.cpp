#include "resolver/layers/index_layer.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <unordered_map>

#include <fmt/format.h>

#include "git/diff_deltas.hpp"
#include "git/error.hpp"
#include "git/file_mode.hpp"
#include "git/hash.hpp"
#include "git/index_snapshot.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "git/revisions.hpp"
#include "git/text.hpp"
#include "git/tree_walk.hpp"
#include "resolver/layers/hunks_in_pieces.hpp"
#include "resolver/layers/lfs.hpp"

namespace resolver::layers {

namespace {

using git::RawOid;

// One change between HEAD and the index, before it becomes an entry.
struct RawIndexChange {
  enum class Kind : std::uint8_t { Addition, Deletion, Modification, Rewrite };
  Kind kind;
  std::string path;      // the new side (the old side for a deletion)
  std::string old_path;  // a rewrite's source
  RawOid old_id{};
  RawOid new_id{};
  std::uint32_t old_mode = 0;
  std::uint32_t new_mode = 0;
  bool intent_to_add = false;
};

// Walks HEAD's tree depth first beside the index. Git's tree order (a
// directory sorts as its name with a "/") makes the walk meet the paths in
// the index's order, so one cursor into the index suffices. A path whose
// kind of entry changed (file, symbolic link, submodule) is recorded as what
// it is now, an addition. Unmerged paths have no staged version and are left
// to the conflicted paths. Without a HEAD tree (HEAD unborn) the comparison
// starts from the empty tree.
class TreeIndexWalk {
 public:
  TreeIndexWalk(const git::Repository& repo, const git::IndexSnapshot& index)
      : repo_(repo), snapshot_(index), index_(index.entries()) {}

  Result<std::vector<RawIndexChange>> run(git_tree* head) {
    if (head && !skip_cached(git::tree_id(head), "")) TRY(walk(head));
    while (j_ < index_.size()) index_only();
    return std::move(out_);
  }

 private:
  // Through a walk that keeps its place on the heap: HEAD's tree may be
  // nested deeper than the stack could follow by recursion.
  Result<void> walk(git_tree* head) {
    git::TreeWalk walk(repo_, head);
    while (walk.next()) {
      path_ = walk.path();
      if (walk.at_tree()) {
        std::string dir = path_;
        path_ += '/';
        if (!skip_cached(walk.id(), dir)) {
          if (!walk.descend().ok()) return git::library_error("tree-index diff");
        }
      } else {
        head_file(walk.id(), walk.mode());
      }
    }
    return {};
  }

  // A directory whose cached tree in the index is HEAD's tree holds no
  // change: its index entries are passed over without reading the tree. The
  // covered entries are checked to be exactly that directory's merged ones
  // (an intent-to-add entry is counted but not in the tree).
  bool skip_cached(const RawOid& head_id, const std::string& dir) {
    const git::CachedTree* cached = snapshot_.cached_tree(dir);
    if (!cached || cached->oid != head_id) return false;
    std::string_view prefix = path_;  // "dir/", or empty for the root
    while (j_ < index_.size() && index_[j_].path_view() < prefix) index_only();
    std::size_t end = j_ + cached->entry_count;
    if (end > index_.size()) return false;
    for (std::size_t k = j_; k < end; ++k) {
      const git::IndexEntryView& e = index_[k];
      if (e.stage != 0 || e.intent_to_add || e.path_view().substr(0, prefix.size()) != prefix) return false;
    }
    if (end < index_.size() && index_[end].path_view().substr(0, prefix.size()) == prefix) return false;
    j_ = end;
    return true;
  }

  void head_file(const RawOid& oid, std::uint32_t mode) {
    std::string_view p = path_;
    while (j_ < index_.size() && index_[j_].path_view() < p) index_only();
    if (j_ < index_.size() && index_[j_].path_view() == p) {
      const git::IndexEntryView& e = index_[j_];
      if (e.stage != 0) return skip_unmerged();
      ++j_;
      if (git::file_mode::type_of(mode) != git::file_mode::type_of(e.mode)) return addition(e);
      if (oid != e.oid || mode != e.mode)
        out_.push_back({RawIndexChange::Kind::Modification, path_, path_, oid, e.oid, mode, e.mode});
      return;
    }
    RawIndexChange c{RawIndexChange::Kind::Deletion, path_, {}};
    c.old_id = oid;
    c.old_mode = mode;
    out_.push_back(std::move(c));
  }

  // An index entry HEAD does not have.
  void index_only() {
    if (index_[j_].stage != 0) return skip_unmerged();
    addition(index_[j_++]);
  }

  void skip_unmerged() {
    std::string_view p = index_[j_].path_view();
    while (j_ < index_.size() && index_[j_].path_view() == p) ++j_;
  }

  void addition(const git::IndexEntryView& e) {
    RawIndexChange c{RawIndexChange::Kind::Addition, std::string(e.path_view()), {}};
    c.new_id = e.oid;
    c.new_mode = e.mode;
    c.intent_to_add = e.intent_to_add;
    out_.push_back(std::move(c));
  }

  const git::Repository& repo_;
  const git::IndexSnapshot& snapshot_;
  const std::vector<git::IndexEntryView>& index_;
  std::size_t j_ = 0;
  std::string path_;
  std::vector<RawIndexChange> out_;
};

// Pairs deletions and additions into renames the way Git's rename detection
// does (libgit2's similarity at 50 %). Empty files and intent-to-add entries
// are never paired.
Result<std::vector<RawIndexChange>> pair_renames(const git::Repository& repo, std::vector<RawIndexChange> changes) {
  std::vector<git::RenameSide> gone, added;
  for (const auto& c : changes) {
    if (c.kind == RawIndexChange::Kind::Deletion && git::file_mode::is_blob(c.old_mode) &&
        c.old_id != git::EMPTY_BLOB_ID)
      gone.push_back({c.path, c.old_id, c.old_mode});
    else if (c.kind == RawIndexChange::Kind::Addition && !c.intent_to_add && git::file_mode::is_blob(c.new_mode) &&
             c.new_id != git::EMPTY_BLOB_ID)
      added.push_back({c.path, c.new_id, c.new_mode});
  }
  if (gone.empty() || added.empty()) return changes;
  std::unordered_map<std::string, std::string> source_of;  // destination -> source
  for (auto& [to, from] : TRY(git::find_renames(repo, gone, added, "tree-index diff")))
    source_of.emplace(std::move(to), std::move(from));
  if (source_of.empty()) return changes;

  std::unordered_map<std::string, RawIndexChange> sources;
  for (const auto& [to, from] : source_of) sources.emplace(from, RawIndexChange{});
  std::vector<RawIndexChange> out;
  out.reserve(changes.size());
  for (auto& c : changes) {
    if (c.kind == RawIndexChange::Kind::Deletion) {
      auto it = sources.find(c.path);
      if (it != sources.end()) {
        it->second = std::move(c);
        continue;
      }
    }
    out.push_back(std::move(c));
  }
  // A rename sits where its destination was reported.
  for (auto& c : out) {
    if (c.kind != RawIndexChange::Kind::Addition) continue;
    auto it = source_of.find(c.path);
    if (it == source_of.end()) continue;
    const RawIndexChange& from = sources.at(it->second);
    c.kind = RawIndexChange::Kind::Rewrite;
    c.old_path = from.path;
    c.old_id = from.old_id;
    c.old_mode = from.old_mode;
  }
  return out;
}

// Hunks between two blobs; for an LFS file between their objects' contents
// (a blob or object that cannot be read counts as empty). Errors: Io ENOMEM
// where a blob finds no room in memory.
Result<std::vector<Hunk>> hunks_between(const git::Repository& repo, AnchoredContent& content, const std::string& path,
                                        const RawOid& old_id, const RawOid& new_id) {
  if (!content.is_lfs_path(repo, path)) return blob_hunks(repo, git::to_hex(old_id), git::to_hex(new_id));
  auto real = [&](const RawOid& id) -> Result<std::string> {
    auto bytes = git::blob_data(repo, git::to_hex(id));
    if (!bytes.ok() && bytes.error().os_code() == ENOMEM) return std::move(bytes).error();
    return content.real_content(repo, path, bytes.ok() ? std::move(bytes).value() : std::string()).bytes;
  };
  const std::string old_bytes = TRY(real(old_id));
  // A large new object is read from the store in pieces against the old one held.
  auto new_pointer = git::blob_data(repo, git::to_hex(new_id));
  if (new_pointer.ok()) {
    const auto pointer = lfs::parse_lfs_pointer(*new_pointer);
    const std::uint64_t new_size = pointer ? pointer->size.value_or(0) : new_pointer->size();
    if (std::max<std::uint64_t>(old_bytes.size(), new_size) >= kLargeContent) {
      auto in_pieces = [&](const std::function<void(std::string_view)>& take) {
        return !content.scan_real_content(repo, path, *new_pointer, take);
      };
      if (auto hunks = hunks_to_pieces(old_bytes, new_size, in_pieces)) return std::move(*hunks);
    }
  }
  const std::string new_bytes = TRY(real(new_id));
  return compute_hunks_from_bytes(old_bytes, new_bytes);
}

// The entry's hunks between the two blobs. Where they find no room in
// memory the entry has none and says so; the layer, and the run, go on.
void take_hunks(DiffEntry& e, const git::Repository& repo, AnchoredContent& content, const std::string& path,
                const RawOid& old_id, const RawOid& new_id) {
  try {
    auto hunks = hunks_between(repo, content, path, old_id, new_id);
    if (hunks.ok()) e.hunks = std::move(hunks).value();
    else e.out_of_memory = true;
  } catch (const std::bad_alloc&) {
    e.hunks.clear();
    e.out_of_memory = true;
  }
}

DiffEntry to_entry(const git::Repository& repo, AnchoredContent& content, const RawIndexChange& c) {
  DiffEntry e;
  e.path = git::utf8_lossy(c.path);
  e.old_path = c.kind == RawIndexChange::Kind::Rewrite ? git::utf8_lossy(c.old_path) : e.path;
  switch (c.kind) {
    case RawIndexChange::Kind::Addition:
      e.intent_to_add = c.intent_to_add;
      if (!e.intent_to_add) e.blob = git::to_hex(c.new_id);
      break;
    case RawIndexChange::Kind::Deletion:
      e.deleted = true;
      break;
    case RawIndexChange::Kind::Modification:
      e.blob = git::to_hex(c.new_id);
      take_hunks(e, repo, content, c.path, c.old_id, c.new_id);
      break;
    case RawIndexChange::Kind::Rewrite:
      e.blob = git::to_hex(c.new_id);
      if (c.old_id != c.new_id) take_hunks(e, repo, content, c.path, c.old_id, c.new_id);
      break;
  }
  return e;
}

}  // namespace

namespace {

Result<std::vector<DiffEntry>> collect_tree_index_changes_unguarded(const git::Repository& repo,
                                                                    AnchoredContent& content, bool renames) {
  auto tree = TRY(git::head_tree(repo));
  auto index = TRY(git::IndexSnapshot::current(repo));
  auto changes = TRY(TreeIndexWalk(repo, *index).run(tree.get()));
  if (renames) changes = TRY(pair_renames(repo, std::move(changes)));
  std::vector<DiffEntry> entries;
  entries.reserve(changes.size());
  for (const auto& c : changes) entries.push_back(to_entry(repo, content, c));
  return entries;
}

}  // namespace

Result<std::vector<DiffEntry>> collect_tree_index_changes(const git::Repository& repo, AnchoredContent& content,
                                                          bool renames) {
  // The changes of a large index take memory in proportion: where there is
  // none left the layer cannot be read, as an unreadable index cannot.
  try {
    return collect_tree_index_changes_unguarded(repo, content, renames);
  } catch (const std::bad_alloc&) {
    return types::Error::git(fmt::format("compare `{}` with HEAD: out of memory", repo.index_file()));
  }
}

Result<LayerDiffs> read_index_layer(const git::Repository& repo, AnchoredContent& content,
                                    std::vector<std::string>& warnings) {
  return collect_within_rename_budget(
      [&](bool renames) { return collect_tree_index_changes(repo, content, renames); }, warnings);
}

Result<LayerDiffs> read_index_layer(const git::Repository& repo, std::vector<std::string>& warnings) {
  AnchoredContent content;
  return read_index_layer(repo, content, warnings);
}

}  // namespace resolver::layers
