/*
 * Compares the XML and JSON forms with exact expected text, for a report that uses every element
 * and for an empty one, and checks CDATA splitting case by case. The last test fills the report's
 * text fields with difficult bytes and hands the XML to the external `xmllint` program, which must
 * be installed for it to pass.
 */
#include "cli/history/render.hpp"

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using namespace cli::history;

// A report that uses every element: a scoped timeline, an added, modified
// and removed anchor, a why that became empty, and a current section with
// and without bodies.
HistoryReport full_report() {
  HistoryReport r;
  r.vrel = "billing";
  r.scoped = true;
  // The removed anchor carries a text that neither form may print. The why holds `]]>`, which the
  // XML has to split and the JSON keeps as it is.
  r.commits.push_back({"1111111111111111111111111111111111111111",
                       "2024-01-02",
                       "Say \"hi\" & <go> 'now'",
                       {{Text{"fn a() {}\n"}, "src/a.rs#L1-L1", AnchorEvent::Added},
                        {Placeholder{kPastEnd}, "src/b.rs#L9-L12", AnchorEvent::Modified},
                        {Text{"ignored"}, "docs/x.md", AnchorEvent::Removed}},
                       "Retries a]]>b"});
  // A why that is present but empty must show in both forms, as an empty CDATA section and as an
  // empty string.
  r.commits.push_back({"2222222222222222222222222222222222222222", "2024-01-03", "empty why", {}, ""});
  r.current = CurrentSection{{{Text{"new\n"}, "src/a.rs#L1-L1", "changed in the working tree"},
                              {Absent{}, "docs/y.md", "removed in the working tree"}},
                             "Now"};
  return r;
}

TEST(HistoryRender, XmlOfEveryElement) {
  EXPECT_EQ(render_xml(full_report()),
            "<scoped/>\n"
            "<commit hash=\"1111111111111111111111111111111111111111\" date=\"2024-01-02\" "
            "summary=\"Say &quot;hi&quot; &amp; &lt;go&gt; &apos;now&apos;\">\n"
            "<why><![CDATA[Retries a]]]]><![CDATA[>b]]></why>\n"
            "<anchor path=\"src/a.rs#L1-L1\" event=\"added\"><![CDATA[fn a() {}\n]]></anchor>\n"
            "<anchor path=\"src/b.rs#L9-L12\" event=\"modified\">(line range past end of file)</anchor>\n"
            "<anchor path=\"docs/x.md\" event=\"removed\"/>\n"
            "</commit>\n"
            "<commit hash=\"2222222222222222222222222222222222222222\" date=\"2024-01-03\" summary=\"empty why\">\n"
            "<why><![CDATA[]]></why>\n"
            "</commit>\n"
            "<current>\n"
            "<why><![CDATA[Now]]></why>\n"
            "<anchor path=\"src/a.rs#L1-L1\" status=\"changed in the working tree\"><![CDATA[new\n]]></anchor>\n"
            "<anchor path=\"docs/y.md\" status=\"removed in the working tree\"/>\n"
            "</current>\n");
}

TEST(HistoryRender, JsonOfEveryElement) {
  // The raw string needs its `json` delimiter because the placeholder ends in a parenthesis
  // followed by a quote, which would close a plain one. The line feed before the end is part of
  // the expected text.
  EXPECT_EQ(json_text(full_report()),
            R"json({
  "commits": [
    {
      "anchors": [
        {
          "content": "fn a() {}\n",
          "event": "added",
          "path": "src/a.rs#L1-L1"
        },
        {
          "content": "(line range past end of file)",
          "event": "modified",
          "path": "src/b.rs#L9-L12"
        },
        {
          "event": "removed",
          "path": "docs/x.md"
        }
      ],
      "date": "2024-01-02",
      "hash": "1111111111111111111111111111111111111111",
      "summary": "Say \"hi\" & <go> 'now'",
      "why": "Retries a]]>b"
    },
    {
      "anchors": [],
      "date": "2024-01-03",
      "hash": "2222222222222222222222222222222222222222",
      "summary": "empty why",
      "why": ""
    }
  ],
  "current": {
    "anchors": [
      {
        "content": "new\n",
        "path": "src/a.rs#L1-L1",
        "status": "changed in the working tree"
      },
      {
        "path": "docs/y.md",
        "status": "removed in the working tree"
      }
    ],
    "why": "Now"
  },
  "schema_version": 1,
  "scoped": true,
  "vrel": "billing"
}
)json");
}

TEST(HistoryRender, EmptyReport) {
  HistoryReport r;
  r.vrel = "v";
  EXPECT_EQ(render_xml(r), "");
  // `scoped` and `current` are left out rather than printed as false or null, while `commits`
  // stays as an empty array.
  EXPECT_EQ(render_json(r).dump(), R"({"commits":[],"schema_version":1,"vrel":"v"})");
}

TEST(HistoryRender, CdataSections) {
  // In `]]]>` the match starts at the second bracket, so the first is copied alone and four more
  // follow it before the section closes. In the last case NUL, ESC, the byte FF and U+FFFF each
  // become one U+FFFD, four in all, while tab, CR and LF pass unchanged in the case before. The
  // length 4 carries the text past its NUL.
  const struct {
    std::string text, xml;
  } cases[] = {
      {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"]]]>", "<![CDATA[]]]]]><![CDATA[>]]>"},
      {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
      {"<&>\t\r\n", "<![CDATA[<&>\t\r\n]]>"},
      // What XML cannot carry: control characters, bytes that are not UTF-8, U+FFFF.
      {std::string("a\0b\x1b", 4) + "\xff\xef\xbf\xbf", "<![CDATA[a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>"},
  };
  for (const auto& c : cases) EXPECT_EQ(cdata_wrap(c.text), c.xml) << c.text;
}

// Texts from the repository can hold anything; the elements stay well-formed.
TEST(HistoryRender, HostileTextsStayWellFormed) {
  // The explicit length is needed because the text has a NUL in it, where a plain C string would
  // end.
  const std::string nasty = std::string("]]> \" ' & < > \x01\x1b[31m \xc3 \0 \xef\xbf\xbe\r\n", 26);
  HistoryReport r;
  r.vrel = nasty;
  r.commits.push_back({nasty, nasty, nasty, {{Text{nasty}, nasty, AnchorEvent::Added},
                                             {Absent{}, nasty, AnchorEvent::Removed}}, nasty});
  r.current = CurrentSection{{{Text{nasty}, nasty, nasty}, {Absent{}, nasty, nasty}}, nasty};
  testsupport::RunOptions o;
  // The rendered text has several top-level elements and an XML document may have only one, so a
  // root is put around it.
  o.input = "<history>\n" + render_xml(r) + "</history>\n";
  auto lint = testsupport::run({"xmllint", "--noout", "-"}, o);
  EXPECT_EQ(lint.exit_code, 0) << lint.err << *o.input;
  // Bad UTF-8 matters only once the value is printed; without the `replace` handler `dump` would
  // throw here.
  EXPECT_FALSE(render_json(r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).empty());
  // The escape character must come out as a JSON escape, not as a raw byte that a terminal would
  // act on.
  EXPECT_NE(json_text(r).find("\\u001b[31m"), std::string::npos);
}

}  // namespace
