#include "resolver/bloom/commit_graph.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <vector>

#include <fmt/format.h>
#include <git2.h>

#include "git/handles.hpp"
#include "git/repository.hpp"
#include "resolver/bloom/murmur3.hpp"
#include "sys/file.hpp"

namespace resolver::bloom {

namespace {

using OpenResult = vrel_core::Result<CommitGraphBloom, std::string>;

constexpr std::uint32_t chunk_id(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}
constexpr std::uint32_t OIDF = chunk_id("OIDF");
constexpr std::uint32_t OIDL = chunk_id("OIDL");
constexpr std::uint32_t BIDX = chunk_id("BIDX");
constexpr std::uint32_t BDAT = chunk_id("BDAT");
constexpr std::uint32_t CDAT = chunk_id("CDAT");
constexpr std::uint32_t EDGE = chunk_id("EDGE");

constexpr std::uint64_t HEADER_LEN = 8;
constexpr std::uint64_t TOC_ENTRY_LEN = 12;
constexpr std::uint64_t BDAT_HEADER_LEN = 12;
constexpr std::uint64_t FANOUT_LEN = 256 * 4;
// A commit's record: its tree id, two parent slots and the generation and time.
constexpr std::uint64_t CDAT_ENTRY_LEN = 20 + 4 + 4 + 8;
constexpr std::uint32_t PARENT_NONE = 0x70000000;
constexpr std::uint32_t PARENT_EDGES = 0x80000000;  // the second slot points into the edge list
constexpr std::uint32_t LAST_EDGE = 0x80000000;
// The two seeds of Git's version-1 filters (double hashing).
constexpr std::uint32_t SEED_1 = 0x293ae76f;
constexpr std::uint32_t SEED_2 = 0x7e646e2c;

// Git writes 7; a count far beyond any sensible setting marks a damaged file,
// and probing it bit by bit would only cost time.
constexpr std::uint32_t MAX_HASHES = 64;

const char* const WRITE_HINT = "Run: git commit-graph write --reachable --changed-paths";

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}
std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t(be32(p)) << 32 | be32(p + 4); }

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

struct ChunkEntry {
  std::uint32_t id;
  Chunk chunk;
};

// The chunk table as Git's chunk-file format lays it out: `count` entries of
// (id, offset), then a terminating entry with id 0 whose offset ends the last
// chunk. Offsets never decrease and end before the trailing checksum; ids are
// non-zero and distinct.
vrel_core::Result<std::vector<ChunkEntry>, std::string> parse_chunk_table(const sys::MappedFile& map,
                                                                              std::uint32_t count,
                                                                              std::uint64_t trailer_len) {
  const std::uint64_t size = map.size();
  const std::uint64_t table_end = HEADER_LEN + TOC_ENTRY_LEN * (std::uint64_t(count) + 1);
  if (table_end > size) return std::string("chunk table runs past the end of the file");
  if (size < trailer_len) return std::string("file too short for its checksum");
  const std::uint64_t data_end = size - trailer_len;
  std::vector<ChunkEntry> out;
  const std::uint8_t* toc = map.data() + HEADER_LEN;
  for (std::uint32_t i = 0; i < count; ++i, toc += TOC_ENTRY_LEN) {
    const std::uint32_t id = be32(toc);
    const std::uint64_t offset = be64(toc + 4);
    const std::uint64_t next = be64(toc + TOC_ENTRY_LEN + 4);
    if (id == 0) return std::string("terminating chunk id appears earlier than expected");
    if (next < offset || next > data_end)
      return fmt::format("improper chunk offset(s) {:x} and {:x}", offset, next);
    for (const auto& e : out)
      if (e.id == id) return fmt::format("duplicate chunk ID {:x} found", id);
    out.push_back({id, {offset, next - offset}});
  }
  if (const std::uint32_t last = be32(toc); last != 0) return fmt::format("final chunk has non-zero id {:x}", last);
  return out;
}

std::optional<Chunk> find_chunk(const std::vector<ChunkEntry>& table, std::uint32_t id) {
  for (const auto& e : table)
    if (e.id == id) return e.chunk;
  return std::nullopt;
}

