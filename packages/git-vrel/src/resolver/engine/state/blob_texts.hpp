#pragma once
// The texts of the blobs one pass reads, each read once: its memo table and
// the read-ahead that fills it on other threads. Callers ask for a blob's
// text; whether it was read ahead, read now or remembered from an earlier
// question is this store's own business. One thread owns a store.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "git/blob_read_ahead.hpp"
#include "git/hash.hpp"
#include "git/repository.hpp"
#include "resolver/engine/anchor.hpp"
#include "resolver/layers/anchored_content.hpp"
#include "resolver/session/session.hpp"
#include "types/error.hpp"

namespace resolver::engine {

// What reading one version of a file gave: its text (with its line table,
// built on first use), a read that failed, or content that cannot be had.
struct TextRead {
  session::CachedLineIndex* text = nullptr;  // null when the read failed or the content is unavailable
  std::optional<anchor::UnavailableReason> unavailable;
  std::optional<types::Error> error;  // why a blob read failed
};

// Which blob to read and as what: `lfs` says whether the path it is read for
// is an LFS path, where a pointer stands for its object (replaced through
// `content`); `path` names the file in messages.
struct BlobAsk {
  const std::string& path;
  bool lfs = false;
  layers::AnchoredContent& content;
};

class BlobTexts {
 public:
  BlobTexts();
  BlobTexts(BlobTexts&&) noexcept;
  BlobTexts& operator=(BlobTexts&&) noexcept;
  ~BlobTexts();

  // Text of the blob spelt `blob` as the anchor's hash sees it (invalid
  // UTF-8 replaced, an LFS pointer replaced by its object), once per blob and
  // kind of path. Blobs are remembered by their ids' value, however the hex
  // is spelt; a name that spells no id is a read that fails.
  TextRead text(const git::Repository& repo, const std::string& blob, const BlobAsk& ask);
  // The same for the blob whose id is `id`, not read from hex again.
  TextRead text(const git::Repository& repo, const git::RawOid& id, const BlobAsk& ask);
  // The text of blob `id` where Git gives it back unchanged on its way out to
  // the work tree (no carriage return, no `$Id:`), worked out once per blob;
  // null where it would not or the blob has no text.
  session::CachedLineIndex* round_tripping_text(const git::Repository& repo, const git::RawOid& id, const BlobAsk& ask);
  // The blob's bytes as they are, an LFS pointer replaced by its object; read
  // once per blob where they are valid UTF-8 (the text).
  Result<std::string> bytes(const git::Repository& repo, const std::string& blob, const BlobAsk& ask,
                            std::optional<anchor::UnavailableReason>& unavailable);
  // The size of the blob `hex`: what the read-ahead learnt of it where it
  // got to it, else from the object's header. Errors: those of reading it.
  Result<std::uint64_t> size(const git::Repository& repo, const std::string& hex);

  // Starts reading `ids` in the background, in that order, for the texts
  // the pass is about to ask for; blobs of `largest` bytes or more are left
  // to their askers. The answers stay those of reading each blob when asked.
  // The workers end with `end_read_ahead` or with the store.
  void read_ahead(const git::Repository& repo, std::vector<git::RawOid> ids, std::uint64_t largest);
  void end_read_ahead();
  // Waits until the read-ahead workers are done (tests compare what they
  // made with what reading when asked makes).
  void wait_for_read_ahead() {
    if (read_ahead_) read_ahead_->wait();
  }
  // Start loading what asking for `id` soon will look at: its place in the
  // memo and in the read-ahead's table, then (asked nearer the time, once
  // that is in cache) the read-ahead's slot for it. They change nothing.
  void prefetch_lookup(const git::RawOid& id) const;
  void prefetch_read(const git::RawOid& id) const;

  // Hands the texts over to the process, which drops them at its exit (see
  // EngineState::leave_memos_to_exit); the store stays usable, empty.
  void leave_to_exit();

 private:
  // Why a blob has no text: content that cannot be had, or a read that failed.
  struct Failure {
    std::optional<anchor::UnavailableReason> unavailable;
    std::optional<types::Error> error;
  };
  // Small, as tens of thousands are made in a pass: the rare failure is held apart.
  struct Entry {
    std::unique_ptr<session::CachedLineIndex> text;
    std::unique_ptr<Failure> failure;  // none for nearly every blob
    bool text_is_bytes = false;        // valid UTF-8: the text is the bytes themselves
    std::optional<bool> round_trips;   // see `round_tripping_text`; worked out when first asked
    const std::optional<anchor::UnavailableReason>& unavailable() const;
    const std::optional<types::Error>& error() const;
    TextRead read() { return TextRead{text.get(), unavailable(), error()}; }
  };
  // One memo entry per id and kind of path. The entries sit in chunks, in
  // the order made, and never move; ids find them through a flat table.
  // Nearly every blob is new when asked for: a lookup is one probe of the
  // table, not a walk of buckets and nodes, and no entry is a heap node of
  // its own.
  struct Slot {
    git::RawOid id{};
    bool used = false;
    std::array<std::uint32_t, 2> entries{};  // 1 + the entry for a plain and for an LFS path; 0: none yet
  };
  static constexpr std::size_t kChunk = 1024;

  // Room for `more` ids beyond those held, grown at once.
  void reserve(std::size_t more);
  Slot& slot(const git::RawOid& id);  // the id's slot, claimed if new
  Entry& new_entry(std::uint32_t& number);
  Entry& entry(const git::Repository& repo, const std::string& blob, const BlobAsk& ask);
  // `hex`, where the caller has it, spells `id` in the messages of a failed read.
  Entry& entry(const git::Repository& repo, const git::RawOid& id, const BlobAsk& ask,
               const std::string* hex = nullptr);
  // Fills a new entry with the blob's text, read ahead or read now. The blob
  // is `id` (null: a name that spells none) or `hex`; the hex is spelt from
  // the id only where the blob is read here, as few are.
  void fill(const git::Repository& repo, Entry& entry, const git::RawOid* id, const std::string* hex,
            const BlobAsk& ask);
  void fill_unguarded(const git::Repository& repo, Entry& entry, const git::RawOid* id, const std::string* hex,
                      const BlobAsk& ask);

  std::vector<std::unique_ptr<Entry[]>> chunks_;
  std::size_t entries_ = 0;
  std::vector<Slot> table_;
  std::size_t ids_ = 0;
  // Names that spell no id: each is a read that fails, remembered as asked.
  std::unordered_map<std::pair<std::string, bool>, Entry, session::PairHash> unspelt_;
  // The entry asked for last, which an anchor's next step most often asks for again.
  Entry* last_ = nullptr;
  git::RawOid last_id_{};
  bool last_lfs_ = false;
  std::unique_ptr<git::BlobReadAhead> read_ahead_;
};

}  // namespace resolver::engine
