#include "git/blob_read_ahead.hpp"

#include <system_error>

#include "git/objects.hpp"
#include "git/packed_objects.hpp"
#include "sys/parallel.hpp"
#include "vrel_core/open_table.hpp"

namespace git {

namespace {

constexpr auto kUsed = [](std::uint32_t slot) { return slot != 0; };

}  // namespace

std::size_t BlobReadAhead::find(const RawOid& id) const {
  const std::uint32_t* at = vrel_core::open_table::find(table_, id_hash(id), kUsed, holds(id));
  return at ? *at - 1 : count_;
}

void BlobReadAhead::prefetch_table(const RawOid& id) const { vrel_core::open_table::prefetch(table_, id_hash(id)); }

void BlobReadAhead::prefetch_slot(const RawOid& id) const {
  // The table is fixed once the workers start: reading it here races with nothing.
  const std::uint32_t* at = vrel_core::open_table::first(table_, id_hash(id));
  if (at && *at != 0) __builtin_prefetch(&slots_[*at - 1]);
}

BlobReadAhead::BlobReadAhead(const Repository& repo, std::vector<RawOid> ids, std::size_t workers,
                             BlobPrepare prepare, std::uint64_t largest)
    : prepare_(std::move(prepare)), largest_(largest) {
  // One slot per id, in the order given, found again through the table.
  slots_ = std::make_unique<Slot[]>(ids.size());
  table_.assign(vrel_core::open_table::size_for(ids.size()), 0);
  for (const RawOid& id : ids) {
    std::uint32_t& at = table_[vrel_core::open_table::probe(table_, id_hash(id), kUsed, holds(id))];
    if (at != 0) continue;  // given before
    slots_[count_].id = id;
    at = static_cast<std::uint32_t>(++count_);
  }

  if (workers == 0 || count_ == 0) return;
  auto own = repo.reopen();
  if (!own.ok()) return;
  try {
    reading_ = sys::start_background([this, handle = std::move(own).value(), workers]() { run(handle, workers); });
  } catch (const std::system_error&) {
    // No background thread: every blob is read when it is asked for.
  }
}

BlobReadAhead::~BlobReadAhead() {
  stop_.store(true, std::memory_order_relaxed);
  wait();
}

void BlobReadAhead::wait() {
  if (reading_.valid()) reading_.wait();
}

void BlobReadAhead::run(const Repository& own, std::size_t workers) {
  // Blobs come straight from their packs where a pack holds them whole, and
  // their sizes from the entries' headers: the object database would take
  // the pack lock that every thread's reads share, twice for a blob whose
  // size is asked first, and copy each blob once more.
  PackedObjects packs;
  if (auto dir = own.objects_dir()) packs = PackedObjects::open(*dir);
  const bool bounded = largest_ != std::numeric_limits<std::uint64_t>::max();
  for_each_with_handles(own, count_, workers, [&](const Repository& handle, std::size_t i) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    Slot& slot = slots_[i];
    std::uint8_t waiting = kWaiting;
    if (!slot.state.compare_exchange_strong(waiting, kReading, std::memory_order_acquire)) return true;
    try {
      PackedObjects::Blob packed = packs.blob(slot.id, largest_);
      if (!packed.size && bounded) packed.size = object_size(handle, to_hex(slot.id)).value_or(0);
      if (packed.bytes) {
        slot.size = packed.bytes->size();
        slot.read = std::make_unique<Result<std::string>>(std::move(*packed.bytes));
      } else if (packed.size && *packed.size > largest_) {
        slot.size = *packed.size;
      } else {
        slot.read = std::make_unique<Result<std::string>>(blob_data(handle, to_hex(slot.id)));
        if (slot.read->ok()) slot.size = slot.read->value().size();
      }
      if (prepare_ && slot.read && slot.read->ok()) slot.prepared = prepare_(slot.read->value());
    } catch (...) {
      slot.read.reset();  // the asking thread reads it again and meets the failure itself
      slot.prepared.reset();
    }
    slot.state.store(kRead, std::memory_order_release);
    slot.state.notify_all();
    return true;
  });
}

std::optional<std::uint64_t> BlobReadAhead::known_size(const RawOid& id) const {
  const std::size_t at = find(id);
  if (at == count_) return std::nullopt;
  const Slot& slot = slots_[at];
  // A slot taken before any worker got to it has no size; one taken after
  // was seen read by this thread, which set it taken.
  const std::uint8_t state = slot.state.load(std::memory_order_acquire);
  if ((state != kRead && state != kTaken) || slot.size == kNoSize) return std::nullopt;
  return slot.size;
}

std::optional<Result<std::string>> BlobReadAhead::take(const Repository& repo, const std::string& hex,
                                                       std::unique_ptr<BlobPrepared>* prepared) {
  const auto id = raw_from_hex(hex);
  if (!id) return std::nullopt;
  return take_id(repo, *id, &hex, prepared);
}

std::optional<Result<std::string>> BlobReadAhead::take(const Repository& repo, const RawOid& id,
                                                       std::unique_ptr<BlobPrepared>* prepared) {
  return take_id(repo, id, nullptr, prepared);
}

std::optional<Result<std::string>> BlobReadAhead::take_id(const Repository& repo, const RawOid& id,
                                                          const std::string* hex,
                                                          std::unique_ptr<BlobPrepared>* prepared) {
  const std::size_t at = find(id);
  if (at == count_) return std::nullopt;
  Slot& slot = slots_[at];
  auto read_here = [&] { return hex ? blob_data(repo, *hex) : blob_data(repo, to_hex(id)); };
  std::uint8_t state = kWaiting;
  if (slot.state.compare_exchange_strong(state, kTaken, std::memory_order_acquire)) return read_here();
  while (state == kReading) {
    slot.state.wait(kReading, std::memory_order_acquire);
    state = slot.state.load(std::memory_order_acquire);
  }
  if (state == kTaken) return std::nullopt;
  slot.state.store(kTaken, std::memory_order_relaxed);
  ++ready_hits_;
  // Without a place for what the step made, the bytes it left are no answer.
  if (!slot.read || (slot.prepared && !prepared)) return read_here();
  std::optional<Result<std::string>> out(std::move(*slot.read));
  slot.read.reset();
  if (prepared) *prepared = std::move(slot.prepared);
  slot.prepared.reset();
  return out;
}

}  // namespace git