// Git 2.39 hashes path bytes as signed chars, so a filter says nothing
// reliable about a path with a byte of 0x80 or above.
bool has_high_byte(std::string_view path) {
  return std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

vrel_core::Result<std::string, std::string> read_text_file(const std::string& path) {
  auto text = sys::read_file(path);
  if (!text) return fmt::format("Cannot read commit-graph chain at {}: {}", path, text.error().chain());
  return std::move(*text);
}

// The graph file of the repository: the single file, else the chain's base layer.
vrel_core::Result<std::string, std::string> locate_graph_file(const git::Repository& repo) {
  std::optional<std::string> objects = repo.objects_dir();
  if (!objects) return fmt::format("Commit graph not found. {}", WRITE_HINT);
  std::string info = std::move(*objects);
  while (!info.empty() && info.back() == '/') info.pop_back();
  info += "/info";
  if (const std::string single = info + "/commit-graph"; file_exists(single)) return single;
  const std::string chain = info + "/commit-graphs/commit-graph-chain";
  if (!file_exists(chain)) return fmt::format("Commit graph not found at {}. {}", info, WRITE_HINT);
  auto text = read_text_file(chain);
  if (!text) return std::move(text).error();
  if (text->empty()) return fmt::format("Empty commit-graph chain file at {}", chain);
  std::string first = text->substr(0, text->find('\n'));
  if (!first.empty() && first.back() == '\r') first.pop_back();
  return fmt::format("{}/commit-graphs/graph-{}.graph", info, first);
}

}  // namespace

OpenResult CommitGraphBloom::open(const git::Repository& repo, GraphNeeds needs) {
  // libgit2's own commit-graph loader refuses the files Git 2.39 writes, so the
  // presence of a graph is judged by the files themselves.
  auto file = locate_graph_file(repo);
  if (!file) return std::move(file).error();
  return open_file(*file, needs);
}

OpenResult CommitGraphBloom::open_file(const std::string& path, GraphNeeds needs) {
  // These files only save work, and their problems are never shown.
  auto mapped = sys::map_file(path);
  if (!mapped) return fmt::format("Cannot read commit-graph: {}", mapped.error().chain());
  CommitGraphBloom g;
  g.map_ = std::move(mapped).value();
  const std::uint8_t* d = g.map_.data();
  const std::uint64_t size = g.map_.size();

  if (size < 4 || std::memcmp(d, "CGPH", 4) != 0) return fmt::format("Invalid commit-graph signature at {}", path);
  if (size < HEADER_LEN) return fmt::format("Failed to parse commit-graph chunk index: header truncated");
  const std::uint8_t hash_version = d[5];
  const std::uint32_t declared_hash_len = hash_version == 2 ? 32 : 20;
  auto table = parse_chunk_table(g.map_, d[6], declared_hash_len);
  if (!table) return fmt::format("Failed to parse commit-graph chunk index: {}", table.error());

  auto bidx = find_chunk(*table, BIDX);
  auto bdat = find_chunk(*table, BDAT);
  // Filters that cannot be read leave a graph read for its commits without them.
  auto no_filters = [&](std::string why) -> std::optional<std::string> {
    if (needs == GraphNeeds::Filters) return why;
    bidx.reset(), bdat.reset();
    return std::nullopt;
  };
  std::optional<std::string> filter_error;
  if (!bidx) {
    filter_error = no_filters(fmt::format("Commit graph missing BIDX chunk. {}", WRITE_HINT));
  } else if (!bdat) {
    filter_error = no_filters(fmt::format("Commit graph missing BDAT chunk. {}", WRITE_HINT));
  } else if (bdat->size < BDAT_HEADER_LEN) {
    filter_error = no_filters(fmt::format("BDAT chunk too small at {}", path));
  } else if (const std::uint32_t v = g.be32_at(bdat->offset); v != 1) {
    filter_error = no_filters(fmt::format("Unsupported Bloom filter hash version {} at {}", v, path));
  }
  if (filter_error) return std::move(*filter_error);
  if (bdat) g.num_hashes_ = g.be32_at(bdat->offset + 4);

  auto oidf = find_chunk(*table, OIDF);
  if (!oidf) return std::string("Commit graph missing OIDF chunk");
  if (oidf->size < FANOUT_LEN) return fmt::format("Commit graph OIDF chunk too small at {}", path);
  g.num_commits_ = g.be32_at(oidf->offset + FANOUT_LEN - 4);
  auto oidl = find_chunk(*table, OIDL);
  if (!oidl) return std::string("Commit graph missing OIDL chunk");

  if (hash_version != 1 && hash_version != 2)
    return fmt::format("Unsupported commit-graph hash version {} at {}", hash_version, path);
  g.hash_len_ = declared_hash_len;
  if (needs == GraphNeeds::CommitData) {
    auto cdat = find_chunk(*table, CDAT);
    if (!cdat) return std::string("Commit graph missing CDAT chunk");
    if (g.hash_len_ != 20) return fmt::format("Commit graph at {} holds no SHA-1 ids", path);
    // A walk reads every commit's id and record: a file too short for the
    // commits it counts is not used at all.
    if (oidl->size < std::uint64_t(g.num_commits_) * 20)
      return fmt::format("Commit graph OIDL chunk too small at {}", path);
    if (cdat->size < std::uint64_t(g.num_commits_) * CDAT_ENTRY_LEN)
      return fmt::format("Commit graph CDAT chunk too small at {}", path);
    g.cdat_ = *cdat;
    if (auto edge = find_chunk(*table, EDGE)) g.edge_ = *edge;
  }
  g.oidf_ = *oidf;
  g.oidl_ = *oidl;
  if (bidx) g.bidx_ = *bidx;
  if (bdat) g.bdat_ = *bdat;
  return g;
}

