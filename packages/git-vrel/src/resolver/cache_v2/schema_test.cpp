#include "resolver/cache_v2/schema.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git/repository.hpp"
#include "repo_handle.hpp"
#include "scratch.hpp"

namespace resolver::cache_v2::schema {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

std::int64_t scalar(const sqlite::Connection& db, const char* sql) {
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  auto row = stmt->step();
  EXPECT_TRUE(row && *row) << sql;
  return stmt->column_int64(0);
}

std::string journal_mode(const sqlite::Connection& db) {
  auto stmt = db.prepare("PRAGMA journal_mode");
  EXPECT_TRUE(stmt && stmt->step().value_or(false));
  return stmt->column_bytes(0);
}

TEST(CacheDb, FirstOpenCreatesTheSchemaAndLaterOnesLeaveItAlone) {
  TempDir common;
  {
    auto db = open_cache_in(common.path().string());
    ASSERT_TRUE(db) << db.error().chain();
    EXPECT_EQ(db->path, (common.path() / "vrel/stale-cache.db").string());
    // The names left out are those SQLite reserves for itself, such as its automatic indexes. The
    // pattern in the next query matches the end of the stored CREATE text, so of the 16 objects 14
    // are STRICT tables; a new table or index in the schema changes these counts.
    EXPECT_EQ(scalar(db->connection, "SELECT count(*) FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%'"), 16);
    EXPECT_EQ(scalar(db->connection, "SELECT count(*) FROM sqlite_schema WHERE type='table' AND sql LIKE '%STRICT'"),
              14);
    EXPECT_EQ(scalar(db->connection, "PRAGMA user_version"), SCHEMA_VERSION);
    EXPECT_EQ(journal_mode(db->connection), "wal");
    EXPECT_EQ(scalar(db->connection, "PRAGMA synchronous"), 1);  // NORMAL
    // A table dropped behind the program's back stays dropped: a second
    // opening at the current user_version runs no schema statement.
    ASSERT_TRUE(db->connection.exec("DROP TABLE moved_scan_manifest"));
  }
  auto again = open_cache_in(common.path().string());
  ASSERT_TRUE(again);
  EXPECT_EQ(scalar(again->connection, "SELECT count(*) FROM sqlite_schema WHERE name='moved_scan_manifest'"), 0);
}

TEST(CacheDb, AnOlderVersionKeepsItsRowsANewerOneIsLeftUntouched) {
  TempDir common;
  {
    // The database is made at the current version and then wound back to 3. The next opening sees
    // a lower version and applies the schema: the dropped table returns, and the surviving row
    // shows that existing tables were not recreated.
    auto db = open_cache_in(common.path().string());
    ASSERT_TRUE(db);
    // As the previous version left it: without the tables added since.
    ASSERT_TRUE(db->connection.exec(
        "INSERT INTO dirty_overlay_manifest VALUES (x'00', 1, 2, 3, 4); DROP TABLE anchor_totals; "
        "PRAGMA user_version=3"));
  }
  {
    auto db = open_cache_in(common.path().string());
    ASSERT_TRUE(db);
    EXPECT_EQ(scalar(db->connection, "SELECT count(*) FROM dirty_overlay_manifest"), 1);
    EXPECT_EQ(scalar(db->connection, "SELECT count(*) FROM sqlite_schema WHERE name='anchor_totals'"), 1);
    EXPECT_EQ(scalar(db->connection, "PRAGMA user_version"), SCHEMA_VERSION);
  }

  // A database of a later program, in the rollback journal it chose.
  TempDir newer;
  const fs::path file = newer.path() / "vrel/stale-cache.db";
  fs::create_directories(file.parent_path());
  {
    // Opened directly, past `open_cache_in`, so nothing switches this file to WAL or creates the
    // cache tables in it.
    auto raw = sqlite::Connection::open(file.string());
    ASSERT_TRUE(raw);
    const std::string later = fmt::format("CREATE TABLE future (x INTEGER); PRAGMA user_version={}", SCHEMA_VERSION + 1);
    ASSERT_TRUE(raw->exec(later.c_str()));
  }
  // Read after the block has closed the connection, so these are the final bytes. Switching to WAL
  // would change the file's header, so equal bytes later show that the refusal comes before that
  // step.
  const std::string before = testsupport::read_file(file);
  auto db = open_cache_in(newer.path().string());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().chain(),
            fmt::format("git: cache_v2 schema version {} is newer than {}", SCHEMA_VERSION + 1, SCHEMA_VERSION));
  EXPECT_EQ(testsupport::read_file(file), before);
  std::vector<std::string> files;
  // A listing with one name also rules out a leftover `-wal`, `-shm` or journal file beside the
  // database.
  for (const auto& e : fs::directory_iterator(file.parent_path())) files.push_back(e.path().filename());
  EXPECT_EQ(files, std::vector<std::string>{"stale-cache.db"});
}

