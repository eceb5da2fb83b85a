// Vrel files: the reader over any bytes, and the writer over records the
// editing commands would accept.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "vrel_core/text.hpp"
#include "vrel_core/vrel_file.hpp"

using vrel_core::vrel_file::AnchorRecord;
using vrel_core::vrel_file::VrelFile;

namespace {

// The text with controls and other bytes as \xNN, for the report of a failure.
std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) out.push_back(static_cast<char>(c));
    else out += "\\x" + std::string{"0123456789abcdef"[c >> 4], "0123456789abcdef"[c & 15]};
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Whatever the reader accepts and the editing commands would write again
  // (they refuse a file that fails the checks), reads back equal. Only a why
  // read from CRs before a CR LF ("\r\r\n") keeps a CR LF, which each later
  // read turns into LF.
  auto file = VrelFile::parse(text);
  if (file && vrel_core::vrel_file::check_file_reads_back(*file)) {
    auto again = VrelFile::parse(file->serialize());
    FUZZ_CHECK(again && again->anchors == file->anchors);
    if (file->why.find("\r\n") == std::string::npos) FUZZ_CHECK(again->why == file->why);
  }

  // A file built from the bytes that passes the writer's checks reads back
  // as written.
  FuzzedDataProvider in(data, size);
  VrelFile built;
  std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 6);
  for (std::size_t i = 0; i < count; ++i) {
    AnchorRecord r;
    r.path = in.ConsumeRandomLengthString(24);
    r.hash_algorithm = in.ConsumeBool() ? "rk64" : in.ConsumeRandomLengthString(8);
    r.content_hash = in.ConsumeRandomLengthString(20);
    if (in.ConsumeBool()) {
      r.start_line = in.ConsumeIntegral<std::uint32_t>();
      r.end_line = in.ConsumeIntegral<std::uint32_t>();
    }
    built.anchors.push_back(std::move(r));
  }
  built.why = in.ConsumeRemainingBytesAsString();
  if (built.sort_anchors(); vrel_core::vrel_file::check_file_reads_back(built)) {
    // The reader's two documented changes to a why: CR LF becomes LF, and
    // white space at its end goes.
    VrelFile expected = built;
    expected.why.clear();
    for (std::size_t i = 0; i < built.why.size(); ++i)
      if (!(built.why[i] == '\r' && i + 1 < built.why.size() && built.why[i + 1] == '\n'))
        expected.why.push_back(built.why[i]);
    expected.why = std::string(vrel_core::text::trim_end(expected.why));
    std::string written = built.serialize();
    auto back = VrelFile::parse(written);
    if (!(back && *back == expected)) std::fprintf(stderr, "written: %s\n", escaped(written).c_str());
    FUZZ_CHECK(back && *back == expected);
  }
  return 0;
}
