/*
 * Looks an answer up in memory, then on disk, and computes it only when both fail. A key is
 * encoded to bytes and hashed, and that one digest gives both the map key and the entry file's
 * path. Both layers hold the same serialized payload, so one decoder serves them. A new answer is
 * written to disk before it is remembered, which keeps a failed write out of memory. The map is
 * shared between threads under a mutex; files are shared between processes through a rename.
 */
#include "resolver/cache/cache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "git/repository.hpp"
#include "perf/perf.hpp"
#include "sys/replace.hpp"
#include "vrel_core/byte_codec.hpp"
#include "vrel_core/text.hpp"

namespace resolver::cache {

namespace {

using types::Error;

// Paths in messages appear in debug form: quoted, with escapes.
std::string debug_path(const std::string& path) { return vrel_core::text::quoted(path); }

// The operating system's text for an error number: "<description> (os error N)".
std::string os_text(int errnum) { return Error::io(errnum).message(); }

// The system's text of a failed read, whatever form the reader gave it.
std::string os_text_of(const Error& e) { return e.os_code() != 0 ? os_text(e.os_code()) : e.message(); }

std::string memory_key(Kind kind, const vrel_core::blake3::Digest& digest) {
  std::string key(1, static_cast<char>(kind));
  key.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return key;
}

// lstat does not follow links, so a symbolic link at the entry path does not count as an entry,
// even if it points to a good file.
bool is_nonempty_regular_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

std::string_view kind_dir(Kind kind) {
  switch (kind) {
    case Kind::DriftLocus:
      return "drift_locus";
  }
  // Reached only by a value with no case above. Two such kinds would share this directory, and the
  // digest does not include the kind.
  return "unknown";
}

// Field order, widths and byte order decide the digest and so the file name: changing any of them
// makes existing entries unreachable.
void DriftLocusKey::canonical_bytes(std::string& out) const {
  vrel_core::bytes::Writer w(out);
  // The explicit 18 counts the 17 visible characters and the zero byte after them, which a length
  // taken from the literal would drop.
  w.raw(std::string_view("gv.v1.drift_locus\0", 18));
  for (const std::string* text : {&anchor_sha, &path, &blob}) {
    w.u64be(text->size());
    w.raw(*text);
  }
  w.u32be(start);
  w.u32be(end);
  w.u8(copy_detection);
  w.u64be(rename_budget);
}

vrel_core::blake3::Digest entry_digest(const CacheKey& key) {
  std::string bytes;
  key.canonical_bytes(bytes);
  return vrel_core::blake3::digest(bytes);
}

// A digest starting ab12 is stored as "ab/12...", which spreads the entries over at most 256
// directories per kind.
std::string entry_path(const std::string& dir, Kind kind, const vrel_core::blake3::Digest& digest) {
  const std::string hex = vrel_core::blake3::hex(digest);
  return fmt::format("{}/{}/{}/{}", dir, kind_dir(kind), hex.substr(0, 2), hex.substr(2));
}

std::string serialize_payload(std::string_view anchor_sha, const EncodedDriftLocus& locus) {
  std::string out;
  // The exact final size: with an empty anchor and a 40-digit commit it is 26 + 40 = 66 bytes.
  out.reserve(1 + 8 + 8 + anchor_sha.size() + 1 + 8 + locus.commit.size());
  vrel_core::bytes::Writer w(out);
  w.u8(0);
  // The commit list has exactly one element, even when the anchor is empty; that one is written as
  // a zero length.
  w.u64le(1);
  w.text(anchor_sha);
  w.u8(locus.kind);
  w.text(locus.commit);
  return out;
}

std::optional<EncodedDriftLocus> deserialize_payload(std::string_view bytes) {
  vrel_core::bytes::Reader r(bytes);
  if (r.u8() != 0) return std::nullopt;
  // Each text takes at least its 8-byte length, so a huge count runs out of
  // input long before it runs out of iterations.
  for (std::uint64_t n = r.u64le(); n > 0 && r.ok(); --n) r.text();
  EncodedDriftLocus locus;
  locus.kind = r.u8();
  locus.commit = r.text();
  // One check after the last read covers the kind and the commit as well as the list before them.
  if (!r.ok()) return std::nullopt;
  return locus;
}

Result<Cache> Cache::open(const git::Repository& repo) {
  const char* value = std::getenv("GIT_VREL_CACHE");
  return open_with(repo.common_dir(), value ? std::optional<std::string_view>(value) : std::nullopt);
}

Result<Cache> Cache::open_with(const std::string& common_dir, std::optional<std::string_view> setting) {
  // Tested before the path is built, so a disabled cache creates no directory.
  if (setting && *setting == "0") return disabled();
  std::string dir = (std::filesystem::path(common_dir) / "vrel" / "cache" / "v1").string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error::git(fmt::format("create cache dir {}: {}", debug_path(dir), os_text(ec.value())));
  return Cache(std::move(dir), true);
}

Cache Cache::disabled() { return Cache({}, false); }

// Returns shared ownership, so the caller can decode the payload after the lock is released even
// if another thread replaces the entry meanwhile.
std::shared_ptr<const std::string> Cache::remembered(const std::string& memory_key) const {
  std::lock_guard<std::mutex> g(memory_->lock);
  auto it = memory_->entries.find(memory_key);
  return it == memory_->entries.end() ? nullptr : it->second;
}

void Cache::remember(std::string memory_key, std::string payload) {
  auto shared = std::make_shared<const std::string>(std::move(payload));
  std::lock_guard<std::mutex> g(memory_->lock);
  memory_->entries.insert_or_assign(std::move(memory_key), std::move(shared));
}

// No lock spans the whole lookup, so two threads that miss on the same key may both compute and
// write it; the later remember replaces the earlier one.
Result<EncodedDriftLocus> Cache::get_or_insert_with(Kind kind, const DriftLocusKey& key, const Compute& compute) {
  if (!enabled_) return compute();
  const auto digest = entry_digest(key);
  std::string mkey = memory_key(kind, digest);

  if (auto bytes = remembered(mkey)) {
    perf::add_if_enabled(perf::L1_HITS, 1);
    if (auto locus = deserialize_payload(*bytes)) return *locus;
  } else {
    perf::add_if_enabled(perf::L1_MISSES, 1);
  }

  const std::string path = entry_path(dir_, kind, digest);
  auto read = perf::time_l2_read(path);
  if (read) {
    // Counted before decoding: a damaged 65-byte entry adds 65 here and still ends as a miss.
    perf::add_if_enabled(perf::L2_BYTES_READ, read->size());
    if (auto locus = deserialize_payload(*read)) {
      perf::add_if_enabled(perf::L2_HITS, 1);
      remember(std::move(mkey), std::move(*read));
      return *locus;
    }
  } else if (read.error().os_code() != ENOENT) {
    return Error::git(fmt::format("read cache entry {}: {}", debug_path(path), os_text_of(read.error())));
  }
  // Missing, or not a record we can read: compute and (re)write it.
  perf::add_if_enabled(perf::L2_MISSES, 1);

  // A failed computation returns here, before any directory or file is made.
  EncodedDriftLocus computed = TRY(compute());
  std::string payload = serialize_payload(key.anchor_sha, computed);
  const std::string parent = path.substr(0, path.rfind('/'));
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Error::git(fmt::format("create cache parent {}: {}", debug_path(parent), os_text(ec.value())));
  TRY(perf::time_l2_write([&] { return get_or_insert_with_outcome(parent, payload, path); }));
  perf::add_if_enabled(perf::L2_BYTES_WRITTEN, payload.size());
  remember(std::move(mkey), std::move(payload));
  return computed;
}

std::size_t Cache::memory_entries() const {
  std::lock_guard<std::mutex> g(memory_->lock);
  return memory_->entries.size();
}

// The temporary file is created in the entry's own directory, so the rename stays within one
// filesystem and readers see either no entry or a whole one.
Result<void> Cache::get_or_insert_with_outcome(const std::string& entry_dir, std::string_view payload,
                                               const std::string& final_path) {
  auto temp = sys::TempFile::create_in(entry_dir);
  if (!temp)
    return Error::git(fmt::format("create tempfile in {}: {}", debug_path(entry_dir), os_text(temp.error().os_code())));
  if (auto written = temp->write(payload); !written)
    return Error::git(fmt::format("write cache tempfile: {} at path {}", os_text(written.error().os_code()),
                                  debug_path(temp->path())));
  // An entry lost to a crash is only computed again: no flush is paid for.
  auto placed = temp->place_as(final_path, sys::Durability::Unflushed);
  if (placed) return {};
  // A concurrent writer got there first; its entry is as good as ours.
  if (is_nonempty_regular_file(final_path)) return {};
  return Error::git(fmt::format("persist cache entry {}: {}", debug_path(final_path), os_text(placed.error().os_code())));
}

}  // namespace resolver::cache
