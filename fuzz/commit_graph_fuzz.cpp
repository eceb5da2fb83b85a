// Commit-graph files with changed-path Bloom filters. The reader maps the
// file, so the bytes go through an in-memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "resolver/bloom/commit_graph.hpp"
#include "sys/fd.hpp"

namespace bloom = resolver::bloom;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sys::Fd fd(::memfd_create("commit-graph", MFD_CLOEXEC));
  FUZZ_CHECK(fd);
  for (std::size_t done = 0; done < size;) {
    ssize_t n = ::write(fd.get(), data + done, size - done);
    FUZZ_CHECK(n > 0);
    done += static_cast<std::size_t>(n);
  }
  auto graph = bloom::CommitGraphBloom::open_file("/proc/self/fd/" + std::to_string(fd.get()));
  if (!graph) return 0;

  // Ids taken from the file itself find their positions; every probe stays
  // inside the file (the address checker sees to that), and a position the
  // file does not have can never rule a path out.
  static const char* const paths[] = {"a", "dir/file.txt", "dir/sub/x", "\xc3\xa9", ""};
  std::uint32_t commits = graph->num_commits();
  for (std::size_t at = 0; at + 20 <= size && at < 4096; at += 20) {
    std::array<std::uint8_t, 20> id;
    std::copy(data + at, data + at + 20, id.begin());
    if (auto position = graph->commit_position(id)) FUZZ_CHECK(*position < commits);
  }
  for (std::uint32_t position = 0; position < commits && position < 64; ++position)
    for (const char* path : paths) (void)graph->maybe_contains(position, bloom::path_keys(path));
  for (const char* path : paths) {
    FUZZ_CHECK(graph->maybe_contains(commits, path));
    FUZZ_CHECK(graph->maybe_contains(0xffffffffu, bloom::path_keys(path)));
  }

  // Read for its commits, every record and edge list stays inside the file
  // too, and names only parents the file holds.
  auto links = bloom::CommitGraphBloom::open_file("/proc/self/fd/" + std::to_string(fd.get()),
                                                  bloom::GraphNeeds::CommitData);
  if (!links) return 0;
  std::vector<std::uint32_t> extra;
  for (std::uint32_t position = 0; position < links->num_commits() && position < 64; ++position) {
    FUZZ_CHECK(links->id_at(position));
    auto commit = links->commit_at(position);
    if (!commit) continue;
    for (std::uint32_t i = 0; i < commit->parent_count; ++i) FUZZ_CHECK(commit->parents[i] < links->num_commits());
    extra.clear();
    if (links->extra_parents(*commit, extra))
      for (std::uint32_t p : extra) FUZZ_CHECK(p < links->num_commits());
  }
  FUZZ_CHECK(!links->commit_at(links->num_commits()));
  FUZZ_CHECK(!links->id_at(links->num_commits()));
  return 0;
}
