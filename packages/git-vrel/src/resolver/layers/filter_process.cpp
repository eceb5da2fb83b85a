/*
 * Runs content through an external filter command that speaks Git's long-running filter protocol
 * over its stdin and stdout, and reads from the Git configuration and attributes which command
 * applies to a path. A child is spawned through the shell and must pass a handshake before it is
 * handed out as a filter. Requests then stream content out in packets while a resumable reader
 * takes the answer as it arrives. Both directions share one read buffer, so bytes read ahead
 * during a write are consumed by the next read. Pipe failures and malformed replies end the child,
 * because the position in the packet stream is then lost.
 */
#include "resolver/layers/filter_process.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "git/attributes.hpp"
#include "git/config.hpp"
#include "git/repository.hpp"
#include "git/text.hpp"
#include "vrel_core/text.hpp"

namespace resolver::layers::filter_process {

using types::Error;

namespace {

constexpr std::size_t kReadChunk = 8192;

// The substr call clamps to the length of `s`, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "[\"a\\n\", \"b\"]": the lines quoted and escaped, in brackets.
std::string quoted_list(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ", ";
    out += vrel_core::text::quoted(lines[i]);
  }
  return out + "]";
}

// Gathers the whole list and its closing flush in one buffer, so a line that cannot be framed
// returns its error before anything is sent.
Result<void> send_packets(FilterProcess& filter, std::initializer_list<std::string_view> lines) {
  std::string request;
  for (auto line : lines) TRY(pkt_line::pkt_write_bytes(request, line));
  pkt_line::pkt_write_flush(request);
  return filter.send(request);
}

// The order is fixed by the protocol: both sides state their version before capabilities are
// exchanged. A flush in place of the welcome line is treated as empty text and so fails the prefix
// check.
Result<void> handshake(FilterProcess& filter) {
  TRY(send_packets(filter, {"git-filter-client\n", "version=2\n"}));
  pkt_line::Packet welcome = TRY(pkt_line::pkt_read(filter));
  std::string text = welcome.flush ? std::string() : git::utf8_lossy(welcome.payload);
  if (!starts_with(text, "git-filter-server"))
    return Error::io_message("bad welcome: " + vrel_core::text::quoted(text));
  TRY(pkt_line::read_status_block(filter));  // the server's version line
  TRY(send_packets(filter, {"capability=clean\n", "capability=smudge\n"}));
  TRY(pkt_line::read_status_block(filter));  // the capabilities it accepts
  return {};
}

}  // namespace

// Sixteen times the bytes sent, but at least `floor`: with a floor of 1000, 100 bytes sent allow
// 1600 and 10 sent allow 1000. The division before the product makes a huge size saturate at the
// maximum instead of wrapping round.
std::size_t reply_cap(std::size_t sent, std::size_t floor) {
  constexpr std::size_t kMax = static_cast<std::size_t>(-1);
  return std::max(sent > kMax / 16 ? kMax : sent * 16, floor);
}

// Passes `buffered_` to the write, so that output of the child arriving meanwhile is kept for the
// later reads.
Result<void> FilterProcess::send(std::string_view bytes, std::size_t read_ahead_limit) {
  if (!child_.running()) return Error::io_message("filter process is not running");
  auto r = child_.write_all(bytes, buffered_, idle_, read_ahead_limit);
  if (!r.ok()) return fail(std::move(r).error());
  return {};
}

// Here `n` counts from the start of the buffer, not from `pos_`, so callers must erase the
// consumed bytes first. The buffer may end up holding more than `n` bytes.
Result<void> FilterProcess::fill(std::size_t n, std::size_t chunk_size) {
  while (buffered_.size() < n) {
    if (!child_.running()) return Error::io_message("filter process is not running");
    auto chunk = child_.read_some(chunk_size, idle_);
    if (!chunk.ok()) return fail(std::move(chunk).error());
    // An empty chunk means the child closed its output before the wanted bytes came; without this
    // exit the loop would not end.
    if (chunk->empty()) return fail(Error::io_message("failed to fill whole buffer"));
    buffered_ += *chunk;
  }
  return {};
}