std::optional<std::span<const std::uint8_t, 20>> CommitGraphBloom::id_at(std::uint32_t position) const {
  const std::uint64_t entry = std::uint64_t(position) * hash_len_;
  if (position >= num_commits_ || hash_len_ != 20 || entry + 20 > oidl_.size) return std::nullopt;
  return std::span<const std::uint8_t, 20>(map_.data() + oidl_.offset + entry, 20);
}

std::optional<GraphCommit> CommitGraphBloom::commit_at(std::uint32_t position) const {
  const std::uint64_t entry = std::uint64_t(position) * CDAT_ENTRY_LEN;
  if (position >= num_commits_ || entry + CDAT_ENTRY_LEN > cdat_.size) return std::nullopt;
  const std::uint64_t at = cdat_.offset + entry;
  GraphCommit c{std::span<const std::uint8_t, 20>(map_.data() + at, 20)};
  const std::uint32_t first = be32_at(at + 20), second = be32_at(at + 24);
  if (first != PARENT_NONE) {
    if (first >= num_commits_) return std::nullopt;
    c.parents[c.parent_count++] = first;
  }
  if (second != PARENT_NONE) {
    if (c.parent_count == 0) return std::nullopt;  // a second parent without a first
    if (second & PARENT_EDGES) {
      // An octopus merge: the edge list holds its second and later parents.
      c.octopus = true;
      c.edge_start = second & ~PARENT_EDGES;
      const std::uint64_t e = std::uint64_t(c.edge_start) * 4;
      if (e + 4 > edge_.size) return std::nullopt;
      const std::uint32_t p = be32_at(edge_.offset + e) & ~LAST_EDGE;
      if (p >= num_commits_) return std::nullopt;
      c.parents[c.parent_count++] = p;
    } else {
      if (second >= num_commits_) return std::nullopt;
      c.parents[c.parent_count++] = second;
    }
  }
  // The low 34 bits of the last eight bytes are the commit time.
  const std::uint64_t tail = std::uint64_t(be32_at(at + 28)) << 32 | be32_at(at + 32);
  c.time = static_cast<std::int64_t>(tail & ((std::uint64_t(1) << 34) - 1));
  return c;
}

