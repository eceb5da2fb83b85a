/*
 * Judges anchors on LFS files by the real content behind their pointers. A blob's bytes are parsed
 * as a pointer, its id is validated, and the object is then read from the local store, whose
 * location is looked up once and kept in the `LfsSlot`. `resolve_lfs_anchor` ties this together:
 * it loads the anchored and the current bytes, settles equal object ids without touching the
 * store, and otherwise compares the anchored lines in both contents. In the other direction,
 * `lfs_clean` and `PointerInPieces` turn content into the pointer whose blob id can be compared
 * with a staged one.
 */
#include "resolver/layers/lfs.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "git/config.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "git/revisions.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "sys/error.hpp"
#include "sys/file.hpp"
#include "vrel_core/sha256.hpp"
#include "vrel_core/text.hpp"

namespace resolver::layers::lfs {

namespace anchor = engine::anchor;

namespace {

// The version line up to the format's version; which version follows is not examined.
constexpr std::string_view kVersionPrefix = "version https://git-lfs.github.com/spec/";
constexpr std::string_view kOidKey = "oid sha256:";
constexpr std::string_view kSizeKey = "size ";

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n\v\f", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n\v\f", s.back())) s.remove_suffix(1);
  return s;
}

// Each line without its LF and a CR before it; empty lines skipped.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  // A last line without an LF is still handed over: `find` gives npos, `substr` takes the rest,
  // and the empty remainder ends the loop. The callback returns false to stop early.
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && !f(line)) return;
  }
}

bool is_pointer_shape(std::string_view bytes) {
  // The size bounds come first, so large content is turned away before the UTF-8 check has to walk
  // it. Exactly 1024 bytes is already too large for a pointer.
  return bytes.size() >= kVersionPrefix.size() && bytes.size() < kMaxPointerBytes &&
         bytes.substr(0, kVersionPrefix.size()) == kVersionPrefix &&
         !git::utf8_error(bytes);
}

// The configuration is read once per slot; a later change of lfs.storage is not noticed by a run
// that has already looked.
std::string objects_dir_of(const git::Repository& repo, LfsSlot& slot) {
  if (!slot.objects_dir) slot.objects_dir = lfs_objects_dir(repo);
  return *slot.objects_dir;
}

// Objects lie below two fan-out directories named by the id's first two pairs.
std::string object_file(const std::string& objects_dir, const std::string& oid) {
  // An id starting with "abcd" lies at "<objects_dir>/ab/cd/<whole id>". The id must have been
  // validated before: `substr(2, 2)` throws on one shorter than two characters.
  return fmt::format("{}/{}/{}/{}", objects_dir, oid.substr(0, 2), oid.substr(2, 2), oid);
}

// The stored object of a valid id whose file has exactly `size` bytes.
LfsReadOutcome read_object(const std::string& objects_dir, const std::string& oid, std::uint64_t size) {
  std::string file = object_file(objects_dir, oid);
  auto opened = sys::open_regular(file);
  // A partial download is as good as none.
  if (!opened.ok() || opened->size != size) return outcome::NotFetched{};
  std::string bytes;
  if (int err = sys::read_to_end(opened->fd.get(), static_cast<std::size_t>(size), bytes))
    return outcome::Unreadable{fmt::format("read LFS object {}: {}", oid, sys::describe(err))};
  // Checked again after reading, since the file can change length between the open and the end of
  // the read.
  if (bytes.size() != size) return outcome::NotFetched{};
  return outcome::Content{std::move(bytes)};
}

// A missing id and an unreadable blob both give empty bytes, so callers cannot tell either from an
// empty file.
std::string blob_or_empty(const git::Repository& repo, const std::optional<std::string>& oid) {
  if (!oid) return {};
  auto data = git::blob_data(repo, *oid);
  return data.ok() ? std::move(data).value() : std::string();
}

std::string worktree_or_empty(const git::Repository& repo, const std::string& path) {
  auto data = git::read_worktree_bytes(repo, path);
  return data.ok() ? std::move(data).value() : std::string();
}