// Compacts only when the unread bytes fall short. With 12 bytes buffered, `pos_` at 10 and 4
// wanted, the last 2 move to the front and at least 2 more are read.
Result<void> FilterProcess::read_exact(char* dst, std::size_t n) {
  if (buffered_.size() - pos_ < n) {
    buffered_.erase(0, pos_);
    pos_ = 0;
    TRY(fill(n, kReadChunk));
  }
  std::memcpy(dst, buffered_.data() + pos_, n);
  pos_ += n;
  return {};
}

// Tells whether `n` unread bytes are buffered. Without `wait` it does not touch the child and can
// only find what a send has read ahead. It may erase from the buffer, so views taken before the
// call must not be used after it.
Result<bool> FilterProcess::have(std::size_t n, bool wait) {
  // A large reply comes in large reads.
  constexpr std::size_t kReplyChunk = std::size_t{1} << 16;
  if (buffered_.size() - pos_ >= n) return true;
  // What was read goes first: past the packets handed on, the buffer holds
  // less than one packet.
  buffered_.erase(0, pos_);
  pos_ = 0;
  if (!wait) return false;
  TRY(fill(n, kReplyChunk));
  return true;
}

// Advances the reply packet by packet through its phases. The phase and byte count live in
// `reply`, so a call without `wait` can stop where the buffered bytes run out and a later call
// resumes there. An error returned here does not always end the child; callers pass it to `fail`
// for that.
Result<void> FilterProcess::read_reply(Reply& reply, bool wait, const std::function<void(std::string_view)>& take) {
  using Phase = Reply::Phase;
  while (reply.phase != Phase::Done) {
    // The header is only peeked at: `pos_` moves once the whole packet is there, so a call that
    // stops between the two checks parses the same header again next time.
    if (!TRY(have(4, wait))) return {};
    const std::uint32_t len = TRY(pkt_line::parse_header(std::string_view(buffered_).substr(pos_, 4)));
    if (len != 0 && len < 4) return Error::io_message(fmt::format("bad pkt len: {}", len));
    // The length counts its own four header bytes. A length of 9 carries 5 bytes of payload, while
    // a flush has length 0 but still takes up four bytes.
    const std::size_t whole = std::max<std::size_t>(len, 4);
    if (!TRY(have(whole, wait))) return {};
    const std::string_view payload = std::string_view(buffered_).substr(pos_ + 4, whole - 4);
    pos_ += whole;
    switch (reply.phase) {
      case Phase::Status:
        if (len == 0) {
          // The flush closes the status list. Without a success line no content is expected, and
          // the reply is done at once.
          reply.accepted = std::any_of(reply.status.begin(), reply.status.end(),
                                       [](const std::string& line) { return starts_with(line, "status=success"); });
          reply.phase = reply.accepted ? Phase::Content : Phase::Done;
        } else {
          reply.status.push_back(git::utf8_lossy(payload));
        }
        break;
      case Phase::Content:
        if (len == 0) {
          reply.phase = Phase::Final;
          break;
        }
        // Comparing with the remaining room avoids an overflowing sum: with a limit of 1600 and
        // 1500 received, a packet of 101 bytes is refused.
        if (payload.size() > reply.limit - reply.got)
          return Error::io_message(fmt::format("reply exceeds {} bytes", reply.limit));
        reply.got += payload.size();
        // The piece points into `buffered_`, so the receiver must use or copy it before returning.
        take(payload);
        break;
      case Phase::Final:
        if (len == 0) reply.phase = Phase::Done;
        break;
      case Phase::Done: break;
    }
  }
  // A large reply read ahead leaves no large buffer behind.
  if (buffered_.capacity() > (std::size_t{1} << 20)) {
    buffered_.erase(0, pos_);
    pos_ = 0;
    buffered_.shrink_to_fit();
  }
  return {};
}

