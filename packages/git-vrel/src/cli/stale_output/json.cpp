#include "cli/stale_output/json.hpp"

#include <cmath>
#include <type_traits>

#include "cli/stale_output/codes.hpp"

namespace cli::stale_output {

namespace a = resolver::engine::anchor;
using nlohmann::json;

namespace {

// A similarity: the shortest decimal that reads back; null when not finite.
json similarity_json(double s) { return std::isfinite(s) ? json(s) : json(nullptr); }

json successor_json(const FuzzySuccessor& s) {
  json o = json::object();
  o["confidence"] = similarity_json(s.similarity);
  o["extent"] = extent_json(vrel_core::LineRange{s.start_line, s.end_line});
  o["path"] = s.path;
  return o;
}

json source_json(std::optional<Layer> layer) {
  if (!layer) return nullptr;
  switch (*layer) {
    case Layer::Head: return "HEAD";
    case Layer::Index: return "INDEX";
    case Layer::Worktree: return "WORKTREE";
  }
  return nullptr;
}

json detail_json(const a::UnavailableReason& reason) {
  if (const auto* f = std::get_if<a::reason::FilterFailed>(&reason)) return {{"filter", f->filter}};
  if (const auto* e = std::get_if<a::reason::IoError>(&reason)) return {{"message", e->message}};
  return nullptr;
}

json status_json(const AnchorStatus& status) {
  if (const auto* u = std::get_if<a::status::ContentUnavailable>(&status))
    return {{"code", "CONTENT_UNAVAILABLE"}, {"detail", detail_json(u->reason)}, {"reason", reason_code(u->reason)}};
  return {{"code", status_code(status)}};
}

json locus_json(const std::optional<DriftLocus>& locus) {
  if (!locus) return nullptr;
  const char* key = locus->kind == DriftLocus::Kind::ChangedAt ? "changed_in" : "deleted_in";
  return {{key, locus->commit}};
}

json moved_to_json(const Finding& f) {
  if (!std::holds_alternative<a::status::Moved>(f.status) || !f.current) return nullptr;
  json moved = {{"extent", extent_json(f.current->extent)}, {"path", f.current->path}};
  if (!f.fuzzy_successors.empty()) moved["confidence"] = similarity_json(f.fuzzy_successors.front().similarity);
  return moved;
}

}  // namespace

json extent_json(const vrel_core::AnchorExtent& extent) {
  if (vrel_core::is_whole_file(extent)) return {{"kind", "whole"}};
  const auto& r = std::get<vrel_core::LineRange>(extent);
  return {{"end", r.end}, {"kind", "lines"}, {"start", r.start}};
}

json location_json(const AnchorLocation& at) {
  json o = json::object();
  o["blob"] = at.blob ? json(*at.blob) : json(nullptr);
  o["extent"] = extent_json(at.extent);
  o["path"] = at.path;
  return o;
}

json finding_json(const Finding& f, const AutoFollowed& auto_followed) {
  json successors = json::array();
  for (const auto& s : f.fuzzy_successors) successors.push_back(successor_json(s));
  // Assigned one by one: an initializer list would copy every nested value.
  json o = json::object();
  o["anchored"] = location_json(f.anchored);
  o["auto_followed"] = is_auto_followed(f, auto_followed);
  o["current"] = f.current ? location_json(*f.current) : json(nullptr);
  o["fuzzy_successors"] = std::move(successors);
  o["locus"] = locus_json(f.locus);
  o["moved_to"] = moved_to_json(f);
  o["source"] = source_json(f.source);
  o["status"] = status_json(f.status);
  o["vrel"] = f.vrel;
  return o;
}

std::string render_json(const StaleReport& report) {
  if (report.findings.empty()) return {};
  json findings = json::array();
  for (const auto& f : report.findings) findings.push_back(finding_json(f, report.auto_followed));
  json doc = {{"findings", std::move(findings)},
              {"schema_version", STALE_JSON_SCHEMA_VERSION},
              {"vrel", report.results.empty() ? std::string() : report.results.front().name}};
  std::string out = doc.dump(2, ' ', false, json::error_handler_t::replace);
  out += '\n';
  return out;
}

}  // namespace cli::stale_output
