#include "git/stat_clean.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "git/hash.hpp"
#include "git/index_snapshot.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "git/revisions.hpp"
#include "git/worktree.hpp"
#include "sys/parallel.hpp"

namespace git {

namespace {

constexpr std::uint32_t kRegular = 0100644;
constexpr std::uint32_t kExecutable = 0100755;
constexpr std::uint32_t kSymlink = 0120000;

// Entries one worker looks at before it claims more, and the threads a
// work tree gets: a thousand entries or more each, and few of them, since a
// thread costs more to start on a busy machine than the calls it takes over.
constexpr std::size_t kChunk = 256;
constexpr std::size_t kEntriesPerWorker = 1000;
constexpr std::size_t kMaxWorkers = 4;

std::uint32_t be32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::int64_t ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Whether Git would take the entry's file as unchanged without reading it:
// all ten cached fields equal what lstat says now (Git compares fewer under
// some settings; equal in all is equal in those), and the file was last
// changed before the index was written, or it could have changed again
// within the same tick of the file clock unseen ("racily clean").
bool unchanged(const IndexEntryView& e, LeadingDirsMemo& dirs, std::int64_t index_written) {
  struct ::stat st;
  if (!dirs.lstat(e.path_view(), st)) return false;
  const bool link = e.mode == kSymlink;
  if (link ? !S_ISLNK(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (!link && (st.st_mode & 0100) != (e.mode & 0100)) return false;
  const char* c = e.cached_stat;
  const auto u32 = [](auto v) { return static_cast<std::uint32_t>(v); };
  const bool same = be32(c) == u32(st.st_ctim.tv_sec) && be32(c + 4) == u32(st.st_ctim.tv_nsec) &&
                    be32(c + 8) == u32(st.st_mtim.tv_sec) && be32(c + 12) == u32(st.st_mtim.tv_nsec) &&
                    be32(c + 16) == u32(st.st_dev) && be32(c + 20) == u32(st.st_ino) &&
                    be32(c + 28) == u32(st.st_uid) && be32(c + 32) == u32(st.st_gid) && be32(c + 36) == u32(st.st_size);
  return same && ns(st.st_mtim) < index_written && ns(st.st_ctim) < index_written;
}

}  // namespace

std::optional<StatCleanCheck> StatCleanCheck::prepare(const Repository& repo) {
  auto work = repo.work_dir_path();
  if (!work) return std::nullopt;
  auto index = IndexSnapshot::current(repo);
  if (!index) return std::nullopt;
  const IndexSnapshot& snap = **index;
  if (snap.written_ns() == 0) return std::nullopt;
  // The cached tree of the top level is the tree the index would be written
  // as; it covers every entry only while no change to the index touched it.
  const CachedTree* top = snap.cached_tree("");
  if (!top || top->entry_count != snap.entries().size()) return std::nullopt;
  auto head = head_oid(repo);
  if (!head) return std::nullopt;
  auto tree = commit_tree_id(repo, *head);
  if (!tree) return std::nullopt;
  if (raw_from_hex(*tree) != top->oid) return std::nullopt;
  for (const IndexEntryView& e : snap.entries()) {
    if (!e.cached_stat || e.stage != 0 || e.intent_to_add || e.skip_worktree || e.assume_unchanged) return std::nullopt;
    if (e.mode != kRegular && e.mode != kExecutable && e.mode != kSymlink) return std::nullopt;
    if (!is_safe_relative_path(e.path_view())) return std::nullopt;
  }
  return StatCleanCheck(std::move(index).value(), std::move(*work));
}

std::size_t StatCleanCheck::entries() const { return index_->entries().size(); }

bool StatCleanCheck::holds() const {
  const std::vector<IndexEntryView>& entries = index_->entries();
  const std::size_t chunks = (entries.size() + kChunk - 1) / kChunk;
  const std::size_t wanted = std::min(kMaxWorkers, entries.size() / kEntriesPerWorker);
  const std::size_t workers = sys::worker_count(chunks, wanted);
  std::vector<LeadingDirsMemo> dirs;
  dirs.reserve(std::max<std::size_t>(workers, 1));
  for (std::size_t w = 0; w < std::max<std::size_t>(workers, 1); ++w) dirs.emplace_back(work_);
  std::atomic<bool> clean{true};
  const std::int64_t written = index_->written_ns();
  sys::parallel_for(chunks, workers, [&](std::size_t worker, std::size_t chunk) {
    const std::size_t end = std::min(entries.size(), (chunk + 1) * kChunk);
    for (std::size_t i = chunk * kChunk; i < end && clean.load(std::memory_order_relaxed); ++i)
      if (!unchanged(entries[i], dirs[worker], written)) clean.store(false, std::memory_order_relaxed);
    return clean.load(std::memory_order_relaxed);
  });
  return clean.load();
}

}  // namespace git
