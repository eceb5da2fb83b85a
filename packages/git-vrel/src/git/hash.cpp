#include "git/hash.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>
#include <mbedtls/sha1.h>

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

struct BlobHasher::State {
  mbedtls_sha1_context sha1;
};

BlobHasher::BlobHasher(std::uint64_t size) : state_(std::make_unique<State>()), size_(size) {
  mbedtls_sha1_init(&state_->sha1);
  (void)mbedtls_sha1_starts_ret(&state_->sha1);
  // An object's id covers its header too: kind, decimal length and a NUL.
  const std::string header = fmt::format("blob {}", size);
  (void)mbedtls_sha1_update_ret(&state_->sha1, reinterpret_cast<const unsigned char*>(header.c_str()),
                                header.size() + 1);
}

BlobHasher::~BlobHasher() { mbedtls_sha1_free(&state_->sha1); }

void BlobHasher::update(std::string_view bytes) {
  taken_ += bytes.size();
  (void)mbedtls_sha1_update_ret(&state_->sha1, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Result<RawOid> BlobHasher::finish() {
  if (taken_ != size_) return types::Error::git(fmt::format("hash-object: {} bytes taken of {}", taken_, size_));
  RawOid id{};
  (void)mbedtls_sha1_finish_ret(&state_->sha1, id.data());
  return id;
}

std::optional<RawOid> hash_blob_in_pieces(
    std::uint64_t size, const std::function<bool(const std::function<void(std::string_view)>&)>& read) {
  BlobHasher hasher(size);
  if (!read([&](std::string_view piece) { hasher.update(piece); })) return std::nullopt;
  auto id = hasher.finish();
  if (!id.ok()) return std::nullopt;
  return *id;
}

}  // namespace git
