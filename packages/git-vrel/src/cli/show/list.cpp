/*
 * Finds the vrels that answer a request and prints them. Both forms load the vrels once, build a
 * path index over them, turn queries into sets of names, and look those names up in the loaded set
 * to make listings. The targets form then searches, sorts, pages and renders; the batch form
 * renders porcelain rows query by query and shows a vrel under the first query that selects it.
 * Output is gathered in one string and written at the end, so a failure on the way prints no
 * partial list.
 */
#include "cli/show/list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <re2/re2.h>

#include "cli/command_line/address.hpp"
#include "cli/output/output.hpp"
#include "perf/perf.hpp"
#include "vrel/read.hpp"
#include "vrel_core/validation.hpp"

namespace cli::show {

namespace {

using vrel::LoadedVrels;

// Removes every line feed at the end, so `a\n\n` becomes `a` and a text of line feeds alone
// becomes empty. The result points into the argument's memory and must not outlive it.
std::string_view without_trailing_line_feeds(std::string_view text) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  return text;
}

// Anchor ids are left out because none of the list renderers prints them. With `with_why` false
// the why stays empty and is not copied.
VrelListing listing_of(const std::string& name, const types::Vrel& vrel, bool with_why) {
  VrelListing l{name, with_why ? std::string(without_trailing_line_feeds(vrel.why)) : std::string(), {}};
  l.anchors.reserve(vrel.anchors.size());
  for (const auto& [id, anchor] : vrel.anchors) l.anchors.push_back({anchor.path, anchor.extent});
  return l;
}

// A binary search, so `vrels` must be sorted by name. The pointer leads into `vrels` and holds
// only as long as that is unchanged; it is null for a name that is not loaded.
const types::Vrel* find_loaded(const LoadedVrels& vrels, std::string_view name) {
  auto it = std::lower_bound(vrels.begin(), vrels.end(), name,
                             [](const auto& entry, std::string_view n) { return entry.first < n; });
  return it != vrels.end() && it->first == name ? &it->second : nullptr;
}

// Joined so that, inside the surrounding backticks, every item stands in its own.
std::string backticked_list(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, "`, `")); }

CliError unmatched_error(const std::vector<std::string>& targets) {
  std::string joined = backticked_list(targets);
  return CliError{"list", fmt::format("`{}` did not match any vrel, file, or path.", joined),
                  fmt::format("The following arguments did not match a vrel name, a file path, or a path-index "
                              "entry: `{}`. Git-vrel resolves positional arguments as vrel names, file paths, or "
                              "globs.",
                              joined),
                  {NextStep::prose("Check the spelling or list available vrels."), NextStep::bash("git vrel list")}};
}

// `names` is taken by value because each one is replaced by its form for standard error before
// joining.
CliError conflict_error(std::vector<std::string> names, const vrel_root::VrelRoot& root) {
  auto shown = terminal::for_stderr();
  for (auto& n : names) n = shown.line(n);
  std::string joined = backticked_list(names);
  return CliError{"list", fmt::format("vrel `{}` is in a Git conflict state.", joined),
                  fmt::format("The vrel file(s) `{}` have an unresolved merge (unmerged index entry or "
                              "`<<<<<<<`/`>>>>>>>` markers). git-vrel refuses to list conflict-marker content as "
                              "valid vrel data.",
                              joined),
                  {NextStep::bash(fmt::format("git status {}", root.given)),
                   NextStep::prose("Resolve the merge conflict in the vrel file(s), then retry.")}};
}

CliError regex_error(std::string_view pattern, std::string_view description) {
  return CliError{"list", "`--search` regex is invalid.",
                  fmt::format("The regex `{}` failed to compile: {}", pattern, description),
                  {NextStep::prose("Try a simpler pattern or check for unescaped special characters."),
                   NextStep::bash("git vrel list --search \"pattern\"")}};
}

// Names the targets select; unmatched targets are collected in their order.
struct TargetMatch {
  std::set<std::string> names;
  std::vector<std::string> unmatched;
};

