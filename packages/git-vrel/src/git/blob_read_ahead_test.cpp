#include "git/blob_read_ahead.hpp"

#include <atomic>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "git/objects.hpp"
#include "repo_handle.hpp"

namespace {

using testsupport::ScratchRepo;

// The hex id `rev` names.
std::string id_of(ScratchRepo& r, const std::string& rev) {
  std::string out = r.git({"rev-parse", rev});
  return out.substr(0, out.find('\n'));
}

git::RawOid raw(const std::string& hex) {
  git_oid oid;
  EXPECT_EQ(git_oid_fromstr(&oid, hex.c_str()), 0);
  return git::to_raw(oid);
}

// What a read gave, comparable: the bytes, or the error's whole text.
std::string shown(const Result<std::string>& read) { return read.ok() ? "ok:" + *read : "error:" + read.error().chain(); }

// Every id is answered as `blob_data` answers it, once, whichever thread
// read it and whether it is packed or loose: blobs (some stored as deltas),
// a tree, an object that is not there, an id given twice; ids not given and
// ids taken before are not answered.
TEST(BlobReadAhead, AnswersAsBlobDataOnceForEachIdGiven) {
  ScratchRepo r;
  for (int i = 0; i < 40; ++i) r.write("f" + std::to_string(i), "file " + std::to_string(i) + "\n");
  r.write("dir/x", "x\n");
  r.write("same", "file 3\n");
  r.write("long", std::string(3000, 'a') + "\n");
  r.commit_all("c");
  r.write("long", std::string(3000, 'a') + "b\n");
  r.commit_all("d");
  std::vector<std::string> hex;
  for (int i = 0; i < 40; ++i) hex.push_back(id_of(r, "HEAD:f" + std::to_string(i)));
  hex.push_back(id_of(r, "HEAD:dir"));  // a tree
  hex.push_back(std::string(40, '1'));                       // not in the object database
  hex.push_back(id_of(r, "HEAD:same"));  // the id of f3 again
  hex.push_back(id_of(r, "HEAD~:long"));
  hex.push_back(id_of(r, "HEAD:long"));
  const std::string not_given = id_of(r, "HEAD:dir/x");

  for (auto [workers, packed] : {std::pair{0u, false}, {1u, false}, {3u, false}, {1u, true}, {3u, true}}) {
    SCOPED_TRACE(testing::Message() << workers << (packed ? " packed" : " loose"));
    if (packed) r.git({"repack", "-adq"});
    auto repo = testsupport::open_handle(r);
    std::vector<git::RawOid> ids;
    for (const auto& h : hex) ids.push_back(raw(h));
    git::BlobReadAhead ahead(repo, ids, workers);
    // Asked for from the end, so that some are read ahead and some are not.
    for (std::size_t i = hex.size(); i-- > 0;) {
      SCOPED_TRACE(hex[i]);
      if (i == 3) {
        EXPECT_FALSE(ahead.take(repo, hex[i]));  // taken already, as the id of `same`
        continue;
      }
      auto got = ahead.take(repo, hex[i]);
      ASSERT_TRUE(got);
      EXPECT_EQ(shown(*got), shown(git::blob_data(repo, hex[i])));
      EXPECT_FALSE(ahead.take(repo, hex[i]));
    }
    EXPECT_FALSE(ahead.take(repo, not_given));
    EXPECT_FALSE(ahead.take(repo, "xyz"));
  }
}

// What a worker's prepare step made of a blob comes with what it left of
// the bytes; a blob read by the taker, or taken without room for what was
// made, is answered as `blob_data` answers it.
TEST(BlobReadAhead, HandsOverWhatItsPrepareStepMade) {
  struct Length : git::BlobPrepared {
    std::size_t size = 0;
  };
  ScratchRepo r;
  for (int i = 0; i < 30; ++i) r.write("f" + std::to_string(i), std::string(10 + i, 'a') + "\n");
  r.commit_all("c");
  auto repo = testsupport::open_handle(r);
  std::vector<std::string> hex;
  std::vector<git::RawOid> ids;
  for (int i = 0; i < 30; ++i) {
    hex.push_back(id_of(r, "HEAD:f" + std::to_string(i)));
    ids.push_back(raw(hex.back()));
  }
  ids.push_back(raw(std::string(40, '1')));  // a failed read is not prepared
  std::atomic<int> prepared{0};
  const auto prepare = [&prepared](std::string& bytes) {
    ++prepared;
    auto made = std::make_unique<Length>();
    made->size = bytes.size();
    bytes = "taken";
    return made;
  };
  for (std::size_t workers : {0u, 2u}) {
    SCOPED_TRACE(workers);
    prepared = 0;
    git::BlobReadAhead ahead(repo, ids, workers, prepare);
    // Every blob read ahead before any is taken, so that each take meets a
    // prepared one.
    while (workers > 0 && prepared.load() < 30) std::this_thread::yield();
    for (int i = 0; i < 30; ++i) {
      SCOPED_TRACE(i);
      std::unique_ptr<git::BlobPrepared> made;
      auto got = i % 3 == 0 ? ahead.take(repo, hex[i]) : ahead.take(repo, hex[i], &made);
      ASSERT_TRUE(got && got->ok());
      EXPECT_EQ(made != nullptr, workers > 0 && i % 3 != 0);
      if (made) {
        EXPECT_EQ(static_cast<Length&>(*made).size, std::size_t(11 + i));
        EXPECT_EQ(**got, "taken");
      } else {
        EXPECT_EQ(**got, std::string(10 + i, 'a') + "\n");
      }
    }
    std::unique_ptr<git::BlobPrepared> made;
    auto missing = ahead.take(repo, std::string(40, '1'), &made);
    ASSERT_TRUE(missing);
    EXPECT_EQ(shown(*missing), shown(git::blob_data(repo, std::string(40, '1'))));
    EXPECT_FALSE(made);
  }
}

// A blob over the size given is not read ahead, packed or loose: its asker
// reads it when it takes it, and nothing was prepared from it.
TEST(BlobReadAhead, LeavesBlobsOverTheSizeGivenToTheirAsker) {
  struct Made : git::BlobPrepared {};
  ScratchRepo r;
  r.write("small", "s\n");
  r.write("large", std::string(100, 'l'));
  r.commit_all("c");
  const std::string small = id_of(r, "HEAD:small"), large = id_of(r, "HEAD:large");
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "loose");
    if (packed) r.git({"repack", "-adq"});
    auto repo = testsupport::open_handle(r);
    std::atomic<int> prepared{0};
    const auto prepare = [&prepared](std::string&) {
      ++prepared;
      return std::make_unique<Made>();
    };
    git::BlobReadAhead ahead(repo, {raw(large), raw(small)}, 2, prepare, 50);
    ahead.wait();
    EXPECT_EQ(prepared.load(), 1);
    // Both sizes are known once the workers got to them, whether they read
    // the blob or only its header, and stay known once it is taken.
    EXPECT_EQ(ahead.known_size(raw(large)), 100u);
    EXPECT_EQ(ahead.known_size(raw(small)), 2u);
    EXPECT_EQ(ahead.known_size(raw(id_of(r, "HEAD"))), std::nullopt);
    for (const auto& [hex, bytes, read_ahead] :
         {std::tuple{large, std::string(100, 'l'), false}, std::tuple{small, std::string("s\n"), true}}) {
      SCOPED_TRACE(hex);
      std::unique_ptr<git::BlobPrepared> made;
      auto got = ahead.take(repo, hex, &made);
      ASSERT_TRUE(got && got->ok());
      EXPECT_EQ(made != nullptr, read_ahead);
      if (!made) {
        EXPECT_EQ(**got, bytes);
      }
      EXPECT_EQ(ahead.known_size(raw(hex)), bytes.size());
    }
  }
}

// Dropped before anything is taken, it waits for its workers and leaves
// nothing running.
TEST(BlobReadAhead, EndsItsWorkersWhenDroppedEarly) {
  ScratchRepo r;
  for (int i = 0; i < 300; ++i) r.write("f" + std::to_string(i), std::string(2000, 'a' + i % 26) + "\n");
  r.commit_all("c");
  auto repo = testsupport::open_handle(r);
  std::vector<git::RawOid> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(raw(id_of(r, "HEAD:f" + std::to_string(i))));
  for (int round = 0; round < 5; ++round) {
    git::BlobReadAhead ahead(repo, ids, 4);
  }
  git::BlobReadAhead ahead(repo, ids, 4);
  const std::string last = id_of(r, "HEAD:f299");
  EXPECT_EQ(shown(*ahead.take(repo, last)), shown(git::blob_data(repo, last)));
}

}  // namespace
