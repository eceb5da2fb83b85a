#include "resolver/engine/anchor.hpp"

#include <fmt/format.h>

#include "vrel_core/utf8.hpp"

namespace resolver::engine::anchor {

AnchorResolved unavailable(std::string anchor_id, const types::Anchor& anchor, AnchorLocation anchored,
                           UnavailableReason reason) {
  AnchorResolved r{.anchor_id = std::move(anchor_id),
                   .anchor_sha = anchor.anchor_sha,
                   .anchored = std::move(anchored),
                   .current = std::nullopt,
                   .status = status::ContentUnavailable{std::move(reason)}};
  return r;
}

namespace {

// Decodes one UTF-8 code point at s[i]; returns its length. A malformed
// sequence decodes as U+FFFD over the bytes it spans.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  int len = vrel_core::utf8::sequence_length(s.substr(i));
  if (len < 0) {
    cp = 0xFFFD;
    return static_cast<size_t>(-len);
  }
  unsigned char c = static_cast<unsigned char>(s[i]);
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return static_cast<size_t>(len);
}

bool printable(char32_t cp) {
  if (cp < 0x20 || cp == 0x7F) return false;
  if (cp >= 0x80 && cp < 0xA0) return false;
  return true;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    size_t len = decode(text, i, cp);
    switch (cp) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp == 0xFFFD) out.append(vrel_core::utf8::REPLACEMENT);  // also stands in for malformed bytes
        else if (printable(cp)) out.append(text.substr(i, len));
        else out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string reason_text(const UnavailableReason& r) {
  struct V {
    std::string operator()(const reason::LfsNotFetched&) const { return "LfsNotFetched"; }
    std::string operator()(const reason::LfsNotInstalled&) const { return "LfsNotInstalled"; }
    std::string operator()(const reason::PromisorMissing&) const { return "PromisorMissing"; }
    std::string operator()(const reason::SparseExcluded&) const { return "SparseExcluded"; }
    std::string operator()(const reason::FilterFailed& f) const { return "FilterFailed { filter: " + quoted(f.filter) + " }"; }
    std::string operator()(const reason::IoError& e) const { return "IoError { message: " + quoted(e.message) + " }"; }
  };
  return std::visit(V{}, r);
}

std::string status_text(const AnchorStatus& s) {
  struct V {
    std::string operator()(const status::Fresh&) const { return "Fresh"; }
    std::string operator()(const status::ResolvedPendingCommit&) const { return "ResolvedPendingCommit"; }
    std::string operator()(const status::Moved&) const { return "Moved"; }
    std::string operator()(const status::Changed&) const { return "Changed"; }
    std::string operator()(const status::Deleted&) const { return "Deleted"; }
    std::string operator()(const status::MergeConflict&) const { return "MergeConflict"; }
    std::string operator()(const status::Submodule&) const { return "Submodule"; }
    std::string operator()(const status::ContentUnavailable& c) const {
      return "ContentUnavailable(" + reason_text(c.reason) + ")";
    }
  };
  return std::visit(V{}, s);
}

}  // namespace resolver::engine::anchor