bool CommitGraphBloom::extra_parents(const GraphCommit& commit, std::vector<std::uint32_t>& out) const {
  if (!commit.octopus) return true;
  // The first edge is the second parent, already in the record; a list
  // longer than the file's commit count is damaged.
  for (std::uint64_t i = commit.edge_start;; ++i) {
    const std::uint64_t e = i * 4;
    if (e + 4 > edge_.size || i - commit.edge_start > num_commits_) return false;
    const std::uint32_t raw = be32_at(edge_.offset + e);
    const std::uint32_t p = raw & ~LAST_EDGE;
    if (p >= num_commits_) return false;
    if (i > commit.edge_start) out.push_back(p);
    if (raw & LAST_EDGE) return true;
  }
}

std::uint32_t CommitGraphBloom::be32_at(std::uint64_t offset) const { return be32(map_.data() + offset); }

std::optional<std::uint32_t> CommitGraphBloom::commit_position(std::span<const std::uint8_t, 20> id) const {
  const std::uint8_t b = id[0];
  std::uint32_t lo = b == 0 ? 0 : be32_at(oidf_.offset + 4 * (b - 1));
  // A damaged fan-out may point past the last commit; no position beyond it.
  std::uint32_t hi = std::min(be32_at(oidf_.offset + 4 * b), num_commits_);
  const std::size_t cmp_len = std::min<std::size_t>(20, hash_len_);
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const std::uint64_t entry = std::uint64_t(mid) * hash_len_;
    if (entry + hash_len_ > oidl_.size) return std::nullopt;
    int c = std::memcmp(id.data(), map_.data() + oidl_.offset + entry, cmp_len);
    if (c == 0 && hash_len_ > 20) c = -1;  // the shorter id sorts first
    if (c > 0) lo = mid + 1;
    else if (c < 0) hi = mid;
    else return mid;
  }
  return std::nullopt;
}

PathHashes hash_path(std::string_view path) {
  return {murmur3_32_seeded(path, SEED_1), murmur3_32_seeded(path, SEED_2), has_high_byte(path)};
}

PathKeys path_keys(std::string_view path) {
  PathKeys out;
  out.keys.push_back(hash_path(path));
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    out.keys.push_back(hash_path(path.substr(0, slash)));
  }
  return out;
}

bool CommitGraphBloom::maybe_contains(std::uint32_t position, const PathKeys& path) const {
  for (const auto& key : path.keys)
    if (!maybe_contains(position, key)) return false;
  return true;
}

bool CommitGraphBloom::maybe_contains(std::uint32_t position, std::string_view path) const {
  return maybe_contains(position, hash_path(path));
}

bool CommitGraphBloom::maybe_contains(std::uint32_t position, const PathHashes& path) const {
  if (!has_filters() || position >= num_commits_ || num_hashes_ > MAX_HASHES || path.high_byte) return true;
  const std::uint64_t slot_end = 4 * (std::uint64_t(position) + 1);
  if (slot_end > bidx_.size) return true;
  const std::uint32_t end = be32_at(bidx_.offset + slot_end - 4);
  const std::uint32_t start = position == 0 ? 0 : be32_at(bidx_.offset + slot_end - 8);
  if (end <= start || BDAT_HEADER_LEN + std::uint64_t(end) > bdat_.size) return true;
  const std::uint8_t* filter = map_.data() + bdat_.offset + BDAT_HEADER_LEN + start;
  const std::uint64_t bits = 8 * std::uint64_t(end - start);
  for (std::uint32_t i = 0; i < num_hashes_; ++i) {
    const std::uint64_t bit = std::uint32_t(path.h1 + i * path.h2) % bits;
    if (!(filter[bit / 8] & (1u << (bit % 8)))) return false;
  }
  return true;
}

BloomSlot open_bloom_slot(const git::Repository& repo) {
  auto opened = CommitGraphBloom::open(repo);
  if (!opened) return BloomNoFilters{};
  return BloomSlot(std::in_place_type<CommitGraphBloom>, std::move(opened).value());
}

}  // namespace resolver::bloom
