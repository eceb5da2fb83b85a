/*
 * Produces a path's content in the form anchors are judged by: work-tree bytes are normalized
 * through the filter driver and Git's conversions, blob bytes are taken as stored, and for LFS
 * paths the pointer is then replaced by the real bytes. Most routes first ask which filter driver
 * the path has. That answer is remembered per path in drivers_, found through an open-addressing
 * table of positions, with attributes and driver configurations remembered beside it. Content that
 * cannot be had is returned with a reason, apart from errors in reading.
 */
#include "resolver/layers/anchored_content.hpp"

#include <cstdlib>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include "git/attributes.hpp"
#include "git/convert.hpp"
#include "git/convert_in_pieces.hpp"
#include "git/objects.hpp"
#include "git/repository.hpp"
#include "process/child.hpp"
#include "resolver/layers/filter_process.hpp"
#include "sys/left_to_exit.hpp"
#include "vrel_core/open_table.hpp"

namespace resolver::layers {

using types::Error;
namespace reason = engine::anchor::reason;

namespace {

// The path as one shell word, as Git quotes it for %f.
std::string shell_quoted(std::string_view s) {
  // A quote or an exclamation mark closes the quoted part, is escaped by a backslash, and opens a
  // new one: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '!') {
      out += "'\\";
      out += c;
      out += '\'';
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A `filter.<driver>.clean` command with "%f" standing for the path, as Git expands it.
std::string expand_path(std::string_view command, const std::string& path) {
  std::string out;
  // Both two-character forms skip their second character, so %%f gives a literal %f and not the
  // path. Any other % is kept: for the path "a b", "tool %f 5%% %d" becomes "tool 'a b' 5% %d".
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == 'f') {
      out += shell_quoted(path);
      ++i;
    } else if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      out += command[i];
    }
  }
  return out;
}

// The shell running a `filter.<driver>.clean` command for `path` in the work tree, fed on its input.
process::Command clean_command(const std::string& work_dir, const std::string& clean, const std::string& path) {
  process::Command cmd;
  cmd.program = "sh";
  // The path goes into the text the shell parses, so the quoting done in expand_path is what keeps
  // a name with spaces or a $ one plain word.
  cmd.args = {"-c", expand_path(clean, path)};
  cmd.cwd = work_dir;
  cmd.pipe_stdin = true;
  return cmd;
}

}  // namespace

// Callable only on an expiring Content, because the bytes are moved out of it.
Result<std::string> Content::or_error(std::string_view path) && {
  if (!unavailable) return std::move(bytes);
  return Error::io_message(fmt::format("content unavailable for {}: {}", path, engine::anchor::reason_text(*unavailable)));
}

const std::optional<std::string>& AnchoredContent::filter_driver(const git::Repository& repo,
                                                                 const std::string& path) {
  return driver_entry(repo, path).second.driver;
}

// Makes room for `paths` more entries on top of those held. Each slot keeps its hash, so a growing
// table can place its slots again without hashing the paths.
void AnchoredContent::reserve_drivers(std::size_t paths) {
  vrel_core::open_table::reserve(
      driver_table_, drivers_.size() + paths, [](const DriverRef& ref) { return ref.entry != 0; },
      [](const DriverRef& ref) { return ref.hash; });
}

void AnchoredContent::prefetch_driver(const std::string& path) const {
  // The hash is cut to 32 bits just as driver_entry cuts it; a different value would fetch the
  // wrong slot.
  vrel_core::open_table::prefetch(driver_table_, static_cast<std::uint32_t>(std::hash<std::string>{}(path)));
}

