#include "git/stat_clean.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <iterator>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "git/attributes.hpp"
#include "git/convert.hpp"
#include "git/file_mode.hpp"
#include "git/hash.hpp"
#include "git/index.hpp"
#include "git/index_entries.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "git/revisions.hpp"
#include "git/worktree.hpp"
#include "sys/file.hpp"
#include "sys/mapped_file.hpp"
#include "sys/parallel.hpp"

namespace git {

namespace {

// Entries one worker looks at before it claims more, and the threads a
// work tree gets: a thousand entries or more each, since a thread costs
// more to start on a busy machine than the calls it takes over, and up to
// eight for a large tree, whose changed files are now told only once every
// entry has been looked at (on 80,000 files, eight took 0.77x the time of
// `git status -uno` where four took 0.96x; more gained nothing).
constexpr std::size_t kChunk = 256;
constexpr std::size_t kEntriesPerWorker = 1000;
constexpr std::size_t kMaxWorkers = 8;
// The racily clean files read here at most: a tree checked out in the
// second its index was written has many, which Git reads faster.
constexpr std::size_t kMostRacy = 64;

// What Git makes of the entry's file without reading it.
enum class Seen {
  // All ten cached fields equal what lstat says now (Git compares fewer
  // under some settings; equal in all is equal in those), and the file was
  // last modified in a second before the one the index was written in.
  Unchanged,
  // The same, modified in that second: Git reads it again ("racily clean":
  // it could have changed unseen since its times were cached) and compares
  // its bytes, as it would store them, with the staged blob.
  Racy,
  // The same kind of file with the same executable bit, whose size is not
  // the one cached: Git reports it modified without reading it, whatever
  // it would convert (a cached size of 0 is Git's mark of one it must read).
  Resized,
  // Anything else: only Git can tell (by reading the file, or by settings
  // the check does not read).
  Unknown,
};

// Whether the entry is one the check knows how Git treats: a file or link
// at stage 0 with no flag that makes Git look at it otherwise.
bool plain(const IndexEntryView& e) {
  return e.cached_stat && e.stage == 0 && !e.intent_to_add && !e.skip_worktree && !e.assume_unchanged &&
         file_mode::is_blob(e.mode) && is_safe_relative_path(e.path_view());
}

// The file an entry's cached fields describe, as `lstat` would give it
// where its numbers fit them.
StatCleanCheck::FileStat cached_file(const IndexEntryView& e) {
  const char* c = e.cached_stat;
  const auto ns = [&](std::size_t at) {
    return std::int64_t{index_be32(c + at)} * 1'000'000'000 + std::int64_t{index_be32(c + at + 4)};
  };
  return StatCleanCheck::FileStat{index_be32(c + 16), index_be32(c + 20), e.mode, index_be32(c + 36), ns(8), ns(0)};
}

Seen look_at(const IndexEntryView& e, LeadingDirsMemo& dirs, std::int64_t index_second,
             std::optional<StatCleanCheck::FileStat>& other) {
  struct ::stat st;
  if (!dirs.lstat(e.path_view(), st)) return Seen::Unknown;
  // Kept where the cached fields do not give it back.
  if (const auto found = StatCleanCheck::FileStat::of(st); !(found == cached_file(e))) other = found;
  const bool link = e.mode == file_mode::LINK;
  if (link ? !S_ISLNK(st.st_mode) : !S_ISREG(st.st_mode)) return Seen::Unknown;
  if (!link && (st.st_mode & 0100) != (e.mode & 0100)) return Seen::Unknown;
  const char* c = e.cached_stat;
  const auto u32 = [](auto v) { return static_cast<std::uint32_t>(v); };
  const std::uint32_t cached_size = index_be32(c + 36);
  if (cached_size != u32(st.st_size)) return cached_size != 0 ? Seen::Resized : Seen::Unknown;
  const bool same = index_be32(c) == u32(st.st_ctim.tv_sec) && index_be32(c + 4) == u32(st.st_ctim.tv_nsec) &&
                    index_be32(c + 8) == u32(st.st_mtim.tv_sec) && index_be32(c + 12) == u32(st.st_mtim.tv_nsec) &&
                    index_be32(c + 16) == u32(st.st_dev) && index_be32(c + 20) == u32(st.st_ino) &&
                    index_be32(c + 28) == u32(st.st_uid) && index_be32(c + 32) == u32(st.st_gid);
  if (!same) return Seen::Unknown;
  return st.st_mtim.tv_sec < index_second ? Seen::Unchanged : Seen::Racy;
}

}  // namespace

StatCleanCheck::FileStat StatCleanCheck::FileStat::of(const struct ::stat& st) {
  std::uint32_t mode = static_cast<std::uint32_t>(st.st_mode);
  if (S_ISREG(st.st_mode)) mode = (mode & 0100) ? file_mode::EXECUTABLE : file_mode::FILE;
  else if (S_ISLNK(st.st_mode)) mode = file_mode::LINK;
  return FileStat{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), mode,
                  static_cast<std::int64_t>(st.st_size), sys::nanoseconds(st.st_mtim), sys::nanoseconds(st.st_ctim)};
}

