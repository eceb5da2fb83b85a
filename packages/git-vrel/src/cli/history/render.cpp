/*
 * Turns a finished history report into XML text or a JSON value. Both forms walk the commits in
 * the report's order, then the optional current section, and both leave out a missing why but keep
 * an empty one. The XML side escapes as it appends, through `cdata_wrap` for texts and
 * `xml_attribute` for attributes; the JSON side keeps bad bytes in the value until `json_text`
 * prints it.
 */
#include "cli/history/render.hpp"

#include "cli/stale_output/xml_escape.hpp"

namespace cli::history {

namespace {

using nlohmann::json;
using stale_output::xml_attribute;

std::string_view event_word(AnchorEvent e) {
  switch (e) {
    case AnchorEvent::Added: return "added";
    case AnchorEvent::Modified: return "modified";
    case AnchorEvent::Removed: return "removed";
  }
  // With no `default`, compilers can warn when a new event lacks a case; this return covers a
  // value outside the enum.
  return "added";
}

// The element body: text in CDATA, a placeholder as it is (our own fixed
// text), nothing for an absent body.
std::string body_xml(const AnchorBody& body) {
  if (const auto* t = std::get_if<Text>(&body)) return cdata_wrap(t->text);
  if (const auto* p = std::get_if<Placeholder>(&body)) return std::string(p->text);
  return {};
}

// A text and a placeholder both print as the plain string; absent has none.
std::optional<std::string> body_json(const AnchorBody& body) {
  if (const auto* t = std::get_if<Text>(&body)) return t->text;
  if (const auto* p = std::get_if<Placeholder>(&body)) return std::string(p->text);
  return std::nullopt;
}

void append_why(std::string& out, const std::optional<std::string>& why) {
  // An empty why still prints, as an empty CDATA section, which tells a why that was cleared from
  // one that did not change.
  if (why) out += "<why>" + cdata_wrap(*why) + "</why>\n";
}

}  // namespace

std::string cdata_wrap(std::string_view text) {
  // `rest` views this string, so it has to be a named local that outlives the loop.
  const std::string chars = stale_output::xml_characters(text);
  std::string out = "<![CDATA[";
  std::string_view rest = chars;
  for (std::size_t at; (at = rest.find("]]>")) != std::string_view::npos;) {
    out.append(rest.substr(0, at));
    // `]]` ends the old section and `>` starts the next, so neither holds the terminator: `a]]>b`
    // becomes `a]]`, then `>b`.
    out += "]]]]><![CDATA[>";
    rest.remove_prefix(at + 3);
  }
  out.append(rest);
  out += "]]>";
  return out;
}

std::string render_xml(const HistoryReport& report) {
  std::string out;
  if (report.scoped) out += "<scoped/>\n";
  for (const auto& c : report.commits) {
    out += "<commit hash=\"" + xml_attribute(c.hash) + "\" date=\"" + xml_attribute(c.date) + "\" summary=\"" +
           xml_attribute(c.summary) + "\">\n";
    append_why(out, c.why);
    for (const auto& a : c.anchors) {
      // A removed anchor's body is dropped even when the report holds one.
      if (a.event == AnchorEvent::Removed) {
        out += "<anchor path=\"" + xml_attribute(a.path) + "\" event=\"removed\"/>\n";
      } else {
        out += "<anchor path=\"" + xml_attribute(a.path) + "\" event=\"" + std::string(event_word(a.event)) +
               "\">" + body_xml(a.body) + "</anchor>\n";
      }
    }
    out += "</commit>\n";
  }
  if (report.current) {
    out += "<current>\n";
    append_why(out, report.current->why);
    for (const auto& a : report.current->anchors) {
      out += "<anchor path=\"" + xml_attribute(a.path) + "\" status=\"" + xml_attribute(a.status) + "\"";
      // Only `Absent` closes the element at once; an empty `Text` still gets a CDATA body.
      out += std::holds_alternative<Absent>(a.body) ? "/>\n" : ">" + body_xml(a.body) + "</anchor>\n";
    }
    out += "</current>\n";
  }
  return out;
}

json render_json(const HistoryReport& report) {
  json commits = json::array();
  for (const auto& c : report.commits) {
    json anchors = json::array();
    for (const auto& a : c.anchors) {
      json o = {{"event", event_word(a.event)}, {"path", a.path}};
      if (auto content = body_json(a.body); content && a.event != AnchorEvent::Removed) o["content"] = *content;
      anchors.push_back(std::move(o));
    }
    json o = {{"anchors", std::move(anchors)}, {"date", c.date}, {"hash", c.hash}, {"summary", c.summary}};
    if (c.why) o["why"] = *c.why;
    commits.push_back(std::move(o));
  }
  json doc = {{"commits", std::move(commits)}, {"schema_version", HISTORY_JSON_SCHEMA_VERSION}, {"vrel", report.vrel}};
  // The key appears only when true, so a consumer must take its absence as false.
  if (report.scoped) doc["scoped"] = true;
  if (report.current) {
    json anchors = json::array();
    for (const auto& a : report.current->anchors) {
      json o = {{"path", a.path}, {"status", a.status}};
      if (auto content = body_json(a.body)) o["content"] = *content;
      anchors.push_back(std::move(o));
    }
    json current = {{"anchors", std::move(anchors)}};
    if (report.current->why) current["why"] = *report.current->why;
    doc["current"] = std::move(current);
  }
  return doc;
}

std::string json_text(const HistoryReport& report) {
  // The default error handler would throw on text that is not valid UTF-8.
  return render_json(report).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace cli::history