TEST(CacheDb, UnusableLocationsAreGitErrors) {
  TempDir garbage;
  // SQLite does not read the file's content while opening it, so junk is noticed only by a
  // statement that needs the header. That is why the expected message names the journal mode step
  // and not the opening.
  testsupport::write_file(garbage.path() / "vrel/stale-cache.db", std::string(4096, 'x'));
  auto db = open_cache_in(garbage.path().string());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().chain(), "git: set journal_mode=WAL: file is not a database");

  TempDir file_in_the_way;
  // A regular file sits where the directory has to go, so the failure comes from the file system
  // before SQLite is involved, and the message carries the system's error number.
  testsupport::write_file(file_in_the_way.path() / "vrel", "a file");
  db = open_cache_in(file_in_the_way.path().string());
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().chain(),
            "git: create cache_v2 dir `" + (file_in_the_way.path() / "vrel").string() + "`: Not a directory (os error 20)");
}

TEST(CacheDb, LinkedWorkTreesShareTheMainRepositorysDatabase) {
  testsupport::ScratchRepo repo;
  repo.write("a", "a\n");
  repo.commit_all("one");
  TempDir other;
  // A linked work tree has a private Git directory but shares the common one, so the expected path
  // lies under the main repository's `.git`.
  repo.git({"worktree", "add", "-q", (other.path() / "linked").string()});
  auto linked = git::Repository::open_at((other.path() / "linked").string());
  ASSERT_TRUE(linked);
  auto db = open_cache(*linked);
  ASSERT_TRUE(db) << db.error().chain();
  EXPECT_EQ(db->path, (repo.root() / ".git/vrel/stale-cache.db").string());
}

// Size of the write-ahead log in bytes. A missing log counts as 0, the same as one that was
// emptied.
std::uintmax_t log_size(const CacheDb& db) {
  std::error_code ec;
  const auto size = fs::file_size(db.path + "-wal", ec);
  return ec ? 0 : size;
}

// Rows enough for `kib` KiB of log, in one transaction.
void store_rows(const CacheDb& db, int first, int kib) {
  ASSERT_TRUE(db.connection.exec("BEGIN"));
  auto insert = db.connection.prepare("INSERT INTO index_facts (facts_key, payload, created_at) VALUES (?1, ?2, 0)");
  ASSERT_TRUE(insert);
  // One row stands for 4 KiB, as its 4000-byte payload nearly fills a page of that size: 512 gives
  // 128 rows and 1024 gives 256. The key comes from `i`, so batches need ranges that do not
  // overlap, here 0 to 127 and 1000 to 1255.
  for (int i = first; i < first + kib / 4; ++i) {
    ASSERT_TRUE(insert->bind_blob(1, fmt::format("key-{}", i)));
    ASSERT_TRUE(insert->bind_blob(2, std::string(4000, static_cast<char>('a' + i % 26))));
    ASSERT_TRUE(insert->step());
    // A statement that has been stepped must be reset before SQLite accepts new bindings for it.
    insert->reset();
  }
  ASSERT_TRUE(db.connection.exec("COMMIT"));
}

