// `git vrel stale` on a repository whose vrel files are hostile: anchor paths
// that leave the work tree, paths with characters the report formats must
// carry, and control characters meant for a terminal.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "scratch.hpp"
#include "vrel_files.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::RunResult;
using testsupport::ScratchRepo;

const std::vector<std::vector<std::string>> kEveryForm = {
    {},
    {"--oneline"},
    {"--stat"},
    {"--patch"},
    {"--format", "json"},
    {"--format", "junit"},
    {"--format", "github-actions"},
    {"--format", "porcelain"},
};

RunResult stale(const fs::path& work, const std::vector<std::string>& form) {
  std::vector<std::string> argv = {testsupport::git_vrel_bin(), "stale"};
  argv.insert(argv.end(), form.begin(), form.end());
  RunOptions opts;
  opts.cwd = work;
  opts.env = ScratchRepo::base_env();
  return testsupport::run(argv, opts);
}

void expect_well_formed(const std::vector<std::string>& form, const std::string& out) {
  if (form.size() < 2) return;
  if (form[1] == "json") {
    EXPECT_FALSE(nlohmann::json::parse(out, nullptr, false).is_discarded()) << out;
  } else if (form[1] == "junit") {
    RunOptions o;
    o.input = out;
    EXPECT_EQ(testsupport::run({"xmllint", "--noout", "-"}, o).exit_code, 0) << out;
  }
}

// The work tree is a directory inside the scratch directory, so that
// "../outside" names a file the test made, beside it.
TEST(StaleUntrusted, AnchorPathsLeavingTheWorkTreeAreNeverRead) {
  ScratchRepo box;
  const fs::path work = box.root() / "work";
  const std::string secret = "TOP SECRET LINE\n";
  box.write("outside", secret);
  box.write("elsewhere/secret.txt", secret);
  testsupport::run({"git", "init", "-q", work.string()}, {.env = ScratchRepo::base_env()});
  fs::create_directory_symlink(box.root() / "elsewhere", work / "link");
  testsupport::write_file(work / "ok.rs", "fine\n");
  // Each anchor records the hash of the secret text, so a read of it would
  // look fresh.
  const std::string absolute = (box.root() / "outside").string();
  vrel_core::vrel_file::VrelFile file;
  for (const auto& a : {testsupport::anchor_over("../outside", secret), testsupport::anchor_over(absolute, secret),
                        testsupport::anchor_over("link/secret.txt", secret),
                        testsupport::anchor_over("link/secret.txt", secret, 1, 1),
                        testsupport::anchor_over("ok.rs", "fine\n")})
    file.anchors.push_back({a.path, "rk64", a.hash, a.start, a.end});
  file.why = "Bad paths.";
  testsupport::write_file(work / ".vrel/evil", file.serialize());
  RunOptions in_work{.cwd = work, .env = ScratchRepo::base_env()};
  testsupport::run({"git", "add", "-A"}, in_work);
  ASSERT_EQ(testsupport::run({"git", "commit", "-qm", "evil"}, in_work).exit_code, 0);

  auto blocks = stale(work, {});
  EXPECT_EQ(blocks.exit_code, 1) << blocks.err;
  EXPECT_EQ(blocks.out,
            "## evil\n"
            "- ../outside \xE2\x80\x94 content unavailable (I/O error)\n"
            "- " + absolute + " \xE2\x80\x94 content unavailable (I/O error)\n"
            "- link/secret.txt \xE2\x80\x94 deleted\n"
            "- link/secret.txt#L1-L1 \xE2\x80\x94 deleted\n"
            "- ok.rs\n\nBad paths.\n");
  for (const auto& form : kEveryForm) {
    auto r = stale(work, form);
    const std::string what = form.empty() ? "default" : form.back();
    EXPECT_EQ(r.exit_code, 1) << what << r.err;
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << what << r.out;
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << what << r.err;
    expect_well_formed(form, r.out);
  }
  auto json = nlohmann::json::parse(stale(work, {"--format", "json"}).out);
  EXPECT_EQ(json["findings"][0]["status"],
            nlohmann::json::parse(R"({"code": "CONTENT_UNAVAILABLE", "reason": "IO_ERROR",
                                      "detail": {"message": "refusing to read unsafe path `../outside`"}})"));
}

