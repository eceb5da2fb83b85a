#include "vrel/read.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

#include "git/objects.hpp"
#include "perf/perf.hpp"
#include "sys/parallel.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel/recovery.hpp"
#include "vrel_file_reader.hpp"

namespace vrel::read {

using vrel_file_reader::RootIndex;
using vrel_file_reader::VrelFileReader;

std::size_t worker_count(std::size_t names) { return sys::worker_count(names, 16); }

namespace {

enum class SlotKind { Loaded, Absent, Conflict };
struct LoadSlot {
  SlotKind kind = SlotKind::Absent;
  types::Vrel vrel;
};

// One effective read turned into a slot; other errors come back as errors.
Result<LoadSlot> load_slot(const VrelFileReader& reader, const std::string& name) {
  auto file = reader.read_effective(name);
  if (!file.ok()) {
    if (file.error().is(types::ErrorKind::VrelConflict)) return LoadSlot{SlotKind::Conflict, {}};
    return std::move(file).error();
  }
  if (!*file) return LoadSlot{SlotKind::Absent, {}};
  return LoadSlot{SlotKind::Loaded, types::vrel_from_file(name, **file)};
}

void place(Loaded& out, const std::string& name, LoadSlot&& slot) {
  switch (slot.kind) {
    case SlotKind::Loaded:
      out.vrels.emplace_back(name, std::move(slot.vrel));
      perf::add_if_enabled(perf::LIST_VRELS_PARSED, 1);
      break;
    case SlotKind::Conflict: out.conflict_names.push_back(name); break;
    case SlotKind::Absent: break;
  }
}

}  // namespace

Result<types::Vrel> read_vrel_in(const git::Repository& repo, std::string_view name, std::string_view root) {
  // A vrel that an interrupted rename left set aside is read where it belongs.
  if (auto work = repo.work_dir_path()) recovery::recover_name(*work, root, name);
  return read_vrel_with(VrelFileReader(repo, root), name);
}

Result<types::Vrel> read_vrel_with(const VrelFileReader& reader, std::string_view name) {
  auto file = TRY(reader.read_effective(name));
  if (!file) return types::Error::vrel_not_found(std::string(name));
  return types::vrel_from_file(name, *file);
}

Result<types::Vrel> read_vrel_at_in(const git::Repository& repo, std::string_view name,
                                    const std::optional<std::string>& revision, std::string_view root) {
  if (!revision) return read_vrel_in(repo, name, root);
  std::string path = std::string(root) + "/" + std::string(name);
  auto entry = TRY(git::tree_entry_at(repo, *revision, path));
  if (!entry) return types::Error::vrel_not_found(std::string(name));
  std::string text = TRY(git::read_git_text(repo, entry->oid));
  auto parsed = vrel_core::vrel_file::VrelFile::parse(text);
  if (!parsed.ok()) return types::from_core_error(parsed.error(), name);
  return types::vrel_from_file(name, *parsed);
}

Result<Loaded> load_all_vrels_in(const git::Repository& repo, std::string_view root) {
  auto span = perf::span("vrel.load-all-corpus");
  // The listing and every read ask the same load of the index.
  const RootIndex index = RootIndex::load(repo, root);
  auto names = TRY(perf::timed_into(perf::LIST_DISCOVER_NS, [&]() -> Result<std::vector<std::string>> {
    VrelFileReader reader(repo, root, index);
    vrel_file_reader::StorageWalk leftovers;
    auto listed = TRY(reader.list_vrel_names(&leftovers));
    if (!leftovers.has_leftovers()) return listed;
    // A vrel set aside by an interrupted rename is not listed until settled.
    auto recovered = recovery::settle(*repo.work_dir_path(), root, leftovers);
    return recovered.empty() ? listed : reader.list_vrel_names();
  }));
  std::sort(names.begin(), names.end());
  perf::add_if_enabled(perf::LIST_VRELS_DISCOVERED, names.size());
  return perf::time_list_parse([&] { return read_effective_parallel(repo, root, names, index); });
}

Result<Loaded> read_effective_parallel(const git::Repository& repo, std::string_view root,
                                       const std::vector<std::string>& names) {
  if (names.empty()) return Loaded{};
  return read_effective_parallel(repo, root, names, RootIndex::load(repo, root));
}

Result<Loaded> read_effective_parallel(const git::Repository& repo, std::string_view root,
                                       const std::vector<std::string>& names, const RootIndex& index) {
  Loaded out;
  if (names.empty()) return out;
  std::size_t workers = worker_count(names.size());
  if (workers == 0) {
    VrelFileReader reader(repo, root, index);
    for (const auto& name : names) place(out, name, TRY(load_slot(reader, name)));
    return out;
  }
  std::vector<std::optional<LoadSlot>> slots(names.size());
  std::mutex error_mutex;
  std::optional<types::Error> first_error;
  // The first error stops the claims; the first one stored wins.
  auto read_one = [&](const git::Repository& handle, std::size_t i) {
    auto slot = load_slot(VrelFileReader(handle, root, index), names[i]);
    if (slot.ok()) {
      slots[i] = std::move(slot).value();
      return true;
    }
    std::lock_guard lock(error_mutex);
    if (!first_error) first_error = std::move(slot).error();
    return false;
  };
  git::for_each_with_handles(repo, names.size(), workers, read_one);
  if (first_error) return std::move(*first_error);
  for (std::size_t i = 0; i < names.size(); ++i) place(out, names[i], std::move(*slots[i]));
  return out;
}

std::vector<PerNameResult> read_effective_each_parallel(const git::Repository& repo, std::string_view root,
                                                        const std::vector<std::string>& names) {
  if (names.empty()) return {};
  return read_effective_each_parallel(repo, root, names, RootIndex::load(repo, root));
}

std::vector<PerNameResult> read_effective_each_parallel(const git::Repository& repo, std::string_view root,
                                                        const std::vector<std::string>& names,
                                                        const RootIndex& index) {
  auto read = [&](const git::Repository& handle, const std::string& name) -> PerNameResult {
    auto file = VrelFileReader(handle, root, index).read_effective(name);
    if (!file.ok()) return std::move(file).error();
    if (!*file) return Absent{};
    return types::vrel_from_file(name, **file);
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
