#include "vrel_file_reader.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ScratchRepo;
using vrel_file_reader::VrelFileReader;
using Names = std::vector<std::string>;

const std::string kVrel = "src/a.rs#L1-L2 rk64:0123456789abcdef\n\nwhy a\n";

git::Repository open(const ScratchRepo& r) { return std::move(git::Repository::open_at(r.root()).value()); }

TEST(VrelFileReader, EffectiveReadIsTheWorkTreeFile) {
  ScratchRepo r;
  r.write(".vrel/kept", kVrel);
  r.write(".vrel/gone", kVrel);
  r.commit_all("c");
  r.git({"rm", "-q", "--cached", ".vrel/kept"});  // staged for deletion, still in the work tree
  fs::remove(r.root() / ".vrel/gone");            // still in the index and HEAD
  auto repo = open(r);
  VrelFileReader reader(repo, ".vrel");
  auto kept = reader.read_effective("kept").value();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->why, "why a");
  EXPECT_FALSE(reader.read_effective("gone").value());
  EXPECT_TRUE(reader.read_head("gone").value());
  EXPECT_FALSE(reader.read_effective("never").value());
  EXPECT_FALSE(reader.read_head("never").value());
}

TEST(VrelFileReader, ConflictsAndUnreadableFiles) {
  ScratchRepo r;
  r.merge_conflict(".vrel/merged", "base 1:1\n", "main 1:1\n", "side 1:1\n");
  auto repo = open(r);
  VrelFileReader reader(repo, ".vrel");
  // The index records the conflict even though the file now parses cleanly.
  r.write(".vrel/merged", kVrel);
  EXPECT_EQ(reader.read_effective("merged").error().chain(),
            "vrel `merged` is in a Git conflict state (unresolved merge)");
  // Markers without an unmerged entry are the parse error's conflict.
  r.write(".vrel/marked", "<<<<<<< ours\na 1:1\n=======\nb 1:1\n>>>>>>> theirs\n");
  EXPECT_EQ(reader.read_effective("marked").error().kind(), types::ErrorKind::VrelConflict);
  r.write(".vrel/bytes", "a 1:1\n\n\xff\n");
  EXPECT_EQ(reader.read_effective("bytes").error().kind(), types::ErrorKind::Io);
  r.write(".vrel/broken", "no hash here\n");
  EXPECT_EQ(reader.read_effective("broken").error().kind(), types::ErrorKind::InvalidVrelFile);
  // Only a missing file is absent: any other failure is an error.
  EXPECT_EQ(reader.read_effective(std::string(300, 'x')).error().kind(), types::ErrorKind::Io);
}

// The storage holds file names no vrel can have. They are listed as the
// bytes they are, and a read that finds something under one (a file, an
// unmerged entry, a committed file) fails with the name escaped; one the
// work tree no longer has is absent, as a deleted vrel is.
TEST(VrelFileReader, NamesNoVrelCanHave) {
  ScratchRepo r;
  r.write(".vrel/Head\tx", kVrel);
  r.commit_all("c");
  r.merge_conflict(".vrel/Torn", "base 1:1\n", "main 1:1\n", "side 1:1\n");
  r.write(".vrel/gone\n", kVrel);
  r.git({"add", ".vrel/gone\n"});
  fs::remove(r.root() / ".vrel/gone\n");  // the index alone lists it
  r.write(".vrel/caf\xe9", kVrel);
  r.write(".vrel/ok", kVrel);
  auto repo = open(r);
  VrelFileReader reader(repo, ".vrel");
  EXPECT_EQ(reader.list_vrel_names().value(), (Names{"Head\tx", "Torn", "caf\xe9", "gone\n", "ok"}));
  auto message = [&](const std::string& name) { return reader.read_effective(name).error().chain(); };
  EXPECT_EQ(message("caf\xe9"), "invalid name: `caf\\xe9` is not valid UTF-8");
  EXPECT_TRUE(message("Head\tx").starts_with("invalid name: `Head\\x09x` segment `Head\\x09x` must start with a-z"))
      << message("Head\tx");
  EXPECT_EQ(reader.read_effective("Torn").error().kind(), types::ErrorKind::InvalidName);
  EXPECT_FALSE(reader.read_effective("gone\n").value());
  EXPECT_EQ(reader.read_head("Head\tx").error().kind(), types::ErrorKind::InvalidName);
  EXPECT_EQ(reader.read_head_all().error().kind(), types::ErrorKind::InvalidName);
  EXPECT_EQ(vrel_file_reader::unusable_name("list")->chain(), "reserved vrel name: list");
  EXPECT_FALSE(vrel_file_reader::unusable_name("team/billing-2"));
}

