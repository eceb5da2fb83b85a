#include "resolver/layers/worktree_layer.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "git/attributes.hpp"
#include "git/error.hpp"
#include "git/file_mode.hpp"
#include "git/hash.hpp"
#include "git/index_snapshot.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "resolver/layers/filter_process.hpp"
#include "resolver/layers/hunks_in_pieces.hpp"
#include "resolver/layers/lfs.hpp"
#include "resolver/layers/worktree_files.hpp"
#include "resolver/layers/worktree_read.hpp"
#include "sys/parallel.hpp"

namespace resolver::layers {

namespace {

// A tracked file the walk looks at; the pointer lives as long as the index.
struct Candidate {
  const char* raw_path;
  git::RawOid index_id;
};

// What the raw read found for one candidate whose bytes differ from the
// staged blob (unchanged files leave no trace).
//
// A large file is hashed as it is read in pieces, never held: `raw_id` is
// the id of its bytes as they are, where it could be read through.
struct Finding {
  std::size_t pos = 0;
  WorktreeFile file;
  std::string bytes;
  std::optional<git::RawOid> raw_id;
  bool no_room = false;  // its content found no room in memory
};

// The id of the file's bytes as they are, read in pieces; none where it
// could not be read through (it changed meanwhile, say).
std::optional<git::RawOid> hash_in_pieces(WorktreeFiles& files, const char* raw_path) {
  std::optional<git::BlobHasher> hasher;
  const WorktreeFile f = files.scan(
      raw_path, [&](std::uint64_t size) { hasher.emplace(size); },
      [&](std::string_view piece) { hasher->update(piece); });
  if (f.kind != WorktreeFile::Kind::Regular || f.error || !hasher) return std::nullopt;
  auto id = hasher->finish();
  if (!id.ok()) return std::nullopt;
  return *id;
}

using git::utf8_lossy;

// Whether the bytes hash to `want`; a failing hash is never equal (the
// caller hashes again and reports the failure).
bool hash_equals(std::string_view bytes, const git::RawOid& want) {
  auto got = git::hash_blob(bytes);
  return got.ok() && *got == want;
}

// Reads candidate `c` (number `i`) and keeps it when it is missing, failed
// or its raw bytes do not hash to the staged blob.
void probe_one(WorktreeFiles& files, const Candidate& c, std::size_t i, std::string& buf, std::vector<Finding>& out) {
  WorktreeFile f = files.read(c.raw_path, buf, kLargeContent);
  if (f.unread) {
    auto id = hash_in_pieces(files, c.raw_path);
    if (id && *id == c.index_id) return;
    out.push_back({i, f, {}, id});
    return;
  }
  if (f.kind != WorktreeFile::Kind::Missing) {
    std::string_view content = buf;
    std::string link_text;
    if (f.kind == WorktreeFile::Kind::Symlink) {
      link_text = utf8_lossy(buf);
      content = link_text;
    }
    if (hash_equals(content, c.index_id)) return;
    if (f.kind == WorktreeFile::Kind::Symlink) buf = std::move(link_text);
  }
  out.push_back({i, f, std::move(buf), std::nullopt});
  buf = std::string();
}

// Reads candidates [from, to) and keeps those that are missing, failed or
// whose raw bytes do not hash to the staged blob. A file that finds no room
// in memory is kept as such.
void probe_range(const std::string& root, const std::vector<Candidate>& cands, std::size_t from, std::size_t to,
                 std::vector<Finding>& out) {
  WorktreeFiles files(root);
  std::string buf;
  for (std::size_t i = from; i < to; ++i) {
    try {
      probe_one(files, cands[i], i, buf, out);
    } catch (const std::bad_alloc&) {
      buf = std::string();
      out.push_back({i, {WorktreeFile::Kind::Regular, 0}, {}, std::nullopt, true});
    }
  }
}

// Reading and hashing every tracked file is the cost of this layer; large
// walks are split over a few threads, each with contiguous paths so that its
// open directories are reused. All threads are joined before returning.
std::vector<Finding> probe_all(const std::string& root, const std::vector<Candidate>& cands,
                               std::size_t files_per_thread) {
  files_per_thread = std::max<std::size_t>(1, files_per_thread);
  std::size_t hw = std::max<std::size_t>(1, sys::thread_budget());
  std::size_t threads = std::min({hw, std::size_t{8}, cands.size() / files_per_thread + 1});
  if (threads <= 1) {
    std::vector<Finding> out;
    probe_range(root, cands, 0, cands.size(), out);
    return out;
  }
  // Small chunks handed out through one cursor balance slow and fast files
  // (256 files at least, fewer only when a thread's share is smaller).
  std::size_t chunk = std::max(std::min<std::size_t>(256, files_per_thread), cands.size() / (threads * 8));
  std::size_t chunks = (cands.size() + chunk - 1) / chunk;
  std::vector<std::vector<Finding>> per_chunk(chunks);
  sys::parallel_for(
      chunks, threads,
      [&](std::size_t, std::size_t c) {
        probe_range(root, cands, c * chunk, std::min(cands.size(), (c + 1) * chunk), per_chunk[c]);
        return true;
      },
      // Every open and close takes the lock of the process's descriptor
      // table; threads that share it spend much of the walk waiting for one
      // another. A private copy of the table for each started thread (closed
      // when it ends, before we return) halves the walk; the calling thread
      // then has the shared table to itself. Failing that, it only runs slower.
      {[](std::size_t) { ::unshare(CLONE_FILES); }});
  std::vector<Finding> out;
  for (auto& v : per_chunk)
    for (auto& f : v) out.push_back(std::move(f));
  return out;
}

types::Error read_error(const char* raw_path, int errnum) {
  return types::Error::git(
      fmt::format("read `{}`: {} (os error {})", utf8_lossy(raw_path), std::strerror(errnum), errnum));
}

struct OidHash {
  std::size_t operator()(const git::RawOid& id) const {
    std::size_t h;
    std::memcpy(&h, id.data(), sizeof h);
    return h;
  }
};

// Pairs each deletion, in walk order, with the first unpaired modification
// that now holds its staged content; returns the paired entries and marks
// the changes used.
std::vector<DiffEntry> pair_moves(const std::vector<WorktreeChange>& changes, std::vector<bool>& used) {
  std::unordered_map<git::RawOid, std::deque<std::size_t>, OidHash> by_content;
  for (std::size_t m = 0; m < changes.size(); ++m)
    if (changes[m].new_id) by_content[*changes[m].new_id].push_back(m);
  std::vector<DiffEntry> paired;
  for (std::size_t d = 0; d < changes.size(); ++d) {
    if (changes[d].new_id || changes[d].out_of_memory) continue;
    auto it = by_content.find(changes[d].index_id);
    if (it == by_content.end() || it->second.empty()) continue;
    std::size_t m = it->second.front();
    it->second.pop_front();
    used[m] = used[d] = true;
    DiffEntry e;
    e.path = changes[m].path;
    e.old_path = changes[d].path;
    e.blob = git::to_hex(*changes[m].new_id);
    paired.push_back(std::move(e));
  }
  return paired;
}

// The positions of the entries at `paths`, in index order, found by
// searching the index for each path: a few paths out of a large index cost
// a search each rather than a lookup for every entry. None where a search
// could miss one: the index is not in path order, or a path holds the
// replacement character, as the text of a path that is not UTF-8 does.
std::optional<std::vector<std::size_t>> positions_at(const std::vector<git::IndexEntryView>& tracked,
                                                     const std::set<std::string>& paths) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  for (const auto& p : paths)
    if (p.find(kReplacement) != std::string::npos) return std::nullopt;
  const auto by_path = [](const git::IndexEntryView& a, const git::IndexEntryView& b) {
    return a.path_view() < b.path_view();
  };
  if (!std::is_sorted(tracked.begin(), tracked.end(), by_path)) return std::nullopt;
  // Both are in byte order, so the positions come out in index order.
  std::vector<std::size_t> out;
  auto from = tracked.begin();
  for (const auto& p : paths) {
    from = std::lower_bound(from, tracked.end(), std::string_view(p),
                            [](const git::IndexEntryView& e, std::string_view path) { return e.path_view() < path; });
    for (auto it = from; it != tracked.end() && it->path_view() == p; ++it)
      out.push_back(static_cast<std::size_t>(it - tracked.begin()));
  }
  return out;
}

// The id of the pointer Git LFS stores for the large file `raw_path`, read
// in pieces; none where it could not be read through.
std::optional<git::RawOid> lfs_pointer_id(WorktreeFiles& files, const char* raw_path) {
  lfs::PointerInPieces pointer;
  const WorktreeFile f = files.scan(
      raw_path, [](std::uint64_t) {}, [&](std::string_view piece) { pointer.update(piece); });
  if (f.kind != WorktreeFile::Kind::Regular || f.error) return std::nullopt;
  auto id = git::hash_blob(pointer.pointer());
  if (!id.ok()) return std::nullopt;
  return *id;
}

// The large file `raw_path` in pieces, as `files` reads it.
git::ContentPieces file_pieces(WorktreeFiles& files, const std::string& raw_path) {
  return [&files, raw_path](const std::function<void(std::string_view)>& take) {
    const WorktreeFile f = files.scan(
        raw_path, [](std::uint64_t) {}, take);
    return f.kind == WorktreeFile::Kind::Regular && !f.error;
  };
}

// What Git stores for the large file `raw_path` whose filter driver Git
// converts nothing beside: the driver's clean answer for the file sent in
// pieces, spilled to a file as it comes. None for any other file, or where
// the driver cannot answer.
std::optional<sys::SpillFile> cleaned_in_pieces(const git::Repository& repo, AnchoredContent& content,
                                                WorktreeFiles& files, const std::string& raw_path) {
  const auto& driver = content.filter_driver(repo, raw_path);
  if (!driver || *driver == "lfs" || !content.keeps_bytes_beside_filter(repo, raw_path)) return std::nullopt;
  return content.filtered_in_pieces(repo, *driver, raw_path, "clean", files.size(raw_path),
                                    file_pieces(files, raw_path));
}

// What Git stores for the large file `raw_path` that only its own
// conversions change: the stored form's id, hashed as it is converted in
// pieces, and the conversion measured for it. None for any other file.
struct ConvertedFile {
  git::RawOid id;
  std::optional<git::MeasuredConversion> conversion;  // none where Git stores the bytes as they are
};
std::optional<ConvertedFile> converted_in_pieces(const git::Repository& repo, AnchoredContent& content,
                                                 WorktreeFiles& files, const Candidate& c,
                                                 const std::optional<git::RawOid>& raw_id) {
  const auto rules = content.conversion_in_pieces(repo, c.raw_path);
  if (!rules) return std::nullopt;
  const auto read = file_pieces(files, c.raw_path);
  std::optional<git::MeasuredConversion> measured;
  if (rules->converts()) {
    auto m = git::measure_conversion(repo, *rules, c.index_id, read);
    if (m.ok()) measured = std::move(m).value();
  }
  // Where nothing converts after all, or Git refuses to, the bytes are stored as they are.
  if (!measured) {
    if (!raw_id) return std::nullopt;
    return ConvertedFile{*raw_id, std::nullopt};
  }
  git::BlobHasher hasher(measured->size());
  if (!measured->convert(read, [&](std::string_view piece) { hasher.update(piece); }).ok()) return std::nullopt;
  auto id = hasher.finish();
  if (!id.ok()) return std::nullopt;
  return ConvertedFile{*id, std::move(measured)};
}

// Whether Git stores the work-tree bytes of `raw_path` as they are: no
// filter driver, LFS or conversion stands between.
bool stored_as_is(const git::Repository& repo, AnchoredContent& content, const std::string& raw_path) {
  return !content.is_lfs_path(repo, raw_path) && !content.filter_driver(repo, raw_path) &&
         content.keeps_bytes(repo, raw_path);
}

// The hunks from the staged blob to the large file `change.unread` (or the
// driver's answer `change.spilled`), with the blob held where the library
// inflated it and the new version read in pieces.
// None where either cannot be read as it was found.
std::optional<std::vector<Hunk>> unread_file_hunks(const git::Repository& repo, AnchoredContent& content,
                                                   const WorktreeChange& change) {
  const auto root = repo.work_dir_path();
  if (!root) return std::nullopt;
  WorktreeFiles files(*root);
  std::uint64_t size = 0;
  PieceReader in_pieces;
  if (change.unread) {
    size = files.size(*change.unread);
    in_pieces = file_pieces(files, *change.unread);
  }
  if (change.conversion) {
    // The stored form, converted as it is read.
    size = change.conversion->size();
    in_pieces = [&, raw = std::move(in_pieces)](const std::function<void(std::string_view)>& take) {
      return change.conversion->convert(raw, take).ok();
    };
  }
  if (change.spilled) {
    size = change.spilled->size();
    in_pieces = [&](const std::function<void(std::string_view)>& take) { return change.spilled->read(take); };
  }
  std::optional<std::vector<Hunk>> out;
  if (change.lfs) {
    // The staged pointer's object, held; one that is not in the store
    // counts as empty content.
    auto staged = git::blob_data(repo, git::to_hex(change.index_id));
    if (!staged.ok()) return std::nullopt;
    const Content real = content.real_content(repo, change.path, std::move(staged).value());
    return hunks_to_pieces(real.bytes, size, in_pieces);
  }
  auto held = git::with_blob(repo, change.index_id,
                             [&](std::string_view staged) { out = hunks_to_pieces(staged, size, in_pieces); });
  // An unreadable staged blob counts as empty content, unless it found no room.
  if (!held.ok() && held.error().os_code() != ENOMEM) return hunks_to_pieces(std::string_view(), size, in_pieces);
  return out;
}

// The change the probe's finding `f` of candidate `c` stands for, in the
// form Git would store the file; none where that is the staged blob.
Result<std::optional<WorktreeChange>> change_of(const git::Repository& repo, AnchoredContent& content,
                                                const std::string& root, std::optional<WorktreeFiles>& files,
                                                Finding& f, const Candidate& c) {
  WorktreeChange change;
  change.path = utf8_lossy(c.raw_path);
  change.index_id = c.index_id;
  if (f.file.unread) {
    // A large file that Git stores as it is: its id is the one hashed.
    if (f.raw_id && stored_as_is(repo, content, c.raw_path)) {
      change.new_id = f.raw_id;
      change.unread = c.raw_path;
      return std::optional(std::move(change));
    }
    // An LFS file stored as the pointer of its bytes, where Git LFS is set
    // up (else Git stores the bytes): that pointer's id, or the bytes' own.
    if (content.is_lfs_path(repo, c.raw_path) && content.keeps_bytes_beside_filter(repo, c.raw_path)) {
      const auto& lfs_setup = content.driver_config(repo, "lfs");
      if (!files) files.emplace(root);
      const auto id = lfs_setup.process || lfs_setup.clean ? lfs_pointer_id(*files, c.raw_path) : f.raw_id;
      if (id) {
        if (*id == c.index_id) return std::optional<WorktreeChange>();
        change.new_id = id;
        change.lfs = true;
        change.unread = c.raw_path;
        return std::optional(std::move(change));
      }
    }
    // A file its driver cleans: sent to it in pieces as it is read, and the
    // answer, the stored form, kept in a file, never in memory.
    if (!files) files.emplace(root);
    if (auto stored = cleaned_in_pieces(repo, content, *files, c.raw_path)) {
      if (auto id = git::hash_blob_in_pieces(stored->size(), [&](const auto& take) { return stored->read(take); })) {
        if (*id == c.index_id) return std::optional<WorktreeChange>();
        change.new_id = id;
        change.spilled = std::move(stored);
        return std::optional(std::move(change));
      }
    }
    // A file Git converts itself: converted in pieces, twice over.
    if (auto converted = converted_in_pieces(repo, content, *files, c, f.raw_id)) {
      if (converted->id == c.index_id) return std::optional<WorktreeChange>();
      change.new_id = converted->id;
      change.unread = c.raw_path;
      change.conversion = std::move(converted->conversion);
      return std::optional(std::move(change));
    }
    // Else it is converted whole, as smaller files are.
    f.file = files->read(c.raw_path, f.bytes);
    if (f.file.kind == WorktreeFile::Kind::Symlink) f.bytes = utf8_lossy(f.bytes);
  }
  if (f.file.error != 0) return read_error(c.raw_path, f.file.error);
  if (f.file.kind == WorktreeFile::Kind::Regular) {
    // The clean side may run a filter; the raw bytes stay for an LFS
    // file, whose hunks are taken over its real content.
    change.lfs = content.is_lfs_path(repo, c.raw_path);
    std::string stored = content.stored_form(repo, c.raw_path, change.lfs ? f.bytes : std::move(f.bytes));
    auto id = TRY(git::hash_blob(stored));
    if (id == c.index_id) return std::optional<WorktreeChange>();
    change.new_id = id;
    change.bytes = change.lfs ? std::move(f.bytes) : std::move(stored);
  } else if (f.file.kind == WorktreeFile::Kind::Symlink) {
    auto id = TRY(git::hash_blob(f.bytes));
    if (id == c.index_id) return std::optional<WorktreeChange>();
    change.new_id = id;
    change.bytes = std::move(f.bytes);
  }
  return std::optional(std::move(change));
}

// The hunks from the staged blob to the changed file (for an LFS file
// between their real contents); none where a version finds no room in memory.
std::optional<std::vector<Hunk>> change_hunks(const git::Repository& repo, AnchoredContent& content,
                                              WorktreeChange& change) {
  // The driver's answer is not read again whole: where it cannot be diffed
  // in pieces, its hunks are unknown.
  if (change.spilled) return unread_file_hunks(repo, content, change);
  if (change.unread) {
    if (auto hunks = unread_file_hunks(repo, content, change)) return hunks;
    // Changed meanwhile, or its blob unreadable: read whole after all.
    const auto root = repo.work_dir_path();
    change.bytes.emplace();
    if (root) WorktreeFiles(*root).read(*change.unread, *change.bytes);
    if (change.conversion) *change.bytes = content.stored_form(repo, *change.unread, std::move(*change.bytes));
  }
  // An unreadable staged blob counts as empty content, as does an LFS
  // object that is not in the local store.
  if (!change.lfs) {
    // The staged blob where the library inflated it, never copied.
    std::optional<std::vector<Hunk>> hunks;
    auto held = git::with_blob(repo, change.index_id, [&](std::string_view staged) {
      hunks = compute_hunks_from_bytes(staged, *change.bytes);
    });
    if (held.ok()) return hunks;
    if (held.error().os_code() == ENOMEM) return std::nullopt;
    return compute_hunks_from_bytes(std::string_view(), *change.bytes);
  }
  auto staged = git::blob_data(repo, git::to_hex(change.index_id));
  if (!staged.ok() && staged.error().os_code() == ENOMEM) return std::nullopt;
  std::string old_bytes = staged.ok() ? std::move(staged).value() : std::string();
  old_bytes = content.real_content(repo, change.path, std::move(old_bytes)).bytes;
  *change.bytes = content.real_content(repo, change.path, std::move(*change.bytes)).bytes;
  return compute_hunks_from_bytes(old_bytes, *change.bytes);
}

}  // namespace

