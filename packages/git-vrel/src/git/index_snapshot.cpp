#include "git/index_snapshot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "git/error.hpp"
#include "git/index.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "git/revisions.hpp"
#include "sys/mapped_file.hpp"

namespace git {

namespace {

types::Error damaged() { return types::Error::git("load index: index file is damaged"); }

// The entries of a libgit2 index, paths copied.
void take_entries(git_index* index, std::deque<std::string>& own, std::vector<IndexEntryView>& out) {
  std::size_t n = git_index_entrycount(index);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    const std::string& path = own.emplace_back(e->path);
    out.push_back({path.c_str(), path.size(), git::to_raw(e->id), e->mode,
                   static_cast<std::uint8_t>(GIT_INDEX_ENTRY_STAGE(e)),
                   (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0,
                   (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0, (e->flags & GIT_INDEX_ENTRY_VALID) != 0});
  }
}

}  // namespace

Result<std::optional<IndexSnapshot>> IndexSnapshot::parse(std::string bytes) {
  IndexSnapshot snap;
  snap.bytes_ = std::make_unique<std::string>(std::move(bytes));
  std::string_view kept = *snap.bytes_;
  return parse_kept(std::move(snap), kept);
}

Result<std::optional<IndexSnapshot>> IndexSnapshot::parse(sys::MappedFile file) {
  IndexSnapshot snap;
  snap.mapped_ = std::move(file);
  std::string_view kept = snap.mapped_.bytes();
  return parse_kept(std::move(snap), kept);
}

// `bytes` is owned by `snap` and stays where it is when `snap` moves.
Result<std::optional<IndexSnapshot>> IndexSnapshot::parse_kept(IndexSnapshot snap, std::string_view bytes) {
  bool broken = false;
  std::optional<IndexEntryReader> reader = IndexEntryReader::open(bytes, broken);
  if (broken) return damaged();
  if (!reader) return std::optional<IndexSnapshot>();
  snap.entries_.reserve(reader->count());
  IndexEntryView e;
  while (true) {
    const IndexEntryReader::Step step = reader->next(e);
    if (step == IndexEntryReader::Step::End) break;
    if (step == IndexEntryReader::Step::Damaged) return damaged();
    if (reader->version() == 4) {
      // The reader rebuilds each path in place: the entry keeps a copy.
      const std::string& path = snap.own_paths_.emplace_back(e.path, e.path_len);
      e.path = path.c_str();
    }
    snap.entries_.push_back(e);
  }
  if (!reader->read_extensions(snap.cached_trees_)) return std::optional<IndexSnapshot>();
  return std::optional<IndexSnapshot>(std::move(snap));
}

const CachedTree* IndexSnapshot::cached_tree(const std::string& dir) const {
  auto it = cached_trees_.find(dir);
  return it == cached_trees_.end() ? nullptr : &it->second;
}

std::optional<git::RawOid> head_subtree_from_index(const Repository& repo, std::string_view path) {
  const std::shared_ptr<IndexCache>& cache = repo.index_cache();
  if (path.empty() || !cache || !cache->snapshot || cache->stamp != index_file_stamp(repo)) return std::nullopt;
  const CachedTree* top = cache->snapshot->cached_tree("");
  const CachedTree* sub = cache->snapshot->cached_tree(std::string(path));
  if (!top || !sub) return std::nullopt;
  auto head = head_oid(repo);
  if (!head) return std::nullopt;
  auto tree = commit_tree_id(repo, *head);
  if (!tree || raw_from_hex(*tree) != top->oid) return std::nullopt;
  return sub->oid;
}

std::string index_file_stamp(const Repository& repo) {
  struct stat st;
  if (::lstat(repo.index_file().c_str(), &st) != 0) return {};
  return fmt::format("{}:{}:{}.{}", st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

namespace {

// The last parse of a stamped index file, for every handle of the process:
// a run opens several handles on one repository (a thread each), and each
// would otherwise parse the same large file again. Parsing under the lock
// makes a second asker wait for the first parse rather than make its own.
struct SharedParse {
  std::mutex lock;
  std::string file, stamp;
  std::shared_ptr<const IndexSnapshot> snapshot;
};
SharedParse& shared_parse() {
  static SharedParse* shared = new SharedParse;  // left to the exit: threads may still ask
  return *shared;
}

}  // namespace

Result<std::shared_ptr<const IndexSnapshot>> IndexSnapshot::current(const Repository& repo) {
  auto& cache = repo.index_cache();
  if (!cache) cache = std::make_shared<IndexCache>();
  std::string stamp = index_file_stamp(repo);
  // Without an index file the index is HEAD's tree, which is not stamped.
  if (!stamp.empty() && cache->snapshot && cache->stamp == stamp) return cache->snapshot;
  std::shared_ptr<const IndexSnapshot> snapshot;
  if (stamp.empty()) {
    snapshot = std::make_shared<const IndexSnapshot>(TRY(read(repo)));
  } else {
    SharedParse& shared = shared_parse();
    const std::string file = repo.index_file();
    std::lock_guard held(shared.lock);
    if (shared.snapshot && shared.file == file && shared.stamp == stamp) {
      snapshot = shared.snapshot;
    } else {
      snapshot = std::make_shared<const IndexSnapshot>(TRY(read(repo)));
      // Shared only when the file did not change while it was read.
      if (index_file_stamp(repo) == stamp) {
        shared.file = file;
        shared.stamp = stamp;
        shared.snapshot = snapshot;
      }
    }
  }
  cache->stamp = std::move(stamp);
  cache->snapshot = snapshot;
  return snapshot;
}

// The error of an index whose entries find no room in memory.
types::Error index_out_of_memory(const Repository& repo) {
  return types::Error::git(fmt::format("load index: out of memory reading `{}`", repo.index_file()));
}

Result<IndexSnapshot> IndexSnapshot::read(const git::Repository& repo) {
  // The entries of a large index take memory in proportion: where there is
  // none left the index cannot be read, as a damaged one cannot.
  try {
    return read_unguarded(repo);
  } catch (const std::bad_alloc&) {
    return index_out_of_memory(repo);
  }
}

Result<IndexSnapshot> IndexSnapshot::read_unguarded(const git::Repository& repo) {
  if (git::has_index_file(repo)) {
    std::int64_t written = 0;
    auto mapped = sys::map_file(repo.index_file(), sys::Follow::Yes, &written);
    if (!mapped.ok()) return Err{types::Error::git("load index: " + mapped.error().chain())};
    auto parsed = TRY(parse(std::move(mapped).value()));
    if (parsed) {
      parsed->written_ns_ = written;
      return std::move(*parsed);
    }
  }
  auto index = TRY(git::load_index(repo));
  IndexSnapshot snap;
  take_entries(index.get(), snap.own_paths_, snap.entries_);
  return snap;
}

}  // namespace git
