// Index files, as the readers parse them without libgit2.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "check.hpp"
#include "git/index_snapshot.hpp"

using git::IndexSnapshot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = IndexSnapshot::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().message().empty());
    return 0;
  }
  if (!*parsed) return 0;  // a format left to libgit2
  const IndexSnapshot& index = **parsed;
  // Every path is whole, NUL-terminated and free of NULs; stages are 0-3.
  for (const auto& e : index.entries()) {
    FUZZ_CHECK(e.path != nullptr && e.path[e.path_len] == '\0');
    FUZZ_CHECK(std::memchr(e.path, '\0', e.path_len) == nullptr);
    FUZZ_CHECK(e.stage <= 3);
    if (auto slash = e.path_view().rfind('/'); slash != std::string_view::npos)
      (void)index.cached_tree(std::string(e.path_view().substr(0, slash)));
  }
  (void)index.cached_tree("");
  return 0;
}
