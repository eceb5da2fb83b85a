#include "resolver/engine/state/blob_texts.hpp"

#include <cerrno>
#include <string_view>

#include "git/objects.hpp"
#include "git/text.hpp"
#include "sys/left_to_exit.hpp"
#include "sys/parallel.hpp"
#include "vrel_core/open_table.hpp"

namespace resolver::engine {

namespace {

// A staged blob's text as the anchors' hashes take it, made on the worker
// that read it: the UTF-8 check and the copy that replaces invalid bytes then
// cost this thread nothing. Its line table is left to the first step that
// needs one: an anchor found in place hashes its range on the bytes, and
// tables made for every blob would mostly go unused.
struct PreparedText : git::BlobPrepared {
  std::unique_ptr<session::CachedLineIndex> text;
  bool text_is_bytes = false;  // valid UTF-8: the text is the bytes, taken from the read
};

std::unique_ptr<git::BlobPrepared> prepare_text(std::string& bytes) {
  auto out = std::make_unique<PreparedText>();
  out->text_is_bytes = !git::utf8_error(bytes);
  out->text =
      std::make_unique<session::CachedLineIndex>(out->text_is_bytes ? std::move(bytes) : git::utf8_lossy(bytes));
  return out;
}

constexpr auto kSlotUsed = [](const auto& slot) { return slot.used; };

// Replaces an LFS pointer by its object's content; the reason when that
// cannot be had.
std::optional<anchor::UnavailableReason> replace_lfs_pointer(const git::Repository& repo, const BlobAsk& ask,
                                                             std::string& bytes) {
  layers::Content real = ask.content.real_content(repo, ask.path, std::move(bytes));
  bytes = std::move(real.bytes);
  return real.unavailable;
}

}  // namespace

BlobTexts::BlobTexts() = default;
BlobTexts::BlobTexts(BlobTexts&&) noexcept = default;
BlobTexts& BlobTexts::operator=(BlobTexts&&) noexcept = default;
BlobTexts::~BlobTexts() = default;

const std::optional<anchor::UnavailableReason>& BlobTexts::Entry::unavailable() const {
  static const std::optional<anchor::UnavailableReason> none;
  return failure ? failure->unavailable : none;
}

const std::optional<types::Error>& BlobTexts::Entry::error() const {
  static const std::optional<types::Error> none;
  return failure ? failure->error : none;
}

void BlobTexts::reserve(std::size_t more) {
  vrel_core::open_table::reserve(table_, ids_ + more, kSlotUsed,
                                 [](const Slot& slot) { return git::id_hash(slot.id); });
}

BlobTexts::Slot& BlobTexts::slot(const git::RawOid& id) {
  reserve(1);
  Slot& slot = table_[vrel_core::open_table::probe(table_, git::id_hash(id), kSlotUsed,
                                                   [&](const Slot& s) { return s.id == id; })];
  if (!slot.used) {
    slot.used = true;
    slot.id = id;
    ++ids_;
  }
  return slot;
}

BlobTexts::Entry& BlobTexts::new_entry(std::uint32_t& number) {
  if (entries_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<Entry[]>(kChunk));
  Entry& entry = chunks_[entries_ / kChunk][entries_ % kChunk];
  number = static_cast<std::uint32_t>(++entries_);
  return entry;
}

BlobTexts::Entry& BlobTexts::entry(const git::Repository& repo, const std::string& blob, const BlobAsk& ask) {
  if (const auto id = git::raw_from_hex(blob)) return entry(repo, *id, ask, &blob);
  auto [it, made] = unspelt_.try_emplace(std::pair(blob, ask.lfs));
  if (made) fill(repo, it->second, nullptr, &blob, ask);
  return it->second;
}

BlobTexts::Entry& BlobTexts::entry(const git::Repository& repo, const git::RawOid& id, const BlobAsk& ask,
                                   const std::string* hex) {
  // Entries stay where they are: the last one is found again without a lookup.
  if (last_ && last_lfs_ == ask.lfs && last_id_ == id) return *last_;
  std::uint32_t& number = slot(id).entries[ask.lfs ? 1 : 0];
  const bool made = number == 0;
  Entry& entry = made ? new_entry(number) : chunks_[(number - 1) / kChunk][(number - 1) % kChunk];
  last_ = &entry;
  last_id_ = id;
  last_lfs_ = ask.lfs;
  if (made) fill(repo, entry, &id, hex, ask);
  return entry;
}

void BlobTexts::fill(const git::Repository& repo, Entry& entry, const git::RawOid* id, const std::string* hex,
                     const BlobAsk& ask) {
  // A blob too large for the memory left is content that cannot be had, for
  // every anchor that asks for it; the entry never stays half made.
  try {
    fill_unguarded(repo, entry, id, hex, ask);
  } catch (const std::bad_alloc&) {
    entry.text.reset();
    entry.text_is_bytes = false;
    entry.failure = std::make_unique<Failure>(
        Failure{anchor::reason::IoError{anchor::out_of_memory_message(ask.path)}, std::nullopt});
  }
}

void BlobTexts::fill_unguarded(const git::Repository& repo, Entry& entry, const git::RawOid* id, const std::string* hex,
                               const BlobAsk& ask) {
  std::optional<Result<std::string>> ahead;
  std::unique_ptr<git::BlobPrepared> prepared;
  if (read_ahead_ && id) ahead = read_ahead_->take(repo, *id, &prepared);
  if (prepared) {
    auto& made_ahead = static_cast<PreparedText&>(*prepared);
    if (!ask.lfs) {
      entry.text_is_bytes = made_ahead.text_is_bytes;
      entry.text = std::move(made_ahead.text);
      return;
    }
    // An LFS path takes the object for a pointer: back to the bytes as read
    // (the worker took them where they were their own text).
    if (made_ahead.text_is_bytes) ahead.emplace(std::string(made_ahead.text->bytes()));
  }
  Result<std::string> bytes = ahead ? std::move(*ahead) : git::blob_data(repo, hex ? *hex : git::to_hex(*id));
  if (bytes.ok()) {
    std::string real = std::move(bytes).value();
    std::optional<anchor::UnavailableReason> unavailable;
    if (ask.lfs) unavailable = replace_lfs_pointer(repo, ask, real);
    if (unavailable) {
      entry.failure = std::make_unique<Failure>(Failure{std::move(unavailable), std::nullopt});
    } else {
      // Valid UTF-8, as nearly every blob is, is its own text: no copy.
      entry.text_is_bytes = !git::utf8_error(real);
      entry.text =
          std::make_unique<session::CachedLineIndex>(entry.text_is_bytes ? std::move(real) : git::utf8_lossy(real));
    }
  } else if (bytes.error().os_code() == ENOMEM) {
    entry.failure = std::make_unique<Failure>(
        Failure{anchor::reason::IoError{anchor::out_of_memory_message(ask.path)}, std::nullopt});
  } else {
    entry.failure = std::make_unique<Failure>(Failure{std::nullopt, std::move(bytes).error()});
  }
}

TextRead BlobTexts::text(const git::Repository& repo, const std::string& blob, const BlobAsk& ask) {
  return entry(repo, blob, ask).read();
}

TextRead BlobTexts::text(const git::Repository& repo, const git::RawOid& id, const BlobAsk& ask) {
  return entry(repo, id, ask).read();
}

session::CachedLineIndex* BlobTexts::round_tripping_text(const git::Repository& repo, const git::RawOid& id,
                                                         const BlobAsk& ask) {
  // Line endings a blob already has are kept by Git on the way back where
  // the work-tree read would convert them, and an expanded `$Id: ...$` comes
  // back collapsed: such a blob is no stand-in for the file.
  Entry& stored = entry(repo, id, ask);
  if (!stored.text) return nullptr;
  if (!stored.round_trips) {
    const std::string_view bytes = stored.text->bytes();
    stored.round_trips = bytes.find('\r') == std::string_view::npos && bytes.find("$Id:") == std::string_view::npos;
  }
  return *stored.round_trips ? stored.text.get() : nullptr;
}

Result<std::string> BlobTexts::bytes(const git::Repository& repo, const std::string& blob, const BlobAsk& ask,
                                     std::optional<anchor::UnavailableReason>& unavailable) {
  const Entry& stored = entry(repo, blob, ask);
  if (stored.error()) return Err{*stored.error()};
  if (stored.unavailable()) {
    unavailable = stored.unavailable();
    return std::string();
  }
  if (stored.text_is_bytes) return stored.text->bytes();
  std::string real = TRY(git::blob_data(repo, blob));
  if (ask.lfs) unavailable = replace_lfs_pointer(repo, ask, real);
  return real;
}

Result<std::uint64_t> BlobTexts::size(const git::Repository& repo, const std::string& hex) {
  if (read_ahead_) {
    if (auto id = git::raw_from_hex(hex))
      if (auto size = read_ahead_->known_size(*id)) return *size;
  }
  return git::object_size(repo, hex);
}

void BlobTexts::read_ahead(const git::Repository& repo, std::vector<git::RawOid> ids, std::uint64_t largest) {
  // The memo will hold about one entry per blob: grown once, not step by step.
  reserve(ids.size());
  // The library serialises its pack reads behind one lock: more workers
  // mostly wait for each other, and two stay well ahead of this thread.
  constexpr std::size_t kReadAheadWorkers = 2;
  const std::size_t workers = sys::worker_count(ids.size(), kReadAheadWorkers);
  if (workers == 0) return;
  read_ahead_ = std::make_unique<git::BlobReadAhead>(repo, std::move(ids), workers, prepare_text, largest - 1);
}

void BlobTexts::end_read_ahead() { read_ahead_.reset(); }

void BlobTexts::prefetch_lookup(const git::RawOid& id) const {
  vrel_core::open_table::prefetch(table_, git::id_hash(id));
  if (read_ahead_) read_ahead_->prefetch_table(id);
}

void BlobTexts::prefetch_read(const git::RawOid& id) const {
  if (read_ahead_) read_ahead_->prefetch_slot(id);
}

void BlobTexts::leave_to_exit() {
  sys::leave_to_exit(std::move(chunks_));
  sys::leave_to_exit(std::move(unspelt_));
  chunks_.clear();
  entries_ = 0;
  table_.clear();
  ids_ = 0;
  unspelt_.clear();
  last_ = nullptr;
}

}  // namespace resolver::engine