// Reads each target as an address, a vrel name, a path or a glob, and takes the first reading that
// applies. Names from all targets are united, so a vrel matched twice is listed once. A path that
// exists on disk but has no vrel is not unmatched: it just adds no names. An address or glob that
// returns an error ends the whole match.
Result<TargetMatch> match_targets(const git::Repository& repo, const std::vector<std::string>& targets,
                                  const LoadedVrels& vrels, const vrel::VrelPathIndex& index) {
  TargetMatch m;
  auto take = [&](const std::vector<std::string>& found) { m.names.insert(found.begin(), found.end()); };
  for (const auto& target : targets) {
    // A target containing `#L` is committed to the address reading and does not fall back to a
    // name, path or glob below.
    if (target.find("#L") != std::string::npos) {
      auto address = TRY(address::parse_range_address(target));
      auto found = index.matching_names(address.path, vrel::LineQuery{address.start, address.end});
      take(found);
      if (found.empty() && !file_exists_in_workdir(repo, address.path)) m.unmatched.push_back(target);
      continue;
    }
    bool name_shaped = vrel_core::validation::validate_vrel_name_shape(target).ok();
    if (name_shaped && find_loaded(vrels, target)) {
      m.names.insert(target);
    } else if (name_shaped || !vrel::is_glob_pattern(target)) {
      // Also reached by a well-shaped name that is not loaded, so a file called `docs` can be
      // selected as long as no vrel is named `docs`; a loaded vrel of that name wins.
      auto found = index.matching_names(target);
      take(found);
      if (found.empty() && !file_exists_in_workdir(repo, target)) m.unmatched.push_back(target);
    } else {
      // A glob is compared with indexed paths only. There is no look at the disk, so one without a
      // hit counts as unmatched.
      auto found = TRY(index.matching_names_glob(target));
      take(found);
      if (found.empty()) m.unmatched.push_back(target);
    }
  }
  return m;
}

// The why split at "\n" (always at least one line), a trailing "\r" of each removed.
template <class F>
bool any_why_line(std::string_view why, F&& f) {
  // Stops at the first line that `f` accepts. `a\r\nb` gives `a` and `b`; `a\n` gives `a` and an
  // empty line.
  while (true) {
    std::size_t lf = why.find('\n');
    // `substr` cuts a length of `npos` down to what is left, so the last line needs no case of its
    // own.
    std::string_view line = why.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (f(line)) return true;
    if (lf == std::string_view::npos) return false;
    why.remove_prefix(lf + 1);
  }
}

// The pattern is tried on one piece at a time: the name, each why line, each path, each address.
// So `^` and `$` refer to a piece, and no match can run across two of them.
bool search_matches(const re2::RE2& re, const VrelListing& l) {
  auto hit = [&](std::string_view text) { return re2::RE2::PartialMatch(text, re); };
  if (hit(l.name) || any_why_line(l.why, hit)) return true;
  for (const auto& a : l.anchors) {
    if (hit(a.path)) return true;
    // For a whole-file anchor the address would be the bare path again, already tried above. The
    // added marker lets a search for `\(whole\)` find such anchors.
    bool whole = std::holds_alternative<types::WholeFile>(a.extent);
    if (hit(whole ? a.path + "  (whole)" : address_text(a))) return true;
  }
  return false;
}

Fallible<std::vector<VrelListing>> filter_search(std::vector<VrelListing> listings, const std::string& pattern) {
  auto span = perf::span("list.filter-search");
  re2::RE2::Options options;
  options.set_case_sensitive(false);
  // RE2 would otherwise log a syntax error itself, besides the error returned below.
  options.set_log_errors(false);
  re2::RE2 re(pattern, options);
  // Must come before any matching: a pattern that did not compile matches nothing, and the user
  // would see an empty list instead of the reason.
  if (!re.ok()) return Err{regex_error(pattern, re.error())};
  std::erase_if(listings, [&](const VrelListing& l) { return !search_matches(re, l); });
  return listings;
}

// Receives a duration from `timed_us` and stays 0 when measuring is off.
struct Micros {
  std::uint64_t value = 0;
};

// Runs `job` either way and returns its result. When measuring is off the clock is not read. The
// division drops the remainder, so 1999 ns is recorded as 1.
template <class F>
auto timed_us(Micros& into, F&& job) {
  if (!perf::enabled()) return job();
  auto start = std::chrono::steady_clock::now();
  auto result = job();
  into.value = perf::elapsed_ns(start) / 1000;
  return result;
}

// Called on both successful exits of the targets form; the exit with nothing to list passes a
// render time of 0.
void print_counters(std::uint64_t index_build_us, std::uint64_t render_us, std::uint64_t anchors_indexed,
                    std::uint64_t vrels_matched) {
  if (!perf::enabled()) return;
  perf::counter(perf::LIST_DISCOVER_NS);
  perf::counter(perf::LIST_PARSE_NS);
  perf::counter("list.index-build-us", index_build_us);
  perf::counter(perf::LIST_GLOB_SCAN_NS);
  perf::counter("list.render-us", render_us);
  perf::counter(perf::LIST_VRELS_DISCOVERED);
  perf::counter(perf::LIST_VRELS_PARSED);
  perf::counter(perf::LIST_BYTES_PARSED);
  perf::counter(perf::LIST_LAYER_READS);
  perf::counter("list.anchors-indexed", anchors_indexed);
  perf::counter("list.vrels-matched", vrels_matched);
}

