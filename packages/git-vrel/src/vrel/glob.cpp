/*
 * Compiles a glob by translating it, in one pass from left to right, into an anchored regular
 * expression that RE2 then matches against whole paths. The translator moves a cursor over the
 * glob and appends to its output. A step that meets invalid syntax stores the reason and returns
 * false, which ends the pass, and glob_to_regex turns that reason into a parse error.
 */
#include "vrel/glob.hpp"

#include <re2/re2.h>

#include <bitset>

#include <fmt/format.h>

namespace vrel {

namespace {

struct Translator {
  std::string_view glob;
  std::size_t i = 0;
  int brace_depth = 0;
  std::string out;
  std::string problem;

  // Returns false so that a step can store its reason and stop in one statement.
  bool fail(std::string why) {
    problem = std::move(why);
    return false;
  }

  void literal(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-') {
      out += c;
    } else {
      // Escaping by byte value strips any regex meaning: "." becomes \x2e. It relies on the
      // Latin-1 option in compile, under which \xc3 stands for one byte.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    }
  }

  // An empty alternative matches nothing (not the empty text).
  void empty_alternative() {
    // Called with the cursor just past "{" or ",". For "{a,}" the output is (?:a|[^\x00-\xff]),
    // whose second branch excludes every byte.
    if (i < glob.size() && (glob[i] == ',' || glob[i] == '}')) out += "[^\\x00-\\xff]";
  }

  bool at_component_start() const {
    return i == 0 || glob[i - 1] == '/' || (brace_depth > 0 && (glob[i - 1] == '{' || glob[i - 1] == ','));
  }

  // "**" must be a whole component: "**", "**/x", "x/**/y" or "x/**".
  bool double_star() {
    if (!at_component_start()) return fail("invalid use of **; must be one path component");
    std::size_t after = i + 2;
    // The caller has seen both stars, so `after` is at most the glob's size; testing for the end
    // first keeps glob[after] in range.
    bool at_end = after == glob.size() || (brace_depth > 0 && (glob[after] == ',' || glob[after] == '}'));
    if (!at_end && glob[after] != '/') return fail("invalid use of **; must be one path component");
    if (at_end) {
      // "x/**": everything below; "**" alone: everything.
      out += ".*";
      // Stops before any "," or "}", which translate still has to handle.
      i = after;
    } else {
      // "**/": any number of leading directories, none included.
      out += "(?:.*/)?";
      i = after + 1;
    }
    return true;
  }

  // Collects the members as a set of byte values and writes them out one by one, so negation is a
  // set operation and no member can act as regex syntax.
  bool char_class() {
    std::size_t j = i + 1;
    bool negated = j < glob.size() && (glob[j] == '!' || glob[j] == '^');
    if (negated) ++j;
    std::bitset<256> members;
    bool first = true;
    while (true) {
      if (j >= glob.size()) return fail("unclosed character class; missing ']'");
      auto lo = static_cast<unsigned char>(glob[j]);
      // A "]" in first place, also after the negation mark, is a member: "[]]" matches "]".
      if (lo == ']' && !first) break;
      first = false;
      if (lo == '\\' && j + 1 < glob.size()) lo = static_cast<unsigned char>(glob[++j]);
      ++j;
      auto hi = lo;
      // "a-z" is a range; a "-" first or last stands for itself.
      if (j + 1 < glob.size() && glob[j] == '-' && glob[j + 1] != ']') {
        j += 1;
        hi = static_cast<unsigned char>(glob[j]);
        if (hi == '\\' && j + 1 < glob.size()) hi = static_cast<unsigned char>(glob[++j]);
        ++j;
        if (hi < lo) return fail(fmt::format("invalid range; '{}' > '{}'", static_cast<char>(lo), static_cast<char>(hi)));
      }
      // The counter is wider than a byte, so the loop also ends when `hi` is 255.
      for (unsigned b = lo; b <= hi; ++b) members.set(b);
    }
    // Must come before "/" is dropped, or negating "[!a]" would bring it back in.
    if (negated) members.flip();
    // A class never matches "/", whatever it lists.
    members.reset('/');
    std::string body;
    for (unsigned b = 0; b < 256; ++b)
      if (members.test(b)) body += fmt::format("\\x{:02x}", b);
    // A class left with no member matches nothing.
    out += body.empty() ? "[^\\x00-\\xff]" : "[" + body + "]";
    i = j + 1;
    return true;
  }

  bool translate() {
    while (i < glob.size()) {
      char c = glob[i];
      if (c == '\\') {
        if (i + 1 >= glob.size()) return fail("dangling '\\'");
        literal(glob[i + 1]);
        i += 2;
      } else if (c == '*') {
        if (i + 1 < glob.size() && glob[i + 1] == '*') {
          if (!double_star()) return false;
        } else {
          out += "[^/]*";
          ++i;
        }
      } else if (c == '?') {
        out += "[^/]";
        ++i;
      } else if (c == '[') {
        if (!char_class()) return false;
      } else if (c == '{') {
        ++brace_depth;
        out += "(?:";
        ++i;
        empty_alternative();
      } else if (c == ',' && brace_depth > 0) {
        out += "|";
        ++i;
        empty_alternative();
      } else if (c == '}' && brace_depth > 0) {
        --brace_depth;
        out += ")";
        ++i;
      } else {
        // Also reached by "," and "}" outside a group, which stand for themselves.
        literal(c);
        ++i;
      }
    }
    if (brace_depth > 0) return fail("unclosed alternate group; missing '}'");
    return true;
  }
};

}  // namespace

Result<std::string> glob_to_regex(std::string_view glob) {
  Translator t{glob};
  if (!t.translate()) return types::Error::parse(fmt::format("invalid glob `{}`: {}", glob, t.problem));
  // The anchors bind the whole expression because "|" is written only inside a (?:...) group.
  return "^" + t.out + "$";
}

Glob::Glob(std::unique_ptr<re2::RE2> re) : re_(std::move(re)) {}
Glob::Glob(Glob&&) noexcept = default;
Glob& Glob::operator=(Glob&&) noexcept = default;
// Defaulted here because the header only declares RE2, and destroying the pointer needs the
// complete type.
Glob::~Glob() = default;

Result<Glob> Glob::compile(std::string_view glob) {
  std::string re = TRY(glob_to_regex(glob));
  RE2::Options opts;
  // One byte is one character, so "?" does not match a two-byte letter and paths need not be valid
  // UTF-8.
  opts.set_encoding(RE2::Options::EncodingLatin1);
  // Lets the "." written for "**" cross a newline in a path.
  opts.set_dot_nl(true);
  opts.set_log_errors(false);
  auto compiled = std::make_unique<re2::RE2>(re, opts);
  if (!compiled->ok()) return types::Error::parse(fmt::format("invalid glob `{}`: {}", glob, compiled->error()));
  return Glob(std::move(compiled));
}

bool Glob::matches(std::string_view path) const { return RE2::FullMatch(path, *re_); }

}  // namespace vrel
