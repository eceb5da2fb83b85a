#include "vrel_core/merge.hpp"

#include <algorithm>
#include <type_traits>

#include "vrel_core/fingerprint.hpp"

namespace vrel_core::vrel_file {

namespace {

bool key_less(const AnchorRecord* a, const AnchorRecord* b) { return record_position_less(*a, *b); }
bool same_key(const AnchorRecord& a, const AnchorRecord& b) {
  return a.path == b.path && a.start_line == b.start_line && a.end_line == b.end_line;
}

// One side's records ordered by key, a key listed twice keeping its later
// record. `Record` is `const AnchorRecord` when the side is borrowed, else
// `AnchorRecord`, whose records the merge may take.
template <class Record>
std::vector<Record*> keyed_side(std::span<Record> anchors) {
  std::vector<Record*> keyed;
  keyed.reserve(anchors.size());
  for (auto& r : anchors) keyed.push_back(&r);
  // Files are written sorted, so most sides are sorted already.
  if (!std::is_sorted(keyed.begin(), keyed.end(), key_less)) std::stable_sort(keyed.begin(), keyed.end(), key_less);
  std::vector<Record*> unique;
  unique.reserve(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    bool replaced_later = i + 1 < keyed.size() && same_key(*keyed[i], *keyed[i + 1]);
    if (!replaced_later) unique.push_back(keyed[i]);
  }
  return unique;
}

// A copy of a borrowed record; an owned one is moved.
template <class Record>
AnchorRecord take(Record& r) {
  if constexpr (std::is_const_v<Record>) return r;
  else return std::move(r);
}

const Source* source_for(std::span<const Source> sources, std::string_view path) {
  for (const auto& s : sources)
    if (s.path == path) return &s;
  return nullptr;
}

// A record one side alone holds, re-hashed when a source has its path.
template <class Record>
AnchorRecord one_sided(Record& r, std::span<const Source> sources) {
  if (const Source* s = source_for(sources, r.path)) return rehash(r, s->content);
  return take(r);
}

struct AnchorUnion {
  std::vector<AnchorRecord> records;
  std::vector<UnresolvedAnchor> conflicts;
};

// Both lists are sorted by key, so walking them together yields the union
// already in output order.
template <class Record>
AnchorUnion merge_anchors(std::span<Record> ours, std::span<Record> theirs, std::span<const Source> sources) {
  auto o = keyed_side(ours);
  auto t = keyed_side(theirs);
  AnchorUnion out;
  out.records.reserve(std::max(o.size(), t.size()));
  std::size_t i = 0, j = 0;
  while (i < o.size() || j < t.size()) {
    if (j == t.size() || (i < o.size() && key_less(o[i], t[j]))) {
      out.records.push_back(one_sided(*o[i++], sources));
    } else if (i == o.size() || key_less(t[j], o[i])) {
      out.records.push_back(one_sided(*t[j++], sources));
    } else {
      Record& a = *o[i++];
      Record& b = *t[j++];
      if (a.hash_algorithm == b.hash_algorithm && a.content_hash == b.content_hash) {
        out.records.push_back(take(a));
      } else if (const Source* s = source_for(sources, a.path)) {
        out.records.push_back(rehash(a, s->content));
      } else {
        out.conflicts.push_back({a.path, a.start_line, a.end_line, take(a), take(b)});
      }
    }
  }
  return out;
}

// The merged why, or nothing on a conflict.
std::optional<std::string> merge_why(const VrelFile* base, const std::string& ours,
                                     const std::string& theirs) {
  if (base) {
    if (ours == base->why) return theirs;
    if (theirs == base->why) return ours;
  }
  if (ours == theirs) return ours;
  return std::nullopt;
}

}  // namespace

AnchorRecord rehash(const AnchorRecord& record, std::string_view content) {
  std::uint64_t fp = fingerprint::cheap_fingerprint_with_extent(content, record.extent());
  return {record.path, "rk64", fingerprint::rk64_to_hex(fp), record.start_line, record.end_line};
}

static VrelMergeResult merge_result(const VrelFile* base, AnchorUnion anchors, const std::string& ours_why,
                                    const std::string& theirs_why) {
  VrelMergeResult result;
  result.merged.anchors = std::move(anchors.records);
  result.conflicts = std::move(anchors.conflicts);
  if (auto why = merge_why(base, ours_why, theirs_why)) {
    result.merged.why = std::move(*why);
  } else {
    result.merged.why = ours_why;
    result.conflicts.push_back(UnresolvedAnchor{});
  }
  return result;
}

VrelMergeResult merge_vrel_files(const VrelFile* base, const VrelFile& ours, const VrelFile& theirs,
                                 std::span<const Source> sources) {
  return merge_result(base,
                      merge_anchors(std::span<const AnchorRecord>(ours.anchors),
                                    std::span<const AnchorRecord>(theirs.anchors), sources),
                      ours.why, theirs.why);
}

VrelMergeResult merge_vrel_files(const VrelFile* base, VrelFile&& ours, VrelFile&& theirs,
                                 std::span<const Source> sources) {
  return merge_result(base,
                      merge_anchors(std::span<AnchorRecord>(ours.anchors), std::span<AnchorRecord>(theirs.anchors),
                                    sources),
                      ours.why, theirs.why);
}

}  // namespace vrel_core::vrel_file
