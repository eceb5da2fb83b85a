#include "git/convert_in_pieces.hpp"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;

// `content` handed over in pieces of `size` bytes.
git::ContentPieces pieces_of(const std::string& content, std::size_t size) {
  return [&content, size](const std::function<void(std::string_view)>& take) {
    for (std::size_t at = 0; at < content.size(); at += size) take(std::string_view(content).substr(at, size));
    return true;
  };
}

// What converting `content` in pieces of `size` bytes stores: the stored
// form, or the error's text.
std::string stored_in_pieces(const git::Repository& repo, const std::string& path, const std::string& content,
                             std::size_t size, const std::optional<git::RawOid>& staged = std::nullopt) {
  git::AttributeReader attributes;
  auto rules = git::conversion_rules(repo, path, attributes);
  if (!rules.ok()) return "error: " + rules.error().message();
  auto measured = git::measure_conversion(repo, *rules, staged, pieces_of(content, size));
  if (!measured.ok()) return "error: " + measured.error().message();
  std::string out;
  auto converted = measured->convert(pieces_of(content, size), [&](std::string_view piece) { out.append(piece); });
  if (!converted.ok()) return "error: " + converted.error().message();
  EXPECT_EQ(out.size(), measured->size());
  return out;
}

std::string text_of(std::size_t lines, const std::string& eol) {
  std::string s;
  for (std::size_t n = 0; n < lines; ++n) s += "line " + std::to_string(n) + eol;
  return s;
}

// UTF-16LE of ASCII text.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Many contents under many rules, stored by `git add` and by the conversion
// in pieces of every size from one byte up: the blob ids agree.
TEST(ConvertInPieces, StoresWhatGitAddStores) {
  ScratchRepo r;
  const std::map<std::string, std::string> rules = {
      {"text", "*.t text"},
      {"text_crlf", "*.t text eol=crlf"},
      {"eol_lf", "*.t eol=lf"},
      {"auto", "*.t text=auto"},
      {"auto_crlf", "*.t text=auto eol=crlf"},
      {"binary", "*.t -text"},
      {"legacy_crlf", "*.t crlf"},
      {"legacy_input", "*.t crlf=input"},
      {"ident", "*.t ident"},
      {"text_ident", "*.t text ident"},
      {"utf16", "*.t text working-tree-encoding=UTF-16"},
      {"utf16le", "*.t working-tree-encoding=UTF-16LE ident"},
      {"autocrlf", ""},  // core.autocrlf=true alone
  };
  const std::string long_line(70000, 'x');  // longer than a keyword that is held
  const std::map<std::string, std::string> contents = {
      {"crlf", text_of(40, "\r\n")},
      {"mixed", "a\r\nb\nc\r\nd"},
      {"lone_cr", "a\rb\r\nc\n"},
      {"ends_cr", "a\r\nb\r"},
      {"nul", "a\r\n\0b\r\n"},
      {"eof_mark", "a\r\nb\r\n\032"},
      // Just text, and just binary, by Git's count of control characters.
      {"controls", std::string(3, '\001') + text_of(60, "\r\n")},
      {"more_controls", std::string(4, '\001') + text_of(60, "\r\n")},
      {"keywords", "$Id: 123 $\r\n$Id$ $Id: a\nb$ $$Id: x$ $I$d: y$ $Id:$ $Id: z$Id: w$\r\n$Id:"},
      {"long_kept", "$Id: " + long_line + "\r\nnext $Id: q $\r\n"},
      {"long_collapsed", "$Id: " + long_line + "$\r\n"},
      {"long_open", "$Id: " + long_line},
      {"empty", ""},
  };
  for (const auto& [rule, attrs] : rules) {
    if (!attrs.empty()) r.write(rule + "/.gitattributes", attrs + "\n");  // for the `.t` files only
    for (const auto& [name, content] : contents) {
      const bool encoded = rule.rfind("utf16", 0) == 0;
      std::string bytes = content;
      if (encoded) bytes = (rule == "utf16" ? std::string("\xFF\xFE") : std::string()) + utf16le(content);
      if (encoded && name == "nul") continue;  // fine in UTF-16, but not the point
      r.write(rule + "/" + name + ".t", bytes);
    }
  }
  r.git({"config", "core.autocrlf", "true"});
  // Git leaves the line endings of content it guesses to be text alone
  // where the staged blob holds CR LF.
  const std::string staged_crlf = r.git({"hash-object", "-w", "--no-filters", "auto/crlf.t"});
  r.git({"update-index", "--add", "--cacheinfo", "100644," + staged_crlf.substr(0, 40) + ",auto/crlf.t"});
  r.git({"add", "-A"});
  std::map<std::string, std::string> stored;
  std::istringstream listing(r.git({"ls-files", "-s"}));
  for (std::string mode, id, stage, path; listing >> mode >> id >> stage >> path;) stored[path] = id;
  ASSERT_GT(stored.size(), contents.size() * (rules.size() - 1));  // git stored every file

  auto repo = git::Repository::open_at(r.root());
  ASSERT_TRUE(repo.ok());
  for (const auto& [path, id] : stored) {
    if (path.find(".gitattributes") != std::string::npos) continue;
    SCOPED_TRACE(path);
    const std::string bytes = r.read(path);
    std::optional<git::RawOid> staged;
    if (path == "auto/crlf.t") staged = git::raw_from_hex(staged_crlf.substr(0, 40));
    for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{4093},
                                   std::max<std::size_t>(bytes.size(), 1)}) {
      SCOPED_TRACE(size);
      const std::string out = stored_in_pieces(*repo, path, bytes, size, staged);
      auto ours = git::hash_blob(out);
      ASSERT_TRUE(ours.ok());
      EXPECT_EQ(git::to_hex(*ours), id) << out.substr(0, 200);
    }
  }
}