// The content of the current path in the judged layer.
std::string current_content(const git::Repository& repo, const std::string& path, Layer layer,
                            const std::optional<std::string>& staged_blob, bool worktree_changed) {
  switch (layer) {
    case Layer::Head:
      return blob_or_empty(repo, head_blob_for(repo, path));
    case Layer::Index:
      return blob_or_empty(repo, staged_blob ? staged_blob : head_blob_for(repo, path));
    // The disk is read first only when the file differs from the index. Otherwise the staged or
    // the HEAD blob stands for it, which for an LFS file is the small pointer and lets the object
    // ids be compared without reading the store.
    case Layer::Worktree:
      if (worktree_changed) return worktree_or_empty(repo, path);
      if (staged_blob) return blob_or_empty(repo, staged_blob);
      if (auto head = head_blob_for(repo, path)) return blob_or_empty(repo, head);
      return worktree_or_empty(repo, path);
  }
  return {};
}

// Lines start..end (1-based, inclusive; start 0 is 1, end cut to the last line).
std::vector<std::string_view> line_slice(const std::vector<std::string_view>& lines, std::uint32_t start,
                                         std::uint32_t end) {
  std::size_t first = start == 0 ? 0 : start - 1;
  std::size_t stop = std::min<std::size_t>(end, lines.size());
  if (first >= stop) return {};
  return {lines.begin() + static_cast<std::ptrdiff_t>(first), lines.begin() + static_cast<std::ptrdiff_t>(stop)};
}

bool same_lines(std::string_view a, const anchor::AnchorLocation& at_a, std::string_view b,
                const anchor::AnchorLocation& at_b) {
  // The converted texts need names of their own: the line views point into them and must not
  // outlive them.
  std::string text_a = git::utf8_lossy(a), text_b = git::utf8_lossy(b);
  auto lines_a = vrel_core::text::split_lines(text_a);
  auto lines_b = vrel_core::text::split_lines(text_b);
  return line_slice(lines_a, extent_start(at_a.extent), extent_end(at_a.extent)) ==
         line_slice(lines_b, extent_start(at_b.extent), extent_end(at_b.extent));
}

bool is_hex_oid(std::string_view s) {
  return s.size() == 40 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Turns the two findings into a status: equal lines in the same place are Fresh, equal lines
// elsewhere are Moved, and differing lines are Changed wherever they are. The blob id in `current`
// is replaced by `current_blob`, so a caller that passes none clears it.
AnchorResolved judged(const std::string& anchor_id, const types::Anchor& a, const AnchorLocation& anchored,
                      const AnchorLocation& current, bool equal, bool same_location, Layer layer,
                      std::optional<std::string> current_blob) {
  AnchorResolved r;
  r.anchor_id = anchor_id;
  r.anchor_sha = a.anchor_sha;
  r.anchored = anchored;
  r.current = AnchorLocation{current.path, current.extent, std::move(current_blob)};
  // Fresh returns before a source is set, as no layer has changed the anchor.
  if (equal && same_location) {
    r.status = anchor::status::Fresh{};
    return r;
  }
  if (equal) r.status = anchor::status::Moved{};
  else r.status = anchor::status::Changed{};
  r.source = layer;
  r.layer_sources = {layer};
  return r;
}

}  // namespace

std::optional<LfsPointer> parse_lfs_pointer(std::string_view bytes) {
  if (!is_pointer_shape(bytes)) return std::nullopt;
  std::optional<std::string> oid;
  std::optional<std::uint64_t> size;
  bool size_seen = false;
  for_each_line(bytes, [&](std::string_view line) {
    if (!oid && line.substr(0, kOidKey.size()) == kOidKey) oid = std::string(trim_ascii(line.substr(kOidKey.size())));
    // The first size line decides, even a malformed one. For "size 12x" the parse stops at the x,
    // short of the end, so `size` stays absent and a later "size 12" is not considered. A number
    // too large for 64 bits is refused through `ec`.
    if (!size_seen && line.substr(0, kSizeKey.size()) == kSizeKey) {
      size_seen = true;
      std::string_view digits = line.substr(kSizeKey.size());
      std::uint64_t n = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) size = n;
    }
    return !(oid && size_seen);
  });
  if (!oid) return std::nullopt;
  return LfsPointer{std::move(*oid), size};
}

