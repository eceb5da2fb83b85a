/*
 * Fills one constant table with the program's global options, its subcommands and their arguments,
 * and hands it out by reference. build() runs on the first call to program(), and find_command()
 * searches the same object, so pointers into it stay valid afterwards. The parser looks arguments
 * up by id when it fills its result structs, so an id here and the string used there have to
 * change together. Order counts too: positionals are filled in table order, and the words of an
 * Enum map to enumerators by index.
 */
#include "cli/command_line/grammar.hpp"

namespace cli::grammar {

namespace {

using K = ValueKind;

// Printed by `--help`, while `-h` prints p.about. For the program itself render_help has no
// fallback from an empty long text to the short one, so this has to stay filled. It ends without a
// newline because render_help adds one.
constexpr std::string_view kLongAbout =
    "Track implicit semantic dependencies in a git repo.\n"
    "\n"
    "A vrel holds the anchors (line ranges or whole files, in code or prose) that take part in a "
    "coupling that no schema, type or test enforces, and carries a why: one sentence that defines "
    "the subsystem, flow or concern those anchors form together. The why is evergreen and survives "
    "routine re-anchoring.\n"
    "\n"
    "Invariants, caveats, ownership and review triggers do not belong in the why: keep them in source "
    "comments, commit messages, ownership files and review descriptions.\n"
    "\n"
    "Bare invocations:\n"
    "  git vrel <name>    Show one vrel: its anchors, why, and config";

// Serves as the top of `stale -h` and as the stale row in the program's command list. That list
// gives each about text one row, so a line break in here would spill out of its column.
constexpr std::string_view kStaleAbout =
    "Report anchors whose content has drifted from their anchored state";

// Printed instead of the short text, not after it, which is why the first sentence is repeated
// here; a change of wording has to be made in both.
constexpr std::string_view kStaleLongAbout =
    "Report anchors whose content has drifted from their anchored state\n"
    "\n"
    "With --fix, anchors whose content moved, and anchors whose content changed only in whitespace, "
    "are re-anchored in place. Anchors whose content changed beyond whitespace stay drifting until a "
    "person confirms them with `git vrel add`.\n"
    "\n"
    "--fix also resolves merge conflicts inside vrel files: the conflict markers are split into the "
    "two sides, every referenced source file must be free of conflicts, and the two sides are merged "
    "structurally. It refuses when a referenced source file still holds conflict markers, and when "
    "the why differs on both sides and there is no merge base to decide between them.\n"
    "\n"
    "Fully resolved vrels are written clean. Vrels with remaining divergence get their resolved "
    "anchors plus minimal residue markers and are not staged again.";

// No long_help goes with this, so the one string serves both `-h` and `--help`. It describes the
// same behaviour as kStaleLongAbout, and a change to what --fix does has to reach both texts.
constexpr std::string_view kFixHelp =
    "Re-anchor moved anchors and anchors whose content changed only in whitespace, rewriting the vrel "
    "files in the working tree; anchors whose content changed beyond whitespace stay drifting until a "
    "person confirms them. Merge conflicts in vrel files are resolved structurally: the conflict "
    "markers are split into the two sides, every referenced source file must be free of conflicts, "
    "then the structural merge runs. Fully resolved vrels are written clean; vrels with remaining "
    "divergence get their resolved anchors and minimal residue markers and are not staged again. No "
    "commit is made. Supported only with `--format human`";

constexpr std::string_view kWhyAbout =
    "Read or stage the vrel's why — a one-sentence definition of the subsystem, flow, or concern the "
    "anchors collectively form";

constexpr std::string_view kWhyLongAbout =
    "Read or stage the vrel's why — a one-sentence definition of the subsystem, flow, or concern the "
    "anchors collectively form\n"
    "\n"
    "Write the why as a definition: name the subsystem and say what it does across the anchors. For "
    "example: \"The checkout request flow that carries a charge attempt from the browser form through "
    "the API handler to the payment server.\"\n"
    "\n"
    "Leave invariants and caveats to source comments, history to commit messages, ownership to "
    "ownership files and review triggers to review descriptions. The why is inherited across routine "
    "re-anchors.\n"
    "\n"
    "`git vrel why <name>` prints the current why; `-m`, `-F` and `--edit` write a new one into the "
    "vrel file. Commit it with `git add .vrel && git commit`.";

constexpr std::string_view kTreeAbout =
    "Trace blast radius: render a clique-grouped impact tree rooted at the files matched by the given "
    "paths/globs";

// States the default depth of 3 by hand, while the option's help line takes its "[default: 3]"
// from default_value. Changing the default below leaves this sentence behind unless it is edited
// as well.
constexpr std::string_view kTreeLongAbout =
    "Trace blast radius: render a clique-grouped impact tree rooted at the files matched by the given "
    "paths/globs\n"
    "\n"
    "The tree grows from the matched anchor paths through co-anchoring: each file's children are the "
    "paths it could affect because they anchor the same vrels. Files that all anchor the same vrel "
    "collapse onto one comma-separated line and expand once, as a unit.\n"
    "\n"
    "Roots are repository-relative file paths and globs only, matched as `list` and `stale` match "
    "paths (glob matching plus exact-path lookup, not joined with the current directory); line-range "
    "addresses and vrel names are not roots. At least one root is required, and a pattern that "
    "matches no anchored file is an error.\n"
    "\n"
    "-d/--depth bounds the expansion (default 3; 0 prints the roots only). `--format human` prints a "
    "nested Markdown list; `--format json` prints the same structure as nested objects with the keys "
    "\"members\" and \"children\".";

constexpr std::string_view kMergeDriverAbout =
    "Resolve `.vrel/` merge conflicts structurally when invoked by git as a merge driver. Receives "
    "three clean blob temp files and the marker length from git. Resolves only what is structurally "
    "derivable without trusting the worktree (which may be mid-merge); defers same-anchor range/hash "
    "divergence by writing minimal conflict markers and exiting non-zero so `git vrel stale --fix` "
    "can finish authoritatively";

// `merge=vrel` and `[merge "vrel"]` have to use the same word, as git finds the driver by it. The
// placeholders stand in the order of the command's positionals: %O base, %A ours, %B theirs, %L
// marker_len. Reordering one side alone would put the wrong file into a field.
constexpr std::string_view kMergeDriverLongAbout =
    "Resolve `.vrel/` merge conflicts structurally when invoked by git as a merge driver. Receives "
    "three clean blob temp files and the marker length from git. Resolves only what is structurally "
    "derivable without trusting the worktree (which may be mid-merge); defers same-anchor range/hash "
    "divergence by writing minimal conflict markers and exiting non-zero so `git vrel stale --fix` "
    "can finish authoritatively\n"
    "\n"
    "Register the driver with this line in `.gitattributes`:\n"
    "\n"
    "  .vrel/** merge=vrel\n"
    "\n"
    "and this section in `.git/config`:\n"
    "\n"
    "  [merge \"vrel\"]\n"
    "      name = git-vrel structural vrel merge\n"
    "      driver = git vrel merge-driver %O %A %B %L";

constexpr std::string_view kHistoryAbout =
    "Show a chronological timeline of a vrel file's git history: each commit where the vrel changed, "
    "rendered oldest→newest, with the content of any anchor that was added, modified, or removed, and "
    "an optional `current` entry describing how the working tree has drifted from HEAD";

constexpr std::string_view kHistoryLongAbout =
    "Show a chronological timeline of a vrel file's git history: each commit where the vrel changed, "
    "rendered oldest→newest, with the content of any anchor that was added, modified, or removed, and "
    "an optional `current` entry describing how the working tree has drifted from HEAD\n"
    "\n"
    "Outputs XML by default; use `--format json` for JSON.";

// Shown by `add --help`; `add -h` uses the shorter help field of the same argument. indent() pads
// the lines but keeps the leading spaces given here, so the two address forms stay aligned. In the
// example #L10-L42 covers 33 lines, because both ends count.
constexpr std::string_view kAddAnchorsLongHelp =
    "One or more anchors to stage. Two address forms:\n"
    "  <path>                    the whole file\n"
    "  <path>#L<start>-L<end>    lines start to end (1-based, inclusive)\n"
    "\n"
    "Example: git vrel add billing src/charge.rs#L10-L42 docs/billing.md";

// Fields left out of an initializer keep the defaults of the header: a Flag, not required, without
// default value or conflicts. Designated initializers have to follow the declaration order of the
// fields. The order of the entries is also the order in which help lists them and check_rules
// reports missing arguments.
ProgramSpec build() {
  ProgramSpec p;
  p.name = "git-vrel";
  p.version = GIT_VREL_VERSION;
  p.about = "Track implicit semantic dependencies in a git repo.";
  p.long_about = kLongAbout;
  // The parser keeps these in a map of their own, so they work on either side of the subcommand
  // word. It applies default_value, required, conflicts and requires_ to a subcommand's arguments
  // only, so on a global they would have no effect on parsing. The .vrel default is therefore just
  // text in the help: without the option, the parser does not set the field.
  p.globals = {
      {.id = "perf",
       .long_name = "perf",
       .help = "Emit performance timings for major git-vrel operation groups to stderr",
       .long_help = "Emit performance timings for major git-vrel operation groups to stderr.\n\n"
                    "Can also be enabled with `GIT_VREL_PERF=1`."},
      {.id = "vrel_dir",
       .long_name = "vrel-dir",
       .value_name = "VREL_DIR",
       .kind = K::Text,
       .help = "Vrel root directory (default: .vrel). Overrides GIT_VREL_DIR and git config git-vrel.dir"},
  };

  // The target of the bare form: `git vrel billing` is rewritten to `git vrel show billing`, so
  // this command word has to match the one rewrite_bare_form inserts. The parser itself knows no
  // bare names and rejects an unlisted first word as an unrecognized subcommand.
  p.commands.push_back(
      {.name = "show",
       .about = "Show the named vrel — its anchors, why, and config. Equivalent to the bare "
                "`git vrel <name>` positional form",
       .args = {
           {.id = "name", .positional = true, .value_name = "NAME", .kind = K::Text, .required = true,
            .help = "Vrel name."},
           {.id = "oneline", .long_name = "oneline", .help = "One line per anchor, no commit header"},
           {.id = "at", .long_name = "at", .value_name = "COMMIT-ISH", .kind = K::Text,
            .help = "Show the vrel as it existed in the git tree at a past commit-ish"},
       }});

  // With `--batch` the filters come from stdin, so other filters and the paging options are
  // refused beside it, and `--porcelain` has to be given too. Only typed arguments count: the
  // default offset of 0 does not clash with `--batch`, but an explicit `--offset 0` does. offset
  // needs its default, because build_command dereferences the value without a test; limit has none
  // and is passed on as an optional.
  p.commands.push_back(
      {.name = "list",
       .about = "List files and anchors currently tracked by a vrel",
       .args = {
           {.id = "targets", .positional = true, .value_name = "TARGETS", .kind = K::Text, .multiple = true,
            .help = "File paths, `<path>#L<start>-L<end>` ranges, or bare vrel names to list. Omit to list "
                    "all vrels"},
           {.id = "porcelain", .long_name = "porcelain",
            .help = "Emit one tab-separated row per anchor instead of human blocks"},
           {.id = "batch", .long_name = "batch", .help = "Read newline-delimited path filters from stdin",
            .conflicts = {"targets", "search", "offset", "limit"}, .requires_ = {"porcelain"}},
           {.id = "search", .long_name = "search", .value_name = "REGEX", .kind = K::Text,
            .help = "Filter vrels whose name, why, or anchor addresses match a regex (case-insensitive by "
                    "default; use `(?-i)` to re-enable case sensitivity)"},
           {.id = "offset", .long_name = "offset", .value_name = "N", .kind = K::U64, .default_value = "0",
            .help = "Skip the first N vrels (after filtering, before --limit)"},
           {.id = "limit", .long_name = "limit", .value_name = "N", .kind = K::U64,
            .help = "Cap output at N vrels (after filtering and --offset)"},
           {.id = "oneline", .long_name = "oneline",
            .help = "One line per anchor: `<vrel-name>` `<canonical-address>`"},
       }});

  // The read modes `--head`, `--staged` and `--worktree` exclude one another and the two layer
  // toggles. The toggles carry no list of their own, since one side naming the other is enough for
  // the parser; `--no-worktree --no-index` together passes. `--format` and `--porcelain` clash
  // even for `--format human`, as the parser asks what was typed, not for the value. The words of
  // format are cast to StaleFormat by index, so "human" has to be enumerator 0 and
  // "github-actions" 4. The default of fuzzy_threshold goes to strtod unchecked, and the help text
  // repeats the number.
  p.commands.push_back(
      {.name = "stale",
       .about = kStaleAbout,
       .long_about = kStaleLongAbout,
       .args = {
           {.id = "paths", .positional = true, .value_name = "PATHS", .kind = K::Text, .multiple = true,
            .help = "File paths, globs, or vrel names to report staleness for. Omit to scan all vrels",
            .conflicts = {"batch"}},
           {.id = "format", .long_name = "format", .value_name = "FORMAT", .kind = K::Enum,
            .words = {"human", "porcelain", "json", "junit", "github-actions"}, .default_value = "human",
            .conflicts = {"batch", "porcelain"}},
           {.id = "no_exit_code", .long_name = "no-exit-code",
            .help = "Exit 0 even when drift is found (report-only mode)"},
           {.id = "head", .long_name = "head",
            .help = "Read mode: resolve against the HEAD layer only (ignore index and working tree). Mutually "
                    "exclusive with `--staged`/`--worktree` and the `--no-*` layer toggles",
            .conflicts = {"staged", "worktree", "no_worktree", "no_index"}},
           {.id = "staged", .long_name = "staged",
            .help = "Read mode: resolve against the staged view (index overlaid on HEAD); ignore working-tree "
                    "changes. Mutually exclusive with `--head`/`--worktree` and the `--no-*` layer toggles",
            .conflicts = {"head", "worktree", "no_worktree", "no_index"}},
           {.id = "worktree", .long_name = "worktree",
            .help = "Read mode: resolve against the full working-tree view (worktree overlaid on index "
                    "overlaid on HEAD) — the default effective view, named explicitly. Mutually exclusive "
                    "with `--head`/`--staged` and the `--no-*` layer toggles",
            .conflicts = {"head", "staged", "no_worktree", "no_index"}},
           {.id = "no_worktree", .long_name = "no-worktree",
            .help = "Skip the working-tree layer; scan only HEAD (and the index unless `--no-index`)"},
           {.id = "no_index", .long_name = "no-index", .help = "Skip the index layer"},
           {.id = "no_staged_vrel", .long_name = "no-staged-vrel",
            .help = "Accepted for compatibility; no effect in the tracked-file model (vrel edits live in the "
                    "worktree, not a separate staging area)"},
           {.id = "ignore_unavailable", .long_name = "ignore-unavailable",
            .help = "Report unreadable content as informational instead of failing"},
           {.id = "oneline", .long_name = "oneline",
            .help = "One line per finding: `<STATUS> <path>#L<start>-L<end>`", .conflicts = {"stat", "patch"}},
           {.id = "stat", .long_name = "stat",
            .help = "Per-anchor summary with line counts added/removed relative to the anchor",
            .conflicts = {"oneline", "patch"}},
           {.id = "patch", .long_name = "patch",
            .help = "Show the diff between the anchored content and the current content",
            .conflicts = {"oneline", "stat"}},
           {.id = "since", .long_name = "since", .value_name = "COMMIT-ISH", .kind = K::Text,
            .help = "Only anchors recorded at or after this commit"},
           {.id = "perf_trace", .long_name = "perf-trace", .value_name = "PATH", .kind = K::Path,
            .help = "Write a CSV of per-anchor wall-clock traces to PATH. Requires a full scan (no positional "
                    "paths). Columns: vrel,anchor_id,anchor_sha,path,wall_us,fast_path,status. See "
                    "packages/git-vrel/docs/profiling.md for schema and examples"},
           {.id = "fix", .long_name = "fix", .help = kFixHelp, .conflicts = {"batch"}},
           {.id = "batch", .long_name = "batch",
            .help = "Emit one tab-separated row per `(vrel slug, anchor)` pair instead of human/format output. "
                    "Requires `--porcelain`",
            .conflicts = {"paths", "format", "fix"}, .requires_ = {"porcelain"}},
           {.id = "porcelain", .long_name = "porcelain",
            .help = "Machine-readable output for batch mode. Required by `--batch`", .conflicts = {"format"}},
           {.id = "fuzzy_threshold", .long_name = "fuzzy-threshold", .value_name = "0.0-1.0", .kind = K::Float,
            .default_value = "0.95",
            .help = "Confidence threshold (0.0–1.0) for fuzzy-similarity auto-fix. Only fuzzy matches at or "
                    "above this threshold are automatically re-anchored by `--fix`. Default 0.95"},
       }});

  // In `git vrel add billing a.md b.md` the first word fills name and the other two go to anchors.
  // A multiple positional takes each further word, so no positional can follow it. `--replace`
  // takes one old address and may be given once, while the new anchors may be several.
  p.commands.push_back(
      {.name = "add",
       .about = "Add anchors to a vrel, writing the vrel file under the vrel root. Stage and commit the change "
                "with `git add .vrel && git commit`",
       .args = {
           {.id = "name", .positional = true, .value_name = "NAME", .kind = K::Text, .required = true,
            .help = "Vrel name to stage into"},
           {.id = "anchors", .positional = true, .value_name = "ANCHORS", .kind = K::Text, .required = true,
            .multiple = true,
            .help = "One or more anchors to stage (<path> for whole-file, or <path>#L<start>-L<end> for "
                    "line-anchor)",
            .long_help = kAddAnchorsLongHelp},
           {.id = "at", .long_name = "at", .value_name = "COMMIT-ISH", .kind = K::Text,
            .help = "Hash every anchor in this invocation against the file content at `<commit-ish>` (an "
                    "ordinary git commit-ish)."},
           {.id = "replace", .long_name = "replace", .value_name = "OLD_ADDR", .kind = K::Text,
            .help = "Replace an existing anchor. Removes `<OLD_ADDR>` and inserts the new anchor(s) in a single "
                    "atomic write. The old anchor must exist in the vrel or the command fails-closed with no "
                    "changes"},
       }});

  // Both positionals are required, so `git vrel remove billing` is a usage error that names
  // <ANCHORS>... as missing. The parser does not look into the address syntax; the command
  // receives the words as typed.
  p.commands.push_back(
      {.name = "remove",
       .about = "Remove anchors from a vrel, editing the vrel file under the vrel root. Stage and commit the "
                "change with `git add .vrel && git commit`",
       .args = {
           {.id = "name", .positional = true, .value_name = "NAME", .kind = K::Text, .required = true,
            .help = "Vrel to stage the removal into"},
           {.id = "anchors", .positional = true, .value_name = "ANCHORS", .kind = K::Text, .required = true,
            .multiple = true,
            .help = "Anchor(s) to remove, as `<path>` or `<path>#L<start>-L<end>` (must match an existing "
                    "anchor on the vrel)"},
       }});

  // Without a writer flag the command reads. The group lets at most one of `-m`, `-F` and `--edit`
  // through, so these list no conflicts with one another. `at` belongs to reading and names all
  // three, which also covers `-m` and `-F`, whose own entries do not mention it. An empty `-m ""`
  // is accepted and counts as given, so build_command sees a present, empty value and not an
  // absent one.
  p.commands.push_back(
      {.name = "why",
       .about = kWhyAbout,
       .long_about = kWhyLongAbout,
       .args = {
           {.id = "name", .positional = true, .value_name = "NAME", .kind = K::Text, .required = true,
            .help = "Vrel whose why text to read (no writer flag) or stage (`-m` / `-F` / `--edit`). The why "
                    "defines the subsystem the anchors collectively form"},
           {.id = "m", .short_name = 'm', .value_name = "MSG", .kind = K::Text,
            .help = "Inline why text (`-m \"...\"`). Writer flag. One sentence defining the subsystem the "
                    "anchors form; evergreen and inherited across routine re-anchors"},
           {.id = "file", .short_name = 'F', .value_name = "FILE", .kind = K::Text,
            .help = "Read why text from a file (`-F <file>`). Writer flag"},
           {.id = "edit", .long_name = "edit", .help = "Open `$EDITOR` on a pre-populated template. Writer flag",
            .conflicts = {"at"}},
           {.id = "at", .long_name = "at", .value_name = "COMMIT-ISH", .kind = K::Text,
            .help = "Reader-only: print the why text as it existed in the vrel file at an ordinary git "
                    "commit-ish (e.g. HEAD~3, a branch, a tag, a commit SHA). Mutually exclusive with "
                    "`-m`/`-F`/`--edit`",
            .conflicts = {"m", "file", "edit"}},
       },
       .groups = {{.name = "source", .members = {"m", "file", "edit"}}}});

  p.commands.push_back(
      {.name = "delete",
       .about = "Delete a vrel",
       .args = {
           {.id = "name", .positional = true, .value_name = "NAME", .kind = K::Text, .required = true,
            .help = "Vrel to delete (removes its file under the vrel root)"},
       }});

  // The order of the entries decides which word is which: `git vrel move billing payments` gives
  // old = billing and new = payments. The parser makes sure that both are there but does not look
  // at whether they exist.
  p.commands.push_back(
      {.name = "move",
       .about = "Rename a vrel",
       .args = {
           {.id = "old", .positional = true, .value_name = "OLD", .kind = K::Text, .required = true,
            .help = "Existing vrel name"},
           {.id = "new", .positional = true, .value_name = "NEW", .kind = K::Text, .required = true,
            .help = "New vrel name (must not already exist)"},
       }});

  p.commands.push_back(
      {.name = "doctor",
       .about = "Audit the local vrel setup",
       .args = {
           {.id = "strict", .long_name = "strict", .help = "Promote INFO and WARN findings to a non-zero exit"},
       }});

  // depth needs its default, because build_command dereferences the value without a test. `-d2`,
  // `-d 2`, `-d=2` and `--depth=2` all give 2. The words of format map to TreeFormat by index, so
  // human has to be enumerator 0 and json 1.
  p.commands.push_back(
      {.name = "tree",
       .about = kTreeAbout,
       .long_about = kTreeLongAbout,
       .args = {
           {.id = "globs", .positional = true, .value_name = "GLOBS", .kind = K::Text, .required = true,
            .multiple = true, .help = "File paths or globs to use as tree roots (repo-relative, required)"},
           {.id = "depth", .short_name = 'd', .long_name = "depth", .value_name = "DEPTH", .kind = K::U64,
            .default_value = "3", .help = "Maximum expansion depth (0 = roots only)"},
           {.id = "format", .long_name = "format", .value_name = "FORMAT", .kind = K::Enum,
            .words = {"human", "json"}, .default_value = "human", .help = "Output format"},
       }});

  // Git supplies these four words through the driver line, so a line that lacks a placeholder ends
  // in a usage error with status 2. U32 makes the parser refuse a marker length above 4294967295
  // before build_command narrows the number to 32 bits.
  p.commands.push_back(
      {.name = "merge-driver",
       .about = kMergeDriverAbout,
       .long_about = kMergeDriverLongAbout,
       .args = {
           {.id = "base", .positional = true, .value_name = "BASE", .kind = K::Text, .required = true,
            .help = "Base version (%O from git) — the merge-base vrel temp file path"},
           {.id = "ours", .positional = true, .value_name = "OURS", .kind = K::Text, .required = true,
            .help = "Ours version (%A from git) — this is also the output file path"},
           {.id = "theirs", .positional = true, .value_name = "THEIRS", .kind = K::Text, .required = true,
            .help = "Theirs version (%B from git)"},
           {.id = "marker_len", .positional = true, .value_name = "MARKER_LEN", .kind = K::U32, .required = true,
            .help = "Conflict marker length (%L from git)"},
       }});

  // limit and since have no default and are passed on as absent when not typed. "xml" has to be
  // enumerator 0 of HistoryFormat. build_command returns HistoryArgs when no other command name
  // matched, so a new subcommand added to this table needs its own branch there, or it would be
  // taken for history.
  p.commands.push_back(
      {.name = "history",
       .about = kHistoryAbout,
       .long_about = kHistoryLongAbout,
       .args = {
           {.id = "vrel", .positional = true, .value_name = "VREL", .kind = K::Text, .required = true,
            .help = "Vrel name whose git history to walk"},
           {.id = "format", .long_name = "format", .value_name = "FORMAT", .kind = K::Enum,
            .words = {"xml", "json"}, .default_value = "xml", .help = "Output format (xml or json)"},
           {.id = "limit", .short_name = 'n', .long_name = "limit", .value_name = "LIMIT", .kind = K::U64,
            .help = "Cap the walk at N commits (newest N are inspected)"},
           {.id = "since", .long_name = "since", .value_name = "SINCE", .kind = K::Text,
            .help = "Omit commits that are not this commit-ish or one of its descendants (a commit, branch "
                    "or tag; not a date)"},
       }});
  return p;
}

}  // namespace

// The local static is built on the first call, and the language guarantees that this happens once
// even with several threads. Nothing changes it afterwards, so views and pointers into it can be
// kept; the parser uses the ids as map keys.
const ProgramSpec& program() {
  static const ProgramSpec spec = build();
  return spec;
}

// The comparison is exact and case-sensitive, with no prefix matching: "sta" does not find stale.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& c : program().commands)
    if (c.name == name) return &c;
  // "help" is not in the table and gives null as well; the parser tests for that word itself, both
  // as the subcommand and as the word after it.
  return nullptr;
}

}  // namespace cli::grammar
