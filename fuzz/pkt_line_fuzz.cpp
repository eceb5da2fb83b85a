// pkt-line streams, as a filter process answers Git's long-running protocol.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "resolver/layers/pkt_line.hpp"

namespace pl = resolver::layers::pkt_line;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Packets until the stream ends or breaks; the ones read are written again
  // and read back equal.
  std::vector<pl::Packet> packets;
  {
    pl::StringReader in(bytes);
    while (auto p = pl::pkt_read(in)) {
      FUZZ_CHECK(p->flush ? p->payload.empty() : p->payload.size() <= 0xffff - 4);
      packets.push_back(std::move(*p));
    }
  }
  std::string written;
  std::vector<pl::Packet> fitting;
  for (const auto& p : packets) {
    if (p.flush) {
      pl::pkt_write_flush(written);
    } else if (pl::pkt_write_bytes(written, p.payload)) {
      FUZZ_CHECK(p.payload.size() <= pl::kMaxPayload);
    } else {
      FUZZ_CHECK(p.payload.size() > pl::kMaxPayload);
      continue;
    }
    fitting.push_back(p);
  }
  {
    pl::StringReader in(written);
    for (const auto& p : fitting) {
      auto back = pl::pkt_read(in);
      FUZZ_CHECK(back && back->flush == p.flush && back->payload == p.payload);
    }
    FUZZ_CHECK(!pl::pkt_read(in));
  }

  // The readers of a reply: a stream never exceeds its limit, and a stream
  // written in packets reads back whole.
  std::size_t limit = size ? data[0] * 4u : 0;
  {
    pl::StringReader in(bytes);
    if (auto stream = pl::read_stream(in, limit)) FUZZ_CHECK(stream->size() <= limit);
  }
  {
    pl::StringReader in(bytes);
    (void)pl::read_status_block(in);
  }
  std::string framed;
  pl::pkt_write_stream(framed, bytes);
  pl::StringReader in(framed);
  auto stream = pl::read_stream(in);
  FUZZ_CHECK(stream && *stream == bytes);
  return 0;
}
