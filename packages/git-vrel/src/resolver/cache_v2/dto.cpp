/*
 * Turns resolution results into payload bytes and back. Encoding runs one `Put` template twice, to
 * measure and then to write; decoding goes through `Get`, whose reader collects failures that the
 * public functions check at the end. `Put` and `Get` must list fields in the same order, since the
 * bytes carry no field names. Similarities are stored rounded inside the record and exactly in a
 * tail behind it, which the decoder uses only if the two agree.
 */
#include "resolver/cache_v2/dto.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "vrel_core/byte_codec.hpp"
#include "vrel_core/utf8.hpp"

namespace resolver::cache_v2::dto {

namespace {

namespace rec = engine::anchor;
using rec::AnchorLocation;
using rec::AnchorStatus;
using rec::DriftLocus;
using rec::FuzzySuccessor;
using rec::Layer;
using rec::UnavailableReason;
using vrel_core::bytes::Reader;

// ---- Encoding ----------------------------------------------------------
//
// One template writes every record into a Sink: first a Sizer, so the buffer
// is allocated once at its exact size, then a Writer. The sizing pass also
// finds texts that are not UTF-8, which a stored record cannot hold.

template <class Sink>
struct Put {
  Sink& s;
  // Points into the value being encoded, so it is usable only while that value lives. The first
  // bad text is kept; later ones do not replace it.
  const std::string* bad_text = nullptr;

  void text(const std::string& t) {
    if (!bad_text && !vrel_core::utf8::is_valid(t)) bad_text = &t;
    s.text(t);
  }
  void tag(bool present) { s.u8(present ? 1 : 0); }

  void location(const AnchorLocation& l) {
    text(l.path);
    if (vrel_core::is_whole_file(l.extent)) {
      s.u32le(0);
    } else {
      s.u32le(1);
      s.u32le(vrel_core::extent_start(l.extent));
      s.u32le(vrel_core::extent_end(l.extent));
    }
    tag(l.blob.has_value());
    if (l.blob) text(*l.blob);
  }

  // The variant's own index is what gets stored, so the order of the alternatives is part of the
  // format: reordering them would change the meaning of rows already written. The switches in
  // `Get::status` and `Get::reason` must follow the same order.
  void status(const AnchorStatus& st) {
    s.u32le(static_cast<std::uint32_t>(st.index()));
    if (const auto* u = std::get_if<rec::status::ContentUnavailable>(&st)) {
      s.u32le(static_cast<std::uint32_t>(u->reason.index()));
      if (const auto* f = std::get_if<rec::reason::FilterFailed>(&u->reason)) text(f->filter);
      if (const auto* e = std::get_if<rec::reason::IoError>(&u->reason)) text(e->message);
    }
  }

  void anchor(const AnchorResolved& a) {
    text(a.anchor_id);
    text(a.anchor_sha);
    location(a.anchored);
    tag(a.current.has_value());
    if (a.current) location(*a.current);
    status(a.status);
    s.boolean(a.content_equivalent);
    tag(a.source.has_value());
    if (a.source) s.u32le(static_cast<std::uint32_t>(*a.source));
    s.u64le(a.layer_sources.size());
    for (Layer l : a.layer_sources) s.u32le(static_cast<std::uint32_t>(l));
    tag(a.locus.has_value());
    if (a.locus) {
      s.u32le(a.locus->kind == DriftLocus::Kind::ChangedAt ? 0 : 1);
      text(a.locus->commit);
    }
    s.u64le(a.fuzzy_successors.size());
    for (const auto& f : a.fuzzy_successors) {
      text(f.path);
      s.u32le(f.start_line);
      s.u32le(f.end_line);
      s.u32le(confidence_bps(f.similarity));
    }
  }

  // Unlike `row`, which places `follow_moves` before the anchor, this puts it after the anchor
  // list; `Get::vrel` reads it there.
  void vrel(const VrelResolved& v) {
    s.u8(FORMAT_VERSION);
    text(v.name);
    text(v.why);
    s.u64le(v.anchors.size());
    for (const auto& a : v.anchors) anchor(a);
    s.boolean(v.follow_moves);
  }

  // The version byte comes from the payload, not from the constant, so a row given another version
  // encodes without complaint but `decode_row` refuses it.
  void row(const RowPayload& r) {
    s.u8(r.format_version);
    text(r.vrel_name);
    text(r.vrel_message);
    s.boolean(r.follow_moves);
    s.u32le(r.vrel_order);
    anchor(r.anchor);
  }

