#pragma once
// The vrel file: anchor lines, a blank line, then the why text. Pure
// functions over strings: the reader, the writer, the anchor address grammar
// and the test for Git conflict markers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vrel_core/error.hpp"
#include "vrel_core/extent.hpp"
#include "vrel_core/result.hpp"

namespace vrel_core::vrel_file {

// One anchor line. Both line fields 0 mean the whole file.
struct AnchorRecord {
  std::string path;            // repository-relative, "/" separators
  std::string hash_algorithm;  // "rk64" in every record the system writes
  std::string content_hash;    // 16 lowercase hex digits for "rk64"
  std::uint32_t start_line = 0;
  std::uint32_t end_line = 0;

  AnchorExtent extent() const { return extent_from_lines(start_line, end_line); }
  // The anchor line without its line feed.
  std::string display() const;
  bool operator==(const AnchorRecord&) const = default;
};

// Record order of a written file: path (bytes), then start line, then end
// line, so a whole-file record precedes the ranges of its path.
bool record_position_less(const AnchorRecord& a, const AnchorRecord& b);

struct VrelFile {
  std::vector<AnchorRecord> anchors;  // file order; duplicates kept
  std::string why;

  static CoreResult<VrelFile> parse(std::string_view text);
  std::string serialize() const;
  // Stable: records at one position keep their order.
  void sort_anchors();
  bool operator==(const VrelFile&) const = default;
};

enum class AddressErrorKind : std::uint8_t {
  EmptyPath,
  HashWithoutL,
  ExpectedRange,
  InvalidStartLine,
  InvalidEndLine,
  StartLineZero,
  EndBeforeStart,
};

// Why an anchor address did not parse. `start` and `end` are set for
// EndBeforeStart only.
struct AddressError {
  AddressErrorKind kind;
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  std::string message() const;
  bool operator==(const AddressError&) const = default;
};

struct ParsedAddress {
  std::string path;  // every "\" turned into "/"
  AnchorExtent extent;
  bool operator==(const ParsedAddress&) const = default;
};

// `<path>` or `<path>#L<start>-L<end>`.
Result<ParsedAddress, AddressError> parse_anchor_address(std::string_view address);
std::optional<ParsedAddress> parse_address(std::string_view address);

// Whether any line is a Git conflict marker ("<<<<<<<", "=======",
// "|||||||", ">>>>>>>").
bool has_conflict_markers(std::string_view text);
// One line (without its line end) of that test.
bool is_conflict_marker_line(std::string_view line);

// The writer puts whatever a record holds on its line, so the editing
// commands check before writing that the file will read back as written.

// The canonical spelling of an anchor path: "./a", "a//b", "a/" and "a/./b"
// become "a", "a/b", "a" and "a/b". Refused (InvalidVrelFile): what the
// path rules refuse, a CR or LF, leading white space, and a path naming no
// file ("." or "./").
CoreResult<std::string> canonical_anchor_path(std::string_view path);
// Whether `record` reads back unchanged from its anchor line: its path is
// canonical, does not make the line a conflict marker and carries no "#"
// that the address grammar would take, its hash fields hold no white space,
// and its line fields form an extent.
CoreResult<void> check_record_reads_back(const AnchorRecord& record);
// A why with a conflict-marker line, or that is not valid UTF-8, would make
// the whole file unreadable.
CoreResult<void> check_why_reads_back(std::string_view why);
// Both checks over a whole file, records first.
CoreResult<void> check_file_reads_back(const VrelFile& file);

}  // namespace vrel_core::vrel_file
