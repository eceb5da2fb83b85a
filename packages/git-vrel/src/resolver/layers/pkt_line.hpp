#pragma once
// pkt-line framing of Git's long-running filter protocol: a 4-digit hex
// length (payload + 4) and the payload; "0000" is a flush. Requests are
// framed into a buffer and sent in one go, so the sender can keep reading
// while it writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/error.hpp"

namespace resolver::layers::pkt_line {

// The largest payload one packet carries (packet length 0xfff0).
inline constexpr std::size_t kMaxPayload = 65516;

// Appends one packet to `out`; a payload over kMaxPayload is refused with
// "pkt too large" and nothing is appended.
Result<void> pkt_write_bytes(std::string& out, std::string_view payload);
void pkt_write_flush(std::string& out);
// Appends `content` as packets of at most kMaxPayload bytes (none when it is
// empty), then a flush.
void pkt_write_stream(std::string& out, std::string_view content);

// Where packets are read from: exactly `n` bytes, or an error (end of stream
// included).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Result<void> read_exact(char* dst, std::size_t n) = 0;
};

struct Packet {
  bool flush = false;
  std::string payload;
};

// The packet length a header gives: "hdr: {}" when it is not UTF-8,
// "hdr len: {}" when it is not hexadecimal.
Result<std::uint32_t> parse_header(std::string_view header);
// One packet; lengths 1 to 3 are refused with "bad pkt len: {}".
Result<Packet> pkt_read(Reader& in);
// Text lines (lossy UTF-8, line feeds kept) up to the next flush.
Result<std::vector<std::string>> read_status_block(Reader& in);
// Payloads up to the next flush, concatenated; "reply exceeds {} bytes" as
// soon as they add up to more than `limit`.
Result<std::string> read_stream(Reader& in, std::size_t limit = static_cast<std::size_t>(-1));

// A Reader over bytes in memory.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<void> read_exact(char* dst, std::size_t n) override;

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
};

}  // namespace resolver::layers::pkt_line
