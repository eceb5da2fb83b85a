#pragma once
// Loading vrels: one by name (now, or in a revision), every vrel under the
// root in parallel, and a per-name parallel read for named resolution.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "git/hash.hpp"
#include "git/repository.hpp"
#include "types/vrel.hpp"
#include "vrel/path_index.hpp"
#include "vrel_file_reader.hpp"

namespace vrel::read {

using vrel::is_glob_pattern;

struct Loaded {
  LoadedVrels vrels;                        // in name order
  std::vector<std::string> conflict_names;  // vrels whose files are in a Git conflict
  // Where asked for: the blob id of the bytes each vrel was parsed from, as
  // `git hash-object` gives it with no filters, one per vrel in its order.
  // Equal to a committed blob's id, it proves that the file holds those
  // very bytes, whatever the attributes would convert.
  std::vector<git::RawOid> blob_ids;
};

// A vrel, absent (no work-tree file), or the error of its read.
struct Absent {};
using PerNameResult = std::variant<types::Vrel, Absent, types::Error>;

// The effective vrel; VrelNotFound when absent.
Result<types::Vrel> read_vrel_in(const git::Repository& repo, std::string_view name, std::string_view root);
// The effective vrel through a reader the caller made (one index snapshot for
// a batch); interrupted renames are left to the caller.
Result<types::Vrel> read_vrel_with(const vrel_file_reader::VrelFileReader& reader, std::string_view name);
// The vrel as of `revision` (the effective one without); VrelNotFound for a
// missing path and for a revision that does not resolve.
Result<types::Vrel> read_vrel_at_in(const git::Repository& repo, std::string_view name,
                                    const std::optional<std::string>& revision, std::string_view root);

// The vrel `name` as the blob `oid` (hex) holds it.
Result<types::Vrel> read_vrel_blob(const git::Repository& repo, std::string_view name, const std::string& oid);

// Every vrel under the root. Vrels in conflict are named apart; any other
// failed read (a file that does not parse, a name no vrel can have) fails the
// load with the error of the first such name in name order, naming its file.
// With `blob_ids`, the load also names the bytes each vrel was read from.
Result<Loaded> load_all_vrels_in(const git::Repository& repo, std::string_view root, bool blob_ids = false);
// The reads of a batch ask one load of the index (`index`, or one of their own).
Result<Loaded> read_effective_parallel(const git::Repository& repo, std::string_view root,
                                       const std::vector<std::string>& names);
Result<Loaded> read_effective_parallel(const git::Repository& repo, std::string_view root,
                                       const std::vector<std::string>& names, const vrel_file_reader::RootIndex& index,
                                       bool blob_ids = false);
// One result per name, in the order of the names; never fails as a whole.
// One index snapshot serves the conflict test of every read.
std::vector<PerNameResult> read_effective_each_parallel(const git::Repository& repo, std::string_view root,
                                                        const std::vector<std::string>& names);
std::vector<PerNameResult> read_effective_each_parallel(const git::Repository& repo, std::string_view root,
                                                        const std::vector<std::string>& names,
                                                        const vrel_file_reader::RootIndex& index);

// min(available parallelism, names, 16), or 0 to read on the calling thread
// (fewer than 2 names, or parallelism below 2).
std::size_t worker_count(std::size_t names);

}  // namespace vrel::read
