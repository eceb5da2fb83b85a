#pragma once
// Reading known blobs ahead of the thread that will ask for them. A pass
// that knows which blobs it is about to read (the committed versions of the
// files it looks at) hands their ids over; background workers, each with a
// repository handle of its own, read and inflate them in that order while
// the pass goes on with its own work, and the pass takes each blob's bytes
// when it gets to it. The answers are those of `blob_data`: only where the
// work is done changes.

#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <future>
#include <vector>

#include "git/hash.hpp"
#include "git/repository.hpp"

namespace git {

// What the caller's own step makes of a blob's bytes on the worker that read
// them (checking or indexing them, say), handed over with the blob.
struct BlobPrepared {
  virtual ~BlobPrepared() = default;
};
// That step: given the bytes of a blob read well, it may take them (leaving
// what the taker is to get) and returns what it made, or null for nothing.
// It runs on the workers, any number at once, so it must touch nothing
// shared.
using BlobPrepare = std::function<std::unique_ptr<BlobPrepared>(std::string& bytes)>;

class BlobReadAhead {
 public:
  // Starts reading `ids` (in the order given; repeats are read once) on up
  // to `workers` background threads, each blob read well then passed through
  // `prepare` (when given) on the same thread. With no workers, or where no
  // handle can be opened, nothing is read ahead and every `take` reads on
  // the caller's handle. A blob of more than `largest` bytes (its header
  // tells) is not read ahead: its asker reads it, or finds a way not to.
  BlobReadAhead(const Repository& repo, std::vector<RawOid> ids, std::size_t workers, BlobPrepare prepare = {},
                std::uint64_t largest = std::numeric_limits<std::uint64_t>::max());
  // Stops the workers and waits for them: no thread outlives the object.
  ~BlobReadAhead();
  BlobReadAhead(const BlobReadAhead&) = delete;
  BlobReadAhead& operator=(const BlobReadAhead&) = delete;

  // The result of `blob_data(repo, hex)` for one of the ids given, the first
  // time it is asked for: read ahead, awaited when a worker is reading it
  // now, or read on `repo` when no worker has got to it yet. None for an id
  // not given or asked for before.
  // Where the worker's `prepare` made something, it comes in `prepared`
  // and the bytes are what that step left of them; a blob read here, or
  // read badly, comes with none.
  std::optional<Result<std::string>> take(const Repository& repo, const std::string& hex,
                                          std::unique_ptr<BlobPrepared>* prepared = nullptr);
  // The same for the id `id` in its raw form, as a caller that holds it so
  // asks: it is not read from hex again.
  std::optional<Result<std::string>> take(const Repository& repo, const RawOid& id,
                                          std::unique_ptr<BlobPrepared>* prepared = nullptr);

  // Starts bringing in what `take` looks at first for `id`: its place in
  // the table of ids, and, where that is in cache already, the slot it
  // names. Asked for a blob a few takes ahead, so that the take finds them
  // there; it changes nothing.
  void prefetch_table(const RawOid& id) const;
  void prefetch_slot(const RawOid& id) const;

  // The size of one of the ids given, where a worker has read it (or found
  // it too large) by now; none where it has not, or for an id not given.
  // Asked by the thread that takes, which then needs no header read.
  std::optional<std::uint64_t> known_size(const RawOid& id) const;

  // Waits until the workers have read every blob given (or stopped).
  void wait();

  // How many blobs a worker had read by the time they were asked for.
  std::size_t ready_hits() const { return ready_hits_; }

 private:
  enum State : std::uint8_t { kWaiting, kReading, kRead, kTaken };
  struct Slot {
    RawOid id{};
    std::atomic<std::uint8_t> state{kWaiting};
    // Made only when read: a slot per id stays small to set up.
    std::unique_ptr<Result<std::string>> read;
    std::unique_ptr<BlobPrepared> prepared;
    // The blob's size, set by the worker before it marks the slot read
    // (the bytes may have gone to `prepared` by then); kNoSize: not known.
    std::uint64_t size = kNoSize;
  };
  static constexpr std::uint64_t kNoSize = std::numeric_limits<std::uint64_t>::max();
  void run(const Repository& own, std::size_t workers);
  // `take` for `id`, spelt `hex` where the caller gave it so (null: spelt
  // here, only where a blob is read on the caller's handle).
  std::optional<Result<std::string>> take_id(const Repository& repo, const RawOid& id, const std::string* hex,
                                             std::unique_ptr<BlobPrepared>* prepared);

  std::unique_ptr<Slot[]> slots_;
  std::size_t count_ = 0;
  // Open addressing over the slots by the ids' leading bytes: slot number
  // plus one, 0 where free.
  std::vector<std::uint32_t> table_;
  std::size_t find(const RawOid& id) const;
  // Whether a place in the table names the slot of `id`.
  auto holds(const RawOid& id) const {
    return [this, &id](std::uint32_t at) { return slots_[at - 1].id == id; };
  }
  BlobPrepare prepare_;
  std::uint64_t largest_;
  std::atomic<bool> stop_{false};
  std::size_t ready_hits_ = 0;
  std::future<void> reading_;
};

}  // namespace git