std::optional<std::string> lfs_pointer_oid(std::string_view bytes) {
  auto p = parse_lfs_pointer(bytes);
  if (!p) return std::nullopt;
  return std::move(p->oid);
}

bool is_valid_lfs_oid(std::string_view oid) {
  return oid.size() == 64 && oid.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string lfs_pointer_for(std::string_view oid, std::uint64_t size) {
  if (size == 0) return {};  // Git LFS stores an empty file as it is
  return fmt::format("version https://git-lfs.github.com/spec/v1\noid sha256:{}\nsize {}\n", oid, size);
}

// However the content is cut, the result equals `lfs_canonical_pointer` of the whole. `pointer()`
// finishes the hash, so call it once, after the last piece.
void PointerInPieces::update(std::string_view piece) {
  sha_.update(piece);
  size_ += piece.size();
}

std::string PointerInPieces::pointer() { return lfs_pointer_for(sha_.hex_finish(), size_); }

std::string lfs_canonical_pointer(std::string_view content) {
  if (content.empty()) return {};
  return lfs_pointer_for(vrel_core::sha256::hex_digest(content), content.size());
}

std::string lfs_clean(std::string_view worktree_bytes) {
  auto pointer = parse_lfs_pointer(worktree_bytes);
  // A pointer with a malformed id or no usable size is treated as ordinary content and gets a
  // pointer to its own bytes.
  if (pointer && is_valid_lfs_oid(pointer->oid) && pointer->size) return std::string(worktree_bytes);
  return lfs_canonical_pointer(worktree_bytes);
}

std::string lfs_objects_dir(const git::Repository& repo) {
  std::string common = repo.common_dir();
  std::string storage = common + "/lfs";
  if (auto configured = git::config_string(repo, "lfs.storage")) {
    std::string_view v = trim_ascii(*configured);
    // With lfs.storage "/srv/store" the result is "/srv/store/objects"; with "store" it is
    // "<common>/store/objects". A blank value keeps the default.
    if (!v.empty()) storage = v.front() == '/' ? std::string(v) : common + "/" + std::string(v);
  }
  return storage + "/objects";
}

bool lfs_object_present(const git::Repository& repo, LfsSlot& slot, const LfsPointer& pointer) {
  if (!is_valid_lfs_oid(pointer.oid) || !pointer.size) return false;
  struct stat st;
  std::string file = object_file(objects_dir_of(repo, slot), pointer.oid);
  // A regular file of the right length is enough; the content is not hashed against the id.
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == *pointer.size;
}

// `take` may already have received pieces when the result is Unreadable or NotFetched, so a caller
// must discard what it gathered unless `Content` comes back. Bytes that are not a pointer arrive
// as one piece, even when empty.
LfsReadOutcome lfs_scan(const git::Repository& repo, LfsSlot& slot, std::string_view bytes,
                        const std::function<void(std::string_view)>& take) {
  auto pointer = parse_lfs_pointer(bytes);
  if (!pointer) {
    take(bytes);
    return outcome::Content{};
  }
  if (!is_valid_lfs_oid(pointer->oid) || !pointer->size) return outcome::NotFetched{};
  auto opened = sys::open_regular(object_file(objects_dir_of(repo, slot), pointer->oid));
  if (!opened.ok() || opened->size != *pointer->size) return outcome::NotFetched{};
  std::uint64_t got = 0;
  if (int err = sys::read_in_pieces(opened->fd.get(), take, got))
    return outcome::Unreadable{fmt::format("read LFS object {}: {}", pointer->oid, sys::describe(err))};
  if (got != *pointer->size) return outcome::NotFetched{};
  return outcome::Content{};
}

LfsReadOutcome lfs_read(const git::Repository& repo, LfsSlot& slot, std::string_view bytes) {
  auto pointer = parse_lfs_pointer(bytes);
  // Plain bytes count as their own content, so a file that moved into LFS can still be compared
  // with its earlier, directly committed version.
  if (!pointer) return outcome::Content{std::string(bytes)};
  if (!is_valid_lfs_oid(pointer->oid) || !pointer->size) return outcome::NotFetched{};
  return read_object(objects_dir_of(repo, slot), pointer->oid, *pointer->size);
}

std::optional<std::string> head_blob_for(const git::Repository& repo, const std::string& path) {
  auto head = git::head_oid(repo);
  if (!head.ok()) return std::nullopt;
  auto blob = git::path_blob_at(repo, *head, path);
  if (!blob.ok()) return std::nullopt;
  return std::move(blob).value();
}

// Each step returns at the first problem, so the reason reported belongs to the earliest one. The
// cheap checks come before the store is read.
AnchorResolved resolve_lfs_anchor(const git::Repository& repo, LfsSlot& slot, const std::string& anchor_id,
                                  const types::Anchor& a, const AnchorLocation& anchored,
                                  const AnchorLocation& current, Layer layer,
                                  const std::optional<std::string>& staged_blob, bool worktree_changed) {
  using anchor::reason::IoError;
  if (!repo.work_dir_path()) return anchor::unavailable(anchor_id, a, anchored, IoError{"no workdir"});

  // 2. The anchored blob.
  std::optional<std::string> anchored_blob = !a.blob.empty() ? std::optional(a.blob) : anchored.blob;
  if (!anchored_blob)
    return anchor::unavailable(anchor_id, a, anchored, IoError{"cannot read anchored blob <none>"});
  auto anchored_data = git::blob_data(repo, *anchored_blob);
  if (!anchored_data.ok())
    return anchor::unavailable(anchor_id, a, anchored,
                               IoError{fmt::format("cannot read anchored blob {}", *anchored_blob)});
  const std::string& anchored_bytes = *anchored_data;

  // 3. The current content in the judged layer; 4. whether the anchor stayed put.
  std::string current_bytes = current_content(repo, current.path, layer, staged_blob, worktree_changed);
  bool same_location = a.path == current.path && !vrel_core::is_whole_file(a.extent) &&
                       extent_start(a.extent) == extent_start(current.extent) &&
                       extent_end(a.extent) == extent_end(current.extent);

  // 5. Both pointers naming one object: settled without reading the store.
  auto anchored_oid = lfs_pointer_oid(anchored_bytes);
  auto current_oid = lfs_pointer_oid(current_bytes);
  // Equal object ids mean equal content, so the lines are equal even when the object was never
  // fetched. The check must stay ahead of the reads below, which would report such an anchor as
  // unavailable.
  if (anchored_oid && current_oid && *anchored_oid == *current_oid) {
    // The id may be text taken from the anchor, so it is passed on as the current blob only when
    // it is a full 40-digit one.
    std::optional<std::string> blob = is_hex_oid(*anchored_blob) ? anchored_blob : std::nullopt;
    return judged(anchor_id, a, anchored, current, true, same_location, layer, std::move(blob));
  }

  // 6. The real contents, anchored side first.
  std::string real[2];
  const std::string* sides[2] = {&anchored_bytes, &current_bytes};
  for (int i = 0; i < 2; ++i) {
    LfsReadOutcome got = lfs_read(repo, slot, *sides[i]);
    if (std::holds_alternative<outcome::NotFetched>(got))
      return anchor::unavailable(anchor_id, a, anchored, anchor::reason::LfsNotFetched{});
    if (auto* bad = std::get_if<outcome::Unreadable>(&got))
      return anchor::unavailable(anchor_id, a, anchored, IoError{bad->message});
    real[i] = std::move(std::get<outcome::Content>(got).bytes);
  }

  // 7. Compare the anchored and the current lines.
  AnchorLocation anchored_at{a.path, a.extent, std::nullopt};
  bool equal = same_lines(real[0], anchored_at, real[1], current);
  return judged(anchor_id, a, anchored, current, equal, same_location, layer, std::nullopt);
}

}  // namespace resolver::layers::lfs