std::vector<std::optional<StatCleanCheck::FileStat>> StatCleanCheck::LookedAt::find(
    const std::set<std::string>& paths) const {
  std::vector<std::optional<FileStat>> out(paths.size());
  bool damaged = false;
  std::optional<IndexEntryReader> reader = IndexEntryReader::open(index_->bytes(), damaged);
  if (!reader) return out;
  // Both in byte order (the index's, and std::string's): one walk over the
  // entries, with each path looked for where the walk has come to.
  auto wanted = paths.begin();
  std::size_t slot = 0;
  auto other = others_.begin();
  IndexEntryView e;
  while (wanted != paths.end()) {
    const std::uint32_t number = reader->entry();
    if (reader->next(e) != IndexEntryReader::Step::Entry) break;
    const std::string_view path = e.path_view();
    while (wanted != paths.end() && std::string_view(*wanted) < path) ++wanted, ++slot;
    if (wanted == paths.end() || *wanted != path || !e.cached_stat) continue;
    while (other != others_.end() && other->first < number) ++other;
    out[slot] = other != others_.end() && other->first == number ? other->second : cached_file(e);
  }
  return out;
}

std::optional<RawOid> StatCleanCheck::head_tree(const Repository& repo) {
  auto head = head_oid(repo);
  if (!head) return std::nullopt;
  auto tree = commit_tree_id(repo, *head);
  if (!tree) return std::nullopt;
  return raw_from_hex(*tree);
}

std::optional<StatCleanCheck> StatCleanCheck::prepare(const Repository& repo, HeadTree head_tree) {
  auto work = repo.work_dir_path();
  if (!work || !has_index_file(repo)) return std::nullopt;
  return StatCleanCheck(std::move(*work), repo.index_file(), std::move(head_tree));
}

std::optional<StatCleanCheck> StatCleanCheck::prepare(const Repository& repo) {
  std::optional<RawOid> tree = head_tree(repo);
  if (!tree) return std::nullopt;
  std::promise<std::optional<RawOid>> known;
  known.set_value(tree);
  return prepare(repo, known.get_future().share());
}