// Names the formats must carry: a comma, a colon, a percent sign and a tab in
// an anchored path, and a line feed in the path the text moved to.
TEST(StaleUntrusted, OddCharactersInPathsInEveryFormat) {
  ScratchRepo repo;
  const std::string odd = "d,1:2%3\t4.rs";
  repo.write(odd, "one\ntwo\nthree\n");
  repo.write("m.rs", "keep\nalpha\nbeta\ngamma\n");
  ASSERT_EQ(repo.vrel({"add", "odd", odd + "#L1-L2", "m.rs#L2-L4"}).exit_code, 0);
  repo.commit_all("base");
  repo.write(odd, "ONE\ntwo\nthree\n");
  repo.write("m.rs", "keep\n");
  repo.write("new\nfile.rs", "alpha\nbeta\ngamma\n");
  repo.git({"add", "new\nfile.rs"});

  struct Case {
    std::vector<std::string> form;
    std::string out;
  };
  const Case cases[] = {
      // Fields are written as they are.
      {{"--format", "porcelain"}, "# porcelain v2\nCHANGED\tW\todd\t" + odd + "\t1\t2\nMOVED\tW\todd\tm.rs\t2\t4\n"},
      // The runner's escapes in properties: "%", ":" and ",".
      {{"--format", "github-actions"},
       "::error file=d%2C1%3A2%253\t4.rs,line=1::CHANGED [W]\n::warning file=m.rs,line=2::MOVED [W]\n"},
      {{"--format", "junit"},
       "<testsuite name=\"git-vrel\" tests=\"2\" failures=\"2\">\n"
       "  <testcase classname=\"odd\" name=\"d,1:2%3&#9;4.rs#L1-L2 [W]\"><failure message=\"CHANGED\"/></testcase>\n"
       "  <testcase classname=\"odd\" name=\"m.rs#L2-L4 [W]\"><failure message=\"MOVED\"/></testcase>\n"
       "</testsuite>\n"},
  };
  for (const auto& c : cases) {
    auto r = repo.vrel({"stale", c.form[0], c.form[1]});
    EXPECT_EQ(r.exit_code, 1) << c.form[1] << r.err;
    EXPECT_EQ(r.out, c.out) << c.form[1];
    expect_well_formed(c.form, r.out);
  }
  auto json = nlohmann::json::parse(repo.vrel({"stale", "--format", "json"}).out, nullptr, false);
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["findings"][0]["anchored"]["path"], odd);
  EXPECT_EQ(json["findings"][1]["moved_to"]["path"], "new\nfile.rs");
}

// On a terminal, escape sequences hidden in a vrel file are shown, not
// obeyed; through a pipe the report keeps its bytes.
TEST(StaleUntrusted, ControlCharactersAreEscapedOnATerminal) {
  ScratchRepo repo;
  const std::string path = "src/\x1b]0;owned\x07.rs";
  repo.write(path, "one\n");
  repo.write(".vrel/term", [&] {
    vrel_core::vrel_file::VrelFile file;
    file.anchors.push_back({path, "rk64", "0000000000000000", 0, 0});
    file.why = "Why \x1b[2J\xc2\x9b" "cleared.\nSecond\tline.";
    return file.serialize();
  }());
  repo.commit_all("base");

  auto piped = repo.vrel({"stale"});
  EXPECT_EQ(piped.out, "## term\n- " + path + " \xE2\x80\x94 changed\n\nWhy \x1b[2J\xc2\x9b" +
                           "cleared.\nSecond\tline.\n");
  auto shown = repo.vrel_on_terminal({"stale"});
  EXPECT_EQ(shown.exit_code, 1);
  EXPECT_EQ(shown.out, "## term\n- src/\\x1b]0;owned\\x07.rs \xE2\x80\x94 changed\n\n"
                       "Why \\x1b[2J\\u{9b}cleared.\nSecond\tline.\n");
  auto oneline = repo.vrel_on_terminal({"stale", "--oneline"});
  EXPECT_EQ(oneline.out, "CHANGED   src/\\x1b]0;owned\\x07.rs  (whole)\n");
}

}  // namespace
