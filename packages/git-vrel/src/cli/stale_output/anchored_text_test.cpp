#include "cli/stale_output/anchored_text.hpp"

#include <gtest/gtest.h>

#include "cli/stale_output/report_fixture.hpp"
#include "repo_handle.hpp"
#include "resolve_anchor.hpp"
#include "vrel_files.hpp"

namespace {

using namespace cli::stale_output;
using namespace cli::stale_output::fixture;
using testsupport::rk64_of;

std::string blob_of(testsupport::ScratchRepo& repo, const std::string& revision) {
  return repo.git({"rev-parse", revision}).substr(0, 40);
}

// The anchored side is the text the hash was taken from, wherever it is found,
// and never a text that does not hash to it.
TEST(AnchoredText, FoundWhereTheRecordedHashHoldsIt) {
  testsupport::ScratchRepo repo;
  const std::string v1 = "a\nb\nc\n", v2 = "a\nB\nc\n", v3 = "a\nB\nC\n";
  repo.write("f.txt", v1);
  testsupport::write_vrel(repo, "v", {testsupport::anchor_over("f.txt", v1, 2, 3)});
  repo.commit_all("recorded");
  repo.write("f.txt", v2);
  repo.commit_all("changed");
  auto handle = testsupport::open_handle(repo);
  LocationReader reader(handle, WorkTreeForm::Compared);
  AnchoredTextSearch search(handle, reader, ".vrel");
  const std::string head = blob_of(repo, "HEAD:f.txt");

  // HEAD holds the text of a range that did not drift there.
  EXPECT_EQ(search.find("v", lines("f.txt", 1, 1, head), std::nullopt, rk64_of(v2, 1, 1)), (SideText{"a\n"}));
  // Changed by a commit: the version before it, in the first-parent history.
  EXPECT_EQ(search.find("v", lines("f.txt", 2, 3, head), std::nullopt, rk64_of(v1, 2, 3)), (SideText{"b\nc\n"}));
  EXPECT_EQ(search.find("v", whole("f.txt", head), std::nullopt, rk64_of(v1)), (SideText{v1}));
  // A file not in HEAD is read in the work tree.
  repo.write("new.txt", "n\n");
  EXPECT_EQ(search.find("v", whole("new.txt"), std::nullopt, rk64_of("n\n")), (SideText{"n\n"}));
  // Nothing holds a text that was never committed, nor another algorithm's hash.
  EXPECT_EQ(search.find("v", lines("f.txt", 2, 3, head), std::nullopt, rk64_of(v3, 2, 3)), std::nullopt);
  EXPECT_EQ(search.find("v", lines("f.txt", 2, 3, head), std::nullopt, "sha1:" + rk64_of(v1, 2, 3).substr(5)),
            std::nullopt);
  // Recorded for the work tree and not committed yet: where the anchor is now.
  repo.write("f.txt", v3);
  EXPECT_EQ(search.find("v", lines("f.txt", 2, 3, head), lines("f.txt", 2, 3), rk64_of(v3, 2, 3)), (SideText{"B\nC\n"}));
}

// Where the path's first-parent history breaks off (the file was removed and
// added again), the commits whose vrel file lists the anchor still hold it.
TEST(AnchoredText, FoundInTheCommitsThatListTheAnchor) {
  testsupport::ScratchRepo repo;
  const std::string v1 = "one\ntwo\n", v2 = "ONE\ntwo\n";
  repo.write("f.txt", v1);
  repo.write("g.txt", "g\n");
  testsupport::write_vrel(repo, "v", {testsupport::anchor_over("f.txt", v1, 1, 1)});
  repo.commit_all("recorded");
  repo.git({"rm", "-q", "f.txt"});
  repo.commit_all("removed");
  repo.write("f.txt", v2);
  repo.commit_all("back");
  auto handle = testsupport::open_handle(repo);
  LocationReader reader(handle, WorkTreeForm::Compared);
  AnchoredTextSearch search(handle, reader, ".vrel");
  const auto at = lines("f.txt", 1, 1, blob_of(repo, "HEAD:f.txt"));
  EXPECT_EQ(search.find("v", at, std::nullopt, rk64_of(v1, 1, 1)), (SideText{"one\n"}));
  // Only commits whose vrel file lists the anchor are looked at.
  EXPECT_EQ(search.find("other", at, std::nullopt, rk64_of(v1, 1, 1)), std::nullopt);
  testsupport::write_vrel(repo, "v", {testsupport::anchor_over("g.txt", "g\n")});
  repo.commit_all("anchor dropped");
  auto again = testsupport::open_handle(repo);
  LocationReader reader2(again, WorkTreeForm::Compared);
  AnchoredTextSearch search2(again, reader2, ".vrel");
  EXPECT_EQ(search2.find("v", at, std::nullopt, rk64_of(v1, 1, 1)), std::nullopt);
}

TEST(AnchoredText, ReportTextsForTheDiffForms) {
  testsupport::ScratchRepo repo;
  repo.write("f.txt", "x\ny\n");
  repo.commit_all("recorded");
  repo.write("f.txt", "x\nY\n");
  repo.commit_all("changed");
  repo.write("f.txt", "X\nY\n");
  repo.write(".vrel/c", "conflicted\n");
  auto changed = anchor("v", lines("f.txt", 1, 2, blob_of(repo, "HEAD:f.txt")), status::Changed{},
                        {Layer::Worktree, Layer::Head});
  changed.current = lines("f.txt", 1, 2);
  auto report = make_report({vrel("c", {anchor("c", whole(".vrel/c"), status::MergeConflict{})}), vrel("v", {changed})});
  const RecordedHashes hashes = {{{"v", 0}, rk64_of("x\ny\n", 1, 2)}};
  auto handle = testsupport::open_handle(repo);

  read_report_texts(handle, ".vrel", hashes, report);
  EXPECT_TRUE(report.texts.empty() && report.anchored_texts.empty()) << "the block form reads nothing";
  report.form.patch = true;
  read_report_texts(handle, ".vrel", hashes, report);
  EXPECT_EQ(report.anchored_texts, (AnchoredTexts{{{"v", 0}, SideText{"x\ny\n"}},
                                                  // Without a hash, the text at the anchored place.
                                                  {{"c", 0}, SideText{"conflicted\n"}}}));
  EXPECT_EQ(report.texts, (LocationTexts{{*changed.current, SideText{"X\nY\n"}}}));
}

// A place listed twice takes each hash in file order.
TEST(AnchoredText, RecordedHashesPairDuplicatesInFileOrder) {
  types::Vrel loaded;
  auto anchor_at = [](std::string hash) {
    return types::Anchor{"", "f.txt", "", std::move(hash), vrel_core::LineRange{1, 2}};
  };
  loaded.anchors = {{"v:f.txt:L1-L2", anchor_at("rk64:1111111111111111")},
                    {"v:g.txt:L0-L0", types::Anchor{"", "g.txt", "", "rk64:3333333333333333", vrel_core::WholeFile{}}},
                    {"v:f.txt:L1-L2", anchor_at("rk64:2222222222222222")}};
  const std::vector<VrelResolved> results = {
      vrel("v", {anchor("v", lines("f.txt", 1, 2), status::Changed{}), anchor("v", lines("f.txt", 1, 2), status::Fresh{}),
                 anchor("v", whole("g.txt"), status::Fresh{})}),
      vrel("conflicted", {anchor("conflicted", whole(".vrel/conflicted"), status::MergeConflict{})}),
  };
  const auto hashes =
      recorded_hashes(results, [&](const std::string& name) { return name == "v" ? &loaded : nullptr; });
  EXPECT_EQ(hashes, (RecordedHashes{{{"v", 0}, "rk64:1111111111111111"},
                                    {{"v", 1}, "rk64:2222222222222222"},
                                    {{"v", 2}, "rk64:3333333333333333"}}));
}

}  // namespace
