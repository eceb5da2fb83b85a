/*
 * Checks the JUnit report as exact text and by handing it to xmllint, which must be installed for
 * these tests to pass. The lint run shows that a document is well formed, and XPath queries show
 * what a reader gets back after unescaping. The escaping function is also tested directly.
 */
#include "cli/stale_output/junit.hpp"

#include <gtest/gtest.h>

#include "cli/stale_output/machine_fixture.hpp"
#include "cli/stale_output/xml_escape.hpp"
#include "scratch.hpp"

namespace {

using namespace cli::stale_output;

// xmllint's verdict on a document, and its answer to an XPath query.
testsupport::RunResult xmllint(const std::string& doc, const std::vector<std::string>& args) {
  testsupport::RunOptions o;
  o.input = doc;
  std::vector<std::string> argv = {"xmllint"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The dash makes xmllint read the document from standard input, where the run options put it.
  argv.push_back("-");
  return testsupport::run(argv, o);
}

TEST(Junit, OneFailingCasePerFinding) {
  const std::string doc = render_junit(fixture::machine_report());
  // Findings, not anchors, are counted: src/a.rs#L3-L9 drifts in two layers and gives two cases. A
  // finding without a layer shows [-].
  EXPECT_EQ(doc,
            "<testsuite name=\"git-vrel\" tests=\"8\" failures=\"8\">\n"
            "  <testcase classname=\"billing\" name=\"src/a.rs#L3-L9 [W]\"><failure message=\"CHANGED\"/></testcase>\n"
            "  <testcase classname=\"billing\" name=\"src/a.rs#L3-L9 [H]\"><failure message=\"CHANGED\"/></testcase>\n"
            "  <testcase classname=\"billing\" name=\"src/b.rs#L1-L4 [W]\"><failure message=\"MOVED\"/></testcase>\n"
            "  <testcase classname=\"billing\" name=\"src/e.rs#L2-L2 [-]\"><failure message=\"MOVED\"/></testcase>\n"
            "  <testcase classname=\"ops\" name=\"ops/secret.bin  (whole) [-]\"><failure "
            "message=\"FILTER_FAILED\"/></testcase>\n"
            "  <testcase classname=\"ops\" name=\"ops/lfs.bin#L1-L1 [-]\"><failure message=\"IO_ERROR\"/></testcase>\n"
            "  <testcase classname=\"ops\" name=\"docs/old.md  (whole) [-]\"><failure message=\"DELETED\"/></testcase>\n"
            "  <testcase classname=\"ops\" name=\"ops/run.sh#L1-L2 [H]\"><failure message=\"CHANGED\"/></testcase>\n"
            "</testsuite>\n");
  EXPECT_EQ(xmllint(doc, {"--noout"}).exit_code, 0);
  EXPECT_EQ(render_junit(make_report({})), "") << "no empty suite";
}

TEST(Junit, AnyNameOrPathGivesAWellFormedDocument) {
  using namespace fixture;
  // Markup, line ends, a tab, control characters, non-characters and bytes
  // that are not UTF-8.
  const std::string name = "a&b<c>\"d'e\tf\ng\rh\x01i\x7f";
  // The bytes EF BF BE are well-formed UTF-8 for U+FFFE, which XML does not allow. The 0xFF and
  // the cut-off 0xC3 are not UTF-8 at all. Each of the three gets its own replacement character,
  // as does the escape byte before them.
  const std::string path = "src/x,y:z%w\x1b[31m\xEF\xBF\xBE\xff\xc3.rs";
  auto report = make_report({vrel(name, {anchor(name, lines(path, 1, 2), status::Deleted{})})});
  const std::string doc = render_junit(report);
  auto lint = xmllint(doc, {"--noout"});
  // Stops here on a malformed document, since the queries below could not read it.
  ASSERT_EQ(lint.exit_code, 0) << lint.err << doc;
  // What a reader gets back (xmllint adds a line feed): both texts, with what
  // XML cannot carry replaced.
  EXPECT_EQ(xmllint(doc, {"--xpath", "string(//testcase/@classname)"}).out,
            "a&b<c>\"d'e\tf\ng\rh\xEF\xBF\xBDi\x7f\n");
  EXPECT_EQ(xmllint(doc, {"--xpath", "string(//testcase/@name)"}).out,
            "src/x,y:z%w\xEF\xBF\xBD[31m\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.rs#L1-L2 [-]\n");
}

TEST(Junit, AttributeEscaping) {
  EXPECT_EQ(xml_attribute("&<>\"'"), "&amp;&lt;&gt;&quot;&apos;");
  // Characters of two and four bytes pass through without being turned into references.
  EXPECT_EQ(xml_attribute("caf\xC3\xA9 \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // The length of 3 keeps the zero byte in the input. The expected literal is split because a "b"
  // right after \xBD would be read as another hex digit.
  EXPECT_EQ(xml_attribute(std::string("a\0b", 3)), "a\xEF\xBF\xBD" "b");
}

}  // namespace