std::optional<StatCleanCheck::Told> StatCleanCheck::tell(const std::function<void()>& on_doubt) const {
  std::atomic<bool> doubted{false};
  const auto doubt = [&] {
    if (!doubted.exchange(true) && on_doubt) on_doubt();
  };
  std::int64_t written = 0;
  auto mapped = sys::map_file(index_file_, sys::Follow::Yes, &written);
  // Git's rule for an entry changed as the index was written counts whole
  // seconds (as Git is built unless told to count nanoseconds, which gives
  // it fewer such entries).
  const std::int64_t index_second = written / 1'000'000'000;
  if (!mapped || written == 0) {
    doubt();
    return std::nullopt;
  }
  const auto file = std::make_shared<const sys::MappedFile>(std::move(mapped).value());
  bool damaged = false;
  const std::optional<IndexEntryReader> reader = IndexEntryReader::open(file->bytes(), damaged);
  if (!reader) {
    doubt();
    return std::nullopt;
  }

  // An index whose first entries are ones the check cannot tell of (an
  // unfinished merge conflicts every path) is left to Git before a thread
  // starts: each reserves memory, and a run short of it is better spent on
  // what comes next.
  {
    IndexEntryReader first = *reader;
    IndexEntryView e;
    for (std::size_t i = 0; i < kChunk && first.next(e) == IndexEntryReader::Step::Entry; ++i)
      if (!plain(e)) {
        doubt();
        return std::nullopt;
      }
  }

  // The entries are looked at in runs, as a walk over the file comes to
  // them: a worker takes a run once the walk has noted where it starts, so
  // that a changed file anywhere shows itself while the walk goes on.
  const std::size_t runs = (reader->count() + kChunk - 1) / kChunk;
  std::vector<IndexEntryReader::Position> starts(runs);
  constexpr std::size_t kStopped = SIZE_MAX;
  std::atomic<std::size_t> noted{0};  // the runs whose start is noted; kStopped once the check has failed
  std::atomic<bool> known{true};      // every entry so far is one the check can tell of
  const auto fail = [&] {
    known.store(false);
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
      if (top == trees.end() || top->second.entry_count != reader->count()) return fail();
      const std::optional<RawOid> head = head_tree_.get();  // a lookup that failed throws: no answer
      if (!head || top->second.oid != *head) return fail();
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
  std::vector<Told> told(std::max<std::size_t>(workers, 1));
  std::atomic<std::size_t> racy{0};
  std::vector<std::vector<std::pair<std::uint32_t, FileStat>>> others(std::max<std::size_t>(workers, 1));
  sys::parallel_for(runs, workers, [&](std::size_t worker, std::size_t run) {
    for (std::size_t seen = noted.load(); seen <= run; seen = noted.load()) noted.wait(seen);
    if (noted.load() == kStopped) return false;
    IndexEntryReader entries = reader->at(starts[run]);
    IndexEntryView e;
    for (std::size_t i = 0; i < kChunk && known.load(std::memory_order_relaxed); ++i) {
      // A step the walk finds damaged is its to report.
      const std::uint32_t number = entries.entry();
      if (entries.next(e) != IndexEntryReader::Step::Entry) break;
      // Each entry must be one the check knows how Git treats, and its file
      // as cached or of another size.
      std::optional<FileStat> other;
      const Seen seen = plain(e) ? look_at(e, dirs[worker], index_second, other) : Seen::Unknown;
      if (other) others[worker].emplace_back(number, *other);
      if (seen == Seen::Resized) told[worker].modified.emplace_back(e.path_view());
      else if (seen == Seen::Racy && racy.fetch_add(1) < kMostRacy)
        told[worker].racy.push_back(RacyEntry{std::string(e.path_view()), e.oid, e.mode});
      else if (seen != Seen::Unchanged) fail();
    }
    return known.load(std::memory_order_relaxed);
  });
  if (walking.valid()) walking.get();
  if (!known.load()) {
    doubt();
    return std::nullopt;
  }
  Told out;
  std::vector<std::pair<std::uint32_t, FileStat>> all_others;
  for (auto& part : others) std::move(part.begin(), part.end(), std::back_inserter(all_others));
  std::sort(all_others.begin(), all_others.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.looked = std::make_shared<const LookedAt>(file, std::move(all_others));
  for (auto& part : told) {
    std::move(part.modified.begin(), part.modified.end(), std::back_inserter(out.modified));
    std::move(part.racy.begin(), part.racy.end(), std::back_inserter(out.racy));
  }
  return out;
}

std::optional<std::vector<std::string>> modified_after_reading(const Repository& repo, StatCleanCheck::Told told) {
  if (told.racy.empty()) return std::move(told.modified);
  const bool crlf_off = autocrlf_off(repo);
  AttributeReader attributes;
  for (const StatCleanCheck::RacyEntry& racy : told.racy) {
    // Only Git knows what a file it converts or filters becomes.
    if (!keeps_bytes(repo, racy.path, crlf_off, attributes)) return std::nullopt;
    auto entry = read_worktree_entry(repo, racy.path);
    const auto kind = racy.mode == file_mode::LINK ? WorktreeEntry::Kind::Symlink : WorktreeEntry::Kind::Regular;
    if (!entry || entry->kind != kind) return std::nullopt;
    auto id = hash_blob(entry->bytes);
    if (!id) return std::nullopt;
    if (*id != racy.id) told.modified.push_back(racy.path);
  }
  return std::move(told.modified);
}

}  // namespace git