// Every committed file at once, in name order, as one read of each gives
// it; the first broken file in name order is the error, however the reads
// are spread.
TEST(VrelFileReader, EveryCommittedFileInNameOrder) {
  ScratchRepo r;
  for (int i = 39; i >= 0; --i)
    r.write(".vrel/team/v" + std::to_string(i), "src/a.rs#L1-L2 rk64:0123456789abcdef\n\nwhy " + std::to_string(i) + "\n");
  r.commit_all("c");
  auto repo = open(r);
  VrelFileReader reader(repo, ".vrel");
  auto all = reader.read_head_all();
  ASSERT_TRUE(all) << all.error().chain();
  Names names;
  for (const auto& [name, file] : *all) {
    names.push_back(name);
    EXPECT_EQ(file.why, reader.read_head(name).value()->why);
  }
  Names sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names, sorted);
  EXPECT_EQ(names.size(), 40u);

  r.write(".vrel/team/v7", "no hash here\n");
  r.write(".vrel/team/v30", "no hash either\n");
  r.commit_all("broken");
  auto broken = VrelFileReader(open(r), ".vrel").read_head_all();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().chain(), VrelFileReader(open(r), ".vrel").read_head("team/v30").error().chain());
}

TEST(VrelFileReader, SymbolicLinksAreRefusedNotFollowed) {
  ScratchRepo r;
  testsupport::TempDir outside;
  testsupport::write_file(outside.path() / "v", kVrel);
  r.write(".vrel/real", kVrel);
  fs::create_symlink("real", r.root() / ".vrel/alias");
  fs::create_symlink(outside.path(), r.root() / ".vrel/team");
  auto repo = open(r);
  VrelFileReader reader(repo, ".vrel");
  EXPECT_EQ(reader.read_effective("alias").error().chain(),
            "vrel file `.vrel/alias` is or lies beyond a symbolic link; refusing to follow it");
  EXPECT_EQ(reader.read_effective("team/v").error().kind(), types::ErrorKind::Io);
  // The walk does not follow the link either: it lists the link's own name.
  EXPECT_EQ(reader.list_vrel_names().value(), (Names{"alias", "real", "team"}));
}

// A batch reads below one opening of the storage directory. Every outcome is
// a single read's: links on the way are refused, the storage directory
// itself among them, and what is not a file is absent or refused as before.
TEST(VrelFileReader, ABatchReadsAsASingleReadDoes) {
  ScratchRepo r;
  testsupport::TempDir outside;
  testsupport::write_file(outside.path() / "v", kVrel);
  r.write(".vrel/real", kVrel);
  r.write(".vrel/dir/inner", kVrel);
  r.write(".vrel/broken", "no hash here\n");
  fs::create_symlink("real", r.root() / ".vrel/alias");
  fs::create_symlink(outside.path(), r.root() / ".vrel/team");
  fs::create_directory_symlink("dir", r.root() / ".vrel/dirlink");
  ASSERT_EQ(::mkfifo((r.root() / ".vrel/fifo").c_str(), 0666), 0);
  fs::create_directory_symlink(".vrel", r.root() / "linked");
  auto repo = open(r);
  const auto outcome = [](Result<std::optional<vrel_file_reader::VrelFile>> got) -> std::string {
    if (!got.ok()) return got.error().chain();
    return *got ? "why: " + (*got)->why : "absent";
  };
  for (const std::string root : {".vrel", "linked", "missing"}) {
    auto index = vrel_file_reader::RootIndex::load(repo, root);
    auto storage = vrel_file_reader::OpenStorage::open(repo, root);
    VrelFileReader single(repo, root), batch(repo, root, index, storage);
    for (const char* name : {"real", "alias", "team/v", "dir/inner", "dirlink/inner", "dir", "fifo", "broken",
                             "missing", "real/deeper", "../real"})
      EXPECT_EQ(outcome(batch.read_effective(name)), outcome(single.read_effective(name))) << root << " " << name;
  }
  auto index = vrel_file_reader::RootIndex::load(repo, "linked");
  auto storage = vrel_file_reader::OpenStorage::open(repo, "linked");
  EXPECT_EQ(outcome(VrelFileReader(repo, "linked", index, storage).read_effective("real")),
            "vrel file `linked/real` is or lies beyond a symbolic link; refusing to follow it");
  auto plain_index = vrel_file_reader::RootIndex::load(repo, ".vrel");
  auto plain = vrel_file_reader::OpenStorage::open(repo, ".vrel");
  VrelFileReader batch(repo, ".vrel", plain_index, plain);
  EXPECT_EQ(outcome(batch.read_effective("dir/inner")), "why: why a");
  EXPECT_EQ(outcome(batch.read_effective("alias")),
            "vrel file `.vrel/alias` is or lies beyond a symbolic link; refusing to follow it");
}

