#include "vrel/read.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "git/objects.hpp"
#include "perf/perf.hpp"
#include "sys/parallel.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel/recovery.hpp"
#include "vrel_file_reader.hpp"

namespace vrel::read {

using vrel_file_reader::OpenStorage;
using vrel_file_reader::RootIndex;
using vrel_file_reader::VrelFileReader;

std::size_t worker_count(std::size_t names) { return sys::worker_count(names, 16); }

namespace {

enum class SlotKind { Loaded, Absent, Conflict };

// One effective read into `into`, the name and its vrel (left as they are
// unless loaded); other errors come back as errors, naming the file: a load
// of every vrel has no other way to say which one failed.
Result<SlotKind> load_slot(const VrelFileReader& reader, const std::string& name,
                           std::pair<std::string, types::Vrel>& into, git::RawOid* blob_id = nullptr) {
  auto file = reader.read_effective(name, blob_id);
  if (!file.ok()) {
    if (file.error().is(types::ErrorKind::VrelConflict)) return SlotKind::Conflict;
    return std::move(file).error().context(
        fmt::format("vrel file `{}`", vrel_file_reader::escaped_for_message(reader.vrel_path(name))));
  }
  if (!*file) return SlotKind::Absent;
  into.first = name;
  into.second = types::vrel_from_file(name, std::move(**file));
  return SlotKind::Loaded;
}

// The reads in name order, each in its place (`vrels[i]` for `names[i]`),
// gathered: the loaded ones kept where they are, most often all of them.
// With `blob_ids`, each id goes with its vrel.
Loaded gather(const std::vector<std::string>& names, const std::vector<SlotKind>& kinds, LoadedVrels&& vrels,
              std::vector<git::RawOid>&& blob_ids) {
  Loaded out;
  std::size_t kept = 0;
  const bool ids = !blob_ids.empty();
  for (std::size_t i = 0; i < names.size(); ++i) {
    switch (kinds[i]) {
      case SlotKind::Loaded:
        if (kept != i) {
          vrels[kept] = std::move(vrels[i]);
          if (ids) blob_ids[kept] = blob_ids[i];
        }
        ++kept;
        break;
      case SlotKind::Conflict: out.conflict_names.push_back(names[i]); break;
      case SlotKind::Absent: break;
    }
  }
  vrels.resize(kept);
  perf::add_if_enabled(perf::LIST_VRELS_PARSED, kept);
  out.vrels = std::move(vrels);
  if (ids) {
    blob_ids.resize(kept);
    out.blob_ids = std::move(blob_ids);
  }
  return out;
}

}  // namespace

Result<types::Vrel> read_vrel_in(const git::Repository& repo, std::string_view name, std::string_view root) {
  // A vrel that an interrupted rename left set aside is read where it belongs.
  recovery::recover_name(repo, root, name);
  return read_vrel_with(VrelFileReader(repo, root), name);
}

Result<types::Vrel> read_vrel_with(const VrelFileReader& reader, std::string_view name) {
  auto file = TRY(reader.read_effective(name));
  if (!file) return types::Error::vrel_not_found(std::string(name));
  return types::vrel_from_file(name, std::move(*file));
}

Result<types::Vrel> read_vrel_at_in(const git::Repository& repo, std::string_view name,
                                    const std::optional<std::string>& revision, std::string_view root) {
  if (!revision) return read_vrel_in(repo, name, root);
  std::string path = std::string(root) + "/" + std::string(name);
  auto entry = TRY(git::tree_entry_at(repo, *revision, path));
  if (!entry) return types::Error::vrel_not_found(std::string(name));
  return read_vrel_blob(repo, name, entry->oid);
}

Result<types::Vrel> read_vrel_blob(const git::Repository& repo, std::string_view name, const std::string& oid) {
  std::string text = TRY(git::read_git_text(repo, oid));
  auto parsed = vrel_core::vrel_file::VrelFile::parse(text);
  if (!parsed.ok()) return types::from_core_error(parsed.error(), name);
  return types::vrel_from_file(name, *parsed);
}

Result<Loaded> load_all_vrels_in(const git::Repository& repo, std::string_view root, bool blob_ids) {
  auto span = perf::span("vrel.load-all-corpus");
  // The listing and every read ask the same load of the index. It is made
  // while another thread walks the storage, which asks nothing of the library
  // (the repository is used by one thread at a time).
  std::optional<RootIndex> loaded_index;
  Result<vrel_file_reader::StorageWalk> walked = vrel_file_reader::StorageWalk{};
  const auto dir = VrelFileReader(repo, root).storage_dir();
  sys::parallel_for(2, dir ? sys::worker_count(2, 2) : 0, [&](std::size_t, std::size_t i) {
    if (i == 0) loaded_index.emplace(RootIndex::load(repo, root));
    else if (dir) walked = vrel_file_reader::walk_storage(*dir);
    return true;
  });
  const RootIndex& index = *loaded_index;
  auto names = TRY(perf::timed_into(perf::LIST_DISCOVER_NS, [&]() -> Result<std::vector<std::string>> {
    VrelFileReader reader(repo, root, index);
    vrel_file_reader::StorageWalk leftovers;
    auto listed = TRY(reader.effective_vrel_names(std::move(walked), &leftovers));
    if (!leftovers.has_leftovers()) return listed;
    // A vrel set aside by an interrupted rename is not listed until settled.
    auto recovered = recovery::settle(repo, root, leftovers, index);
    return recovered.empty() ? listed : reader.effective_vrel_names();
  }));
  perf::add_if_enabled(perf::LIST_VRELS_DISCOVERED, names.size());
  return perf::time_list_parse([&] { return read_effective_parallel(repo, root, names, index, blob_ids); });
}

Result<Loaded> read_effective_parallel(const git::Repository& repo, std::string_view root,
                                       const std::vector<std::string>& names) {
  if (names.empty()) return Loaded{};
  return read_effective_parallel(repo, root, names, RootIndex::load(repo, root));
}

Result<Loaded> read_effective_parallel(const git::Repository& repo, std::string_view root,
                                       const std::vector<std::string>& names, const RootIndex& index, bool blob_ids) {
  if (names.empty()) return Loaded{};
  // Each read fills its own place, on the thread that read it; the main
  // thread only gathers. Every read looks its file up below one opening of
  // the storage directory.
  std::vector<SlotKind> kinds(names.size(), SlotKind::Absent);
  LoadedVrels vrels(names.size());
  std::vector<git::RawOid> ids(blob_ids ? names.size() : 0);
  const auto id_at = [&](std::size_t i) { return blob_ids ? &ids[i] : nullptr; };
  const auto storage = OpenStorage::open(repo, root);
  std::size_t workers = worker_count(names.size());
  if (workers == 0) {
    VrelFileReader reader(repo, root, index, storage);
    for (std::size_t i = 0; i < names.size(); ++i) kinds[i] = TRY(load_slot(reader, names[i], vrels[i], id_at(i)));
    return gather(names, kinds, std::move(vrels), std::move(ids));
  }
  std::mutex error_mutex;
  std::optional<types::Error> first_error;
  std::size_t first_error_at = 0;
  // An error stops the claims. Names are claimed in order and every claimed
  // read finishes, so the error of the first name in order is among those
  // stored: it is the one returned, as a read on one thread would return it.
  auto read_one = [&](const git::Repository& handle, std::size_t i) {
    auto kind = load_slot(VrelFileReader(handle, root, index, storage), names[i], vrels[i], id_at(i));
    if (kind.ok()) {
      kinds[i] = *kind;
      return true;
    }
    std::lock_guard lock(error_mutex);
    if (!first_error || i < first_error_at) {
      first_error = std::move(kind).error();
      first_error_at = i;
    }
    return false;
  };
  git::for_each_with_handles(repo, names.size(), workers, read_one);
  if (first_error) return std::move(*first_error);
  return gather(names, kinds, std::move(vrels), std::move(ids));
}

std::vector<PerNameResult> read_effective_each_parallel(const git::Repository& repo, std::string_view root,
                                                        const std::vector<std::string>& names) {
  if (names.empty()) return {};
  return read_effective_each_parallel(repo, root, names, RootIndex::load(repo, root));
}

std::vector<PerNameResult> read_effective_each_parallel(const git::Repository& repo, std::string_view root,
                                                        const std::vector<std::string>& names,
                                                        const RootIndex& index) {
  const auto storage = OpenStorage::open(repo, root);
  auto read = [&](const git::Repository& handle, const std::string& name) -> PerNameResult {
    auto file = VrelFileReader(handle, root, index, storage).read_effective(name);
    if (!file.ok()) return std::move(file).error();
    if (!*file) return Absent{};
    return types::vrel_from_file(name, std::move(**file));
  };
  std::vector<PerNameResult> out;
  std::size_t workers = worker_count(names.size());
  if (workers == 0) {
    out.reserve(names.size());
    for (const auto& name : names) out.push_back(read(repo, name));
    return out;
  }
  out.assign(names.size(), Absent{});
  git::for_each_with_handles(repo, names.size(), workers, [&](const git::Repository& handle, std::size_t i) {
    out[i] = read(handle, names[i]);
    return true;
  });
  return out;
}

}  // namespace vrel::read