// Where Git refuses to store the content, the conversion says why.
TEST(ConvertInPieces, RefusesWhatGitRefuses) {
  ScratchRepo r;
  r.write("le/.gitattributes", "*.t working-tree-encoding=UTF-16LE\n");
  r.write("bom/.gitattributes", "*.t working-tree-encoding=UTF-16\n");
  r.write("safe/.gitattributes", "*.t text eol=crlf\n");
  r.git({"config", "core.safecrlf", "true"});
  auto repo = git::Repository::open_at(r.root());
  ASSERT_TRUE(repo.ok());
  const struct {
    const char* path;
    std::string content;
    const char* error;
  } cases[] = {
      {"le/bom.t", "\xFF\xFE" + utf16le("a\n"), "BOM is prohibited if encoded as UTF-16LE"},
      {"bom/none.t", utf16le("a\n"), "BOM is required if encoded as UTF-16"},
      {"le/odd.t", utf16le("a\n") + "b", "(os error 22)"},                                  // ends inside a character
      {"le/lone_surrogate.t", std::string("\x00\xD8", 2) + utf16le("a"), "(os error 84)"},  // no such character
      {"safe/mixed.t", "a\r\nb\n", "LF would be replaced by CRLF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    for (const std::size_t size : {std::size_t{1}, c.content.size()}) {
      const std::string out = stored_in_pieces(*repo, c.path, c.content, size);
      EXPECT_NE(out.find(c.error), std::string::npos) << out;
    }
  }
  // All CR LF comes back as it was: stored.
  EXPECT_EQ(stored_in_pieces(*repo, "safe/crlf.t", "a\r\nb\r\n", 1), "a\nb\n");
}

// Content that changes between the two reads is not taken for what was measured.
TEST(ConvertInPieces, ContentChangedBetweenReadsIsAnError) {
  ScratchRepo r;
  r.write(".gitattributes", "* text ident\n");
  auto repo = git::Repository::open_at(r.root());
  ASSERT_TRUE(repo.ok());
  git::AttributeReader attributes;
  auto rules = git::conversion_rules(*repo, "f", attributes);
  ASSERT_TRUE(rules.ok());
  const std::string long_kept = "$Id: " + std::string(70000, 'x') + "\n";
  for (const auto& [first, second] : std::vector<std::pair<std::string, std::string>>{
           {"a\r\nb\r\n", "a\r\nb\r\nc"},
           {long_kept, "$Id: " + std::string(70000, 'x') + "$"},
       }) {
    auto measured = git::measure_conversion(*repo, *rules, std::nullopt, pieces_of(first, 4096));
    ASSERT_TRUE(measured.ok());
    auto converted = measured->convert(pieces_of(second, 4096), [](std::string_view) {});
    ASSERT_FALSE(converted.ok());
    EXPECT_NE(converted.error().message().find("content changed while it was read"), std::string::npos);
  }
}

}  // namespace
