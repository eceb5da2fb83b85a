/*
 * Tests the TOML writer in two ways: against fixed text, and by giving a whole document to
 * Python's `tomllib` and comparing the strings that come back. The second way needs a `python3`
 * that has that module.
 */
#include "cli/output/toml.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scratch.hpp"

namespace cli::toml {
namespace {

// What Python's TOML reader makes of a document, as JSON.
nlohmann::json read_back(const std::string& document) {
  testsupport::RunOptions o;
  o.input = document;
  // The script reads standard input as bytes and decodes it itself, so that neither the locale nor
  // newline translation changes the document.
  auto r = testsupport::run(
      {"python3", "-c",
       "import sys, tomllib, json; print(json.dumps(tomllib.loads(sys.stdin.buffer.read().decode('utf-8'))))"},
      o);
  EXPECT_EQ(r.exit_code, 0) << r.err << "\n" << document;
  return nlohmann::json::parse(r.out, nullptr, false);
}

TEST(Toml, EveryStringReadsBackExactly) {
  // Several texts aim at the delimiters: a leading line feed, which a reader drops right after the
  // opening quotes, and quotes at the end, which could run into the closing ones. The one with a
  // NUL gives its length, 3 + 1 + 4 = 8, because a C string would end at the NUL.
  const std::vector<std::string> texts = {
      "",
      "plain text",
      "say \"hi\"",
      "back\\slash \\n not a line feed",
      "two\nlines",
      "\nstarts with a line feed",
      "ends with a quote\"",
      "ends with a line feed and quotes\n\"\"\"",
      "\"\"\"triple\"\"\" quotes",
      "tab\there",
      "carriage\r\nreturn",
      "lone\rcr",
      std::string("nul\0byte", 8),
      "bell\x07 esc\x1b[31m del\x7f",
      "\x01\x1f\b\f",
      "non-ASCII: caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      "c1 control \xc2\x9b and nbsp \xc2\xa0",
      "multi\nline with \"quotes\", \\ and \t and \x1b",
  };
  Document doc;
  for (std::size_t i = 0; i < texts.size(); ++i) doc.string("k" + std::to_string(i), texts[i]);
  auto back = read_back(doc.text());
  // Stops here when the output was no JSON, as `at` would throw on a discarded value.
  ASSERT_FALSE(back.is_discarded());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(back.at("k" + std::to_string(i)).get<std::string>(), texts[i]) << i;
}

TEST(Toml, PlainStringsStayPlainAndControlsNeverShowRaw) {
  EXPECT_EQ(string_value("auth-flow"), "\"auth-flow\"");
  EXPECT_EQ(string_value("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  EXPECT_EQ(string_value("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(string_value("one\ntwo"), "\"\"\"\none\ntwo\"\"\"");
  for (std::string text : {"\x1b[2J", "x\n\x1b]0;t\x07", "\xc2\x9b"}) {
    std::string v = string_value(text);
    // The line feed is the one control allowed raw, for multi-line strings. The cast matters where
    // `char` is signed: bytes from 0x80 up would compare as negative.
    for (char c : v) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << v;
    // Both bytes of this control are above 0x20, so the loop over single bytes cannot catch it.
    EXPECT_EQ(v.find("\xc2\x9b"), std::string::npos);
  }
  // TOML text is UTF-8: a stray byte becomes U+FFFD.
  EXPECT_EQ(string_value("a\xff"), "\"a\xef\xbf\xbd\"");
}

TEST(Toml, DocumentLayout) {
  Document doc;
  doc.string("name", "x");
  doc.empty_array("none");
  doc.blank_line();
  doc.array_table("anchors");
  doc.integer("start", 10);
  doc.blank_line();
  doc.table("config");
  doc.boolean("a", true);
  doc.boolean("b", false);
  EXPECT_EQ(doc.text(), "name = \"x\"\nnone = []\n\n[[anchors]]\nstart = 10\n\n[config]\na = true\nb = false\n");
}

}  // namespace
}  // namespace cli::toml
