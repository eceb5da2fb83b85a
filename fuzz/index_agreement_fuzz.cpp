// Index files read two ways: the program's own parser, which the readers of
// every entry use, and libgit2, which reads the formats the parser leaves to
// it and which Git's own tests keep in line with Git. The parser skips the
// file's checksum; libgit2 checks it, so the target writes a good one over
// the last 20 bytes and both see the same file.
//
// Where both read the file, they give the same entries in the same order.
// Each may refuse a file the other reads (libgit2 refuses paths with `.git`
// components and unknown required extensions, the parser extended flags in a
// version 2 file), and a file the parser leaves to libgit2 is read by libgit2
// alone.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <git2.h>
#include <mbedtls/sha1.h>

#include "check.hpp"
#include "git/handles.hpp"
#include "git/hash.hpp"
#include "git/index_snapshot.hpp"
#include "git/library.hpp"

namespace {

// One entry as both readers see it.
struct Entry {
  std::string path;
  git::RawOid oid{};
  std::uint32_t mode = 0;
  unsigned stage = 0;
  bool intent_to_add = false, skip_worktree = false, assume_unchanged = false;
  bool operator==(const Entry&) const = default;
};

std::string shown(const Entry& e) {
  return std::to_string(e.mode) + " " + git::to_hex(e.oid) + " " + std::to_string(e.stage) +
         (e.intent_to_add ? " ita" : "") + (e.skip_worktree ? " skip" : "") + (e.assume_unchanged ? " valid" : "") +
         " `" + e.path + "`";
}

// Whether the header's entry count fits the file, every entry taking at
// least its fixed part. libgit2 sizes its tables by the count before it
// reads an entry, so a count of billions asks for gigabytes; the parser
// refuses such a file without allocating, and libgit2 would refuse it too.
bool count_fits(std::string_view bytes) {
  if (bytes.size() < 12 + 20) return true;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + 8;
  const std::uint32_t count = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (b[2] << 8) | b[3];
  return count <= (bytes.size() - 12 - 20) / 62;
}

// libgit2's reading of the index file at `path`; none when it refuses it.
std::optional<std::vector<Entry>> read_with_libgit2(const std::string& path) {
  git_index* raw = nullptr;
  if (git_index_open(&raw, path.c_str()) != 0) return std::nullopt;
  git::IndexPtr index(raw);
  std::vector<Entry> out;
  for (std::size_t i = 0, n = git_index_entrycount(index.get()); i < n; ++i) {
    const git_index_entry* e = git_index_get_byindex(index.get(), i);
    Entry& mine = out.emplace_back();
    mine.path = e->path;
    mine.oid = git::to_raw(e->id);
    mine.mode = e->mode;
    mine.stage = static_cast<unsigned>(GIT_INDEX_ENTRY_STAGE(e));
    mine.intent_to_add = (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
    mine.skip_worktree = (e->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0;
    mine.assume_unchanged = (e->flags & GIT_INDEX_ENTRY_VALID) != 0;
  }
  return out;
}

}  // namespace

// libgit2 1.5.1 drops the path it rebuilt for a version 4 entry that runs
// past the end of the file. The frame that names it is inside libgit2, which
// is built without frame pointers: only the slow unwinder sees it.
extern "C" const char* __lsan_default_suppressions() { return "leak:git_index_read\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 20) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(bytes.data()), size - 20,
                              reinterpret_cast<unsigned char*>(bytes.data() + size - 20)) == 0);

  static const bool started = (git::ensure_library(), true);
  (void)started;
  static const int file = ::memfd_create("index", MFD_CLOEXEC);
  FUZZ_CHECK(file >= 0);
  FUZZ_CHECK(::ftruncate(file, 0) == 0);
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pwrite(file, bytes.data() + done, size - done, static_cast<off_t>(done));
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  const std::optional<std::vector<Entry>> theirs =
      count_fits(bytes) ? read_with_libgit2("/proc/self/fd/" + std::to_string(file)) : std::nullopt;

  auto parsed = git::IndexSnapshot::parse(bytes);
  if (!parsed || !*parsed || !theirs) return 0;
  std::vector<Entry> ours;
  for (const auto& e : (*parsed)->entries())
    ours.push_back(
        {std::string(e.path_view()), e.oid, e.mode, e.stage, e.intent_to_add, e.skip_worktree, e.assume_unchanged});
  if (ours != *theirs) {
    std::fprintf(stderr, "the parser read %zu entries, libgit2 %zu\n", ours.size(), theirs->size());
    for (std::size_t i = 0; i < ours.size() || i < theirs->size(); ++i) {
      const std::string a = i < ours.size() ? shown(ours[i]) : "-", b = i < theirs->size() ? shown((*theirs)[i]) : "-";
      if (a != b) {
        std::fprintf(stderr, "entry %zu: parser %s\n          libgit2 %s\n", i, a.c_str(), b.c_str());
        break;
      }
    }
  }
  FUZZ_CHECK(ours == *theirs);
  return 0;
}
