#include "git/packed_objects.hpp"

#include <zlib.h>

#include <filesystem>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "scratch.hpp"

namespace {

using testsupport::ScratchRepo;
namespace fs = std::filesystem;

std::string objects_dir(const ScratchRepo& r) { return (r.root() / ".git" / "objects").string(); }

struct Object {
  git::RawOid id;
  std::string type;
  std::uint64_t size;
};

// Every object of the repository with its type and size as `git cat-file`
// gives them.
std::vector<Object> all_objects(ScratchRepo& r) {
  std::istringstream lines(
      r.git({"cat-file", "--batch-all-objects", "--batch-check=%(objectname) %(objecttype) %(objectsize)"}));
  std::vector<Object> out;
  std::string hex, type;
  std::uint64_t size = 0;
  while (lines >> hex >> type >> size) out.push_back({git::raw_from_hex(hex).value(), type, size});
  return out;
}

// How many blobs in the repository's packs are stored as deltas (the lines
// of `git verify-pack -v` that name a base).
int delta_blobs(ScratchRepo& r) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(r.root() / ".git" / "objects" / "pack")) {
    if (e.path().extension() != ".idx") continue;
    std::istringstream verify(r.git({"verify-pack", "-v", e.path().string()}));
    for (std::string line; std::getline(verify, line);) {
      std::istringstream words(line);
      std::vector<std::string> fields{std::istream_iterator<std::string>(words), {}};
      if (fields.size() == 7 && fields[1] == "blob") ++n;
    }
  }
  return n;
}

// Packed as Git packs them (deltas against an earlier offset, or against a
// base named by its id, and an index whose offsets past the first entry are
// all of the 8-byte kind), every object's size is the one `git cat-file`
// gives, and every blob stored whole reads as it does, a large one too.
TEST(PackedObjects, ReadsEveryPackedObjectAsGitDoes) {
  ScratchRepo r;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of a file that changes a little\n";
  for (int v = 0; v < 6; ++v) {
    r.write("grows.txt", text + std::string(v * 300, 'x'));
    r.write("v" + std::to_string(v) + ".txt", text.substr(v * 40) + "tail " + std::to_string(v) + "\n");
    r.write("empty", "");
    std::string noise;
    for (std::uint32_t x = 1 + v; noise.size() < 300000;)
      noise += static_cast<char>((x = x * 1103515245 + 12345) >> 23);
    r.write("noise.bin", noise);
    r.commit_all("c" + std::to_string(v));
  }
  struct Case {
    std::vector<std::string> repack;
    bool large_offsets;
  } cases[] = {
      {{"repack", "-adf"}, false},
      {{"-c", "repack.useDeltaBaseOffset=false", "repack", "-adf"}, false},
      {{"repack", "-adf"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repack.front() + (c.large_offsets ? " with 8-byte offsets" : ""));
    r.git(c.repack);
    if (c.large_offsets) {
      for (const auto& e : fs::directory_iterator(r.root() / ".git" / "objects" / "pack")) {
        if (e.path().extension() != ".pack") continue;
        fs::path idx = e.path();
        idx.replace_extension(".idx");
        fs::permissions(idx, fs::perms::owner_write, fs::perm_options::add);
        r.git({"index-pack", "--index-version=2,12", "-o", idx.string(), e.path().string()});
      }
    }
    ASSERT_GT(delta_blobs(r), 0);
    const auto objects = all_objects(r);
    ASSERT_GT(objects.size(), 20u);
    std::map<std::string, std::string> blob_bytes;
    for (const auto& o : objects)
      if (o.type == "blob") blob_bytes[git::to_hex(o.id)] = r.git({"cat-file", "blob", git::to_hex(o.id)});
    // Mapped, and read in pieces as a pack that cannot be mapped is.
    for (bool map : {true, false}) {
      SCOPED_TRACE(map ? "mapped" : "read");
      const auto packs = git::PackedObjects::open(objects_dir(r), map);
      ASSERT_EQ(packs.packs(), 1u);
      int read_whole = 0;
      for (const auto& o : objects) {
        SCOPED_TRACE(git::to_hex(o.id));
        // Bytes only for a blob stored whole, and only up to the size asked.
        const auto any = packs.blob(o.id, std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ(any.size, o.size);
        if (any.bytes) {
          ++read_whole;
          EXPECT_EQ(o.type, "blob");
          EXPECT_EQ(*any.bytes, blob_bytes[git::to_hex(o.id)]);
        }
        const auto bounded = packs.blob(o.id, o.size - 1);
        EXPECT_EQ(bounded.size, o.size);
        if (o.size > 0) {
          EXPECT_FALSE(bounded.bytes);
        }
      }
      EXPECT_EQ(read_whole, static_cast<int>(blob_bytes.size()) - delta_blobs(r));
    }
  }
  // Not in a pack: a loose object, and an id of nothing.
  const std::string loose = r.git_result({"hash-object", "-w", "--stdin"}, "loose\n").out.substr(0, 40);
  const auto packs = git::PackedObjects::open(objects_dir(r));
  for (const auto& hex : {loose, std::string(40, '7')}) {
    const auto got = packs.blob(git::raw_from_hex(hex).value(), 100);
    EXPECT_FALSE(got.size || got.bytes) << hex;
  }
}

// An index that does not belong to the pack beside it, or has none, is left
// out: the entries it points at could be anything.
TEST(PackedObjects, LeavesOutAnIndexWithoutItsOwnPack) {
  ScratchRepo r;
  r.write("a", "a\n");
  r.commit_all("a");
  r.git({"repack", "-ad"});
  r.write("b", "b\n");
  r.commit_all("b");
  r.git({"repack", "-d"});
  const fs::path dir = r.root() / ".git" / "objects" / "pack";
  std::vector<fs::path> packs;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".pack") packs.push_back(e.path());
  ASSERT_EQ(packs.size(), 2u);
  ASSERT_EQ(git::PackedObjects::open(objects_dir(r)).packs(), 2u);
  // The first pack given the other's bytes, the second gone.
  fs::permissions(packs[0], fs::perms::owner_write, fs::perm_options::add);
  fs::copy_file(packs[1], packs[0], fs::copy_options::overwrite_existing);
  fs::remove(packs[1]);
  EXPECT_EQ(git::PackedObjects::open(objects_dir(r)).packs(), 0u);
  EXPECT_EQ(git::PackedObjects::open((r.root() / "no such dir").string()).packs(), 0u);
}

std::string deflated(const std::string& raw) {
  uLongf n = compressBound(raw.size());
  std::string out(n, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size()),
            Z_OK);
  out.resize(n);
  return out;
}