namespace {

Result<std::vector<DiffEntry>> collect_index_worktree_changes_unguarded(const git::Repository& repo,
                                                                        AnchoredContent& content, bool pairing,
                                                                        const std::set<std::string>* paths,
                                                                        std::size_t files_per_thread) {
  auto index = TRY(git::IndexSnapshot::current(repo));
  const std::string root = TRY(git::work_dir(repo));

  // The path filter is applied before any file is touched.
  std::vector<Candidate> cands;
  const auto& tracked = index->entries();
  cands.reserve(paths ? std::min(tracked.size(), paths->size()) : tracked.size());
  auto take = [&](const git::IndexEntryView& e) {
    // Paths a sparse checkout leaves out are not missing, as for `git status`.
    if (e.stage != 0 || !git::file_mode::is_blob(e.mode) || e.skip_worktree) return;
    cands.push_back({e.path, e.oid});
  };
  if (auto found = paths ? positions_at(tracked, *paths) : std::nullopt) {
    for (std::size_t pos : *found) take(tracked[pos]);
  } else if (paths) {
    // A valid UTF-8 path is its own text, so most lookups need no conversion.
    const std::unordered_set<std::string_view> wanted(paths->begin(), paths->end());
    for (const auto& e : tracked) {
      const std::string_view bytes = e.path_view();
      if (git::utf8_error(bytes) ? wanted.count(utf8_lossy(bytes)) : wanted.count(bytes)) take(e);
    }
  } else {
    for (const auto& e : tracked) take(e);
  }

  std::vector<WorktreeChange> changes;
  std::optional<WorktreeFiles> files;  // for large files read whole after all
  for (auto& f : probe_all(root, cands, files_per_thread)) {
    const Candidate& c = cands[f.pos];
    // A file whose content finds no room in memory is a change of unknown
    // hunks: the layer, and the run, go on without them.
    std::optional<WorktreeChange> change;
    try {
      if (!f.no_room) change = TRY(change_of(repo, content, root, files, f, c));
    } catch (const std::bad_alloc&) {
      f.no_room = true;
    }
    if (f.no_room) {
      change.emplace();
      change->path = utf8_lossy(c.raw_path);
      change->index_id = c.index_id;
      change->out_of_memory = true;
    }
    if (change) changes.push_back(std::move(*change));
  }

  std::vector<bool> used(changes.size(), false);
  std::vector<DiffEntry> entries;
  if (pairing) entries = pair_moves(changes, used);
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (!used[i]) entries.push_back(worktree_change_to_entry(repo, content, std::move(changes[i])));
  return entries;
}

}  // namespace

