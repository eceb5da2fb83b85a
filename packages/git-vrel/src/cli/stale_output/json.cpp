/*
 * Writes the findings of a stale report as one JSON document, passing it on in pieces.
 * render_json_to() drives it: each finding goes through write_finding(), which calls a small
 * writer for each nested value, all appending to one shared buffer that is emptied whenever it has
 * grown large enough. The functions here write their keys in alphabetical order by hand, so a new
 * key must be put in its sorted place.
 */
#include "cli/stale_output/json.hpp"

#include "cli/output/json_writer.hpp"
#include "cli/stale_output/codes.hpp"

namespace cli::stale_output {

namespace a = resolver::engine::anchor;

namespace {

// Written out in pieces of about this size.
constexpr std::size_t kChunk = std::size_t{1} << 16;

// A whole-file anchor has only "kind". A line range adds both bounds, with "end" ahead of "start"
// to keep the keys sorted.
void write_extent(JsonWriter& w, const vrel_core::AnchorExtent& extent) {
  w.begin_object();
  if (vrel_core::is_whole_file(extent)) {
    w.key("kind");
    w.string("whole");
  } else {
    const auto& r = std::get<vrel_core::LineRange>(extent);
    w.key("end");
    w.number(std::uint64_t{r.end});
    w.key("kind");
    w.string("lines");
    w.key("start");
    w.number(std::uint64_t{r.start});
  }
  w.end_object();
}

void write_location(JsonWriter& w, const AnchorLocation& at) {
  w.begin_object();
  w.key("blob");
  if (at.blob) w.string(*at.blob);
  else w.null();
  w.key("extent");
  write_extent(w, at.extent);
  w.key("path");
  w.string(at.path);
  w.end_object();
}

void write_successor(JsonWriter& w, const FuzzySuccessor& s) {
  w.begin_object();
  w.key("confidence");
  w.number(s.similarity);
  w.key("extent");
  write_extent(w, vrel_core::LineRange{s.start_line, s.end_line});
  w.key("path");
  w.string(s.path);
  w.end_object();
}

void write_source(JsonWriter& w, std::optional<Layer> layer) {
  if (!layer) return w.null();
  switch (*layer) {
    case Layer::Head: return w.string("HEAD");
    case Layer::Index: return w.string("INDEX");
    case Layer::Worktree: return w.string("WORKTREE");
  }
  // Reached only for a value that is none of the three layers; a key must still get a value.
  w.null();
}

void write_status(JsonWriter& w, const AnchorStatus& status) {
  w.begin_object();
  // For unavailable content status_code() yields the reason itself, such as FILTER_FAILED. Here
  // "code" is the general CONTENT_UNAVAILABLE and the reason gets a key of its own.
  const auto* u = std::get_if<a::status::ContentUnavailable>(&status);
  w.key("code");
  w.string(u ? std::string_view("CONTENT_UNAVAILABLE") : status_code(status));
  if (u) {
    w.key("detail");
    if (const auto* f = std::get_if<a::reason::FilterFailed>(&u->reason)) {
      w.begin_object();
      w.key("filter");
      w.string(f->filter);
      w.end_object();
    } else if (const auto* e = std::get_if<a::reason::IoError>(&u->reason)) {
      w.begin_object();
      w.key("message");
      w.string(e->message);
      w.end_object();
    } else {
      // Reasons that carry no data still get the "detail" key, as null.
      w.null();
    }
    w.key("reason");
    w.string(reason_code(u->reason));
  }
  w.end_object();
}

void write_locus(JsonWriter& w, const std::optional<DriftLocus>& locus) {
  if (!locus) return w.null();
  w.begin_object();
  // Every kind other than ChangedAt is printed as "deleted_in".
  w.key(locus->kind == DriftLocus::Kind::ChangedAt ? "changed_in" : "deleted_in");
  w.string(locus->commit);
  w.end_object();
}

void write_moved_to(JsonWriter& w, const Finding& f) {
  // Both are needed: a move may have no known destination, and a current location alone also
  // occurs on changed anchors.
  if (!std::holds_alternative<a::status::Moved>(f.status) || !f.current) return w.null();
  w.begin_object();
  if (!f.fuzzy_successors.empty()) {
    w.key("confidence");
    // The confidence is that of the first successor. Without successors the key is left out, not
    // set to null.
    w.number(f.fuzzy_successors.front().similarity);
  }
  w.key("extent");
  write_extent(w, f.current->extent);
  w.key("path");
  w.string(f.current->path);
  w.end_object();
}

void write_finding(JsonWriter& w, const Finding& f, const AutoFollowed& auto_followed) {
  w.begin_object();
  w.key("anchored");
  write_location(w, f.anchored);
  w.key("auto_followed");
  w.boolean(is_auto_followed(f, auto_followed));
  w.key("current");
  if (f.current) write_location(w, *f.current);
  else w.null();
  w.key("fuzzy_successors");
  w.begin_array();
  for (const auto& s : f.fuzzy_successors) write_successor(w, s);
  w.end_array();
  w.key("locus");
  write_locus(w, f.locus);
  w.key("moved_to");
  write_moved_to(w, f);
  w.key("source");
  write_source(w, f.source);
  w.key("status");
  write_status(w, f.status);
  w.key("vrel");
  w.string(f.vrel);
  w.end_object();
}

}  // namespace

void render_json_to(const StaleReport& report, const std::function<void(std::string_view)>& emit) {
  if (report.findings.empty()) return;
  std::string text;
  JsonWriter w(text);
  w.begin_object();
  w.key("findings");
  w.begin_array();
  for (const auto& f : report.findings) {
    write_finding(w, f, report.auto_followed);
    // Checked between findings, so a piece may exceed 64 KiB by up to one finding. The writer
    // keeps appending to the same string after the clear, and the view given to emit is
    // overwritten by later findings, so a receiver must use or copy it during the call.
    if (text.size() >= kChunk) {
      emit(text);
      text.clear();
    }
  }
  w.end_array();
  w.key("schema_version");
  w.number(std::uint64_t{STALE_JSON_SCHEMA_VERSION});
  w.key("vrel");
  // The first result names the document, even when findings of other vrels are in it.
  w.string(report.results.empty() ? std::string_view() : std::string_view(report.results.front().name));
  w.end_object();
  text += '\n';
  emit(text);
}

std::string render_json(const StaleReport& report) {
  std::string out;
  render_json_to(report, [&](std::string_view piece) { out += piece; });
  return out;
}

}  // namespace cli::stale_output
