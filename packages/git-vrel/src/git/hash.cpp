#include "git/hash.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "git/error.hpp"
#include "git/repository.hpp"

namespace git {

namespace {

// Lowercase hex of `bytes`, as the library spells ids; a pass asks for tens
// of thousands, and the library's own formatting is several times slower.
std::string hex_of(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(2 * size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xf];
  }
  return out;
}

// Each byte's value as a hex digit, -1 where it is none: ids are read by the
// ten thousand, and tests for the three ranges mispredict on nearly every digit.
constexpr std::array<std::int8_t, 256> kNibbles = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}();

int nibble(char c) { return kNibbles[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<RawOid> raw_from_hex(std::string_view hex) {
  RawOid raw;
  if (hex.size() != 2 * raw.size()) return std::nullopt;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    raw[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return raw;
}

std::string to_hex(const git_oid& oid) { return hex_of(oid.id, GIT_OID_RAWSZ); }

RawOid to_raw(const git_oid& oid) {
  RawOid raw;
  std::memcpy(raw.data(), oid.id, raw.size());
  return raw;
}

std::string to_hex(const RawOid& raw) { return hex_of(raw.data(), raw.size()); }

Result<RawOid> hash_blob(std::string_view bytes) {
  ensure_library();
  git_oid oid;
  if (git_odb_hash(&oid, bytes.data(), bytes.size(), GIT_OBJECT_BLOB) != 0) return library_error("hash-object");
  return to_raw(oid);
}

}  // namespace git