// Hands the error back, so a caller can end the child and return the cause in one statement.
Error FilterProcess::fail(Error e) {
  child_.kill_now();
  return e;
}

// A failed handshake gives the same result as a failed spawn; its detailed error is dropped.
FilterStart finalize_filter_process(process::Child child, process::Millis idle) {
  FilterProcess filter(std::move(child), idle);
  if (!handshake(filter).ok()) return FilterSpawnError{};
  return filter;
}

FilterStart spawn_filter_command(const std::string& work_dir, const std::string& command, process::Millis idle) {
  process::Command cmd;
  // The configured command is run by the shell, so it may carry arguments and shell syntax.
  cmd.program = "sh";
  cmd.args = {"-c", command};
  cmd.cwd = work_dir;
  cmd.pipe_stdin = true;
  cmd.pipe_stdout = true;
  auto child = process::Child::spawn(cmd);
  if (!child.ok()) return FilterSpawnError{};
  return finalize_filter_process(std::move(child).value(), idle);
}

// Sends content already in memory as a single piece, whose size therefore matches the announced
// one.
Result<std::string> filter_request(FilterProcess& filter, std::string_view command, std::string_view path,
                                   std::string_view content) {
  return filter_request_in_pieces(filter, command, path, content.size(),
                                  [&](const std::function<void(std::string_view)>& take) {
                                    take(content);
                                    return true;
                                  });
}

Result<std::string> filter_request_in_pieces(FilterProcess& filter, std::string_view command, std::string_view path,
                                             std::uint64_t size, const ContentReader& read) {
  // Most answers are about as large as the content sent: room for that
  // much at once, so that a large answer is not gathered by doubling.
  std::string answer;
  answer.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, reply_cap(size, filter.reply_floor()))));
  TRY(filter_request_streamed(filter, command, path, size, read, [&](std::string_view piece) { answer += piece; }));
  return answer;
}

// Sends the header list, the content and a closing flush, then waits for the rest of the reply,
// and returns the number of bytes passed to `take`. Pieces may reach `take` before an error shows
// up, so on failure the caller must discard what it gathered.
Result<std::uint64_t> filter_request_streamed(FilterProcess& filter, std::string_view command, std::string_view path,
                                              std::uint64_t size, const ContentReader& read,
                                              const std::function<void(std::string_view)>& take) {
  // The path travels as one header line: a line feed in it would let a file
  // name write headers of its own.
  if (path.find('\n') != std::string_view::npos)
    return Error::io_message("pathname with a line feed cannot be sent to a filter");
  std::string request;
  TRY(pkt_line::pkt_write_bytes(request, fmt::format("command={}\n", command)));
  TRY(pkt_line::pkt_write_bytes(request, fmt::format("pathname={}\n", path)));
  pkt_line::pkt_write_flush(request);
  FilterProcess::Reply reply;
  reply.limit = reply_cap(static_cast<std::size_t>(size), filter.reply_floor());
  // What the filter answers while the request is still being written counts
  // against the cap too (with room for its status lists and packet headers).
  const std::size_t read_ahead_limit = reply.limit + reply.limit / 1000 + 2 * pkt_line::kMaxPayload;
  TRY(filter.send(request, read_ahead_limit));
  // The content goes out framed a piece at a time, never copied whole; what
  // the filter answers meanwhile is taken after each piece.
  constexpr std::size_t kPiece = 16 * pkt_line::kMaxPayload;
  // The callback returns nothing, so the first failure is kept here and stops further sending,
  // even if the reader goes on delivering content.
  std::optional<types::Error> failed;
  std::uint64_t sent = 0;
  const bool read_through = read([&](std::string_view content) {
    for (std::size_t at = 0; at < content.size() && !failed; at += kPiece) {
      request.clear();
      const std::string_view piece = content.substr(at, kPiece);
      for (std::size_t p = 0; p < piece.size(); p += pkt_line::kMaxPayload)
        if (auto framed = pkt_line::pkt_write_bytes(request, piece.substr(p, pkt_line::kMaxPayload)); !framed.ok())
          failed = std::move(framed).error();
      if (!failed)
        if (auto out = filter.send(request, read_ahead_limit); !out.ok()) failed = std::move(out).error();
      if (!failed)
        if (auto early = filter.read_reply(reply, false, take); !early.ok())
          failed = filter.fail(std::move(early).error());
    }
    sent += content.size();
  });
  // Checked before the size, so that the first cause is reported rather than a short read that
  // followed from it.
  if (failed) return Err{std::move(*failed)};
  // A request cut short cannot be finished: the filter is ended.
  if (!read_through || sent != size) return filter.fail(Error::io_message("content could not be read"));
  request.clear();
  pkt_line::pkt_write_flush(request);
  TRY(filter.send(request, read_ahead_limit));
  // Waiting is right only now: a filter may hold back its answer until it has seen the flush that
  // ends the content.
  if (auto rest = filter.read_reply(reply, true, take); !rest.ok()) return filter.fail(std::move(rest).error());
  // A refusal leaves the child running: its status list was read up to the flush.
  if (!reply.accepted) return Error::io_message(fmt::format("{} status: {}", command, quoted_list(reply.status)));
  return reply.got;
}