CommandResult run_batch(git::Repository& repo, const vrel_root::VrelRoot& root) {
  auto span = perf::span("list.batch-porcelain");
  { auto staged = perf::span("list.batch-read-staged-vrels"); }
  // TRY inside this statement expression still returns from the whole function, and the closing
  // brace ends the span as soon as loading is done.
  auto loaded = ({
    auto scan = perf::span("list.path-filter-scan");
    TRY(vrel::read::load_all_vrels_in(repo, root.path));
  });
  // Reads and parses all of standard input before answering anything, so one bad line fails the
  // run with no rows printed.
  auto queries = TRY(read_batch_queries());
  auto index = vrel::VrelPathIndex::from_loaded_vrels(loaded.vrels);
  std::set<std::string> printed;
  std::string out;
  for (const auto& query : queries) {
    auto listings = collect_filtered_porcelain_listings_from_catalog(loaded.vrels, index, query);
    // Tested before repeats are removed, so `no vrels` means that nothing answers the query. If
    // queries for `a` and `b` both select only vrel `x`, the first prints its rows and the second
    // adds nothing.
    if (listings.empty()) {
      out += "no vrels\n";
      continue;
    }
    // `insert` tests and records in one step: its `second` is false for a name that an earlier
    // query printed. This works because `erase_if` calls the predicate exactly once per element.
    std::erase_if(listings, [&](const VrelListing& l) { return !printed.insert(l.name).second; });
    out += render_porcelain(listings);
  }
  write_stdout(out);
  return 0;
}

// Search comes before paging, so `offset` and `limit` count only vrels that passed the search.
CommandResult run_targets_form(git::Repository& repo, const ListArgs& args, const vrel_root::VrelRoot& root) {
  perf::reset(perf::Run::list);
  auto loaded = TRY(vrel::read::load_all_vrels_in(repo, root.path));
  Micros index_build;
  auto index = timed_us(index_build, [&] { return vrel::VrelPathIndex::from_loaded_vrels(loaded.vrels); });

  // No value means no targets were given and all loaded vrels are taken. An empty set is
  // different: the targets exist on disk but no vrel anchors them, and nothing is listed.
  std::optional<std::set<std::string>> matched;
  if (!args.targets.empty()) {
    auto m = TRY(match_targets(repo, args.targets, loaded.vrels, index));
    if (!m.unmatched.empty()) return Err{unmatched_error(m.unmatched)};
    matched = std::move(m.names);
  } else if (!loaded.conflict_names.empty()) {
    // Only a run without targets stops for conflicts; one with targets goes on with the vrels that
    // did load.
    return Err{conflict_error(loaded.conflict_names, root)};
  }

  // Porcelain rows carry no why, but a search has to read it.
  bool with_why = !args.porcelain || args.search.has_value();
  std::vector<VrelListing> listings = ({
    auto span = perf::span("list.collect");
    std::vector<VrelListing> collected;
    if (matched) {
      collected = build_listings_for_names(loaded.vrels, *matched, with_why);
    } else {
      collected.reserve(loaded.vrels.size());
      for (const auto& [name, vrel] : loaded.vrels) collected.push_back(listing_of(name, vrel, with_why));
    }
    collected;
  });
  if (args.search) listings = TRY(filter_search(std::move(listings), *args.search));

  auto span = perf::span("list.sort-page-render");
  // Paging cuts by position, so the order must be settled before the cut.
  std::stable_sort(listings.begin(), listings.end(),
                   [](const VrelListing& a, const VrelListing& b) { return a.name < b.name; });
  // Clamped so that an offset past the end empties the list instead of moving the iterator beyond
  // it. The limit applies to what the offset leaves: of 5 listings, offset 3 and limit 10 keep 2,
  // and `resize` only ever shrinks.
  std::size_t skip = std::min<std::uint64_t>(args.offset, listings.size());
  listings.erase(listings.begin(), listings.begin() + static_cast<std::ptrdiff_t>(skip));
  if (args.limit && *args.limit < listings.size()) listings.resize(*args.limit);

  std::uint64_t anchors_indexed = perf::enabled() ? index.entries().size() : 0;
  // Counted before search and paging, so it can be larger than the number of vrels printed.
  std::uint64_t vrels_matched = matched ? matched->size() : loaded.vrels.size();
  // An empty page is a success, and the sentence is printed in the porcelain form too.
  if (listings.empty()) {
    write_stdout("No vrels match the filters.\n");
    print_counters(index_build.value, 0, anchors_indexed, vrels_matched);
    return 0;
  }
  Micros render;
  auto shown = terminal::for_stdout();
  std::string out = timed_us(render, [&] {
    // Tested first, so `oneline` wins when `porcelain` is set as well.
    if (args.oneline) {
      auto oneline = perf::span("list.render-oneline");
      return render_oneline(listings, shown);
    }
    return args.porcelain ? render_porcelain(listings) : render_blocks(listings, shown);
  });
  write_stdout(out);
  print_counters(index_build.value, render.value, anchors_indexed, vrels_matched);
  return 0;
}

}  // namespace

