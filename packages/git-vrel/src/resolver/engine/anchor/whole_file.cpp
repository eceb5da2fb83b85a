#include "resolver/engine/anchor/whole_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "git/convert_in_pieces.hpp"
#include "git/file_mode.hpp"
#include "git/hash.hpp"
#include "git/index.hpp"
#include "git/objects.hpp"
#include "git/worktree.hpp"
#include "resolver/engine/anchor/candidates.hpp"
#include "resolver/engine/anchor/lines.hpp"
#include "resolver/layers/filter_process.hpp"
#include "resolver/layers/lfs.hpp"
#include "resolver/layers/worktree_read.hpp"
#include "types/add_target.hpp"
#include "vrel_core/fingerprint.hpp"

namespace resolver::engine::whole_file {

namespace {

using anchor::AnchorLocation;
namespace status = anchor::status;
namespace fp = vrel_core::fingerprint;

struct Work {
  const git::Repository& repo;
  EngineState& state;
  const types::Anchor& anchor;
  const std::string& anchor_id;
  AnchorLocation anchored;
  bool gitlink = false;
  // Content too large to be held more than once: each version is
  // fingerprinted where it lies (the library's inflated blob, the file as it
  // is read), never copied or kept for later anchors.
  bool large = false;
  // ...and an LFS file: its versions' real content is each pointer's object,
  // read in pieces from the store, never held.
  bool lfs = false;
  // ...or a file with a filter driver: the work-tree file goes to it in
  // pieces as it is read, and only its answer is held.
  std::optional<std::string> filter;
  // ...or a file only Git's own conversions change: converted in pieces,
  // in a second read after a first that measures.
  std::optional<git::ConversionRules> conversion;
  std::optional<git::RawOid> staged;  // the index's blob at the path, which the line-ending rules consult

  AnchorResolved result(anchor::AnchorStatus s) const {
    return anchor::resolved(anchor_id, anchor, anchored, std::move(s));
  }
  AnchorLocation at(const std::string& path, std::optional<std::string> blob = std::nullopt) const {
    return AnchorLocation{path, types::WholeFile{}, std::move(blob)};
  }
};

// The bytes a layer holds under object id `id`: a submodule is its commit
// id, a blob its raw content (the real content of an LFS file), an
// unreadable one empty content. `unavailable` tells content that cannot be had.
std::string layer_bytes(const Work& w, const std::string& id,
                        std::optional<anchor::UnavailableReason>* unavailable = nullptr) {
  if (w.gitlink) return id;
  std::optional<anchor::UnavailableReason> why;
  auto bytes = w.state.blob_bytes(w.repo, id, w.anchor.path, why);
  if (unavailable) *unavailable = why;
  return bytes.ok() && !why ? std::move(bytes).value() : std::string();
}

bool matches(const Work& w, std::string_view bytes) { return anchor::matches_whole(bytes, w.anchor.content_hash); }

// Whether the blob `id` has the recorded fingerprint, taken over the bytes
// where the library inflated them. A blob that cannot be read is empty
// content, as `layer_bytes` has it, unless there is no room for it: then it
// cannot be had.
bool large_blob_matches(const Work& w, const std::string& id, std::optional<anchor::UnavailableReason>& unavailable) {
  std::uint64_t fingerprint = 0;  // that of no bytes
  if (const auto raw = git::raw_from_hex(id)) {
    auto read = git::with_blob(w.repo, *raw, [&](std::string_view bytes) {
      if (!w.lfs) {
        fingerprint = fp::rk64(bytes);
        return;
      }
      unavailable = w.state.content.scan_real_content(w.repo, w.anchor.path, bytes, [&](std::string_view piece) {
        fingerprint = fp::rk64_extend(fingerprint, piece);
      });
    });
    if (unavailable) return false;
    if (!read.ok() && read.error().os_code() == ENOMEM) {
      unavailable = anchor::reason::IoError{anchor::out_of_memory_message(w.anchor.path)};
      return false;
    }
  }
  return anchor::fingerprint_is(fingerprint, w.anchor.content_hash);
}

// Each layer's content named by its id, judged against the record once per
// distinct id: the layers of a file mostly hold one blob.
class LayerJudge {
 public:
  struct Judged {
    std::string_view id;
    bool matches = false;
    std::optional<anchor::UnavailableReason> unavailable;
  };
  explicit LayerJudge(const Work& w) : w_(w) {}
  // The ids handed in must outlive the judge.
  const Judged& operator()(std::string_view id) {
    for (std::size_t i = 0; i < count_; ++i)
      if (known_[i].id == id) return known_[i];
    Judged j{id};
    if (w_.large) {
      j.matches = large_blob_matches(w_, std::string(id), j.unavailable);
    } else {
      const std::string bytes = layer_bytes(w_, std::string(id), &j.unavailable);
      j.matches = matches(w_, bytes);
    }
    return remember(std::move(j));
  }
  // What the caller judged itself from the bytes the blob `id` holds.
  void note(std::string_view id, bool matched, std::optional<anchor::UnavailableReason> unavailable = std::nullopt) {
    remember(Judged{id, matched, std::move(unavailable)});
  }
  // Why some content judged could not be read (no room for it in memory,
  // say): the layers it was compared for cannot be told apart.
  const anchor::UnavailableReason* unreadable() const {
    for (std::size_t i = 0; i < count_; ++i)
      if (known_[i].unavailable && std::holds_alternative<anchor::reason::IoError>(*known_[i].unavailable))
        return &*known_[i].unavailable;
    return nullptr;
  }

