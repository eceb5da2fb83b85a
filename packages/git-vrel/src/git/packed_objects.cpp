#include "git/packed_objects.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include "sys/dir.hpp"
#include "sys/file.hpp"

namespace git {

namespace {

// A version 2 index: magic and version, 256 fan-out counts, then per object
// its id, a CRC, a 4-byte offset (the top bit set: an index into the 8-byte
// offsets that follow), and a trailer of the pack's checksum and its own.
constexpr std::size_t kFanout = 8;
constexpr std::size_t kIds = kFanout + 256 * 4;
constexpr std::size_t kTrailer = 2 * 20;
constexpr std::size_t kPackHeader = 12;
constexpr std::size_t kPackTrailer = 20;
constexpr int kOffsetDelta = 6, kRefDelta = 7;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }

// Adds 7 more bits at `shift`; false where they do not fit in 64.
bool add_bits(std::uint64_t& value, std::uint8_t bits, unsigned shift) {
  if (shift >= 64 || (std::uint64_t{bits} << shift) >> shift != bits) return false;
  value |= std::uint64_t{bits} << shift;
  return true;
}

// A delta's sizes: base then result, each 7 bits at a time, low bits first.
std::optional<std::uint64_t> delta_result_size(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  std::uint64_t sizes[2] = {0, 0};
  for (std::uint64_t& size : sizes) {
    std::uint8_t c = 0;
    unsigned shift = 0;
    do {
      if (i == n) return std::nullopt;
      c = p[i++];
      if (!add_bits(size, c & 0x7f, shift)) return std::nullopt;
      shift += 7;
    } while (c & 0x80);
  }
  return sizes[1];
}

// A zlib stream over input handed to it in pieces.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  void output(std::uint8_t* out, std::size_t n) {
    stream_.next_out = out;
    stream_.avail_out = static_cast<uInt>(n);
  }
  std::size_t output_left() const { return stream_.avail_out; }
  enum class State { Ended, NeedsInput, Full, Failed };
  // Inflates `in` into the output left until the stream ends, the input
  // runs out, or the output is full.
  State take(std::string_view in) {
    if (!ok_) return State::Failed;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), std::size_t{1} << 30));
    while (true) {
      const int r = inflate(&stream_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) return State::Ended;
      if (r == Z_BUF_ERROR || (r == Z_OK && (stream_.avail_in == 0 || stream_.avail_out == 0))) {
        if (stream_.avail_out == 0) return State::Full;
        if (stream_.avail_in == 0) return State::NeedsInput;
      }
      if (r != Z_OK) return State::Failed;
    }
  }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && std::string_view(s).substr(s.size() - end.size()) == end;
}