  // The version byte here is for the whole result; each vrel inside adds its own, which
  // `Get::vrel` checks separately.
  void whole(const WholeResult& w) {
    s.u8(FORMAT_VERSION);
    s.u64le(w.vrels.size());
    for (const auto& v : w.vrels) vrel(v);
    s.u64le(w.vrel_anchor_totals.size());
    for (const auto& [name, count] : w.vrel_anchor_totals) {
      text(name);
      s.u64le(count);
    }
  }

  void affected(const std::vector<std::string>& names) {
    s.u8(FORMAT_VERSION);
    texts(names);
  }
  void texts(const std::vector<std::string>& list) {
    s.u64le(list.size());
    for (const auto& t : list) text(t);
  }

  // The stored similarity is rounded to 1/10000, but reports print it in
  // full, so an answer read back must carry the very value that was found.
  // The exact values follow the record, where a reader of the record alone
  // does not look: their count, then each as the bits of an IEEE double.
  void exact_similarities(const std::vector<const FuzzySuccessor*>& successors) {
    // Without successors there is no tail, not even a zero count. Two successors add 8 + 2 * 8 =
    // 24 bytes.
    if (successors.empty()) return;
    s.u64le(successors.size());
    for (const auto* f : successors) s.u64le(std::bit_cast<std::uint64_t>(f->similarity));
  }
};

void collect(const AnchorResolved& a, std::vector<const FuzzySuccessor*>& out) {
  for (const auto& f : a.fuzzy_successors) out.push_back(&f);
}

// The pointers are gathered in the order `Put::anchor` writes the successors, because the tail is
// matched to them by position alone. They borrow from the argument, which must stay unchanged
// until encoding ends.
std::vector<const FuzzySuccessor*> successors_of(const AnchorResolved& a) {
  std::vector<const FuzzySuccessor*> out;
  collect(a, out);
  return out;
}

std::vector<const FuzzySuccessor*> successors_of(const WholeResult& w) {
  std::vector<const FuzzySuccessor*> out;
  for (const auto& v : w.vrels)
    for (const auto& a : v.anchors) collect(a, out);
  return out;
}

template <class F>
Encoded encode(F&& body) {
  // The body runs once per sink and must write the same fields both times, or the reserved size
  // would not fit the output. A bad text ends the work here, before the output buffer is
  // allocated, and is shown in the message in a lossy form.
  vrel_core::bytes::Sizer sizer;
  Put<vrel_core::bytes::Sizer> size{sizer};
  body(size);
  if (size.bad_text) {
    std::string shown;
    vrel_core::utf8::append_lossy(shown, *size.bad_text);
    return vrel_core::Err{fmt::format("text is not valid UTF-8: `{}`", shown)};
  }
  std::string out;
  out.reserve(sizer.size());
  vrel_core::bytes::Writer writer(out);
  Put<vrel_core::bytes::Writer> put{writer};
  body(put);
  return out;
}

// ---- Decoding ----------------------------------------------------------

// An object id as stored: 40 hex digits, kept in lower case.
std::optional<std::string> object_id(const std::string& hex) {
  if (hex.size() != 40) return std::nullopt;
  std::string out = hex;
  // Folding comes before the check, so `AB` becomes `ab` and passes, while a letter beyond f ends
  // with none.
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return out;
}

struct Get {
  Reader r;
  // The stored 1/10000 values of the successors read, in order.
  std::vector<std::uint32_t> bps;

  // An enumeration index below `count`; anything else fails the record.
  std::uint32_t variant(std::uint32_t count) {
    const std::uint32_t i = r.u32le();
    // After a failure the index given back is 0, so the switches and casts in the callers still
    // see a value in range; the failed reader is what makes the record none.
    if (i >= count) r.fail();
    return r.ok() ? i : 0;
  }
  bool tag() { return r.boolean(); }

  AnchorLocation location() {
    AnchorLocation l;
    l.path = r.text();
    if (variant(2) == 0) {
      l.extent = vrel_core::WholeFile{};
    } else {
      const std::uint32_t start = r.u32le();
      l.extent = vrel_core::LineRange{start, r.u32le()};
    }
    if (tag()) {
      auto oid = object_id(r.text());
      if (!oid) r.fail();
      l.blob = oid;
    }
    return l;
  }

  UnavailableReason reason() {
    switch (variant(6)) {
      case 0: return rec::reason::LfsNotFetched{};
      case 1: return rec::reason::LfsNotInstalled{};
      case 2: return rec::reason::PromisorMissing{};
      case 3: return rec::reason::SparseExcluded{};
      case 4: return rec::reason::FilterFailed{r.text()};
      // `variant(6)` yields at most 5, so the default stands for index 5 alone. In `status` the
      // default stands for index 7 in the same way.
      default: return rec::reason::IoError{r.text()};
    }
  }