// Finds or makes the one entry for a path. last_driver_ and the table both hold 1 + the position
// in drivers_, so that 0 can mean none; the first path stored gets 1.
AnchoredContent::DriverSlot& AnchoredContent::driver_entry(const git::Repository& repo, const std::string& path) {
  if (last_driver_ != 0 && last_driver_ <= drivers_.size() && drivers_[last_driver_ - 1].first == path)
    return drivers_[last_driver_ - 1];
  // Room is made before the probe, since growing the table afterwards would make the slot found
  // below stale.
  reserve_drivers(1);
  const auto hash = static_cast<std::uint32_t>(std::hash<std::string>{}(path));
  const std::size_t at = vrel_core::open_table::probe(
      driver_table_, hash, [](const DriverRef& ref) { return ref.entry != 0; },
      [&](const DriverRef& ref) { return ref.hash == hash && drivers_[ref.entry - 1].first == path; });
  if (driver_table_[at].entry != 0) {
    last_driver_ = driver_table_[at].entry;
    return drivers_[last_driver_ - 1];
  }
  DriverSlot& slot = drivers_.emplace_back(path, DriverEntry{});
  driver_table_[at] = DriverRef{hash, static_cast<std::uint32_t>(drivers_.size())};
  auto driver = filter_process::path_filter_attribute_with_repo(repo, path, attributes_);
  // A driver named by the attributes but not configured as a filter counts as no driver, and that
  // answer is remembered too.
  if (driver && !driver_config(repo, *driver).is_filter()) driver.reset();
  slot.second.driver = std::move(driver);
  last_driver_ = drivers_.size();
  return slot;
}

AnchoredContent::PassDriver AnchoredContent::filter_driver_in_pass(const git::Repository& repo, const std::string& path,
                                                                   std::uint32_t pass) {
  DriverEntry& entry = driver_entry(repo, path).second;
  // True when the entry was last asked about under another pass number: after pass 6, asks in
  // passes 7, 7 and 8 give true, false, true. Only the latest number is kept, so two passes taking
  // turns would each see a first ask again.
  const bool first = entry.asked_in != pass;
  entry.asked_in = pass;
  return {entry.driver, first};
}

void AnchoredContent::leave_memos_to_exit() {
  // This position and those in the table refer to drivers_, so they are dropped along with it. The
  // exchanges leave empty members behind, and later questions fill them anew.
  last_driver_ = 0;
  sys::leave_to_exit(std::exchange(drivers_, {}));
  driver_table_.clear();
  sys::leave_to_exit(std::exchange(attributes_, {}));
  sys::leave_to_exit(std::exchange(driver_configs_, {}));
}

bool AnchoredContent::is_lfs_path(const git::Repository& repo, const std::string& path) {
  const auto& driver = filter_driver(repo, path);
  return driver && *driver == "lfs";
}

bool AnchoredContent::known_to_keep_bytes(const git::Repository& repo, const std::string& path) {
  // Read once and kept for every path; leave_memos_to_exit does not drop it.
  if (!autocrlf_off_) autocrlf_off_ = git::autocrlf_off(repo);
  return git::keeps_bytes_unreached(repo, path, *autocrlf_off_, attributes_);
}

bool AnchoredContent::keeps_bytes(const git::Repository& repo, const std::string& path) {
  // This call also fills autocrlf_off_, which the next line dereferences, so it has to come first.
  if (known_to_keep_bytes(repo, path)) return true;
  return *autocrlf_off_ && git::keeps_bytes(repo, path, *autocrlf_off_, attributes_);
}

bool AnchoredContent::keeps_bytes_beside_filter(const git::Repository& repo, const std::string& path) {
  if (known_to_keep_bytes(repo, path)) return true;
  return *autocrlf_off_ && git::keeps_bytes_beside_filter(repo, path, *autocrlf_off_, attributes_);
}

std::optional<git::ConversionRules> AnchoredContent::conversion_in_pieces(const git::Repository& repo,
                                                                          const std::string& path) {
  // None covers a path with a filter driver as well as rules that could not be read, so it does
  // not mean that the bytes stay unconverted.
  if (is_lfs_path(repo, path) || filter_driver(repo, path)) return std::nullopt;
  auto rules = git::conversion_rules(repo, path, attributes_);
  if (!rules.ok()) return std::nullopt;
  return std::move(rules).value();
}

