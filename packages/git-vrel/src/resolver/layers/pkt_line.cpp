/*
 * Frames data as pkt-lines into a string and takes packets apart again from a Reader. pkt_read
 * handles one packet, and read_status_block and read_stream repeat it until a flush. A failed read
 * goes straight up through TRY, so a stream that ends before its flush is an error and not a short
 * result.
 */
#include "resolver/layers/pkt_line.hpp"

#include <cstring>

#include <fmt/format.h>

#include "git/text.hpp"

namespace resolver::layers::pkt_line {

using types::Error;

Result<void> pkt_write_bytes(std::string& out, std::string_view payload) {
  if (payload.size() > kMaxPayload) return Error::io_message("pkt too large");
  // The length counts its own four digits: "version=2\n" has 10 bytes, so 14 is written as "000e".
  out += fmt::format("{:04x}", payload.size() + 4);
  out.append(payload);
  return {};
}

void pkt_write_flush(std::string& out) { out += "0000"; }

void pkt_write_stream(std::string& out, std::string_view content) {
  // No piece is larger than kMaxPayload, so the write cannot be refused and its result is dropped.
  for (std::size_t at = 0; at < content.size(); at += kMaxPayload)
    (void)pkt_write_bytes(out, content.substr(at, kMaxPayload));
  pkt_write_flush(out);
}

Result<std::uint32_t> parse_header(std::string_view header) {
  if (auto bad = git::utf8_error(header)) return Error::io_message("hdr: " + *bad);
  if (header.empty()) return Error::io_message("hdr len: cannot parse integer from empty string");
  std::uint32_t len = 0;
  for (char c : header) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return Error::io_message("hdr len: invalid digit found in string");
    len = len * 16 + static_cast<std::uint32_t>(digit);
  }
  return len;
}

Result<Packet> pkt_read(Reader& in) {
  char header[4];
  TRY(in.read_exact(header, 4));
  std::uint32_t len = TRY(parse_header(std::string_view(header, 4)));
  // Only length 0 is a flush; "0004" is an ordinary packet with an empty payload.
  if (len == 0) return Packet{true, {}};
  if (len < 4) return Error::io_message(fmt::format("bad pkt len: {}", len));
  Packet p;
  p.payload.resize(len - 4);
  if (len > 4) TRY(in.read_exact(p.payload.data(), len - 4));
  return p;
}

Result<std::vector<std::string>> read_status_block(Reader& in) {
  std::vector<std::string> lines;
  for (;;) {
    Packet p = TRY(pkt_read(in));
    if (p.flush) return lines;
    lines.push_back(git::utf8_lossy(p.payload));
  }
}

Result<std::string> read_stream(Reader& in, std::size_t limit) {
  std::string out;
  for (;;) {
    Packet p = TRY(pkt_read(in));
    if (p.flush) return out;
    // Earlier rounds keep out.size() within the limit, so the subtraction cannot wrap, while a sum
    // could under the default limit. With limit 10 and 8 bytes held, a payload of 3 is refused.
    if (p.payload.size() > limit - out.size()) return Error::io_message(fmt::format("reply exceeds {} bytes", limit));
    out += p.payload;
  }
}

Result<void> StringReader::read_exact(char* dst, std::size_t n) {
  // pos_ never passes the end, so the difference is the number of bytes left. A read that fails
  // consumes nothing.
  if (bytes_.size() - pos_ < n) return Error::io_message("failed to fill whole buffer");
  std::memcpy(dst, bytes_.data() + pos_, n);
  pos_ += n;
  return {};
}

}  // namespace resolver::layers::pkt_line