  AnchorStatus status() {
    switch (variant(8)) {
      case 0: return rec::status::Fresh{};
      case 1: return rec::status::ResolvedPendingCommit{};
      case 2: return rec::status::Moved{};
      case 3: return rec::status::Changed{};
      case 4: return rec::status::Deleted{};
      case 5: return rec::status::MergeConflict{};
      case 6: return rec::status::Submodule{};
      default: return rec::status::ContentUnavailable{reason()};
    }
  }

  Layer layer() { return static_cast<Layer>(variant(3)); }

  AnchorResolved anchor() {
    AnchorResolved a;
    a.anchor_id = r.text();
    a.anchor_sha = r.text();
    a.anchored = location();
    if (tag()) a.current = location();
    a.status = status();
    a.content_equivalent = r.boolean();
    if (tag()) a.source = layer();
    // The count comes from the stored bytes and may be huge when they are damaged. Testing the
    // reader on each turn ends the loop at the first failed read, and nothing is reserved from the
    // count.
    for (std::uint64_t n = r.u64le(); n > 0 && r.ok(); --n) a.layer_sources.push_back(layer());
    if (tag()) {
      const auto kind = variant(2) == 0 ? DriftLocus::Kind::ChangedAt : DriftLocus::Kind::OrphanedAt;
      auto commit = object_id(r.text());
      if (!commit) r.fail();
      a.locus = DriftLocus{kind, commit.value_or("")};
    }
    for (std::uint64_t n = r.u64le(); n > 0 && r.ok(); --n) {
      FuzzySuccessor f;
      f.path = r.text();
      f.start_line = r.u32le();
      f.end_line = r.u32le();
      // The integer is kept beside the derived value, 8765 becoming 0.8765, so that
      // `exact_similarities` can later test the tail against what was really stored.
      bps.push_back(r.u32le());
      f.similarity = bps.back() / 10000.0;
      a.fuzzy_successors.push_back(std::move(f));
    }
    return a;
  }

  // A vrel record carries its own format version; another one fails it.
  VrelResolved vrel() {
    VrelResolved v;
    if (r.u8() != FORMAT_VERSION) r.fail();
    v.name = r.text();
    v.why = r.text();
    for (std::uint64_t n = r.u64le(); n > 0 && r.ok(); --n) v.anchors.push_back(anchor());
    v.follow_moves = r.boolean();
    return v;
  }

