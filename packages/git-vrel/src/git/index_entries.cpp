#include "git/index_entries.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace git {

namespace {

constexpr std::size_t kStatPart = 40;               // ctime, mtime, dev, ino, mode, uid, gid, size
constexpr std::size_t kFixed = kStatPart + 20 + 2;  // + object id + flags
constexpr std::uint16_t kAssumeValid = 0x8000;
constexpr std::uint16_t kExtendedFlag = 0x4000;
constexpr std::uint16_t kIntentToAdd = 0x2000;  // in the extended flags
constexpr std::uint16_t kSkipWorktree = 0x4000;
constexpr std::uint16_t kNameLength = 0x0fff;  // the path's length; all ones from 4095 bytes on

std::uint16_t be16(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

// Git's offset encoding of version 4 (a varint with an offset per byte).
bool read_varint(const char*& p, const char* end, std::size_t& value) {
  if (p >= end) return false;
  unsigned char c = static_cast<unsigned char>(*p++);
  std::size_t v = c & 0x7f;
  while (c & 0x80) {
    if (p >= end || v > (SIZE_MAX >> 8)) return false;
    c = static_cast<unsigned char>(*p++);
    v = ((v + 1) << 7) | (c & 0x7f);
  }
  value = v;
  return true;
}

// Reads one cached-tree record and its subtrees: the path component, the
// entry count (-1 when invalidated) and subtree count as decimal text, and
// the tree id when valid. False for a damaged record.
bool read_cached_tree(const char*& p, const char* end, const std::string& prefix,
                      std::unordered_map<std::string, CachedTree>& out, int depth) {
  if (depth > 4096) return false;
  const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end - p)));
  if (!nul) return false;
  std::string dir = prefix.empty() ? std::string(p, nul) : prefix + "/" + std::string(p, nul);
  p = nul + 1;
  const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
  if (!nl) return false;
  long long count = 0, subtrees = 0;
  if (std::sscanf(std::string(p, nl).c_str(), "%lld %lld", &count, &subtrees) != 2 || subtrees < 0) return false;
  p = nl + 1;
  if (count >= 0) {
    if (end - p < 20) return false;
    CachedTree t;
    std::memcpy(t.oid.data(), p, 20);
    t.entry_count = static_cast<std::size_t>(count);
    out.emplace(dir, t);
    p += 20;
  }
  for (long long k = 0; k < subtrees; ++k)
    if (!read_cached_tree(p, end, dir, out, depth + 1)) return false;
  return true;
}

}  // namespace

std::optional<IndexEntryReader> IndexEntryReader::open(std::string_view bytes, bool& damaged) {
  damaged = bytes.size() < kHeader + 20 || std::memcmp(bytes.data(), "DIRC", 4) != 0;
  if (damaged) return std::nullopt;
  const std::uint32_t version = index_be32(bytes.data() + 4);
  if (version < 2 || version > 4) return std::nullopt;
  const std::uint32_t count = index_be32(bytes.data() + 8);
  // The trailer is no entry.
  IndexEntryReader reader(bytes.data(), bytes.data() + bytes.size() - 20, version, count);
  damaged = static_cast<std::size_t>(reader.end_ - reader.p_) / kFixed < count;
  if (damaged) return std::nullopt;
  return reader;
}

IndexEntryReader IndexEntryReader::at(const Position& at) const {
  IndexEntryReader reader = *this;
  reader.entry_ = at.entry;
  reader.p_ = base_ + at.offset;
  reader.previous_ = at.previous;
  return reader;
}

IndexEntryReader::Step IndexEntryReader::next(IndexEntryView& e) {
  if (entry_ >= count_) return Step::End;
  const char* p = p_;
  const char* start = p;
  if (static_cast<std::size_t>(end_ - p) < kFixed) return Step::Damaged;
  e = IndexEntryView{};
  e.cached_stat = p;
  e.mode = index_be32(p + 24);
  std::memcpy(e.oid.data(), p + kStatPart, 20);
  const std::uint16_t flags = be16(p + kStatPart + 20);
  e.stage = static_cast<std::uint8_t>((flags >> 12) & 3);
  e.assume_unchanged = (flags & kAssumeValid) != 0;
  p += kFixed;
  if (flags & kExtendedFlag) {
    if (version_ < 3 || end_ - p < 2) return Step::Damaged;
    e.intent_to_add = (be16(p) & kIntentToAdd) != 0;
    e.skip_worktree = (be16(p) & kSkipWorktree) != 0;
    p += 2;
  }
  if (version_ == 4) {
    std::size_t strip = 0;
    if (!read_varint(p, end_, strip) || strip > previous_.size()) return Step::Damaged;
    const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end_ - p)));
    if (!nul) return Step::Damaged;
    previous_.resize(previous_.size() - strip);
    previous_.append(p, nul);
    p = nul + 1;
    e.path = previous_.c_str();
    e.path_len = previous_.size();
  } else {
    const char* nul = static_cast<const char*>(std::memchr(p, '\0', static_cast<std::size_t>(end_ - p)));
    if (!nul) return Step::Damaged;
    e.path = p;
    e.path_len = static_cast<std::size_t>(nul - p);
    // 1 to 8 NUL bytes pad the entry to a multiple of eight.
    const std::size_t len = static_cast<std::size_t>(nul - start) + 1;
    const std::size_t padded = (len + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - start) < padded) return Step::Damaged;
    p = start + padded;
  }
  if (e.path_len == 0) return Step::Damaged;
  // Git sizes and copies the path by the length in the flags, not by where
  // the NUL falls: a file where the two disagree reads otherwise in Git.
  if ((flags & kNameLength) != std::min<std::size_t>(e.path_len, kNameLength)) return Step::Damaged;
  p_ = p;
  ++entry_;
  return Step::Entry;
}

bool IndexEntryReader::read_extensions(std::unordered_map<std::string, CachedTree>& trees) const {
  const char* p = p_;
  while (end_ - p >= 8) {
    if (std::memcmp(p, "link", 4) == 0 || std::memcmp(p, "sdir", 4) == 0) return false;
    std::uint32_t len = index_be32(p + 4);
    if (static_cast<std::size_t>(end_ - p - 8) < len) return true;
    if (std::memcmp(p, "TREE", 4) == 0) {
      const char* q = p + 8;
      if (!read_cached_tree(q, p + 8 + len, "", trees, 0)) trees.clear();
    }
    p += 8 + len;
  }
  return true;
}

}  // namespace git
