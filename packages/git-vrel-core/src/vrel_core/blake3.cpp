#include "vrel_core/blake3.hpp"

#include <blake3.h>

#include <mutex>

namespace vrel_core::blake3 {

namespace {

static_assert(sizeof(blake3_hasher) <= sizeof(Hasher) && alignof(blake3_hasher) <= 8,
              "the BLAKE3 hasher state outgrew the room kept for it");
static_assert(BLAKE3_OUT_LEN == std::tuple_size_v<Digest>);

// The C library finds the processor's features on its first hash and keeps
// them in a plain global, so two threads hashing for the first time at once
// race on it. One hash made before any other, once per process, settles it.
void detect_features_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, "", 1);
    std::uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, sizeof out);
  });
}

}  // namespace

Hasher::Hasher() {
  detect_features_once();
  blake3_hasher_init(reinterpret_cast<blake3_hasher*>(state_));
}

Hasher& Hasher::update(const void* data, std::size_t size) {
  blake3_hasher_update(reinterpret_cast<blake3_hasher*>(state_), data, size);
  return *this;
}

Hasher& Hasher::update(std::string_view bytes) { return update(bytes.data(), bytes.size()); }

Digest Hasher::finalize() const {
  Digest out{};
  blake3_hasher_finalize(reinterpret_cast<const blake3_hasher*>(state_), out.data(), out.size());
  return out;
}

Digest digest(std::string_view bytes) { return Hasher().update(bytes).finalize(); }

std::string hex(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(2 * digest.size(), '0');
  for (std::size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace vrel_core::blake3
