#pragma once
// The client side of Git's long-running filter protocol, version 2: one
// filter program is started, greeted once, and then asked to smudge one
// content after another over the same pipes, as Git does on checkout.
//
// A filter is outside code: it may die, stop reading or stop answering. None
// of that may hang or kill the program. Requests go out through the child
// layer's poll loop (reading the answer while the request is still being
// written), every wait is bounded, and a filter that stops answering is
// killed; the caller sees an ordinary error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "process/child.hpp"
#include "resolver/layers/pkt_line.hpp"
#include "types/error.hpp"
#include "vrel_core/result.hpp"

namespace git {
class Repository;
class AttributeReader;
}

namespace resolver::layers::filter_process {

// A filter program that could not be started or greeted. The cause is not
// kept: callers store it in place of the process so that the start is not
// tried again.
struct FilterSpawnError {};

// The most a filter may answer to one request: 16 times the content sent,
// and never less than `floor` (1 GiB unless a test lowers it). Past it the
// request fails and the filter is ended.
inline constexpr std::size_t kReplyFloor = std::size_t{1} << 30;
std::size_t reply_cap(std::size_t sent, std::size_t floor = kReplyFloor);

// A running filter program after its handshake.
class FilterProcess : public pkt_line::Reader {
 public:
  FilterProcess(process::Child child, process::Millis idle) : child_(std::move(child)), idle_(idle) {}
  FilterProcess(FilterProcess&&) = default;
  FilterProcess& operator=(FilterProcess&&) = default;

  // Sends bytes to the filter's input; whatever it answers meanwhile is kept
  // for the reads that follow, up to `read_ahead_limit` bytes.
  Result<void> send(std::string_view bytes, std::size_t read_ahead_limit = process::kNoLimit);
  // Reads exactly `n` bytes of the filter's output (buffered, 8 KiB reads).
  Result<void> read_exact(char* dst, std::size_t n) override;
  // The answer to the request being sent, read a packet at a time: its
  // status list, its content (handed on as it comes, never gathered) and its
  // final status list, whose lines are not looked at.
  struct Reply {
    enum class Phase { Status, Content, Final, Done };
    Phase phase = Phase::Status;
    std::vector<std::string> status;
    bool accepted = false;  // the status list says "status=success"
    std::uint64_t got = 0;  // the content's bytes so far
    std::uint64_t limit = 0;
  };
  // Reads `reply` on to its end, or with `wait` false only as far as the
  // bytes already buffered go (what the filter answered while the request
  // was still being written, taken as it arrives so that it never piles
  // up). "reply exceeds {} bytes" as soon as the content comes to more than
  // `reply.limit`.
  Result<void> read_reply(Reply& reply, bool wait, const std::function<void(std::string_view)>& take);
  bool running() const { return child_.running(); }
  // How long a request may go without progress before the filter is ended.
  void set_idle(process::Millis idle) { idle_ = idle; }
  // The least reply every request may have (see `reply_cap`).
  void set_reply_floor(std::size_t floor) { reply_floor_ = floor; }
  std::size_t reply_floor() const { return reply_floor_; }
  // A filter that timed out, broke the stream or would not stop sending is
  // ended at once: nothing it sends later could be trusted to line up with a
  // request.
  types::Error fail(types::Error e);

 private:
  // Reads until at least `n` bytes are buffered.
  Result<void> fill(std::size_t n, std::size_t chunk);
  // Whether `n` bytes are buffered past the read position, reading them in
  // where `wait` allows.
  Result<bool> have(std::size_t n, bool wait);
  process::Child child_;
  process::Millis idle_;
  std::size_t reply_floor_ = kReplyFloor;
  std::string buffered_;
  std::size_t pos_ = 0;
};

using FilterStart = vrel_core::Result<FilterProcess, FilterSpawnError>;

// Performs the handshake with a started child (input and output piped).
FilterStart finalize_filter_process(process::Child child, process::Millis idle = process::kDefaultIdle);

// Starts `sh -c <command>` in the work tree (standard error discarded) and
// performs the handshake.
FilterStart spawn_filter_command(const std::string& work_dir, const std::string& command,
                                 process::Millis idle = process::kDefaultIdle);

// One request ("smudge" or "clean") for `content`; the filter's answer.
// Errors are I/O errors; "{command} status: [...]" when the filter does not
// report success, "reply exceeds {} bytes" past `reply_cap`.
Result<std::string> filter_request(FilterProcess& filter, std::string_view command, std::string_view path,
                                   std::string_view content);
// The same for content of `size` bytes that `read` hands over in pieces (a
// file as it is read): only the answer is held. Errors also: "content
// could not be read" where `read` fails or gives another length.
using ContentReader = std::function<bool(const std::function<void(std::string_view)>&)>;
Result<std::string> filter_request_in_pieces(FilterProcess& filter, std::string_view command, std::string_view path,
                                             std::uint64_t size, const ContentReader& read);
// The same, the answer handed to `take` in pieces as it comes and never
// held (a failed request may have handed over part of one): the number of
// bytes it came to.
Result<std::uint64_t> filter_request_streamed(FilterProcess& filter, std::string_view command, std::string_view path,
                                              std::uint64_t size, const ContentReader& read,
                                              const std::function<void(std::string_view)>& take);
// The content as the filter's work-tree form.
Result<std::string> filter_smudge(FilterProcess& filter, std::string_view path, std::string_view content);
// The content as the filter stores it.
Result<std::string> filter_clean(FilterProcess& filter, std::string_view path, std::string_view content);

// The trimmed, non-empty `filter.<driver>.process` value of the repository's
// configuration (`git -c` included).
std::optional<std::string> lookup_custom_filter_process_command(const git::Repository& repo,
                                                                const std::string& driver);

// How the configuration sets a filter driver up (`git -c` included):
// its commands, trimmed and non-empty, and whether it is required.
struct DriverConfig {
  bool lfs = false;  // the driver "lfs", whose pointers are read as such whatever is set up
  std::optional<std::string> process;
  std::optional<std::string> clean;
  std::optional<std::string> smudge;
  bool required = false;
  // Whether a `filter` attribute naming the driver asks for a filter at all:
  // the one answer every reader of anchored content and the result cache
  // take. Git ignores a driver with no command: the file is read, stored and
  // compared as it is. A required driver without one is an error to Git,
  // so it stays a filter here, one that cannot be applied.
  bool is_filter() const { return lfs || process || clean || smudge || required; }
};
DriverConfig driver_config(const git::Repository& repo, const std::string& driver);
// Whether a process command is configured for the driver; false without a work tree.
bool is_custom_filter_configured(const git::Repository& repo, const std::string& driver);

// The value of the path's `filter` attribute: its driver's name. None when the
// attribute is unset, unspecified, set without a value, or cannot be looked up.
// The driver may be one `driver_config` says is no filter.
std::optional<std::string> path_filter_attribute_with_repo(const git::Repository& repo, const std::string& path);
// The same through a pass's attribute reader.
std::optional<std::string> path_filter_attribute_with_repo(const git::Repository& repo, const std::string& path,
                                                            git::AttributeReader& attributes);

}  // namespace resolver::layers::filter_process
