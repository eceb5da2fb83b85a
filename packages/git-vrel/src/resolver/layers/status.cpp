#include "resolver/layers/status.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "git/index.hpp"
#include "git/index_snapshot.hpp"
#include "git/repository.hpp"
#include "git/stat_clean.hpp"
#include "git/text.hpp"
#include "git/worktree.hpp"
#include "sys/file.hpp"
#include "sys/parallel.hpp"

namespace resolver::layers {

namespace {

// A status that takes longer than this is stuck; the caller then reads the
// layers in full.
constexpr process::Millis kStatusTimeout{300000};

bool is_unmerged_pair(char x, char y) {
  static constexpr const char* kCodes[] = {"AA", "AU", "DD", "DU", "UA", "UD", "UU"};
  for (const char* c : kCodes)
    if (c[0] == x && c[1] == y) return true;
  return false;
}

void classify(LayerStatus& st, char x, char y, std::string_view path) {
  if (is_unmerged_pair(x, y)) {
    st.conflict = true;
    return;
  }
  if (x != ' ' && x != '?') st.index_dirty = true;
  if (y != ' ' && y != '?') st.worktree_dirty.insert(git::utf8_lossy(path));
}

// What `git status` reports of a tree whose only changes are the files the
// index check found modified: each in the work-tree column, as its record
// would give it.
LayerStatus status_of_modified(std::vector<std::string> modified) {
  LayerStatus st;
  for (const auto& path : modified) st.worktree_dirty.insert(git::utf8_lossy(path));
  return st;
}

}  // namespace

LayerStatus parse_status_output(std::string_view out) {
  LayerStatus st;
  bool malformed = false;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nul = out.find('\0', pos);
    if (nul == std::string_view::npos) {
      st.unreliable = malformed = true;
      break;
    }
    std::string_view rec = out.substr(pos, nul - pos);
    pos = nul + 1;
    if (rec.empty()) continue;
    if (rec.size() < 4 || rec[2] != ' ') {
      st.unreliable = malformed = true;
      continue;
    }
    char x = rec[0], y = rec[1];
    if (x == 'C' || x == 'R' || y == 'C' || y == 'R') {
      st.unreliable = true;
      // The origin path follows as one more field; without it the record is
      // incomplete and the walk ends.
      std::size_t origin_end = pos < out.size() ? out.find('\0', pos) : std::string_view::npos;
      if (origin_end == std::string_view::npos) {
        malformed = true;
        break;
      }
      // A move in the work-tree column (onto an intent-to-add path) changed
      // its origin there too; a copy's origin is read as well, to no effect.
      if (y == 'C' || y == 'R') st.worktree_dirty.insert(git::utf8_lossy(out.substr(pos, origin_end - pos)));
      pos = origin_end + 1;
    }
    classify(st, x, y, rec.substr(3));
  }
  st.only_moves = st.unreliable && !malformed;
  return st;
}

Result<StatusProbe> StatusProbe::start(const git::Repository& repo) {
  process::Command cmd;
  cmd.cwd = TRY(git::work_dir(repo));
  cmd.program = "git";
  cmd.args = {"status", "--porcelain=v1", "-z", "-uno"};
  // A read-only command must not rewrite the index: without this, git status
  // refreshes racily clean entries and the pass then sees the index change
  // under it.
  cmd.env = {{"GIT_OPTIONAL_LOCKS", "0"}};
  cmd.pipe_stdout = true;
  cmd.pipe_stderr = false;  // never read: discarded
  StatusProbe probe;
  probe.repo_ = &repo;
  probe.cmd_ = cmd;
  probe.index_missing_ = !git::has_index_file(repo);
  // The index file is read beside the run before anything starts: a tree
  // whose changes it tells needs no `git status`. A change only Git can
  // judge shows itself at the first such file looked at, and `git status`
  // starts then.
  // HEAD's tree, which the check needs only once it has walked the index,
  // is looked up here while the check starts.
  std::promise<std::optional<git::RawOid>> head_tree;
  std::optional<git::StatCleanCheck> check;
  if (!probe.index_missing_) check = git::StatCleanCheck::prepare(repo, head_tree.get_future().share());
  if (check) {
    try {
      probe.starting_ = sys::start_background([check = *check, cmd]() -> Result<Started> {
        std::optional<Result<process::Child>> started;
        if (auto told = check.tell([&] { started = process::Child::spawn(cmd); })) return Started{std::move(*told)};
        if (!started) started = process::Child::spawn(cmd);
        return Started{TRY(std::move(*started))};
      });
      head_tree.set_value(git::StatCleanCheck::head_tree(repo));
      return probe;
    } catch (const std::system_error&) {
      head_tree.set_value(git::StatCleanCheck::head_tree(repo));
      if (auto told = check->tell()) {
        probe.told_ = std::move(*told);
        if (probe.take_told()) return probe;
      }
    }
  }
  probe.child_.emplace(TRY(process::Child::spawn(cmd)));
  return probe;
}

