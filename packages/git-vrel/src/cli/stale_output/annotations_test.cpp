/*
 * Pins the exact annotation text for a mixed report, then the escaping of hostile characters,
 * first through the two escape functions and then through a complete rendered report.
 */
#include "cli/stale_output/annotations.hpp"

#include <gtest/gtest.h>

#include "cli/stale_output/machine_fixture.hpp"

namespace {

using namespace cli::stale_output;

TEST(Annotations, OneLinePerFinding) {
  EXPECT_EQ(render_github(fixture::machine_report()),
            "::error file=src/a.rs,line=3::CHANGED [W]\n"
            "::error file=src/a.rs,line=3::CHANGED [H]\n"
            "::warning file=src/b.rs,line=1::MOVED [W]\n"
            "::warning file=src/e.rs,line=2::MOVED [-]\n"
            "::error file=ops/secret.bin::FILTER_FAILED [-]\n"
            "::error file=ops/lfs.bin,line=1::IO_ERROR [-]\n"
            "::error file=docs/old.md::DELETED [-]\n"
            "::error file=ops/run.sh,line=1::CHANGED [H]\n");
  // With no findings the output is empty, without even a line break.
  EXPECT_EQ(render_github(make_report({})), "");
}

TEST(Annotations, EscapingAsTheRunnerReadsIt) {
  EXPECT_EQ(escape_annotation_property("a,b:c%d\re\nf"), "a%2Cb%3Ac%25d%0De%0Af");
  EXPECT_EQ(escape_annotation_message("a,b:c%d\re\nf"), "a,b:c%25d%0De%0Af");

  // A path that would end the property, or the line, stays inside it.
  using namespace fixture;
  // The path already contains a literal "%0A". Its "%" must come out as "%25", giving "%250A", or
  // the runner would decode it into a line break. The tab has no escape and passes through.
  const std::string path = "src/a,line=9::x%0A\tb\nc\r.rs";
  auto report = make_report({vrel("v", {anchor("v", lines(path, 4, 5), status::Deleted{}),
                                        anchor("v", whole(path), status::Deleted{})})});
  EXPECT_EQ(render_github(report),
            "::error file=src/a%2Cline=9%3A%3Ax%250A\tb%0Ac%0D.rs,line=4::DELETED [-]\n"
            "::error file=src/a%2Cline=9%3A%3Ax%250A\tb%0Ac%0D.rs::DELETED [-]\n");
}

}  // namespace
