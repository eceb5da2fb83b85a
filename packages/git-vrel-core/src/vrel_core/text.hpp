#pragma once
// Small text helpers shared by the vrel file format, the name rules and the
// messages: Unicode white space at the ends of UTF-8 text, line splitting,
// and the quoted form of text in messages.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vrel_core::text {

// Length of the Unicode White_Space character that `s` begins with, or 0.
std::size_t leading_space_len(std::string_view s);
// Length of the Unicode White_Space character that `s` ends with, or 0.
std::size_t trailing_space_len(std::string_view s);

std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);

// Lines split at LF; a CR directly before an LF is dropped with it, and a last
// line without LF counts (an empty remainder after a final LF does not).
std::vector<std::string_view> split_lines(std::string_view s);
// The same lines handed to `f` in order until it returns false.
template <class F>
void for_each_line(std::string_view s, F&& f) {
  while (!s.empty()) {
    std::size_t lf = s.find('\n');
    std::string_view line = s.substr(0, lf);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!f(line) || lf == std::string_view::npos) return;
    s.remove_prefix(lf + 1);
  }
}

// How escape_controls treats what it does not escape always.
struct EscapeOptions {
  bool keep_layout = false;    // line feeds and tabs stay as they are
  bool invalid_bytes = false;  // bytes that are not UTF-8 are escaped too
};

// `text` with everything that can change how the text around it is shown
// escaped: C0 controls and DEL as "\x1b", C1 controls and the bidirectional
// embeddings, overrides and isolates as "\u{202e}". Anything else is copied;
// bytes that are not UTF-8 only when `invalid_bytes` is false, otherwise as
// "\xe9".
std::string escape_controls(std::string_view text, EscapeOptions options = {});

// A text between double quotes with \\ \" \t \r \n \0 escaped and other
// non-printable characters (escape_controls' set) as \u{hex}; malformed UTF-8
// shows as U+FFFD.
std::string quoted(std::string_view text);

}  // namespace vrel_core::text
