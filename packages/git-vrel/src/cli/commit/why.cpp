/*
 * Shows or sets the why text of one vrel. Text from a message, a file or the editor ends in the
 * same writer, which takes the lock, reads the vrel again, changes only the why and writes the
 * whole file back. Reading takes no lock and gets its text either from the tree of a given commit
 * or from the effective vrel. The editor path works on a message file beside the vrel file and
 * holds no lock while the editor is open.
 */
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "cli/commit/commit.hpp"
#include "cli/commit/editor.hpp"
#include "cli/commit/vrel_lock.hpp"
#include "cli/output/output.hpp"
#include "cli/output/terminal.hpp"
#include "git/objects.hpp"
#include "git/revisions.hpp"
#include "git/worktree.hpp"
#include "perf/perf.hpp"
#include "sys/dir.hpp"
#include "types/vrel_from_file.hpp"
#include "vrel/structural.hpp"
#include "vrel_core/text.hpp"
#include "vrel_file_reader.hpp"

namespace cli::commit {

namespace {

using vrel_core::vrel_file::VrelFile;

// Saved unchanged, this leaves nothing: the `#` line is dropped as a comment and the blank line is
// trimmed, so the edit aborts.
constexpr std::string_view kTemplate = "\n# Write the relationship description. Empty why aborts.\n";

constexpr std::string_view kMessageSuffix = ".EDITMSG";

// The editor's message file, relative to the vrel root: "<name>.EDITMSG",
// beside the vrel file (shortened when the last segment is too long for it).
std::string message_file_name(std::string_view name) {
  // For `team/billing` the slash is at 4 and the segment starts at 5, so `team/` is kept as it is
  // and only `billing` is given the suffix, or shortened. A name without a slash has its segment
  // at 0 and an empty prefix.
  std::size_t slash = name.rfind('/');
  std::size_t segment = slash == std::string_view::npos ? 0 : slash + 1;
  return fmt::format("{}{}", name.substr(0, segment), sys::helper_file_name("", name.substr(segment), kMessageSuffix));
}

void print_why_written(std::string_view name) { write_stdout(fmt::format("Set why on vrel `{}`. (idempotent)\n", name)); }

// The text is checked before the lock is taken, so a why that is refused neither waits for other
// writers nor touches the disk.
Result<void> run_why_writer(git::Repository& repo, std::string_view name, std::string why,
                            const vrel_root::VrelRoot& root) {
  // A marker line in the why would leave a file that no read accepts.
  if (auto ok = vrel_core::vrel_file::check_why_reads_back(why); !ok)
    return types::from_core_error(ok.error(), name);
  // Held until the function returns, so the anchors read on the next line are still current when
  // they are written back with the new why.
  auto lock = TRY(lock_vrel_file(repo, root.path, name));
  VrelFile file = TRY(read_worktree_vrel(repo, root.path, name));
  file.why = std::move(why);
  return write_worktree_vrel(repo, root, name, file);
}

CliError unresolved_at(std::string_view at, const types::Error& e) {
  return CliError{"why", fmt::format("`--at {}` could not be resolved.", at), e.chain(),
                  {NextStep::bash("git log --oneline")}};
}

// The why recorded at a commit; none when the vrel file is not in its tree.
Fallible<std::optional<VrelFile>> why_at(git::Repository& repo, const std::string& name,
                                                     const std::string& at, const vrel_root::VrelRoot& root) {
  // A revision that names nothing is the user's mistake, not an empty why.
  if (auto resolved = git::resolve_commit(repo, at); !resolved) return Err{unresolved_at(at, resolved.error())};
  // A path that is absent from the tree gives an empty optional, not an error, and the caller
  // reports it as having no why.
  auto entry = TRY(git::tree_entry_at(repo, at, root.path + "/" + name));
  if (!entry) return std::optional<VrelFile>{};
  std::string text = TRY(git::read_git_text(repo, entry->oid));
  auto parsed = VrelFile::parse(text);
  if (parsed) return std::optional<VrelFile>(std::move(*parsed));
  // A conflict has its own advice, to use a commit from before the merge, whereas other parse
  // errors pass on the parser's message.
  if (parsed.error().kind == vrel_core::error::Kind::VrelConflict)
    return Err{CliError{
        "why", fmt::format("vrel `{}` at `{}` is in a Git conflict state.", name, at),
        fmt::format("The vrel file for `{}` at commit `{}` has an unresolved merge (conflict markers). git-vrel "
                    "refuses to present conflict-marker content as valid vrel data.",
                    name, at),
        {NextStep::prose("The vrel file was corrupted during a merge. Use a commit before the merge to recover the "
                         "why text.")}}};
  return Err{CliError{"why", fmt::format("vrel `{}` at `{}` could not be parsed.", name, at),
                      types::from_core_error(parsed.error(), name).chain(),
                      {NextStep::prose("The historical vrel file is malformed. Use a different commit to read the "
                                       "why text, or inspect the vrel file directly with `git show "
                                       "<commit>:.vrel/{name}`.")}}};
}

CommandResult read_why(git::Repository& repo, const WhyArgs& args, const vrel_root::VrelRoot& root) {
  auto span = perf::span("why.read");
  std::optional<VrelFile> file;
  if (args.at) {
    file = TRY(why_at(repo, args.name, *args.at, root));
  } else {
    file = TRY(vrel_file_reader::VrelFileReader(repo, root.path).read_effective(args.name));
  }
  // A missing vrel and a vrel with an empty why get the same notice, and both exit with 0.
  if (file && !file->why.empty()) {
    std::string_view why = file->why;
    while (why.ends_with('\n')) why.remove_suffix(1);
    // The why is the repository's text: on a terminal its controls are escaped.
    write_stdout(terminal::for_stdout().lines(why) + "\n");
  } else {
    write_stdout(fmt::format("`{}` has no why recorded.\n", args.name));
  }
  return 0;
}

// The editor's text without comment lines and trailing white space.
std::string strip_comments(std::string_view text) {
  // Given `#a`, `one`, `#b`, `two` on separate lines, the result is `one\ntwo`: a newline goes in
  // front of each kept line but the first, so dropped comments leave no gap. A separate flag marks
  // the first line because that line may be blank, and testing for an empty result would then lose
  // it.
  std::string out;
  bool first = true;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // Only a `#` in the first column marks a comment, so an indented one stays in the text.
    if (line.starts_with('#')) continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return std::string(vrel_core::text::trim_end(out));
}

CliError edit_again(std::string summary, std::string what, std::string_view name) {
  return CliError{"why", std::move(summary), std::move(what), {NextStep::bash(fmt::format("git vrel why {} --edit", name))}};
}

// The vrel is read here without the lock, just to fill the editor. The writer reads it again under
// the lock, so anchors added during the edit survive, while a why set in the meantime is replaced
// by the edited one.
CommandResult edit_why(git::Repository& repo, const WhyArgs& args, const vrel_root::VrelRoot& root) {
  auto span = perf::span("why.edit");
  TRY(validate_name(args.name));
  const std::string work = TRY(git::work_dir_for_writing(repo));

  std::string vrel_path = TRY(vrel_file_path(repo, root.path, args.name));
  VrelFile current = TRY(read_vrel_path(vrel_path, args.name));
  std::string initial = current.why.empty() ? std::string(kTemplate) : current.why;

  // The vrel root has to exist before the message file is written below it.
  TRY(vrel::structural::ensure_vrel_dir(work, root.path));
  std::string message_path = fmt::format("{}/{}/{}", work, root.path, message_file_name(args.name));
  // Replaced, never written through: a planted symbolic link stays untouched.
  TRY(rewrite_file_atomically(work, message_path, initial));

  std::string editor = choose_editor();
  EditorExit exit = TRY(run_editor(editor, message_path));
  // A failing exit discards the message file and whatever was typed into it, and the stored why
  // stays as it was.
  if (!exit.success) {
    ::unlink(message_path.c_str());
    return Err{edit_again(fmt::format("editor `{}` exited with {}.", editor, exit.status_text),
                          fmt::format("The editor `{}` exited with a non-zero status ({}), so the why body was not set.",
                                      editor, exit.status_text),
                          args.name)};
  }
  // Must come before the unlink, as the edited text exists only in this file.
  std::string edited = TRY(read_text_file(message_path));
  ::unlink(message_path.c_str());
  std::string why = strip_comments(edited);
  if (why.empty())
    return Err{edit_again("aborting because the why is empty.",
                          "The editor returned a body containing only whitespace and comment lines, so there is "
                          "nothing to set.",
                          args.name)};
  TRY(run_why_writer(repo, args.name, std::move(why), root));
  print_why_written(args.name);
  return 0;
}

}  // namespace

// The first option present wins, in the order edit, message, file, and without them the why is
// read. `args.at` is therefore looked at only when nothing is being set. Text from a message or
// file skips strip_comments, so its lines starting with `#` are kept.
CommandResult run_why(git::Repository& repo, WhyArgs args, const vrel_root::VrelRoot& root) {
  TRY(validate_name(args.name));
  if (args.edit) return edit_why(repo, args, root);
  if (args.m) {
    auto span = perf::span("why.write-message");
    TRY(run_why_writer(repo, args.name, *args.m, root));
    print_why_written(args.name);
    return 0;
  }
  if (args.file) {
    // A statement expression, an extension of GCC and Clang: its last expression is the value, and
    // the `return` inside leaves run_why itself. The braces also end the read span before the
    // write span begins.
    std::string text = ({
      auto span = perf::span("why.read-file");
      auto read = read_text_file(*args.file);
      if (!read) return Err{std::move(read).error().context(fmt::format("failed to read {}", *args.file))};
      std::move(*read);
    });
    auto span = perf::span("why.write-message");
    TRY(run_why_writer(repo, args.name, std::move(text), root));
    print_why_written(args.name);
    return 0;
  }
  return read_why(repo, args, root);
}

}  // namespace cli::commit