Result<std::string> filter_smudge(FilterProcess& filter, std::string_view path, std::string_view content) {
  return filter_request(filter, "smudge", path, content);
}

Result<std::string> filter_clean(FilterProcess& filter, std::string_view path, std::string_view content) {
  return filter_request(filter, "clean", path, content);
}

namespace {

// The trimmed, non-empty value of `filter.<driver>.<key>`. The run's own
// handle: a handle opened afresh at the work tree would miss a Git directory
// kept elsewhere (GIT_DIR) and could not be found at all.
std::optional<std::string> driver_command(const git::Repository& repo, const std::string& driver, const char* key) {
  auto value = git::config_string(repo, fmt::format("filter.{}.{}", driver, key));
  if (!value) return std::nullopt;
  std::string command(vrel_core::text::trim(*value));
  if (command.empty()) return std::nullopt;
  return command;
}

}  // namespace

std::optional<std::string> lookup_custom_filter_process_command(const git::Repository& repo,
                                                                const std::string& driver) {
  return driver_command(repo, driver, "process");
}

DriverConfig driver_config(const git::Repository& repo, const std::string& driver) {
  DriverConfig c;
  c.lfs = driver == "lfs";
  c.process = driver_command(repo, driver, "process");
  c.clean = driver_command(repo, driver, "clean");
  c.smudge = driver_command(repo, driver, "smudge");
  c.required = git::config_bool(repo, fmt::format("filter.{}.required", driver)).value_or(false);
  return c;
}

bool is_custom_filter_configured(const git::Repository& repo, const std::string& driver) {
  // Without a work tree the answer is false and the configuration is not consulted.
  return repo.work_dir_path() && lookup_custom_filter_process_command(repo, driver).has_value();
}

// Uses a reader for this one lookup; callers with many paths can pass their own to the other
// overload.
std::optional<std::string> path_filter_attribute_with_repo(const git::Repository& repo, const std::string& path) {
  git::AttributeReader once;
  return path_filter_attribute_with_repo(repo, path, once);
}

std::optional<std::string> path_filter_attribute_with_repo(const git::Repository& repo, const std::string& path,
                                                           git::AttributeReader& attributes) {
  auto value = attributes.get(repo, path, "filter");
  // A bare `filter` attribute reads as "set" and names no driver. A failed lookup also counts as
  // no filter, and its error is not passed on.
  if (!value.ok() || !*value || **value == "set") return std::nullopt;
  return std::move(value).value();
}

}  // namespace resolver::layers::filter_process
