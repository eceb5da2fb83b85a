// Path queries read by the batch forms of `list` and `stale`.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "check.hpp"
#include "cli/show/batch_filter.hpp"

namespace show = cli::show;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto queries = show::parse_batch_queries(input);
  if (!queries) {
    FUZZ_CHECK(!queries.error().message().empty());
    return 0;
  }
  // One group per path, ranges well formed; the queries spelled out again
  // read back the same.
  std::set<std::string> paths;
  std::string spelled;
  for (const auto& q : *queries) {
    FUZZ_CHECK(!q.path.empty() && paths.insert(q.path).second);
    if (!q.ranges) {
      FUZZ_CHECK(q.selects_lines(1, 1));
      spelled += q.path + "\n";
      continue;
    }
    FUZZ_CHECK(!q.ranges->empty());
    for (const auto& r : *q.ranges) {
      FUZZ_CHECK(r.start >= 1 && r.start <= r.end);
      FUZZ_CHECK(q.selects_lines(r.start, r.end));
      spelled += fmt::format("{}#L{}-L{}\n", q.path, r.start, r.end);
    }
  }
  auto again = show::parse_batch_queries(spelled);
  FUZZ_CHECK(again && *again == *queries);
  return 0;
}
