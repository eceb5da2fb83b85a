#include "cli/stale_output/location_text.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cli/stale_output/report_fixture.hpp"
#include "repo_handle.hpp"

namespace {

using namespace cli::stale_output;
using namespace cli::stale_output::fixture;

TEST(LocationText, SelectsLines) {
  struct Case {
    std::string bytes;
    vrel_core::AnchorExtent extent;
    std::string text;
  };
  const Case cases[] = {
      {"a\r\nb\nc", vrel_core::WholeFile{}, "a\r\nb\nc"},
      {"a\nb\nc\nd\n", vrel_core::LineRange{2, 3}, "b\nc\n"},
      {"a\r\nb\r\n", vrel_core::LineRange{1, 2}, "a\nb\n"},
      {"a\nb\r", vrel_core::LineRange{2, 2}, "b\r\n"},  // a CR without LF stays
      {"a\nb", vrel_core::LineRange{2, 9}, "b\n"},      // lines past the end are absent
      {"a\nb\n", vrel_core::LineRange{3, 4}, ""},
      {"a\n\nb\n", vrel_core::LineRange{2, 2}, ""},
      {"a\n\n\nb\n", vrel_core::LineRange{2, 3}, "\n\n"},
      {"", vrel_core::LineRange{1, 1}, ""},
      {"ok \xff\n", vrel_core::LineRange{1, 1}, "ok \xEF\xBF\xBD\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(select_location_text(c.bytes, c.extent), c.text) << c.bytes;
}

TEST(LocationText, ReadsBlobsAndWorkTreeFiles) {
  testsupport::ScratchRepo repo;
  repo.write("src/a.rs", "one\ntwo\nthree\n");
  repo.commit_all("base");
  const std::string blob = repo.git({"rev-parse", "HEAD:src/a.rs"}).substr(0, 40);
  repo.write("src/a.rs", "one\nTWO\nthree\n");
  ::symlink("a.rs", (repo.root() / "src/link").c_str());
  auto handle = testsupport::open_handle(repo);

  EXPECT_EQ(read_location_text(handle, lines("src/a.rs", 2, 2, blob)), "two\n");
  // The work-tree file, as it is now.
  EXPECT_EQ(read_location_text(handle, lines("src/a.rs", 2, 3)), "TWO\nthree\n");
  // A symbolic link is its target text, as Git stores it.
  EXPECT_EQ(read_location_text(handle, whole("src/link")), "a.rs");
  // What cannot be read is empty.
  EXPECT_EQ(read_location_text(handle, whole("src/missing.rs")), "");
  EXPECT_EQ(read_location_text(handle, whole("src")), "");
  EXPECT_EQ(read_location_text(handle, lines("src/a.rs", 1, 1, std::string(40, '0'))), "");
  const std::string head = repo.head();
  EXPECT_EQ(read_location_text(handle, whole("src/a.rs", head)), "") << "a commit is not a blob";

  // Without a work tree there is no file to read, not even one of the Git directory.
  testsupport::ScratchRepo bare({"--bare"});
  EXPECT_EQ(read_location_text(testsupport::open_handle(bare), whole("HEAD")), "");
}

TEST(LocationText, NeverReadsOutsideTheWorkTree) {
  testsupport::TempDir outside;
  testsupport::write_file(outside.path() / "secret", "outside secret\n");
  testsupport::ScratchRepo repo;
  repo.write("in/file", "inside\n");
  std::filesystem::create_directory_symlink(outside.path(), repo.root() / "linked");
  ::symlink((outside.path() / "secret").c_str(), (repo.root() / "escape").c_str());
  ASSERT_EQ(::mkfifo((repo.root() / "fifo").c_str(), 0600), 0);
  auto handle = testsupport::open_handle(repo);

  const std::string relative_outside =
      std::filesystem::relative(outside.path() / "secret", repo.root()).string();
  for (WorkTreeForm form : {WorkTreeForm::AsOnDisk, WorkTreeForm::Compared}) {
    LocationReader reader(handle, form);
    for (const std::string& path :
         {std::string("linked/secret"), relative_outside, (outside.path() / "secret").string(),
          std::string("in/../in/file"), std::string("./in/file"), std::string("in//file"), std::string(".git/config"),
          std::string("")}) {
      EXPECT_EQ(reader.text(whole(path)), "") << path;
    }
    // A final symbolic link is read as its target text, never followed.
    EXPECT_EQ(reader.text(whole("escape")), (outside.path() / "secret").string());
    // A FIFO is refused at once, not waited on.
    EXPECT_EQ(reader.text(whole("fifo")), "");
    EXPECT_EQ(reader.text(whole("in/file")), "inside\n");
  }
}

// The compared form is the one the engine hashes: a work-tree file in the
// form Git stores (as `git diff` compares it), binary content marked.
TEST(LocationText, ComparedFormIsWhatGitStores) {
  testsupport::ScratchRepo repo;
  repo.git({"config", "core.autocrlf", "true"});
  repo.write(".gitattributes", "*.dat binary\n");
  repo.write("a.txt", "one\r\ntwo\r\n");
  repo.write("b.bin", std::string("x\0y\n", 4));
  repo.write("c.dat", "text by its bytes\n");
  repo.write("d.txt", std::string(8000, 'a') + std::string("\0", 1));
  auto handle = testsupport::open_handle(repo);
  LocationReader as_is(handle), compared(handle, WorkTreeForm::Compared);
  EXPECT_EQ(as_is.text(whole("a.txt")), "one\r\ntwo\r\n");
  EXPECT_EQ(compared.text(whole("a.txt")), "one\ntwo\n");
  EXPECT_EQ(compared.side(lines("a.txt", 2, 2)), (SideText{"two\n", false}));
  EXPECT_TRUE(compared.side(whole("b.bin")).binary);
  EXPECT_TRUE(compared.side(whole("c.dat")).binary) << "the binary attribute";
  EXPECT_FALSE(compared.side(whole("d.txt")).binary) << "a NUL past the first 8000 bytes, as Git looks";
  EXPECT_FALSE(compared.side(whole("missing")).binary);
}

}  // namespace