// A log past a megabyte is folded in and emptied, with every row kept; a
// smaller one stays; one another connection is reading is left for later,
// at once rather than after the busy wait.
TEST(CacheDb, ALargeLogIsFoldedInWhenNoOtherConnectionIsUsingIt) {
  TempDir common;
  auto db = open_cache_in(common.path().string());
  ASSERT_TRUE(db) << db.error().chain();
  store_rows(*db, 0, 512);
  const auto small = log_size(*db);
  EXPECT_GT(small, 0u);
  fold_log_if_large(*db);
  EXPECT_EQ(log_size(*db), small);

  store_rows(*db, 1000, 1024);
  auto reader = open_cache_in(common.path().string());
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->connection.exec("BEGIN"));
  // BEGIN alone takes no lock; this first read is what fixes the reader's snapshot, and the open
  // transaction holds it after the query has ended.
  EXPECT_EQ(scalar(reader->connection, "SELECT count(*) FROM index_facts"), 128 + 256);
  const auto large = log_size(*db);
  // The 384 payloads alone come to 1,536,000 bytes, past the megabyte of 1,048,576.
  EXPECT_GT(large, 1u << 20);
  const auto before = std::chrono::steady_clock::now();
  fold_log_if_large(*db);
  // The connection's busy timeout is one second, so a fold that waited for the reader would
  // overrun this limit.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_EQ(log_size(*db), large);
  // Ends the reader's snapshot; while it lasts, the log cannot be emptied.
  ASSERT_TRUE(reader->connection.exec("COMMIT"));

  fold_log_if_large(*db);
  EXPECT_EQ(log_size(*db), 0u);
  EXPECT_EQ(scalar(db->connection, "SELECT count(*) FROM index_facts"), 128 + 256);
  // Reading through the other connection, and checking lengths, shows that the folded rows are
  // whole and visible beyond the connection that did the folding.
  EXPECT_EQ(scalar(reader->connection, "SELECT count(*) FROM index_facts WHERE length(payload) = 4000"), 128 + 256);
}

TEST(FilterConfigHash, ChangesWithWhatShapesContentOnly) {
  testsupport::ScratchRepo repo;
  // Opens a new handle for each digest, so configuration written by the git command in between is
  // read afresh.
  auto digest_now = [&] { return filter_config_hash(testsupport::open_handle(repo)); };
  const auto unset = digest_now();
  EXPECT_EQ(digest_now(), unset);
  repo.git({"config", "core.eol", ""});
  const auto empty_eol = digest_now();
  EXPECT_NE(empty_eol, unset);
  repo.git({"config", "core.autocrlf", "true"});
  const auto crlf = digest_now();
  EXPECT_NE(crlf, empty_eol);
  repo.git({"config", "filter.x.smudge", "cat"});
  const auto smudge = digest_now();
  EXPECT_NE(smudge, crlf);
  repo.git({"config", "filter.x.clean", "cat"});
  const auto clean = digest_now();
  EXPECT_NE(clean, smudge);
  repo.git({"config", "user.name", "Someone Else"});  // not about content
  EXPECT_EQ(digest_now(), clean);

  // The same sections elsewhere in the file give the same digest.
  const fs::path config = repo.root() / ".git/config";
  const std::string text = testsupport::read_file(config);
  const auto at = text.find("[filter \"x\"]");
  ASSERT_NE(at, std::string::npos);
  // The section reaches to the next '[' after its header, or to the end of the text when it is the
  // last one. Putting it first changes the order in which entries are read but not the entries, so
  // the digest has to stay the same.
  const auto next = text.find('[', at + 1);
  const std::string section = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
  std::string moved = text;
  moved.erase(at, section.size());
  testsupport::write_file(config, section + moved);
  EXPECT_EQ(digest_now(), clean);
}

TEST(CacheDb, Hex32AndClock) {
  EXPECT_EQ(hex32(vrel_core::blake3::Digest{}), std::string(64, '0'));
  EXPECT_GT(now_secs(), 1700000000u);
}

}  // namespace
}  // namespace resolver::cache_v2::schema
