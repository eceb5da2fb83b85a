#pragma once
// The vrel files as an uncached scan loads them, read from the start of a
// run that will most likely make one (a first run for its HEAD), on a thread
// and handle of their own while the run reads the committed records and
// waits for `git status`: the scan then starts on them. A load made before
// the dirty state was known is handed to the scan only when it agrees with
// that state.

#include <future>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "git/repository.hpp"
#include "resolver/cache_v2/inputs.hpp"
#include "types/error.hpp"
#include "vrel/read.hpp"

namespace resolver::cache_v2::corpus_ahead {

class CorpusAhead {
 public:
  // Starts the load; without a handle or thread to spare, nothing is loaded
  // and the scan loads for itself. With `records`, the committed records
  // are worked out on the same thread once the files are loaded: each file
  // that holds its committed blob's bytes gives its record as loaded, so
  // only the others are read from HEAD.
  void start(const git::Repository& repo, std::string_view root, bool records = false);
  bool started() const { return pending_.valid(); }
  // The load, once; none when it did not run or failed (the scan then loads
  // and reports for itself).
  std::optional<vrel::read::Loaded> take();
  // The committed records, once, waiting for them; none when they were not
  // asked for or no thread worked them out (the caller reads them itself).
  // Another thread may take them while `take` is waited for.
  std::optional<Result<inputs::CommittedRecords>> take_records();

 private:
  std::future<Result<vrel::read::Loaded>> pending_;
  std::future<Result<inputs::CommittedRecords>> records_;
};

// Whether a load agrees with a clean tree: it holds what HEAD holds, each
// committed vrel as its HEAD file reads and no other, none in conflict. A
// load that does not (one made while a file was being changed back, or where
// the work tree holds a converted form) is one the scan makes again.
bool agrees_with_clean(const vrel::read::Loaded& loaded, const inputs::CommittedRecords& records);

// Whether a load agrees, for each of `names`, with the vrel file as it reads
// now: the same vrel, or absent where the file is. A dirty run reads what its
// key covers before its scan; a load made before that read holds for those
// files only where it agrees with them afterwards. A read that fails (a
// conflict among them) disagrees.
bool agrees_with_files(const git::Repository& repo, std::string_view root, const vrel::read::Loaded& loaded,
                       const std::set<std::string>& names);

}  // namespace resolver::cache_v2::corpus_ahead