 private:
  const Judged& remember(Judged j) {
    if (count_ == known_.size()) count_ = 0;  // more ids than layers never come; stay correct if they do
    known_[count_] = std::move(j);
    return known_[count_++];
  }
  const Work& w_;
  std::array<Judged, 3> known_;
  std::size_t count_ = 0;
};

// The work-tree file's own bytes as its content: a regular file's bytes or a
// link's target, the real content behind an LFS pointer.
std::optional<std::string> worktree_content(Work& w, EngineState::RawFile& file) {
  if (!file.present || file.error) return std::nullopt;
  if (w.state.is_lfs_path_memo(w.repo, w.anchor.path) && w.state.replace_lfs_pointer(w.repo, w.anchor.path, file.bytes))
    return std::nullopt;
  return std::move(file.bytes);
}

// The bytes of the index blob `vouched` that the status probe vouches Git
// stores the work-tree file as; none without one, or where they cannot be had.
std::optional<std::string> vouched_bytes(Work& w, const std::optional<std::string>& vouched) {
  if (!vouched) return std::nullopt;
  std::optional<anchor::UnavailableReason> why;  // no filter driver, so always available
  auto bytes = w.state.blob_bytes(w.repo, *vouched, w.anchor.path, why);
  if (!bytes.ok() || why) return std::nullopt;
  return std::move(bytes).value();
}

// The work-tree file in the form it is compared in: the vouched index
// blob's bytes where there are some, else the file read through its filters.
Result<layers::Content> compared_worktree_content(Work& w, std::optional<std::string> stored) {
  if (stored) return layers::Content{std::move(*stored), std::nullopt};
  return w.state.content.in_worktree(w.repo, w.anchor.path);
}

// The size an LFS pointer blob `id` names (0 for a blob that is none).
std::uint64_t lfs_pointer_size(const Work& w, const std::string& id) {
  std::uint64_t size = 0;
  if (const auto raw = git::raw_from_hex(id)) {
    (void)git::with_blob(w.repo, *raw, [&](std::string_view bytes) {
      if (auto pointer = layers::lfs::parse_lfs_pointer(bytes)) size = pointer->size.value_or(0);
    });
  }
  return size;
}

// Whether a whole-file anchor's content is too large to be held more than
// once: a version in HEAD, the index or the work tree of that size. Plain,
// LFS and filtered files qualify, whose compared form is their bytes as
// they are, their objects' or the driver's answer, and files only Git's own
// conversions change; the rest (an LFS file Git converts too) need the
// whole content to be transformed.
bool is_large(Work& w, const std::optional<std::string>& head_id, const std::optional<std::string>& index_id) {
  if (w.gitlink) return false;
  // Asked only about a path some layer holds a blob at, as the LFS check
  // of HEAD's content asks anyway.
  std::optional<bool> lfs_path;
  auto is_lfs = [&] {
    if (!lfs_path) lfs_path = w.state.content.is_lfs_path(w.repo, w.anchor.path);
    return *lfs_path;
  };
  auto large_blob = [&](const std::optional<std::string>& id) {
    if (!id) return false;
    auto size = w.state.blob_size(w.repo, *id);
    if (!size.ok()) return false;
    if (*size < layers::lfs::kMaxPointerBytes && is_lfs()) return lfs_pointer_size(w, *id) >= kLargeContent;
    return *size >= kLargeContent;
  };
  // A work-tree file the status probe found to be its index blob has the
  // blob's size: asking the file system again costs a stat per clean anchor.
  auto large_file = [&] {
    if (!w.state.picture.examined.worktree) return false;
    if (index_id && w.state.probe_found_clean(w.repo, w.anchor.path)) return false;
    return w.state.worktree_size(w.repo, w.anchor.path) >= kLargeContent;
  };
  const bool large = large_blob(head_id) || (index_id != head_id && large_blob(index_id)) || large_file();
  if (!large) return false;
  EngineState& s = w.state;
  const bool lfs = is_lfs();
  w.lfs = lfs;
  if (!lfs) w.filter = s.content.filter_driver(w.repo, w.anchor.path);
  // A driver's work-tree form is its answer, never converted.
  if (!s.picture.examined.worktree || w.filter) return true;
  if (lfs) return s.content.keeps_bytes_beside_filter(w.repo, w.anchor.path);
  if (s.content.keeps_bytes(w.repo, w.anchor.path)) return true;
  w.conversion = s.content.conversion_in_pieces(w.repo, w.anchor.path);
  if (!w.conversion) return false;
  if (!w.conversion->converts()) w.conversion.reset();  // its rules keep the bytes after all
  return true;
}

// The work-tree file of a large anchor, read in pieces: its blob id and
// whether it has the recorded fingerprint. None when it is absent, or could
// not be read through (as `worktree_raw` has such a file).
struct ScannedFile {
  std::string id;
  bool matches = false;
  std::optional<anchor::UnavailableReason> unavailable;  // an LFS pointer's object that cannot be had
  // The id of the compared form where it is not the bytes `id` names (a
  // filter driver's answer), which `matches` then judges.
  std::optional<std::string> compared_id;
};

// The same for an LFS file: the id is that of the pointer Git LFS would
// store for it, and a file that is a pointer itself stands for its object.
std::optional<ScannedFile> scan_large_lfs_file(Work& w) {
  EngineState& s = w.state;
  std::uint64_t fingerprint = 0;
  auto extend = [&](std::string_view piece) { fingerprint = fp::rk64_extend(fingerprint, piece); };
  if (s.worktree_size(w.repo, w.anchor.path) < layers::lfs::kMaxPointerBytes) {
    auto file = s.worktree_raw(w.repo, w.anchor.path);
    if (!file.present || file.error) return std::nullopt;
    auto id = git::hash_blob(layers::lfs::lfs_clean(file.bytes));
    if (!id.ok()) return std::nullopt;
    auto why = s.content.scan_real_content(w.repo, w.anchor.path, file.bytes, extend);
    return ScannedFile{git::to_hex(*id), !why && anchor::fingerprint_is(fingerprint, w.anchor.content_hash), why};
  }
  layers::lfs::PointerInPieces pointer;
  const auto file = s.scan_worktree(
      w.repo, w.anchor.path, [](std::uint64_t) {},
      [&](std::string_view piece) {
        pointer.update(piece);
        extend(piece);
      });
  if (!file.present) return std::nullopt;
  auto id = git::hash_blob(pointer.pointer());
  if (!id.ok()) return std::nullopt;
  return ScannedFile{git::to_hex(*id), anchor::fingerprint_is(fingerprint, w.anchor.content_hash)};
}

// The same for a file with a filter driver: its compared form is the
// driver's answer for the file sent in pieces (fingerprinted as it comes,
// kept in a file and read back for the id of that form), or its own bytes
// where the driver cannot answer.
std::optional<ScannedFile> scan_large_filtered_file(Work& w) {
  EngineState& s = w.state;
  std::optional<git::BlobHasher> raw_id;
  std::uint64_t raw_fingerprint = 0;
  bool read_once = false;
  bool scanned = false;
  const std::uint64_t size = s.worktree_size(w.repo, w.anchor.path);
  auto read = [&](const std::function<void(std::string_view)>& take) {
    read_once = true;
    const auto file = s.scan_worktree(
        w.repo, w.anchor.path, [&](std::uint64_t n) { raw_id.emplace(n); },
        [&](std::string_view piece) {
          raw_id->update(piece);
          raw_fingerprint = fp::rk64_extend(raw_fingerprint, piece);
          take(piece);
        });
    scanned = file.present && raw_id;
    return scanned;
  };
  std::uint64_t fingerprint = 0;
  auto answer =
      s.content.filtered_in_pieces(w.repo, *w.filter, w.anchor.path, "smudge", size, read,
                                   [&](std::string_view piece) { fingerprint = fp::rk64_extend(fingerprint, piece); });
  if (!read_once) read([](std::string_view) {});
  if (!scanned) return std::nullopt;
  // The id Git would store, as for a smaller file: the bytes'.
  auto id = raw_id->finish();
  if (!id.ok()) return std::nullopt;
  if (answer) {
    const auto compared_id =
        git::hash_blob_in_pieces(answer->size(), [&](const auto& take) { return answer->read(take); });
    if (!compared_id) return std::nullopt;
    return ScannedFile{git::to_hex(*id), anchor::fingerprint_is(fingerprint, w.anchor.content_hash), std::nullopt,
                       git::to_hex(*compared_id)};
  }
  // A driver that fails: the file's own bytes.
  return ScannedFile{git::to_hex(*id), anchor::fingerprint_is(raw_fingerprint, w.anchor.content_hash)};
}

// The same for a file Git converts itself: its compared form is its stored
// form, measured in a first read and hashed in a second; its own bytes
// where Git refuses to convert it.
std::optional<ScannedFile> scan_large_converted_file(Work& w) {
  EngineState& s = w.state;
  std::optional<git::BlobHasher> raw_id;
  std::uint64_t raw_fingerprint = 0;
  bool first = true;  // the raw bytes are hashed in the first read only
  bool scanned = false;
  bool link = false;  // Git converts no symbolic link's target
  auto read = [&](const std::function<void(std::string_view)>& take) {
    const auto file = s.scan_worktree(
        w.repo, w.anchor.path,
        [&](std::uint64_t n) {
          if (first) raw_id.emplace(n);
        },
        [&](std::string_view piece) {
          if (first) {
            raw_id->update(piece);
            raw_fingerprint = fp::rk64_extend(raw_fingerprint, piece);
          }
          take(piece);
        });
    scanned = file.present && !file.error && raw_id;
    link = file.symlink;
    return scanned;
  };
  auto measured = git::measure_conversion(w.repo, *w.conversion, w.staged, read);
  first = false;
  if (!scanned) return std::nullopt;
  auto id = raw_id->finish();
  if (!id.ok()) return std::nullopt;
  if (!measured.ok() || link)
    return ScannedFile{git::to_hex(*id), anchor::fingerprint_is(raw_fingerprint, w.anchor.content_hash)};
  git::BlobHasher stored(measured->size());
  std::uint64_t fingerprint = 0;
  auto converted = measured->convert(read, [&](std::string_view piece) {
    stored.update(piece);
    fingerprint = fp::rk64_extend(fingerprint, piece);
  });
  if (!converted.ok()) return std::nullopt;
  auto stored_id = stored.finish();
  if (!stored_id.ok()) return std::nullopt;
  return ScannedFile{git::to_hex(*id), anchor::fingerprint_is(fingerprint, w.anchor.content_hash), std::nullopt,
                     git::to_hex(*stored_id)};
}

std::optional<ScannedFile> scan_large_file(Work& w) {
  if (w.lfs) return scan_large_lfs_file(w);
  if (w.filter) return scan_large_filtered_file(w);
  if (w.conversion) return scan_large_converted_file(w);
  std::optional<git::BlobHasher> hasher;
  std::uint64_t fingerprint = 0;
  const auto file = w.state.scan_worktree(
      w.repo, w.anchor.path, [&](std::uint64_t size) { hasher.emplace(size); },
      [&](std::string_view piece) {
        hasher->update(piece);
        fingerprint = fp::rk64_extend(fingerprint, piece);
      });
  if (!file.present || !hasher) return std::nullopt;
  auto id = hasher->finish();
  if (!id.ok()) return std::nullopt;
  return ScannedFile{git::to_hex(*id), anchor::fingerprint_is(fingerprint, w.anchor.content_hash)};
}

// The error of an index that cannot be read.
types::Error unreadable_index(const git::Repository& repo) {
  auto read = git::index_entries(repo);
  if (!read.ok()) return std::move(read).error();
  return types::Error::git("load index: the index cannot be read");
}

// What each examined layer holds at the anchor's path: an id, or none where
// the layer has no file there.
struct Sides {
  const std::optional<std::string>& head;
  const std::optional<std::string>& index;
  const std::optional<std::string>& worktree;
  bool worktree_as_index = false;  // the work tree's content is the index's
  const std::optional<std::string>& compared;  // the work-tree file's compared form, where it was read
  // ...or, for a large file, its judgement and id where it was read in pieces.
  const std::optional<ScannedFile>& scanned;
};

// Whether two layers hold the same content: both without a file, or files
// with one id, or one judgement against the record that only the bytes can
// settle when neither matches it.
bool same_content(LayerJudge& judge, const Work& w, const std::optional<std::string>& upper,
                  const std::optional<std::string>& lower, const std::optional<std::string>& upper_bytes,
                  const ScannedFile* upper_scanned = nullptr) {
  if (!upper || !lower) return !upper && !lower;
  if (upper_scanned) {
    // A compared form known by its judgement and id, not its bytes.
    if (upper_scanned->matches != judge(*lower).matches) return false;
    return upper_scanned->matches || *upper_scanned->compared_id == *lower;
  }
  if (*upper == *lower && !upper_bytes) return true;
  const bool upper_matches = upper_bytes ? matches(w, *upper_bytes) : judge(*upper).matches;
  const bool lower_matches = judge(*lower).matches;
  if (upper_matches != lower_matches) return false;
  if (upper_matches) return true;
  if (!upper_bytes) return false;  // two blobs of different ids
  return *upper_bytes == layer_bytes(w, *lower);
}

// The layers blamed, in the order work tree, index, HEAD: each one whose
// content differs from the layer directly below it, HEAD's from the record.
// Without the index examined, the work tree is compared with HEAD.
std::vector<Layer> layer_sources(Work& w, LayerJudge& judge, const Sides& sides) {
  const EngineState& s = w.state;
  std::vector<Layer> out;
  if (s.picture.examined.worktree) {
    const bool same = sides.worktree_as_index ? sides.worktree.has_value() == sides.index.has_value()
                                              : same_content(judge, w, sides.worktree, sides.index, sides.compared,
                                                             sides.scanned ? &*sides.scanned : nullptr);
    if (!same) out.push_back(Layer::Worktree);
  }
  if (s.picture.examined.index && !same_content(judge, w, sides.index, sides.head, std::nullopt))
    out.push_back(Layer::Index);
  if (!sides.head || !judge(*sides.head).matches) out.push_back(Layer::Head);
  return out;
}

}  // namespace

Result<AnchorResolved> resolve_whole_file(const git::Repository& repo, EngineState& state,
                                          const types::VrelConfig&, const std::string&, const std::string& anchor_id,
                                          const types::Anchor& anchor) {
  Work w{repo, state, anchor, anchor_id};
  const std::string& path = anchor.path;
  // 1-3. The anchored location, a work tree, the HEAD id.
  auto head_id = TRY(state.head_blob_at(repo, path));
  w.anchored = w.at(path, anchor::parsed_blob(head_id));
  TRY(git::work_dir(repo));

  // 4. The ids of the layers. A path the index holds no stage-0 entry for
  // is not in the index: a staged deletion or rename, or a conflict. An
  // index that cannot be read tells nothing and is an error.
  if (state.picture.examined.index && !state.index_views(repo)) return unreadable_index(repo);
  const auto at_path = state.index_entries_at(repo, path);
  std::optional<std::string> index_id = head_id;
  if (state.picture.examined.index) {
    auto staged = std::find_if(at_path.begin(), at_path.end(), [](const auto& e) { return e.stage == 0; });
    index_id = staged != at_path.end() ? std::optional(git::to_hex(staged->oid)) : std::nullopt;
  }
  w.gitlink =
      std::any_of(at_path.begin(), at_path.end(), [](const auto& e) { return git::file_mode::is_gitlink(e.mode); });
  // The entry Git's line-ending rules read: stage 0, else "ours" in a merge.
  for (const int stage : {0, 2}) {
    auto entry = std::find_if(at_path.begin(), at_path.end(), [&](const auto& e) { return e.stage == stage; });
    if (entry != at_path.end() && !w.staged) w.staged = entry->oid;
  }
  std::optional<std::string> worktree_id;
  std::optional<std::string> worktree_bytes;  // the file's content, when it could be read
  LayerJudge judge(w);
  w.large = is_large(w, head_id, index_id);
  // An LFS file is judged by real content, the committed one included: where
  // HEAD's cannot be had, nothing can be said of the anchor.
  if (head_id && state.content.is_lfs_path(repo, path)) {
    if (const auto& why = judge(*head_id).unavailable) return anchor::unavailable(anchor_id, anchor, w.anchored, *why);
  }
  // The index blob the status probe vouches Git stores the file as, and its bytes.
  std::optional<std::string> vouched;
  std::optional<std::string> stored;
  if (state.picture.examined.worktree && !w.gitlink && !w.large) {
    vouched = state.vouched_index_blob(repo, path);
    stored = vouched_bytes(w, vouched);
  }
  // The file holds the blob `worktree_id` byte for byte, and that is also its
  // compared form: no filter, conversion or LFS pointer stands between.
  bool worktree_is_blob = false;
  // A large file's compared form judged as it was read, where that is not
  // the blob `worktree_id` (a filter driver's answer).
  std::optional<ScannedFile> scanned;
  // The work tree stands for the index's content: a submodule's directory,
  // or a file that could not be read.
  bool worktree_as_index = false;
  if (state.picture.examined.worktree) {
    if (w.gitlink) {
      worktree_id = index_id;  // a submodule's directory: its recorded commit
      worktree_bytes = index_id;
      worktree_as_index = true;
    } else if (w.large) {
      // Read through once in pieces: the file's bytes are its compared
      // form, and its blob id tells whether it is the staged one.
      if (auto file = scan_large_file(w)) {
        worktree_id = file->id;
        if (file->compared_id) {
          scanned = std::move(file);
        } else {
          worktree_is_blob = true;
          judge.note(*worktree_id, file->matches, std::move(file->unavailable));
        }
      }
    } else if (stored && state.content.known_to_keep_bytes(repo, path)) {
      // Git converts nothing on the way: the file is not read.
      worktree_id = vouched;
      worktree_bytes = std::move(stored);
      worktree_is_blob = true;
      judge.note(*worktree_id, matches(w, *worktree_bytes));
    } else {
      auto file = state.worktree_raw(repo, path);
      if (file.present && file.error) {
        worktree_id = index_id;  // unreadable: taken as staged
        worktree_as_index = true;
      } else if (file.present) {
        // The id Git would store: an LFS file's pointer, else the bytes;
        // bytes equal to the vouched blob's are that blob, unhashed.
        const bool lfs = state.is_lfs_path_memo(repo, path);
        if (!lfs && stored && *stored == file.bytes) {
          worktree_id = vouched;
        } else {
          auto id = git::hash_blob(lfs ? layers::lfs::lfs_clean(file.bytes) : file.bytes);
          worktree_id = id.ok() ? std::optional(git::to_hex(*id)) : index_id;
        }
        worktree_bytes = worktree_content(w, file);
      }
    }
  }
  const Layer layer = state.picture.examined.deepest();
  const auto& current_id = state.picture.examined.worktree ? worktree_id : index_id;
  // A current location names only a blob the object database has: a work-tree
  // id is kept only where it is the staged or the committed one.
  std::optional<std::string> current_blob = anchor::parsed_blob(current_id);
  if (state.picture.examined.worktree && current_blob && current_blob != index_id && current_blob != head_id)
    current_blob.reset();

  // 5-6. Content in the deepest layer. An LFS file whose object is not in the
  // local store cannot be judged.
  std::optional<std::string> compared;  // the work-tree file in its compared form, where it was read
  if (current_id) {
    bool fresh = false;
    std::optional<anchor::UnavailableReason> unavailable;
    if (w.gitlink || !state.picture.examined.worktree || worktree_is_blob) {
      const auto& current = judge(*current_id);
      fresh = current.matches;
      unavailable = current.unavailable;
    } else if (scanned) {
      fresh = scanned->matches;
    } else {
      // A filter that fails: the file's own bytes.
      auto read = compared_worktree_content(w, std::move(stored));
      if (read.ok() && read->unavailable && std::holds_alternative<anchor::reason::FilterFailed>(*read->unavailable)) {
        compared = worktree_bytes.value_or(std::string());
      } else if (read.ok()) {
        compared = std::move(read->bytes);
        unavailable = std::move(read->unavailable);
      } else {
        compared.emplace();
      }
      fresh = matches(w, *compared);
    }
    if (unavailable) return anchor::unavailable(anchor_id, anchor, w.anchored, std::move(*unavailable));
    if (fresh) {
      AnchorResolved r = w.result(status::Fresh{});
      r.current = w.at(path, current_blob);
      return r;
    }
  }

  // Which layers hold other content than the layer below them.
  const bool worktree_is_index = worktree_as_index || (worktree_is_blob && worktree_id == index_id);
  const Sides sides{head_id, index_id, worktree_id, worktree_is_index, compared, scanned};
  const std::vector<Layer> sources = layer_sources(w, judge, sides);
  if (const auto* why = judge.unreadable()) return anchor::unavailable(anchor_id, anchor, w.anchored, *why);
  const Layer blamed = sources.empty() ? layer : sources.front();
  const bool in_head = head_id.has_value();
  if (auto moved = find_relocated_whole_file(repo, state, layer, anchor.content_hash, path, !in_head)) {
    AnchorResolved r = w.result(status::Moved{});
    r.current = w.at(*moved);
    r.source = blamed;
    r.layer_sources = {blamed};
    return r;
  }
  // 7. Missing from the deepest layer and from HEAD: gone, or in a submodule.
  if (!current_id && !in_head) {
    const auto* entries = state.index_entries(repo);
    if (entries && types::submodule_classify(*entries, path) != types::SubmodulePosition::NotInSubmodule)
      return w.result(status::Submodule{});
    return w.result(status::Deleted{});
  }
  AnchorResolved r = w.result(status::Changed{});
  if (current_id) r.current = w.at(path, current_blob);
  r.layer_sources = sources.empty() ? std::vector<Layer>{layer} : sources;
  r.source = r.layer_sources.front();
  return r;
}

std::optional<std::string> find_relocated_whole_file(const git::Repository& repo, EngineState& state, Layer layer,
                                                     std::string_view content_hash, const std::string& excluded_path,
                                                     bool excluded_absent_from_head) {
  // 1-2. The index, and where the excluded path was last seen.
  if (!state.index_views(repo)) return std::nullopt;
  const auto last_holder = anchor::last_holder_of(repo, state, excluded_path, excluded_absent_from_head);
  // 3-5. The first candidate with the recorded content.
  for (const auto* candidate : anchor::moved_content_candidates(repo, state, last_holder)) {
    const auto& e = *candidate;
    if (e.path == excluded_path) continue;
    std::optional<anchor::UnavailableReason> unavailable;
    std::string content;
    const std::string id = git::to_hex(e.oid);
    if (layer == Layer::Worktree) {
      auto file = state.worktree_raw(repo, e.path);
      if (!file.present || file.error) continue;
      content = std::move(file.bytes);
      if (state.is_lfs_path_memo(repo, e.path)) unavailable = state.replace_lfs_pointer(repo, e.path, content);
    } else if (git::file_mode::is_gitlink(e.mode)) {
      content = id;
    } else {
      auto bytes = state.blob_bytes(repo, id, e.path, unavailable);
      if (bytes.ok()) content = std::move(bytes).value();
    }
    if (!unavailable && anchor::matches_whole(content, content_hash)) return e.path;
  }
  return std::nullopt;
}

}  // namespace resolver::engine::whole_file
