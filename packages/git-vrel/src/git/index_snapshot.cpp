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

constexpr std::size_t kHeader = 12;
constexpr std::size_t kStatPart = 40;                // ctime, mtime, dev, ino, mode, uid, gid, size
constexpr std::size_t kFixed = kStatPart + 20 + 2;   // + object id + flags
constexpr std::uint16_t kAssumeValid = 0x8000;
constexpr std::uint16_t kExtendedFlag = 0x4000;
constexpr std::uint16_t kIntentToAdd = 0x2000;       // in the extended flags
constexpr std::uint16_t kSkipWorktree = 0x4000;
constexpr std::uint16_t kNameLength = 0x0fff;       // the path's length; all ones from 4095 bytes on

std::uint32_t be32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}
std::uint16_t be16(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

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

// Git's offset encoding of version 4 (a varint with an offset per byte).
bool read_varint(const char*& p, const char* end, std::size_t& value) {
  if (p >= end) return false;
  unsigned char c = static_cast<unsigned char>(*p++);
  std::size_t v = c & 0x7f;
  while (c & 0x80) {
    if (p >= end || v > (SIZE_MAX >> 8)) return false;
    c = static_cast<unsigned char>(*p++);
    v = ((v + 1) << 7) | (c & 0x7f);
  }
  value = v;
  return true;
}

// Reads one cached-tree record and its subtrees: the path component, the
// entry count (-1 when invalidated) and subtree count as decimal text, and
// the tree id when valid. False for a damaged record.
bool read_cached_tree(const char*& p, const char* end, const std::string& prefix,
                      std::unordered_map<std::string, CachedTree>& out, int depth) {
  if (depth > 4096) return false;
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
  if (!nul) return false;
  std::string dir = prefix.empty() ? std::string(p, nul) : prefix + "/" + std::string(p, nul);
  p = nul + 1;
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  if (!nl) return false;
  long long count = 0, subtrees = 0;
  if (std::sscanf(std::string(p, nl).c_str(), "%lld %lld", &count, &subtrees) != 2 || subtrees < 0) return false;
  p = nl + 1;
  if (count >= 0) {
    if (end - p < 20) return false;
    CachedTree t;
    std::memcpy(t.oid.data(), p, 20);
    t.entry_count = static_cast<std::size_t>(count);
    out.emplace(dir, t);
    p += 20;
  }
  for (long long k = 0; k < subtrees; ++k)
    if (!read_cached_tree(p, end, dir, out, depth + 1)) return false;
  return true;
}

// Reads the extensions after the entries. False when they name a split or
// sparse index, whose entries are not all in this file. A damaged cached
// tree is dropped: it only saves work.
bool read_extensions(const char* p, const char* end, std::unordered_map<std::string, CachedTree>& trees) {
  while (end - p >= 8) {
    if (std::memcmp(p, "link", 4) == 0 || std::memcmp(p, "sdir", 4) == 0) return false;
    std::uint32_t len = be32(p + 4);
    if (static_cast<std::size_t>(end - p - 8) < len) return true;
    if (std::memcmp(p, "TREE", 4) == 0) {
      const char* q = p + 8;
      if (!read_cached_tree(q, p + 8 + len, "", trees, 0)) trees.clear();
    }
    p += 8 + len;
  }
  return true;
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
  if (bytes.size() < kHeader + 20 || std::memcmp(bytes.data(), "DIRC", 4) != 0) return damaged();
  std::uint32_t version = be32(bytes.data() + 4);
  if (version < 2 || version > 4) return std::optional<IndexSnapshot>();
  std::uint32_t count = be32(bytes.data() + 8);
  const char* base = bytes.data();
  const char* end = base + bytes.size() - 20;  // the trailer is no entry
  const char* p = base + kHeader;
  if (static_cast<std::size_t>(end - p) / kFixed < count) return damaged();
  snap.entries_.reserve(count);
  std::string previous;  // version 4 paths are stored against the one before
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* start = p;
    if (static_cast<std::size_t>(end - p) < kFixed) return damaged();
    IndexEntryView e;
    e.cached_stat = p;
    e.mode = be32(p + 24);
    std::memcpy(e.oid.data(), p + kStatPart, 20);
    std::uint16_t flags = be16(p + kStatPart + 20);
    e.stage = static_cast<std::uint8_t>((flags >> 12) & 3);
    e.assume_unchanged = (flags & kAssumeValid) != 0;
    p += kFixed;
    if (flags & kExtendedFlag) {
      if (version < 3 || end - p < 2) return damaged();
      e.intent_to_add = (be16(p) & kIntentToAdd) != 0;
      e.skip_worktree = (be16(p) & kSkipWorktree) != 0;
      p += 2;
    }
    if (version == 4) {
      std::size_t strip = 0;
      if (!read_varint(p, end, strip) || strip > previous.size()) return damaged();
      const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
      if (!nul) return damaged();
      previous.resize(previous.size() - strip);
      previous.append(p, nul);
      p = nul + 1;
      const std::string& path = snap.own_paths_.emplace_back(previous);
      e.path = path.c_str();
      e.path_len = path.size();
    } else {
      const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
      if (!nul) return damaged();
      e.path = p;
      e.path_len = static_cast<std::size_t>(nul - p);
      // 1 to 8 NUL bytes pad the entry to a multiple of eight.
      std::size_t len = static_cast<std::size_t>(nul - start) + 1;
      std::size_t padded = (len + 7) & ~std::size_t{7};
      if (static_cast<std::size_t>(end - start) < padded) return damaged();
      p = start + padded;
    }
    if (e.path_len == 0) return damaged();
    // Git sizes and copies the path by the length in the flags, not by where
    // the NUL falls: a file where the two disagree reads otherwise in Git.
    if ((flags & kNameLength) != std::min<std::size_t>(e.path_len, kNameLength)) return damaged();
    snap.entries_.push_back(e);
  }
  if (!read_extensions(p, end, snap.cached_trees_)) return std::optional<IndexSnapshot>();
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
