/*
 * Condenses a parsed index into flagged paths and directories, and keeps the result as rows of a
 * small SQLite table. One pass over the entries builds the facts; in a sparse checkout, some
 * skip-worktree paths go to a separate list, from which a later look at the disk takes back those
 * that exist. Encoder and decoder share one byte layout, used for the payload of each row. An
 * absent or undecodable row is a miss, while a failing database call is returned as an error.
 */
#include "resolver/cache_v2/index_facts.hpp"

#include <sys/stat.h>

#include <unordered_map>

#include "vrel_core/byte_codec.hpp"

namespace resolver::cache_v2::index_facts {

namespace {

using sqlite::Blob;
using sqlite::checked;

// Must change whenever the layout written by encode changes, so that older rows become misses
// instead of being misread.
constexpr std::uint8_t kFormatVersion = 2;
// Index states kept: the current one and a few it may return to.
constexpr std::int64_t kKeepRows = 8;

// "a/b/c.txt" gives "a/b" and "top.txt" gives "", so repeated calls climb to the top level and end
// there. The result is a view into the argument.
std::string_view dir_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The slash test keeps ".vrel-old/x" out of root ".vrel"; the size test comes first so that the
// index at root.size() is in range. The root itself is not under the root.
bool under_root(std::string_view path, std::string_view root) {
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// Whether a vrel can read the path: a vrel file, or a path in a directory
// on the way to an anchored one.
bool in_scope(std::string_view path, const SparseScope& scope) {
  // Outside a sparse checkout every path is in scope, so scan leaves left_out empty.
  if (!scope.sparse) return true;
  if (under_root(path, scope.root)) return true;
  return scope.anchored_dirs && scope.anchored_dirs->count(std::string(dir_of(path)));
}

}  // namespace

IndexFacts scan(const git::IndexSnapshot& index, const SparseScope& scope) {
  IndexFacts facts;
  std::string_view last_dir;
  bool any = false;
  for (const auto& e : index.entries()) {
    const std::string_view path = e.path_view();
    // Entries come in path order, so a directory repeats only while its
    // entries last; each new one brings its ancestors.
    const std::string_view dir = dir_of(path);
    // last_dir starts as "", which is also the directory of a top-level file, so `any` marks the
    // first entry as new.
    if (!any || dir != last_dir) {
      for (std::string_view d = dir;; d = dir_of(d)) {
        // A directory already in the set had its ancestors added with it, so the climb can stop.
        // After "a/b", the directory "a/b/c" adds only itself.
        if (!facts.dirs.emplace(d).second || d.empty()) break;
      }
      facts.dirs.emplace();
      last_dir = dir;
      any = true;
    }
    // Unmerged entries still count for the directories above, but their flags are not recorded.
    if (e.stage != 0) continue;
    const std::uint8_t flags =
        (e.assume_unchanged ? ASSUME_UNCHANGED : 0) | (e.skip_worktree && in_scope(path, scope) ? SKIP_WORKTREE : 0);
    if (flags) facts.unwatched.emplace_back(std::string(path), flags);
    // A path with both flags that is out of scope lands in both lists, and `unwatched` then shows
    // only ASSUME_UNCHANGED for it.
    if (e.skip_worktree && !in_scope(path, scope)) facts.left_out.emplace_back(path);
  }
  if (!any) facts.dirs.emplace();
  return facts;
}

void watch_present_left_out(const std::string& work_dir, IndexFacts& facts) {
  if (facts.left_out.empty()) return;
  // Whether a directory is in the work tree as a directory: a path below a
  // symbolic link is one no work-tree read follows, so it counts as absent.
  std::unordered_map<std::string, bool> known{{"", true}};
  const auto is_dir = [&](const auto& self, std::string_view dir) -> bool {
    if (auto it = known.find(std::string(dir)); it != known.end()) return it->second;
    struct stat st;
    // The parent is asked first, so nothing below a missing directory reaches lstat. The seeded ""
    // entry ends the recursion.
    const bool here = self(self, dir_of(dir)) && ::lstat((work_dir + "/" + std::string(dir)).c_str(), &st) == 0 &&
                      S_ISDIR(st.st_mode);
    known.emplace(std::string(dir), here);
    return here;
  };
  std::vector<std::string> still_out;
  for (auto& path : facts.left_out) {
    struct stat st;
    // Anything lstat finds counts as present, even a dangling link; any failure counts as absent.
    if (is_dir(is_dir, dir_of(path)) && ::lstat((work_dir + "/" + path).c_str(), &st) == 0)
      facts.unwatched.emplace_back(std::move(path), SKIP_WORKTREE);
    else
      still_out.push_back(std::move(path));
  }
  facts.left_out = std::move(still_out);
}

// Depends on left_out alone, so the digest changes once watch_present_left_out has moved a path.
keys::Digest left_out_digest(const IndexFacts& facts) {
  vrel_core::blake3::Hasher h;
  h.update(keys::TAG_LEFT_OUT);
  std::string buf;
  vrel_core::bytes::Writer w(buf);
  w.u64le(facts.left_out.size());
  for (const auto& path : facts.left_out) w.text(path);
  h.update(buf);
  return h.finalize();
}

// Equal facts give equal bytes, since the directories come from a sorted set. The field order must
// match decode.
std::string encode(const IndexFacts& facts) {
  std::string out;
  vrel_core::bytes::Writer w(out);
  w.u8(kFormatVersion);
  w.u64le(facts.unwatched.size());
  for (const auto& [path, flags] : facts.unwatched) {
    w.text(path);
    w.u8(flags);
  }
  w.u64le(facts.left_out.size());
  for (const auto& path : facts.left_out) w.text(path);
  w.u64le(facts.dirs.size());
  for (const auto& d : facts.dirs) w.text(d);
  return out;
}

std::optional<IndexFacts> decode(std::string_view bytes) {
  vrel_core::bytes::Reader r(bytes);
  IndexFacts facts;
  if (r.u8() != kFormatVersion) return std::nullopt;
  // Every entry takes at least 8 bytes, so no count can ask for more than
  // the input holds.
  const std::uint64_t unwatched = r.u64le();
  if (unwatched > r.remaining() / 8) return std::nullopt;
  for (std::uint64_t i = 0; i < unwatched && r.ok(); ++i) {
    std::string path = r.text();
    const std::uint8_t flags = r.u8();
    facts.unwatched.emplace_back(std::move(path), flags);
  }
  const std::uint64_t left_out = r.u64le();
  if (left_out > r.remaining() / 8) return std::nullopt;
  for (std::uint64_t i = 0; i < left_out && r.ok(); ++i) facts.left_out.push_back(r.text());
  const std::uint64_t dirs = r.u64le();
  if (dirs > r.remaining() / 8) return std::nullopt;
  for (std::uint64_t i = 0; i < dirs && r.ok(); ++i) facts.dirs.insert(r.text());
  // Catches a read that ran past the end as well as bytes left over after the last directory.
  if (!r.ok() || r.remaining() != 0) return std::nullopt;
  return facts;
}

Result<std::optional<IndexFacts>> load(const schema::CacheDb& db, const keys::Digest& key) {
  const std::string k(key.begin(), key.end());
  auto stmt = TRY(checked("cache_v2 index facts select",
                          db.connection.prepare("SELECT payload FROM index_facts WHERE facts_key = ?1")));
  TRY(checked("cache_v2 index facts select", stmt.bind_params({Blob{k}})));
  // No row gives an empty optional inside a successful result, the same answer as a payload that
  // decode rejects.
  if (!TRY(checked("cache_v2 index facts select", stmt.step()))) return std::optional<IndexFacts>();
  return decode(stmt.column_bytes(0));
}

Result<void> store(const schema::CacheDb& db, const keys::Digest& key, const IndexFacts& facts) {
  const std::string k(key.begin(), key.end()), payload = encode(facts);
  auto tx = TRY(checked("cache_v2 index facts tx", sqlite::Transaction::begin(db.connection)));
  TRY(checked("cache_v2 index facts insert",
              db.connection.run("INSERT OR REPLACE INTO index_facts (facts_key, payload, created_at) VALUES (?1,?2,?3)",
                                {Blob{k}, Blob{payload},
                                 static_cast<std::int64_t>(schema::now_secs())})));
  // Runs in the insert's transaction, so both take effect together. Rows rank by rowid, the order
  // of storing; loading a row does not renew it.
  TRY(checked("cache_v2 index facts prune",
              db.connection.run("DELETE FROM index_facts WHERE rowid NOT IN (SELECT rowid FROM index_facts "
                                "ORDER BY rowid DESC LIMIT ?1)",
                                {kKeepRows})));
  TRY(checked("cache_v2 index facts commit", tx.commit()));
  return {};
}

}  // namespace resolver::cache_v2::index_facts