Result<std::vector<DiffEntry>> collect_index_worktree_changes(const git::Repository& repo, AnchoredContent& content,
                                                              bool pairing, const std::set<std::string>* paths,
                                                              std::size_t files_per_thread) {
  // A file whose content finds no room is a change of unknown hunks; the
  // walk of a large index itself takes memory in proportion, and where
  // there is none left the layer cannot be read, as an unreadable index
  // cannot.
  try {
    return collect_index_worktree_changes_unguarded(repo, content, pairing, paths, files_per_thread);
  } catch (const std::bad_alloc&) {
    return types::Error::git(fmt::format("compare `{}` with the work tree: out of memory", repo.index_file()));
  }
}

DiffEntry worktree_change_to_entry(const git::Repository& repo, AnchoredContent& content, WorktreeChange change) {
  DiffEntry e;
  e.path = change.path;
  e.old_path = change.path;
  if (change.out_of_memory) {
    e.out_of_memory = true;
    return e;
  }
  if (!change.new_id) {
    e.deleted = true;
    return e;
  }
  // Versions that find no room in memory leave the hunks unknown; the
  // layer, and the run, go on.
  try {
    auto hunks = change_hunks(repo, content, change);
    if (hunks) e.hunks = std::move(*hunks);
    else e.out_of_memory = true;
  } catch (const std::bad_alloc&) {
    e.hunks.clear();
    e.out_of_memory = true;
  }
  return e;
}

