// The three-way merge of vrel files over three generated sides: a base and
// two sides that each keep, drop, re-hash or add anchors.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "check.hpp"
#include "vrel_core/merge.hpp"

namespace vf = vrel_core::vrel_file;
using vf::AnchorRecord;
using vf::VrelFile;

namespace {

// Few paths, lines and hashes, so that the sides collide often.
AnchorRecord make_record(FuzzedDataProvider& in) {
  static const char* const paths[] = {"a", "b/c", "d e", "a/b"};
  static const char* const hashes[] = {"0123456789abcdef", "fedcba9876543210", "0000000000000000"};
  AnchorRecord r;
  r.path = paths[in.ConsumeIntegralInRange<int>(0, 3)];
  r.hash_algorithm = "rk64";
  r.content_hash = hashes[in.ConsumeIntegralInRange<int>(0, 2)];
  if (in.ConsumeBool()) {
    r.start_line = in.ConsumeIntegralInRange<std::uint32_t>(1, 4);
    r.end_line = r.start_line + in.ConsumeIntegralInRange<std::uint32_t>(0, 2);
  }
  return r;
}

std::string make_why(FuzzedDataProvider& in) {
  static const char* const whys[] = {"", "why", "other why", "why\n\nmore"};
  return whys[in.ConsumeIntegralInRange<int>(0, 3)];
}

VrelFile derive(FuzzedDataProvider& in, const VrelFile& base) {
  VrelFile side;
  for (const auto& r : base.anchors) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: side.anchors.push_back(r); break;  // kept
      case 1: break;                             // dropped
      case 2: {                                  // re-hashed
        AnchorRecord changed = r;
        changed.content_hash = make_record(in).content_hash;
        side.anchors.push_back(changed);
        break;
      }
      default: side.anchors.push_back(r); side.anchors.push_back(make_record(in)); break;  // kept, one added
    }
  }
  std::size_t added = in.ConsumeIntegralInRange<std::size_t>(0, 2);
  for (std::size_t i = 0; i < added; ++i) side.anchors.push_back(make_record(in));
  side.why = in.ConsumeBool() ? base.why : make_why(in);
  if (in.ConsumeBool()) side.sort_anchors();
  return side;
}

bool same_position(const AnchorRecord& a, const AnchorRecord& b) {
  return a.path == b.path && a.start_line == b.start_line && a.end_line == b.end_line;
}

// The record a side ends up holding at a position: its last one.
const AnchorRecord* last_at(const VrelFile& side, const AnchorRecord& position) {
  const AnchorRecord* found = nullptr;
  for (const auto& r : side.anchors)
    if (same_position(r, position)) found = &r;
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  VrelFile base;
  std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 8);
  for (std::size_t i = 0; i < count; ++i) base.anchors.push_back(make_record(in));
  base.sort_anchors();
  base.why = make_why(in);
  bool has_base = in.ConsumeBool();
  VrelFile ours = derive(in, base);
  VrelFile theirs = derive(in, base);
  std::string content = in.ConsumeRandomLengthString(64);
  std::vector<vf::Source> sources;
  if (in.ConsumeBool()) sources.push_back({"a", content});

  const VrelFile* base_ptr = has_base ? &base : nullptr;
  vf::VrelMergeResult result = vf::merge_vrel_files(base_ptr, ours, theirs, sources);
  const auto& merged = result.merged.anchors;

  // Sorted, one record per position.
  for (std::size_t i = 1; i < merged.size(); ++i) FUZZ_CHECK(vf::record_position_less(merged[i - 1], merged[i]));
  auto conflict_at = [&](const AnchorRecord& r) {
    return std::any_of(result.conflicts.begin(), result.conflicts.end(), [&](const vf::UnresolvedAnchor& c) {
      return c.path == r.path && c.start == r.start_line && c.end == r.end_line;
    });
  };
  auto merged_at = [&](const AnchorRecord& r) {
    auto it = std::find_if(merged.begin(), merged.end(), [&](const AnchorRecord& m) { return same_position(m, r); });
    return it == merged.end() ? nullptr : &*it;
  };
  // No position either side holds goes missing: it is merged or reported.
  for (const VrelFile* side : {&ours, &theirs})
    for (const auto& r : side->anchors) FUZZ_CHECK((merged_at(r) != nullptr) != conflict_at(r));
  // An anchor both sides kept as it was stays as it was, unless a source
  // re-hashes its path.
  for (const auto& r : base.anchors) {
    const AnchorRecord* o = last_at(ours, r);
    const AnchorRecord* t = last_at(theirs, r);
    if (!o || !t || *o != *t) continue;
    const AnchorRecord* m = merged_at(r);
    FUZZ_CHECK(m != nullptr);
    if (sources.empty() || r.path != "a") FUZZ_CHECK(*m == *o);
  }
  // Every merged position comes from one of the sides.
  for (const auto& m : merged) FUZZ_CHECK(last_at(ours, m) || last_at(theirs, m));
  // A why conflict is reported last, and only when the whys differ.
  bool why_conflict = !result.conflicts.empty() && result.conflicts.back().is_why_conflict();
  if (why_conflict) FUZZ_CHECK(ours.why != theirs.why);
  else FUZZ_CHECK(result.merged.why == ours.why || result.merged.why == theirs.why);

  // Taking the sides gives the same result as borrowing them.
  vf::VrelMergeResult moved = vf::merge_vrel_files(base_ptr, VrelFile(ours), VrelFile(theirs), sources);
  FUZZ_CHECK(moved.merged == result.merged && moved.conflicts == result.conflicts);
  return 0;
}