bool StatusProbe::take_told() {
  // The files Git would read again are read here, through the caller's
  // handle.
  auto looked = told_->looked;
  auto modified = git::modified_after_reading(*repo_, std::move(*told_));
  told_.reset();
  if (!modified) return false;
  known_ = status_of_modified(std::move(*modified));
  looked_ = std::move(looked);
  return true;
}

Result<void> StatusProbe::settle() {
  if (starting_.valid()) {
    Result<Started> started = starting_.get();
    if (!started) failed_ = std::move(started).error();
    else if (auto* child = std::get_if<process::Child>(&*started)) child_.emplace(std::move(*child));
    else told_ = std::move(std::get<git::StatCleanCheck::Told>(*started));
    // An answer that needs no file read is taken at once.
    if (told_ && told_->racy.empty()) (void)take_told();
  }
  if (failed_) return Err{*failed_};
  return {};
}

bool StatusProbe::answering() {
  const auto ready = [](const auto& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
  if (starting_.valid() && ready(starting_)) (void)settle();
  if (starting_.valid()) return false;
  return known_ || told_ || failed_ || !child_ || child_->output_ready();
}

StatusProbe::~StatusProbe() {
  // The answer is no longer wanted, but the start must be waited for. What
  // it threw (the check ran out of memory) is dropped: thrown on from a
  // destructor it would abort the run in place of the error it is leaving
  // with.
  try {
    (void)settle();
  } catch (...) {
  }
  if (child_) child_->kill_now();
}

Result<LayerStatus> StatusProbe::wait() {
  TRY(settle());
  // Where only Git can tell of the files it would read again, it is asked now.
  if (told_ && !take_told()) child_.emplace(TRY(process::Child::spawn(cmd_)));
  if (known_) return *known_;
  if (!child_) return types::Error::git("git status failed");
  std::string out, err;
  auto read = child_->read_to_end(out, err, kStatusTimeout);
  if (!read.ok()) {
    child_->kill_now();
    return Err{std::move(read).error()};
  }
  if (child_->finish(process::kExitGrace) != 0) return types::Error::git("git status failed");
  if (index_missing_) {
    LayerStatus unreliable;
    unreliable.unreliable = true;
    return unreliable;
  }
  return parse_status_output(out);
}

Result<LayerStatus> read_layer_status(const git::Repository& repo) {
  auto probe = TRY(StatusProbe::start(repo));
  return probe.wait();
}

Result<IndexChecksum> index_trailer_of(std::string_view index_file) {
  if (index_file.size() < 20) return types::Error::git("index too short for trailer");
  IndexChecksum sum;
  std::memcpy(sum.data(), index_file.data() + index_file.size() - 20, 20);
  return sum;
}

Result<IndexChecksum> read_index_trailer(const git::Repository& repo) {
  // Only the last 20 bytes: the index of a big repository is megabytes, and
  // a stale run asks for its trailer several times.
  const std::string path = repo.index_file();
  auto file = TRY(sys::open_regular(path));
  if (file.size < 20) return types::Error::git("index too short for trailer");
  std::string tail(20, '\0');
  ssize_t got = -1;
  do {
    got = ::pread(file.fd.get(), tail.data(), tail.size(), static_cast<off_t>(file.size - 20));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return types::Error::io(errno);
  if (got != 20) return types::Error::git("index too short for trailer");
  return index_trailer_of(tail);
}

Result<std::set<std::string>> read_conflicted_paths(const git::Repository& repo) {
  auto index = TRY(git::IndexSnapshot::current(repo));
  std::set<std::string> paths;
  try {
    for (const auto& e : index->entries())
      if (e.stage != 0) paths.insert(git::utf8_lossy(e.path_view()));
  } catch (const std::bad_alloc&) {
    return types::Error::git(fmt::format("load index: out of memory reading the conflicts of `{}`", repo.index_file()));
  }
  return paths;
}

}  // namespace resolver::layers