// Entry headers as bytes: sizes past 32 bits are whole, for a blob and for
// a delta's result; whatever does not read to its end gives no size.
TEST(PackedObjects, ReadsTheSizeAnEntryStates) {
  const std::uint64_t five_gib = std::uint64_t{5} << 30;
  // A blob (type 3) of 5 GiB: 4 bits, then 7 bits a byte.
  const std::string blob_5g = "\xb0\x80\x80\x80\xa0\x01";
  // A delta from 10 bytes to 8 GiB: the sizes, then a copy instruction.
  const std::string delta_8g = deflated(std::string("\x0a\x80\x80\x80\x80\x20\x91\x00\x0a", 9));
  const std::string base_id(20, '\x11');
  struct Case {
    std::string bytes;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"\x35", 5},   // a blob of 5 bytes
      {"\x1f", 15},  // a commit
      {blob_5g, five_gib},
      {blob_5g + "more data", five_gib},
      {"\x65"
       "\x85\x01" +
           delta_8g,
       std::uint64_t{8} << 30},                               // a delta on an earlier offset
      {"\x75" + base_id + delta_8g, std::uint64_t{8} << 30},  // a delta on a named base
      {"", std::nullopt},
      {"\xb0\x80", std::nullopt},                                // the size goes on past the end
      {"\xb0" + std::string(9, '\xff') + "\x01", std::nullopt},  // wider than 64 bits
      {std::string("\x05", 1), std::nullopt},                    // type 0
      {"\x55", std::nullopt},                                    // type 5
      {"\x65\x85", std::nullopt},                                // the base offset goes on
      {"\x75" + base_id.substr(0, 19), std::nullopt},            // a short base id
      {"\x65\x05" + delta_8g.substr(0, 4), std::nullopt},        // the sizes cut off
      {"\x65\x05not zlib data", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(git::pack_entry_size(c.bytes), c.size);
  }
}

}  // namespace