bool AnchoredContent::is_binary_path(const git::Repository& repo, const std::string& path) {
  auto value = attributes_.get(repo, path, "binary");
  // An attribute that cannot be read counts as not binary, as does one that is unset or has some
  // other value.
  return value.ok() && *value && (**value == "set" || **value == "true");
}

// Expects bytes in stored form, which for an LFS path is the pointer. An unreadable object keeps
// its message; the remaining outcome is reported as not fetched.
Content AnchoredContent::real_content(const git::Repository& repo, const std::string& path, std::string bytes) {
  if (!is_lfs_path(repo, path)) return Content{std::move(bytes), std::nullopt};
  lfs::LfsReadOutcome got = lfs::lfs_read(repo, lfs_, bytes);
  if (auto* content = std::get_if<lfs::outcome::Content>(&got)) return Content{std::move(content->bytes), std::nullopt};
  if (auto* bad = std::get_if<lfs::outcome::Unreadable>(&got)) return Content{{}, reason::IoError{bad->message}};
  return Content{{}, reason::LfsNotFetched{}};
}

std::optional<engine::anchor::UnavailableReason> AnchoredContent::scan_real_content(
    const git::Repository& repo, const std::string& path, std::string_view bytes,
    const std::function<void(std::string_view)>& take) {
  if (!is_lfs_path(repo, path)) {
    // Outside LFS the whole content arrives in a single call, even when it is empty.
    take(bytes);
    return std::nullopt;
  }
  lfs::LfsReadOutcome got = lfs::lfs_scan(repo, lfs_, bytes, take);
  if (std::holds_alternative<lfs::outcome::Content>(got)) return std::nullopt;
  if (auto* bad = std::get_if<lfs::outcome::Unreadable>(&got)) return reason::IoError{bad->message};
  return reason::LfsNotFetched{};
}

Result<Content> AnchoredContent::in_worktree(const git::Repository& repo, const std::string& path) {
  const std::optional<std::string> driver = filter_driver(repo, path);
  auto read = worktree::read_worktree_normalized_with_driver(repo, filters_, path, driver, attributes_);
  if (!read.ok()) {
    // A failed filter becomes unavailable content with its message, while other read failures go
    // up as errors.
    if (read.error().is(types::ErrorKind::FilterFailed)) return Content{{}, reason::FilterFailed{read.error().text()}};
    return std::move(read).error();
  }
  return real_content(repo, path, std::move(read).value());
}

Result<Content> AnchoredContent::at_commit(const git::Repository& repo, const std::string& path,
                                           const std::string& commit) {
  auto oid = git::path_blob_at(repo, commit, path);
  if (!oid.ok())
    return std::move(oid).error().context(fmt::format("could not read `{}` at commit `{}`", path, commit));
  std::string bytes = TRY(git::blob_data(repo, *oid));
  // A blob is already in stored form, so no clean filter or conversion runs here; only an LFS
  // pointer still needs resolving.
  return real_content(repo, path, std::move(bytes));
}

const filter_process::DriverConfig& AnchoredContent::driver_config(const git::Repository& repo,
                                                                  const std::string& driver) {
  auto it = driver_configs_.find(driver);
  // Each driver's configuration is read once and reused until leave_memos_to_exit, so a change to
  // it in between goes unseen.
  if (it == driver_configs_.end()) it = driver_configs_.emplace(driver, filter_process::driver_config(repo, driver)).first;
  return it->second;
}

