/*
 * Reads the vrel files ahead of a scan on another thread, then decides whether that early read
 * still holds. The task's return value carries the load to `take`, while a promise shared with the
 * task carries the committed records, so the two can be collected independently. `start` must come
 * first; before it, both take methods answer none. The two agreement checks compare a finished
 * load with the committed records or with a new read of named files.
 */
#include "resolver/cache_v2/corpus_ahead.hpp"

#include <algorithm>
#include <memory>
#include <variant>
#include <vector>

#include "perf/perf.hpp"
#include "resolver/cache_v2/ahead.hpp"
#include "resolver/cache_v2/build.hpp"

namespace resolver::cache_v2::corpus_ahead {

namespace {

// The loaded vrel of `name`, or none (the load is in name order).
const types::Vrel* find_loaded(const vrel::read::Loaded& loaded, const std::string& name) {
  // The search lands on the first name not below the one asked for, so equality is tested
  // afterwards: "beta" among alpha and gamma lands on gamma and gives null.
  auto it = std::lower_bound(loaded.vrels.begin(), loaded.vrels.end(), name,
                             [](const auto& entry, const std::string& n) { return entry.first < n; });
  return it != loaded.vrels.end() && it->first == name ? &it->second : nullptr;
}

}  // namespace

void CorpusAhead::start(const git::Repository& repo, std::string_view root, bool records) {
  std::shared_ptr<std::promise<Result<inputs::CommittedRecords>>> promised;
  if (records) {
    promised = std::make_shared<std::promise<Result<inputs::CommittedRecords>>>();
    records_ = promised->get_future();
  }
  // The task owns a copy of the root, since the caller's view may end before the thread does. If
  // the task is dropped before it sets the promise, the future reports a broken promise, which
  // `take_records` turns into none.
  pending_ = ahead::start(repo, [root = std::string(root), promised](const git::Repository& handle) {
    auto loaded = vrel::read::load_all_vrels_in(handle, root, promised != nullptr);
    if (promised) {
      auto span = perf::span("resolver.cache_v2.committed-records");
      promised->set_value(build::committed_vrel_records(handle, root, loaded ? &*loaded : nullptr));
    }
    return loaded;
  });
  if (!pending_.valid()) records_ = {};
}

std::optional<vrel::read::Loaded> CorpusAhead::take() {
  if (!pending_.valid()) return std::nullopt;
  auto span = perf::span("resolver.cache_v2.corpus-ahead-wait");
  auto got = pending_.get();
  if (!got) return std::nullopt;
  return std::move(got).value();
}

std::optional<Result<inputs::CommittedRecords>> CorpusAhead::take_records() {
  if (!records_.valid()) return std::nullopt;
  try {
    return records_.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the thread ended without them
  }
}

bool agrees_with_clean(const vrel::read::Loaded& loaded, const inputs::CommittedRecords& records) {
  // The sizes are compared first because `std::equal` takes no end for the records and would read
  // past a shorter list.
  if (!loaded.conflict_names.empty() || loaded.vrels.size() != records.size()) return false;
  return std::equal(loaded.vrels.begin(), loaded.vrels.end(), records.begin(),
                    [](const auto& l, const auto& r) { return l.first == r.first && l.second == r.second; });
}

bool agrees_with_files(const git::Repository& repo, std::string_view root, const vrel::read::Loaded& loaded,
                       const std::set<std::string>& names) {
  const std::vector<std::string> list(names.begin(), names.end());
  const auto now = vrel::read::read_effective_each_parallel(repo, root, list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (std::find(loaded.conflict_names.begin(), loaded.conflict_names.end(), list[i]) !=
        loaded.conflict_names.end())
      return false;
    const types::Vrel* before = find_loaded(loaded, list[i]);
    const bool same = std::visit(
        [&](const auto& read) {
          using T = std::decay_t<decltype(read)>;
          // An `Absent` read matches only a name the load lacks too.
          if constexpr (std::is_same_v<T, types::Vrel>) return before && *before == read;
          else if constexpr (std::is_same_v<T, vrel::read::Absent>) return before == nullptr;
          else return false;
        },
        now[i]);
    if (!same) return false;
  }
  return true;
}

}  // namespace resolver::cache_v2::corpus_ahead
