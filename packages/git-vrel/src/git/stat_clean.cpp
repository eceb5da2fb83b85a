#include "git/stat_clean.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "git/file_mode.hpp"
#include "git/hash.hpp"
#include "git/index.hpp"
#include "git/index_entries.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "git/revisions.hpp"
#include "git/worktree.hpp"
#include "sys/mapped_file.hpp"
#include "sys/parallel.hpp"

namespace git {

namespace {

// Entries one worker looks at before it claims more, and the threads a
// work tree gets: a thousand entries or more each, and few of them, since a
// thread costs more to start on a busy machine than the calls it takes over.
constexpr std::size_t kChunk = 256;
constexpr std::size_t kEntriesPerWorker = 1000;
constexpr std::size_t kMaxWorkers = 4;

std::int64_t ns(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Whether Git would take the entry's file as unchanged without reading it:
// all ten cached fields equal what lstat says now (Git compares fewer under
// some settings; equal in all is equal in those), and the file was last
// changed before the index was written, or it could have changed again
// within the same tick of the file clock unseen ("racily clean").
bool unchanged(const IndexEntryView& e, LeadingDirsMemo& dirs, std::int64_t index_written) {
  struct ::stat st;
  if (!dirs.lstat(e.path_view(), st)) return false;
  const bool link = e.mode == file_mode::LINK;
  if (link ? !S_ISLNK(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (!link && (st.st_mode & 0100) != (e.mode & 0100)) return false;
  const char* c = e.cached_stat;
  const auto u32 = [](auto v) { return static_cast<std::uint32_t>(v); };
  const bool same = index_be32(c) == u32(st.st_ctim.tv_sec) && index_be32(c + 4) == u32(st.st_ctim.tv_nsec) &&
                    index_be32(c + 8) == u32(st.st_mtim.tv_sec) && index_be32(c + 12) == u32(st.st_mtim.tv_nsec) &&
                    index_be32(c + 16) == u32(st.st_dev) && index_be32(c + 20) == u32(st.st_ino) &&
                    index_be32(c + 28) == u32(st.st_uid) && index_be32(c + 32) == u32(st.st_gid) &&
                    index_be32(c + 36) == u32(st.st_size);
  return same && ns(st.st_mtim) < index_written && ns(st.st_ctim) < index_written;
}

}  // namespace

std::optional<StatCleanCheck> StatCleanCheck::prepare(const Repository& repo) {
  auto work = repo.work_dir_path();
  if (!work || !has_index_file(repo)) return std::nullopt;
  auto head = head_oid(repo);
  if (!head) return std::nullopt;
  auto tree = commit_tree_id(repo, *head);
  if (!tree) return std::nullopt;
  std::optional<RawOid> raw = raw_from_hex(*tree);
  if (!raw) return std::nullopt;
  return StatCleanCheck(std::move(*work), repo.index_file(), *raw);
}

bool StatCleanCheck::holds(const std::function<void()>& on_doubt) const {
  std::atomic<bool> doubted{false};
  const auto doubt = [&] {
    if (!doubted.exchange(true) && on_doubt) on_doubt();
    return false;
  };
  std::int64_t written = 0;
  auto mapped = sys::map_file(index_file_, sys::Follow::Yes, &written);
  if (!mapped || written == 0) return doubt();
  const sys::MappedFile file = std::move(mapped).value();
  bool damaged = false;
  const std::optional<IndexEntryReader> reader = IndexEntryReader::open(file.bytes(), damaged);
  if (!reader) return doubt();

  // The entries are looked at in runs, as a walk over the file comes to
  // them: a worker takes a run once the walk has noted where it starts, so
  // that a changed file anywhere shows itself while the walk goes on.
  const std::size_t runs = (reader->count() + kChunk - 1) / kChunk;
  std::vector<IndexEntryReader::Position> starts(runs);
  constexpr std::size_t kStopped = SIZE_MAX;
  std::atomic<std::size_t> noted{0};  // the runs whose start is noted; kStopped once the check has failed
  std::atomic<bool> clean{true};
  const auto fail = [&] {
    clean.store(false);
    noted.store(kStopped);
    noted.notify_all();
    doubt();
  };
  const auto walk_file = [&] {
    try {
      IndexEntryReader walk = *reader;
      IndexEntryView e;
      for (std::size_t run = 0; run < runs; ++run) {
        starts[run] = walk.position();
        std::size_t expected = run;
        if (!noted.compare_exchange_strong(expected, run + 1)) return;  // stopped
        noted.notify_all();
        for (std::size_t i = 0; i < kChunk; ++i) {
          const IndexEntryReader::Step step = walk.next(e);
          if (step == IndexEntryReader::Step::End) break;
          if (step == IndexEntryReader::Step::Damaged) return fail();
        }
      }
      // The cached tree of the top level is the tree the index would be
      // written as; it covers every entry only while no change to the index
      // touched it.
      std::unordered_map<std::string, CachedTree> trees;
      if (!walk.read_extensions(trees)) return fail();
      const auto top = trees.find("");
      if (top == trees.end() || top->second.entry_count != reader->count() || top->second.oid != head_tree_)
        return fail();
    } catch (...) {
      fail();
    }
  };
  // A small index is walked first, on this thread: the files are looked at
  // there as well, and a thread would cost more than it saves.
  std::future<void> walking;
  if (reader->count() >= kEntriesPerWorker) {
    try {
      walking = sys::start_background(walk_file);
    } catch (const std::system_error&) {
    }
  }
  if (!walking.valid()) walk_file();  // the runs are all noted before they are looked at

  const std::size_t wanted = std::min(kMaxWorkers, reader->count() / kEntriesPerWorker);
  const std::size_t workers = sys::worker_count(runs, wanted);
  std::vector<LeadingDirsMemo> dirs;
  dirs.reserve(std::max<std::size_t>(workers, 1));
  for (std::size_t w = 0; w < std::max<std::size_t>(workers, 1); ++w) dirs.emplace_back(work_);
  sys::parallel_for(runs, workers, [&](std::size_t worker, std::size_t run) {
    for (std::size_t seen = noted.load(); seen <= run; seen = noted.load()) noted.wait(seen);
    if (noted.load() == kStopped) return false;
    IndexEntryReader entries = reader->at(starts[run]);
    IndexEntryView e;
    for (std::size_t i = 0; i < kChunk && clean.load(std::memory_order_relaxed); ++i) {
      // A step the walk finds damaged is its to report.
      if (entries.next(e) != IndexEntryReader::Step::Entry) break;
      // Each entry must be one the check knows how Git treats, and its file
      // as cached.
      const bool known = e.cached_stat && e.stage == 0 && !e.intent_to_add && !e.skip_worktree && !e.assume_unchanged &&
                         file_mode::is_blob(e.mode) && is_safe_relative_path(e.path_view());
      if (!known || !unchanged(e, dirs[worker], written)) fail();
    }
    return clean.load(std::memory_order_relaxed);
  });
  if (walking.valid()) walking.get();
  return clean.load() || doubt();
}

}  // namespace git