Result<void> preload_conversion_rules(const git::Repository& repo) {
  TRY(git::attr_for(repo, ".gitattributes", "working-tree-encoding"));
  return {};
}

Result<LayerDiffs> read_worktree_layer(const git::Repository& repo, AnchoredContent& content,
                                       std::vector<std::string>& warnings) {
  return collect_within_rename_budget(
      [&](bool pairing) { return collect_index_worktree_changes(repo, content, pairing, nullptr); }, warnings);
}

Result<LayerDiffs> read_worktree_layer_for_paths(const git::Repository& repo, AnchoredContent& content,
                                                 const std::set<std::string>& paths,
                                                 std::vector<std::string>& warnings) {
  if (paths.empty()) return LayerDiffs::empty();
  return collect_within_rename_budget(
      [&](bool pairing) { return collect_index_worktree_changes(repo, content, pairing, &paths); }, warnings);
}

Result<LayerDiffs> read_worktree_layer(const git::Repository& repo, std::vector<std::string>& warnings) {
  AnchoredContent content;
  return read_worktree_layer(repo, content, warnings);
}

Result<LayerDiffs> read_worktree_layer_for_paths(const git::Repository& repo, const std::set<std::string>& paths,
                                                 std::vector<std::string>& warnings) {
  AnchoredContent content;
  return read_worktree_layer_for_paths(repo, content, paths, warnings);
}

}  // namespace resolver::layers