  // The exact similarities after the record, when they are there and agree
  // with the rounded ones; otherwise the rounded values stand. A NaN rounds
  // to 0 like a true 0 but is no similarity: damaged bytes, never written.
  void exact_similarities(const std::vector<FuzzySuccessor*>& successors) {
    // `bps` gathers values across all anchors read through this object, so it must match the
    // successors of the whole record in number. Fewer than 8 bytes cannot hold the tail's count.
    if (successors.empty() || successors.size() != bps.size() || r.remaining() < 8) return;
    // Reading goes through a copy, so a tail that is cut short leaves the record's own reader as
    // it was.
    Reader ext = r;
    if (ext.u64le() != successors.size()) return;
    std::vector<double> exact;
    for (std::size_t i = 0; i < successors.size() && ext.ok(); ++i)
      exact.push_back(std::bit_cast<double>(ext.u64le()));
    if (!ext.ok()) return;
    // All values are checked before one is assigned, so a tail is taken whole or not at all. An
    // exact 0.87654 rounds to 8765 and fits a stored 8765; an exact 0.9 gives 9000 and rejects the
    // tail.
    for (std::size_t i = 0; i < successors.size(); ++i)
      if (std::isnan(exact[i]) || confidence_bps(exact[i]) != bps[i]) return;
    for (std::size_t i = 0; i < successors.size(); ++i) successors[i]->similarity = exact[i];
  }
};

// A payload's leading version byte; the record is read only for version 1.
bool version_ok(Reader& r) { return r.u8() == FORMAT_VERSION && r.ok(); }

}  // namespace

std::uint32_t confidence_bps(double similarity) {
  const double scaled = std::round(similarity * 10000.0);
  // Written as a negated comparison because a NaN compares false with everything and so lands here
  // too.
  if (!(scaled > 0)) return 0;  // negative, zero or NaN
  // Converting a double beyond the target's range to an integer is undefined behaviour, so large
  // values, infinity included, are clamped before the cast.
  if (scaled >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(scaled);
}

BaselineCounts count_anchors(const std::vector<VrelResolved>& vrels) {
  BaselineCounts c;
  for (const auto& v : vrels)
    for (const auto& a : v.anchors) {
      // The cases are positions in the status variant, the same numbers the stored form uses. The
      // default takes in 6 and 7, `Submodule` and `ContentUnavailable`.
      switch (a.status.index()) {
        case 0:
        case 1: ++c.anchors_fresh; break;
        case 2: ++c.anchors_moved; break;
        case 3: ++c.anchors_changed; break;
        case 4: ++c.anchors_deleted; break;
        case 5: ++c.anchors_merge_conflict; break;
        default: ++c.anchors_unavailable; break;
      }
    }
  return c;
}

Encoded encode_row(const RowPayload& row) {
  const auto successors = successors_of(row.anchor);
  return encode([&](auto& put) {
    put.row(row);
    put.exact_similarities(successors);
  });
}

std::string encode_baseline_summary(const BaselineCounts& c) {
  std::string out;
  vrel_core::bytes::Writer w(out);
  w.u8(FORMAT_VERSION);
  // The order of this list is the layout and has to match the one in `decode_baseline_summary`.
  // The result is 1 + 6 * 8 = 49 bytes, and with no text in it encoding has no way to fail.
  for (std::uint64_t n : {c.anchors_fresh, c.anchors_moved, c.anchors_changed, c.anchors_deleted,
                          c.anchors_merge_conflict, c.anchors_unavailable})
    w.u64le(n);
  return out;
}

Encoded encode_whole_result(const WholeResult& whole) {
  const auto successors = successors_of(whole);
  return encode([&](auto& put) {
    put.whole(whole);
    put.exact_similarities(successors);
  });
}

Encoded encode_overlay_summary(const OverlaySummary& summary) {
  return encode([&](auto& put) {
    put.affected(summary.affected_vrels);
    put.texts(summary.warnings);
  });
}

std::optional<RowPayload> decode_row(std::string_view bytes) {
  Get g{Reader(bytes)};
  if (!version_ok(g.r)) return std::nullopt;
  RowPayload row;
  row.vrel_name = g.r.text();
  row.vrel_message = g.r.text();
  row.follow_moves = g.r.boolean();
  row.vrel_order = g.r.u32le();
  row.anchor = g.anchor();
  // Bytes left over are not a failure here, since the exact similarities follow the record.
  if (!g.r.ok()) return std::nullopt;
  std::vector<FuzzySuccessor*> successors;
  for (auto& f : row.anchor.fuzzy_successors) successors.push_back(&f);
  g.exact_similarities(successors);
  return row;
}

std::optional<BaselineCounts> decode_baseline_summary(std::string_view bytes) {
  Reader r(bytes);
  if (!version_ok(r)) return std::nullopt;
  BaselineCounts c;
  for (std::uint64_t* n : {&c.anchors_fresh, &c.anchors_moved, &c.anchors_changed, &c.anchors_deleted,
                           &c.anchors_merge_conflict, &c.anchors_unavailable})
    *n = r.u64le();
  if (!r.ok()) return std::nullopt;
  return c;
}

std::optional<WholeResult> decode_whole_result(std::string_view bytes) {
  Get g{Reader(bytes)};
  if (!version_ok(g.r)) return std::nullopt;
  WholeResult w;
  for (std::uint64_t n = g.r.u64le(); n > 0 && g.r.ok(); --n) w.vrels.push_back(g.vrel());
  for (std::uint64_t n = g.r.u64le(); n > 0 && g.r.ok(); --n) {
    // The name is read in a statement of its own because the order in which function arguments are
    // evaluated is unspecified; inside the call, the count could be read first.
    std::string name = g.r.text();
    w.vrel_anchor_totals.emplace_back(std::move(name), g.r.u64le());
  }
  if (!g.r.ok()) return std::nullopt;
  // Pointers are collected only once the vectors are complete, since a later `push_back` could
  // move the elements they point to.
  std::vector<FuzzySuccessor*> successors;
  for (auto& v : w.vrels)
    for (auto& a : v.anchors)
      for (auto& f : a.fuzzy_successors) successors.push_back(&f);
  g.exact_similarities(successors);
  return w;
}

// Looks at 9 bytes, the version and the vrel count. True therefore does not promise that the rest
// decodes.
bool whole_result_lists_no_vrels(std::string_view bytes) {
  Reader r(bytes);
  return version_ok(r) && r.u64le() == 0 && r.ok();
}

std::optional<OverlaySummary> decode_overlay_summary(std::string_view bytes) {
  Reader r(bytes);
  if (!version_ok(r)) return std::nullopt;
  OverlaySummary out;
  for (auto* list : {&out.affected_vrels, &out.warnings})
    for (std::uint64_t n = r.u64le(); n > 0 && r.ok(); --n) list->push_back(r.text());
  // No tail may follow this record, so leftover bytes make it none, unlike in `decode_row` and
  // `decode_whole_result`.
  if (!r.ok() || r.remaining() != 0) return std::nullopt;
  return out;
}

}  // namespace resolver::cache_v2::dto