// Gives the clean side's output, or none whenever it cannot be had: no work tree, nothing
// configured, or a filter that failed. stored_form then goes on with the raw bytes.
std::optional<std::string> AnchoredContent::run_clean(const git::Repository& repo, const std::string& driver,
                                                      const std::string& path, const std::string& raw) {
  const filter_process::DriverConfig& side = driver_config(repo, driver);
  auto work_dir = repo.work_dir_path();
  if (!work_dir) return std::nullopt;
  // Git LFS stores a pointer: its canonical form for the real bytes. A file
  // that already is a valid pointer (a checkout that skipped smudging) stays
  // as it is, as git-lfs leaves it.
  if (driver == "lfs") {
    if (!side.process && !side.clean) return std::nullopt;  // not set up: Git stores the bytes
    return lfs::lfs_clean(raw);
  }
  // A process driver serves the clean side when it is configured, as in Git.
  if (side.process) {
    auto* process = worktree::driver_process(repo, filters_, driver);
    // A configured process that fails ends the attempt; the one-shot clean command is not tried in
    // its place.
    if (!process || !process->ok()) return std::nullopt;
    auto answer = filter_process::filter_clean(**process, path, raw);
    if (!answer.ok()) return std::nullopt;
    return std::move(answer).value();
  }
  if (!side.clean) return std::nullopt;
  auto ran = process::run(clean_command(*work_dir, *side.clean, path), raw, process::kDefaultIdle,
                          filter_process::reply_cap(raw.size()));
  // Output from a command that exits with a code other than 0 is dropped, however complete it
  // looks.
  if (!ran.ok() || ran->exit_code != 0) return std::nullopt;
  return std::move(ran->out);
}

// Runs a filter without holding its input or answer whole in memory: `read` supplies the input and
// the answer goes to a spill file. `take`, if given, gets each piece as it arrives, before the
// filter is known to succeed, so when the result is none a caller must discard what it was given.
// Unlike run_clean, this has no special case for lfs.
std::optional<sys::SpillFile> AnchoredContent::filtered_in_pieces(const git::Repository& repo,
                                                                  const std::string& driver, const std::string& path,
                                                                  std::string_view request, std::uint64_t size,
                                                                  const filter_process::ContentReader& read,
                                                                  const std::function<void(std::string_view)>& take) {
  const filter_process::DriverConfig& side = driver_config(repo, driver);
  const auto work_dir = repo.work_dir_path();
  // A one-shot command can serve only "clean"; any other request needs a process driver.
  if (!work_dir || (!side.process && (request != "clean" || !side.clean))) return std::nullopt;
  filter_process::FilterStart* process = nullptr;
  if (side.process) {
    process = worktree::driver_process(repo, filters_, driver);
    if (!process || !process->ok()) return std::nullopt;
  }
  // Beside the repository rather than in a /tmp that may be memory.
  const char* tmp = std::getenv("TMPDIR");
  sys::SpillFile answer = sys::SpillFile::create({repo.git_dir(), tmp && *tmp ? tmp : "/tmp", "/tmp"});
  if (!answer.ok()) return std::nullopt;
  const auto keep = [&](std::string_view piece) {
    answer.append(piece);
    if (take) take(piece);
  };
  if (process) {
    if (!filter_process::filter_request_streamed(**process, request, path, size, read, keep).ok()) return std::nullopt;
  } else {
    auto ran = process::run_in_pieces(clean_command(*work_dir, *side.clean, path), read, keep, process::kDefaultIdle,
                                      filter_process::reply_cap(static_cast<std::size_t>(size)));
    if (!ran.ok() || *ran != 0) return std::nullopt;
  }
  // Asked again after the writing, since `keep` does not look at how each append went.
  if (!answer.ok()) return std::nullopt;
  return answer;
}

// The filter runs before Git's own conversions, the order Git uses when it stores a file. Each
// step that fails is passed over: a failed filter leaves the raw bytes to be converted, and a
// failed conversion returns the bytes as they stood before it.
std::string AnchoredContent::stored_form(const git::Repository& repo, const std::string& path, std::string raw) {
  const auto& driver = filter_driver(repo, path);
  if (driver) {
    if (auto cleaned = run_clean(repo, *driver, path, raw)) raw = std::move(*cleaned);
  }
  auto converted = git::convert_to_stored_form(repo, path, raw, attributes_);
  return converted.ok() ? std::move(converted).value() : std::move(raw);
}

}  // namespace resolver::layers