TEST(VrelFileReader, NamesFromWorkTreeHeadAndIndex) {
  ScratchRepo r;
  for (const char* p : {".vrel/.gitattributes", ".vrel/.billing.lock", ".vrel/billing", ".vrel/team/payments",
                        ".vrel/.notes/x", ".vrel/billing.EDITMSG"})
    r.write(p, kVrel);
  auto repo = open(r);
  VrelFileReader reader(repo, ".vrel");
  EXPECT_TRUE(reader.committed_vrel_names().empty());
  EXPECT_EQ(reader.list_vrel_names().value(), (Names{"billing", "team/payments"}));
  r.write(".vrel/committed", kVrel);
  r.write(".vrel/.hidden/y", kVrel);
  r.commit_all("c");
  fs::remove(r.root() / ".vrel/committed");
  r.write(".vrel/staged", kVrel);
  r.git({"add", ".vrel/staged"});
  fs::remove(r.root() / ".vrel/staged");
  EXPECT_EQ(reader.worktree_vrel_names().value(), (Names{"billing", "team/payments"}));
  EXPECT_EQ(reader.committed_vrel_names(), (Names{"billing", "committed", "team/payments"}));
  EXPECT_EQ(reader.list_vrel_names().value(), (Names{"billing", "committed", "staged", "team/payments"}));
  // A root that is not a directory fails the listing.
  VrelFileReader file_root(repo, ".vrel/billing");
  EXPECT_EQ(file_root.list_vrel_names().error().kind(), types::ErrorKind::Io);
}

TEST(VrelFileReader, BareRepository) {
  ScratchRepo work;
  work.write(".vrel/a", kVrel);
  work.commit_all("c");
  testsupport::TempDir bare_dir;
  testsupport::run({"git", "clone", "-q", "--bare", work.root().string(), bare_dir.path().string()});
  auto repo = std::move(git::Repository::open_at(bare_dir.path()).value());
  VrelFileReader reader(repo, ".vrel");
  EXPECT_EQ(reader.list_vrel_names().value(), Names{"a"});
  EXPECT_EQ(reader.read_effective("a").error().chain(), "git: bare repositories are not supported");
  EXPECT_TRUE(reader.read_head("a").value());
}

// Runs `job` on a thread with a small stack, where a walk that recursed
// once per directory level would overflow long before the tree's end.
void on_small_stack(const std::function<void()>& job) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  auto run = [](void* f) -> void* {
    (*static_cast<const std::function<void()>*>(f))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&job)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(VrelFileReader, ListsNamesFromTreesOfAnyDepth) {
  ScratchRepo r;
  testsupport::RunOptions opts;
  opts.cwd = r.root();
  opts.env = ScratchRepo::base_env();
  const int depth = 20000;
  auto made = testsupport::run(
      {"python3", std::string(GIT_VREL_SOURCE_DIR) + "/tests/fixtures/deep_tree.py", std::to_string(depth)}, opts);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  r.git({"read-tree", "--empty"});
  auto repo = open(r);
  Result<Names> names = Names{};
  on_small_stack([&] { names = VrelFileReader(repo, ".vrel").list_vrel_names(); });
  ASSERT_TRUE(names.ok()) << names.error().chain();
  std::string deep;
  for (int i = 0; i < depth; ++i) deep += "d/";
  EXPECT_EQ(*names, Names{deep + "v"});
}

}  // namespace