std::string address_text(const AnchorEntry& anchor) {
  if (const auto* r = std::get_if<types::LineRange>(&anchor.extent))
    return fmt::format("{}#L{}-L{}", anchor.path, r->start, r->end);
  return anchor.path;
}

std::string render_blocks(const std::vector<VrelListing>& listings, const terminal::Shown& shown) {
  std::string out;
  for (std::size_t i = 0; i < listings.size(); ++i) {
    const auto& l = listings[i];
    out += fmt::format("## {}\n", shown.line(l.name));
    for (const auto& a : l.anchors) out += fmt::format("- {}\n", shown.line(address_text(a)));
    if (l.anchors.empty()) out += "*Vrel has no anchors*\n";
    // `listing_of` has trimmed its whys already; the repeat covers listings built by other
    // callers.
    std::string_view why = without_trailing_line_feeds(l.why);
    if (!why.empty()) out += fmt::format("\n{}\n", shown.lines(why));
    // Written between blocks only, so a single listing has no separator.
    if (i + 1 < listings.size()) out += "\n---\n\n";
  }
  return terminal::guard_workflow_commands(std::move(out));
}

// Names and paths go out exactly as stored, while the other two renderers pass them through
// `shown`. A vrel without anchors gives no row.
std::string render_porcelain(const std::vector<VrelListing>& listings) {
  std::string out;
  for (const auto& l : listings) {
    for (const auto& a : l.anchors) {
      const auto* r = std::get_if<types::LineRange>(&a.extent);
      out += fmt::format("{}\t{}\t{}-{}\n", l.name, a.path, r ? r->start : 0, r ? r->end : 0);
    }
  }
  return out;
}

std::string render_oneline(const std::vector<VrelListing>& listings, const terminal::Shown& shown) {
  std::string out;
  for (const auto& l : listings)
    for (const auto& a : l.anchors) out += fmt::format("`{}` `{}`\n", shown.line(l.name), shown.line(address_text(a)));
  return out;
}

// Directories count too, and an empty text names the work tree itself. Any failure of `stat`, a
// denied one included, reads as absent.
bool file_exists_in_workdir(const git::Repository& repo, std::string_view text) {
  auto work = repo.work_dir_path();
  if (!work) return false;
  struct stat st;
  return ::stat((*work + "/" + std::string(text)).c_str(), &st) == 0;
}

// Walks the loaded vrels rather than `names`, so a name that is not loaded simply drops out.
std::vector<VrelListing> build_listings_for_names(const LoadedVrels& vrels, const std::set<std::string>& names,
                                                  bool with_why) {
  std::vector<VrelListing> out;
  for (const auto& [name, vrel] : vrels)
    if (names.contains(name)) out.push_back(listing_of(name, vrel, with_why));
  return out;
}

std::vector<VrelListing> collect_filtered_porcelain_listings_from_catalog(const LoadedVrels& vrels,
                                                                          const vrel::VrelPathIndex& index,
                                                                          const MergedBatchFilter& query) {
  // A set, so a vrel hit by several ranges gives one listing, and iterating it yields the name
  // order of the result.
  std::set<std::string> names;
  if (!query.ranges) {
    auto found = index.matching_names(query.path);
    names.insert(found.begin(), found.end());
  } else {
    for (const auto& r : *query.ranges) {
      auto found = index.matching_names(query.path, vrel::LineQuery{r.start, r.end});
      names.insert(found.begin(), found.end());
    }
  }
  std::vector<VrelListing> out;
  for (const auto& name : names) {
    const types::Vrel* vrel = find_loaded(vrels, name);
    if (!vrel) continue;
    VrelListing l = listing_of(name, *vrel, false);
    if (query.ranges) {
      // Only whole-file anchors on the queried path go; other paths and ranges that do not overlap
      // stay. A vrel anchoring all of `a`, `a#L90-L95` and all of `b` answers a query for
      // `a#L1-L2` with `a#L90-L95` and `b`.
      std::erase_if(l.anchors, [&](const AnchorEntry& a) {
        return a.path == query.path && std::holds_alternative<types::WholeFile>(a.extent);
      });
      // A vrel held only by its whole-file anchor drops out here, so a query with index hits can
      // still end as `no vrels`.
      if (l.anchors.empty()) continue;
    }
    out.push_back(std::move(l));
  }
  return out;
}

// The batch form gets none of `args`, so targets, search and paging have no effect on it.
CommandResult run_list(git::Repository& repo, ListArgs args, const vrel_root::VrelRoot& root) {
  if (args.batch) return run_batch(repo, root);
  return run_targets_form(repo, args, root);
}

}  // namespace cli::show
