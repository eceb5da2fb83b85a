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

Result<void> send_packets(FilterProcess& filter, std::initializer_list<std::string_view> lines) {
  std::string request;
  for (auto line : lines) TRY(pkt_line::pkt_write_bytes(request, line));
  pkt_line::pkt_write_flush(request);
  return filter.send(request);
}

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

std::size_t reply_cap(std::size_t sent, std::size_t floor) {
  constexpr std::size_t kMax = static_cast<std::size_t>(-1);
  return std::max(sent > kMax / 16 ? kMax : sent * 16, floor);
}

Result<void> FilterProcess::send(std::string_view bytes, std::size_t read_ahead_limit) {
  if (!child_.running()) return Error::io_message("filter process is not running");
  auto r = child_.write_all(bytes, buffered_, idle_, read_ahead_limit);
  if (!r.ok()) return fail(std::move(r).error());
  return {};
}

Result<void> FilterProcess::fill(std::size_t n, std::size_t chunk_size) {
  while (buffered_.size() < n) {
    if (!child_.running()) return Error::io_message("filter process is not running");
    auto chunk = child_.read_some(chunk_size, idle_);
    if (!chunk.ok()) return fail(std::move(chunk).error());
    if (chunk->empty()) return fail(Error::io_message("failed to fill whole buffer"));
    buffered_ += *chunk;
  }
  return {};
}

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

Result<std::string> FilterProcess::read_reply(std::size_t limit) {
  // A large reply comes in large reads.
  constexpr std::size_t kReplyChunk = std::size_t{1} << 16;
  buffered_.erase(0, pos_);
  pos_ = 0;
  std::size_t gathered = 0;  // the reply so far, at the front of the buffer
  std::size_t at = 0;        // the next packet
  for (;;) {
    TRY(fill(at + 4, kReplyChunk));
    const std::uint32_t len = TRY(pkt_line::parse_header(std::string_view(buffered_).substr(at, 4)));
    if (len == 0) break;
    if (len < 4) return Error::io_message(fmt::format("bad pkt len: {}", len));
    const std::size_t payload = len - 4;
    if (payload > limit - gathered) return Error::io_message(fmt::format("reply exceeds {} bytes", limit));
    TRY(fill(at + len, kReplyChunk));
    std::memmove(buffered_.data() + gathered, buffered_.data() + at + 4, payload);
    gathered += payload;
    at += len;
  }
  // What follows the flush (the final status) stays buffered.
  std::string rest = buffered_.substr(at + 4);
  buffered_.resize(gathered);
  std::string reply = std::move(buffered_);
  buffered_ = std::move(rest);
  return reply;
}

void FilterProcess::expect_reply(std::size_t bytes) {
  const std::size_t headers = (bytes / pkt_line::kMaxPayload + 2) * 4;
  buffered_.reserve(buffered_.size() + bytes + headers + 2 * pkt_line::kMaxPayload);
}

Error FilterProcess::fail(Error e) {
  child_.kill_now();
  return e;
}

FilterStart finalize_filter_process(process::Child child, process::Millis idle) {
  FilterProcess filter(std::move(child), idle);
  if (!handshake(filter).ok()) return FilterSpawnError{};
  return filter;
}

FilterStart spawn_filter_command(const std::string& work_dir, const std::string& command, process::Millis idle) {
  process::Command cmd;
  cmd.program = "sh";
  cmd.args = {"-c", command};
  cmd.cwd = work_dir;
  cmd.pipe_stdin = true;
  cmd.pipe_stdout = true;
  auto child = process::Child::spawn(cmd);
  if (!child.ok()) return FilterSpawnError{};
  return finalize_filter_process(std::move(child).value(), idle);
}

Result<std::string> filter_request(FilterProcess& filter, std::string_view command, std::string_view path,
                                   std::string_view content) {
  return filter_request_in_pieces(filter, command, path, content.size(),
                                  [&](const std::function<void(std::string_view)>& take) {
                                    take(content);
                                    return true;
                                  });
}

Result<std::string> filter_request_in_pieces(
    FilterProcess& filter, std::string_view command, std::string_view path, std::uint64_t size,
    const std::function<bool(const std::function<void(std::string_view)>&)>& read) {
  // The path travels as one header line: a line feed in it would let a file
  // name write headers of its own.
  if (path.find('\n') != std::string_view::npos)
    return Error::io_message("pathname with a line feed cannot be sent to a filter");
  std::string request;
  TRY(pkt_line::pkt_write_bytes(request, fmt::format("command={}\n", command)));
  TRY(pkt_line::pkt_write_bytes(request, fmt::format("pathname={}\n", path)));
  pkt_line::pkt_write_flush(request);
  std::size_t cap = reply_cap(static_cast<std::size_t>(size), filter.reply_floor());
  // What the filter answers while the request is still being written counts
  // against the cap too (with room for its status lists and packet headers).
  const std::size_t read_ahead_limit = cap + cap / 1000 + 2 * pkt_line::kMaxPayload;
  filter.expect_reply(static_cast<std::size_t>(std::min<std::uint64_t>(size, cap)));
  TRY(filter.send(request, read_ahead_limit));
  // The content goes out framed a piece at a time, never copied whole.
  constexpr std::size_t kPiece = 16 * pkt_line::kMaxPayload;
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
    }
    sent += content.size();
  });
  if (failed) return Err{std::move(*failed)};
  // A request cut short cannot be finished: the filter is ended.
  if (!read_through || sent != size) return filter.fail(Error::io_message("content could not be read"));
  request.clear();
  pkt_line::pkt_write_flush(request);
  TRY(filter.send(request, read_ahead_limit));

  std::vector<std::string> status = TRY(pkt_line::read_status_block(filter));
  bool accepted = std::any_of(status.begin(), status.end(),
                              [](const std::string& line) { return starts_with(line, "status=success"); });
  if (!accepted) return Error::io_message(fmt::format("{} status: {}", command, quoted_list(status)));
  auto answer = filter.read_reply(cap);
  if (!answer.ok()) return filter.fail(std::move(answer).error());
  TRY(pkt_line::read_status_block(filter));  // the final status, read to stay aligned
  return std::move(answer).value();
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
  return repo.work_dir_path() && lookup_custom_filter_process_command(repo, driver).has_value();
}

std::optional<std::string> path_filter_attribute_with_repo(const git::Repository& repo, const std::string& path) {
  git::AttributeReader once;
  return path_filter_attribute_with_repo(repo, path, once);
}

std::optional<std::string> path_filter_attribute_with_repo(const git::Repository& repo, const std::string& path,
                                                           git::AttributeReader& attributes) {
  auto value = attributes.get(repo, path, "filter");
  if (!value.ok() || !*value || **value == "set") return std::nullopt;
  return std::move(value).value();
}

}  // namespace resolver::layers::filter_process
