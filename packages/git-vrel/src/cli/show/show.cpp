/*
 * Reads one vrel by name, from a given revision when there is one, and prints it as TOML or as one
 * address per line. `run_show` first checks the revision, then reads, and renders last, so nothing
 * is printed before the steps that can fail are over. Read errors are sorted by kind into messages
 * with a fitting next step.
 */
#include "cli/show/show.hpp"

#include <fmt/format.h>

#include "cli/output/output.hpp"
#include "cli/show/list.hpp"
#include "cli/output/toml.hpp"
#include "git/revisions.hpp"
#include "perf/perf.hpp"
#include "vrel/read.hpp"
#include "vrel_core/validation.hpp"

namespace cli::show {

namespace {

// Not-found and conflict errors have remedies of their own. Everything else falls through to the
// last return, so a new error kind is reported as an unreadable file.
CliError read_error(const types::Error& e, const std::string& name, const vrel_root::VrelRoot& root) {
  if (e.is(types::ErrorKind::VrelNotFound))
    return CliError{"show", fmt::format("no vrel named `{}`.", name), e.chain(), {NextStep::bash("git vrel list")}};
  if (e.is(types::ErrorKind::VrelConflict))
    return CliError{"show", fmt::format("vrel `{}` is in a Git conflict state.", name),
                    fmt::format("The vrel file for `{}` has an unresolved merge (unmerged index entry or "
                                "`<<<<<<<`/`>>>>>>>` markers). git-vrel refuses to present conflict-marker content "
                                "as valid vrel data.",
                                name),
                    {NextStep::bash(fmt::format("git status {}/{}", root.given, name)),
                     NextStep::prose("Resolve the merge conflict in the vrel file, then retry.")}};
  // A parse error can quote the file's own text. doctor audits every vrel and
  // takes no name.
  return CliError{"show", terminal::for_stderr().line(e.chain()),
                  fmt::format("The vrel file for `{}` could not be read.", name), {NextStep::bash("git vrel doctor")}};
}

// A revision that names nothing is the user's mistake, not a missing vrel.
CliError unresolved_at(std::string_view at, const types::Error& e) {
  return CliError{"show", fmt::format("`--at {}` could not be resolved.", at), e.chain(),
                  {NextStep::bash("git log --oneline")}};
}

// The name becomes a path below the vrel root: only a valid vrel name may, so
// that `../x` never reads a file outside it. No vrel can have another name.
Result<types::Vrel> read_named(const git::Repository& repo, const ShowArgs& args, const vrel_root::VrelRoot& root) {
  // A badly shaped name gives the same error kind as a missing vrel, so the user is pointed to
  // `git vrel list`.
  if (!vrel_core::validation::validate_vrel_name_shape(args.name).ok()) return types::Error::vrel_not_found(args.name);
  return vrel::read::read_vrel_at_in(repo, args.name, args.at, root.path);
}

}  // namespace

std::string render_toml(const types::Vrel& vrel) {
  toml::Document doc;
  doc.string("name", vrel.name);
  std::string_view why = vrel.why;
  while (why.ends_with('\n')) why.remove_suffix(1);
  doc.string("message", why);
  // An array of tables without entries leaves no trace in TOML, so the key is written out as an
  // empty array. The two forms must not be mixed: TOML forbids extending such an array with
  // `[[anchors]]`.
  if (vrel.anchors.empty()) doc.empty_array("anchors");
  for (const auto& [id, anchor] : vrel.anchors) {
    doc.blank_line();
    doc.array_table("anchors");
    doc.string("id", id);
    doc.string("path", anchor.path);
    if (const auto* r = std::get_if<types::LineRange>(&anchor.extent)) {
      // In TOML this table belongs to the latest `[[anchors]]` entry. It has to come after that
      // entry's `id` and `path`, since keys written below its header would become part of the
      // range.
      doc.blank_line();
      doc.table("anchors.extent.LineRange");
      doc.integer("start", r->start);
      doc.integer("end", r->end);
    } else {
      // The same key holds a string here and a table for a range, so a reader of the document must
      // accept both.
      doc.string("extent", "WholeFile");
    }
  }
  doc.blank_line();
  // The new header closes the last anchor's table; without it the settings would land in that
  // anchor.
  doc.table("config");
  doc.string("copy_detection", types::copy_detection_word(vrel.config.copy_detection));
  doc.boolean("ignore_whitespace", vrel.config.ignore_whitespace);
  doc.boolean("follow_moves", vrel.config.follow_moves);
  return doc.text();
}

std::string render_show_oneline(const types::Vrel& vrel, const terminal::Shown& shown) {
  std::string out;
  for (const auto& [id, anchor] : vrel.anchors) out += shown.line(address_text({anchor.path, anchor.extent})) + "\n";
  return out;
}

CommandResult run_show(git::Repository& repo, ShowArgs args, const vrel_root::VrelRoot& root) {
  // Resolved only to tell a bad revision from a vrel missing in a good one. The result is not
  // kept, and the read below takes `args.at` as given.
  if (args.at)
    if (auto resolved = git::resolve_commit(repo, *args.at); !resolved)
      return Err{unresolved_at(*args.at, resolved.error())};
  // The result is kept whole instead of using TRY, because its error has to pass through
  // `read_error` first.
  auto read = ({
    auto span = perf::span("show.read-vrel");
    read_named(repo, args, root);
  });
  if (!read) return Err{read_error(read.error(), args.name, root)};
  if (args.oneline) {
    auto span = perf::span("show.render-oneline");
    write_stdout(render_show_oneline(*read, terminal::for_stdout()));
    return 0;
  }
  auto span = perf::span("show.render-default");
  write_stdout(render_toml(*read));
  return 0;
}

}  // namespace cli::show
