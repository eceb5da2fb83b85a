// The payloads of the result cache's rows, as read back from SQLite. The
// first byte picks the decoder; what decodes is written again and reads back
// equal. (Bytes after a record are ignored, so the bytes need not match.)
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "resolver/cache_v2/dto.hpp"

namespace dto = resolver::cache_v2::dto;

namespace {

template <class Decode, class Encode>
void round_trip(std::string_view bytes, Decode decode, Encode encode) {
  auto value = decode(bytes);
  if (!value) return;
  auto encoded = encode(*value);
  FUZZ_CHECK(bool(encoded));
  auto again = decode(*encoded);
  FUZZ_CHECK(again && *again == *value);
}

// The baseline summary's writer cannot fail.
struct AlwaysEncoded {
  std::string text;
  explicit operator bool() const { return true; }
  const std::string& operator*() const { return text; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: round_trip(bytes, dto::decode_row, dto::encode_row); break;
    case 1: round_trip(bytes, dto::decode_whole_result, dto::encode_whole_result); break;
    case 2: round_trip(bytes, dto::decode_overlay_summary, dto::encode_overlay_summary); break;
    default:
      round_trip(bytes, dto::decode_baseline_summary,
                 [](const dto::BaselineCounts& c) { return AlwaysEncoded{dto::encode_baseline_summary(c)}; });
  }
  return 0;
}