bool read_at(const sys::Fd& fd, std::uint64_t at, std::uint8_t* into, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::pread(fd.get(), into, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got, at += static_cast<std::uint64_t>(got), n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::optional<PackEntryHeader> parse_pack_entry_header(std::string_view head) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(head.data());
  const std::size_t n = head.size();
  // The type in bits 4-6 of the first byte, the size in its low 4 bits and
  // 7 bits of each byte after while the top bit is set.
  std::size_t i = 0;
  if (n == 0) return std::nullopt;
  std::uint8_t c = p[i++];
  PackEntryHeader out;
  out.type = (c >> 4) & 7;
  out.size = c & 15;
  for (unsigned shift = 4; c & 0x80; shift += 7) {
    if (i == n) return std::nullopt;
    c = p[i++];
    if (!add_bits(out.size, c & 0x7f, shift)) return std::nullopt;
  }
  if (out.type == kOffsetDelta) {
    // The base's distance back, in bytes with the top bit set but the last.
    for (std::size_t k = 0;; ++k) {
      if (i == n || k == 10) return std::nullopt;
      if (!(p[i++] & 0x80)) break;
    }
  } else if (out.type == kRefDelta) {
    if (n - i < 20) return std::nullopt;
    i += 20;
  } else if (out.type < 1 || out.type > 4) {
    return std::nullopt;
  }
  out.data_at = i;
  return out;
}

std::optional<std::uint64_t> pack_entry_size(std::string_view head) {
  const auto entry = parse_pack_entry_header(head);
  if (!entry) return std::nullopt;
  if (entry->type != kOffsetDelta && entry->type != kRefDelta) return entry->size;
  // The delta's two sizes take 20 bytes at the most.
  std::array<std::uint8_t, 20> first{};
  Inflater inflater;
  inflater.output(first.data(), first.size());
  if (inflater.take(head.substr(entry->data_at)) == Inflater::State::Failed) return std::nullopt;
  return delta_result_size(first.data(), first.size() - inflater.output_left());
}

PackedObjects PackedObjects::open(const std::string& objects_dir, bool map) {
  PackedObjects out;
  const std::string dir = objects_dir + "/pack";
  auto entries = sys::list_dir(dir);
  if (!entries.ok()) return out;
  std::vector<std::string> names;
  for (const auto& e : *entries)
    if (e.name.starts_with("pack-") && ends_with(e.name, ".idx")) names.push_back(e.name);
  // Newest names are no better than others; one order keeps runs alike.
  std::sort(names.begin(), names.end());
  // Packs that could not be mapped are read through descriptors held open:
  // only a few, so that a repository of many packs leaves the process the
  // descriptors its other reads need.
  constexpr std::size_t kMostOpen = 16;
  std::size_t open = 0;
  for (const auto& name : names) {
    const std::string stem = dir + "/" + name.substr(0, name.size() - 4);
    auto pack = open_pack(stem + ".idx", stem + ".pack", map);
    if (!pack || (pack->pack && ++open > kMostOpen)) continue;
    out.packs_.push_back(std::move(*pack));
  }
  return out;
}

std::optional<PackedObjects::Pack> PackedObjects::open_pack(const std::string& index_path,
                                                            const std::string& pack_path, bool map) {
  auto index = sys::map_file(index_path);
  if (!index.ok()) return std::nullopt;
  Pack pack;
  pack.index = std::move(index).value();
  const std::uint8_t* idx = pack.index.data();
  const std::size_t size = pack.index.size();
  static constexpr std::uint8_t kMagic[] = {0xff, 't', 'O', 'c', 0, 0, 0, 2};
  if (size < kIds + kTrailer || std::memcmp(idx, kMagic, sizeof kMagic) != 0) return std::nullopt;
  for (std::size_t b = 1; b < 256; ++b)
    if (be32(idx + kFanout + 4 * b) < be32(idx + kFanout + 4 * (b - 1))) return std::nullopt;
  pack.count = be32(idx + kFanout + 4 * 255);
  const std::uint64_t fixed = kIds + std::uint64_t{28} * pack.count + kTrailer;
  if (size < fixed || (size - fixed) % 8 != 0) return std::nullopt;

  auto file = sys::open_regular(pack_path);
  if (!file.ok()) return std::nullopt;
  pack.pack = std::move(file->fd);
  pack.pack_size = file->size;
  // The pack must be the one the index was made for: its own header and
  // count, and the checksum both end with.
  std::uint8_t header[kPackHeader];
  std::uint8_t sum[kPackTrailer];
  if (pack.pack_size < kPackHeader + kPackTrailer || !read_at(pack.pack, 0, header, sizeof header) ||
      !read_at(pack.pack, pack.pack_size - kPackTrailer, sum, sizeof sum))
    return std::nullopt;
  const std::uint32_t version = be32(header + 4);
  if (std::memcmp(header, "PACK", 4) != 0 || (version != 2 && version != 3) || be32(header + 8) != pack.count ||
      std::memcmp(sum, idx + size - kTrailer, kPackTrailer) != 0)
    return std::nullopt;
  // Where the address space allows it the pack is mapped, as the library
  // maps it, and its entries are read without a call per entry; the
  // mapping needs no descriptor kept open.
  if (map && pack.pack_size <= std::numeric_limits<std::size_t>::max() &&
      sys::MappedFile::map(pack.pack, static_cast<std::size_t>(pack.pack_size), pack.data) == 0)
    pack.pack.reset();
  return pack;
}

std::optional<std::uint64_t> PackedObjects::offset_of(const Pack& pack, const RawOid& id) {
  const std::uint8_t* idx = pack.index.data();
  const std::uint8_t first = id[0];
  std::uint32_t lo = first == 0 ? 0 : be32(idx + kFanout + 4 * (first - 1));
  std::uint32_t hi = be32(idx + kFanout + 4 * first);
  const std::uint8_t* ids = idx + kIds;
  while (lo < hi) {
    const std::uint32_t mid = lo + (hi - lo) / 2;
    const int cmp = std::memcmp(ids + std::size_t{20} * mid, id.data(), 20);
    if (cmp == 0) {
      const std::uint8_t* small = idx + kIds + std::size_t{24} * pack.count;
      const std::uint32_t offset = be32(small + std::size_t{4} * mid);
      if (!(offset & 0x80000000u)) return offset;
      const std::size_t large = offset & 0x7fffffffu;
      const std::uint8_t* larges = small + std::size_t{4} * pack.count;
      if ((pack.index.size() - kTrailer - static_cast<std::size_t>(larges - idx)) / 8 <= large) return std::nullopt;
      return be64(larges + 8 * large);
    }
    if (cmp < 0) lo = mid + 1;
    else hi = mid;
  }
  return std::nullopt;
}

PackedObjects::Blob PackedObjects::entry(const Pack& pack, std::uint64_t offset, std::uint64_t largest) {
  Blob out;
  if (offset < kPackHeader || offset >= pack.pack_size - kPackTrailer) return out;
  std::uint64_t at = offset;
  std::uint64_t left = pack.pack_size - kPackTrailer - offset;
  // A mapped pack is read in place. Otherwise one read brings in a small
  // entry whole, and a larger one is read on in pieces as it inflates.
  std::array<char, 4096> first;
  auto read_on = [&](char* into, std::size_t most) -> std::string_view {
    if (pack.data.data()) most = std::size_t{1} << 30;  // at most what one inflate call takes
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(most, left));
    std::string_view got;
    if (n == 0) return got;
    if (pack.data.data()) got = pack.data.bytes().substr(at, n);
    else if (read_at(pack.pack, at, reinterpret_cast<std::uint8_t*>(into), n)) got = {into, n};
    at += got.size(), left -= got.size();
    return got;
  };
  const std::string_view head = read_on(first.data(), first.size());
  const auto header = parse_pack_entry_header(head);
  if (!header) return out;
  if (header->type == kOffsetDelta || header->type == kRefDelta) {
    // A delta whose first block opens with large code tables may state its
    // sizes past the first read.
    out.size = pack_entry_size(head);
    if (!out.size && left > 0 && !pack.data.data()) {
      std::string more(head);
      more.resize(head.size() + static_cast<std::size_t>(std::min<std::uint64_t>(std::size_t{60} << 10, left)));
      if (read_on(more.data() + head.size(), more.size() - head.size()).size() == more.size() - head.size())
        out.size = pack_entry_size(more);
    }
    return out;
  }
  out.size = header->size;
  // A blob too large for one zlib call to fill is left to the library.
  if (header->type != kPackBlob || header->size > largest || header->size >= std::numeric_limits<uInt>::max())
    return out;
  // One byte of room past the size stated: an entry that inflates to more
  // is no answer.
  std::string bytes(static_cast<std::size_t>(header->size) + 1, '\0');
  Inflater inflater;
  inflater.output(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  std::string piece;
  for (std::string_view in = head.substr(header->data_at);;) {
    const Inflater::State state = inflater.take(in);
    if (state == Inflater::State::Ended) break;
    if (state != Inflater::State::NeedsInput) return out;
    if (piece.empty()) piece.resize(std::size_t{64} << 10);
    in = read_on(piece.data(), piece.size());
    if (in.empty()) return out;
  }
  if (inflater.output_left() != 1) return out;
  bytes.resize(bytes.size() - 1);
  out.bytes = std::move(bytes);
  return out;
}

PackedObjects::Blob PackedObjects::blob(const RawOid& id, std::uint64_t largest) const {
  for (const Pack& pack : packs_)
    if (auto offset = offset_of(pack, id)) return entry(pack, *offset, largest);
  return {};
}

}  // namespace git
