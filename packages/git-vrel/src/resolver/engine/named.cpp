#include "resolver/engine/named.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <variant>

#include "perf/perf.hpp"
#include "resolver/engine/resolve_vrel.hpp"
#include "sys/parallel.hpp"
#include "vrel/read.hpp"
#include "vrel_file_reader.hpp"

namespace resolver::engine {

namespace {

using Pairs = std::vector<std::pair<std::string, types::Vrel>>;

Result<EngineState> state_for(const git::Repository& repo, const ResolveOptions& options) {
  return EngineState::new_with_fuzzy_threshold(repo, options.examined, options.fuzzy_threshold);
}

// One name of the parallel form: the vrel still to resolve, or the error its
// read gave.
using ParallelSlot = std::variant<types::Vrel, types::Error>;

std::vector<ParallelSlot> read_slots(const git::Repository& repo, std::string_view root,
                                     const std::vector<std::string>& names) {
  auto reads = vrel::read::read_effective_each_parallel(repo, root, names);
  std::vector<ParallelSlot> slots;
  slots.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto* v = std::get_if<types::Vrel>(&reads[i])) slots.emplace_back(std::move(*v));
    else if (auto* e = std::get_if<types::Error>(&reads[i])) slots.emplace_back(std::move(*e));
    else slots.emplace_back(types::Error::vrel_not_found(names[i]));
  }
  return slots;
}

// What one worker of the parallel form owns: nothing of it is seen by another
// worker while they run.
struct Worker {
  std::unique_ptr<perf::Span> span;
  std::optional<git::Repository> repo;
  std::optional<EngineState> state;
};

// The first fatal error of a parallel call; the first writer wins.
class FirstError {
 public:
  bool set() const {
    std::lock_guard g(lock_);
    return error_.has_value();
  }
  void offer(types::Error e) {
    std::lock_guard g(lock_);
    if (!error_) error_ = std::move(e);
  }
  std::optional<types::Error> take() { return std::move(error_); }

 private:
  mutable std::mutex lock_;
  std::optional<types::Error> error_;
};

// The parallel form, over slots already read.
Result<NamedResult> resolve_slots_parallel(const git::Repository& repo, const std::vector<std::string>& names,
                                           std::vector<ParallelSlot> slots, const ResolveOptions& options,
                                           std::size_t threads) {
  // How many workers there are, and how many names each claims at a time.
  const std::size_t n = names.size();
  const ParallelPlan plan = parallel_plan(n, threads);
  if (plan.workers == 0) return NamedResult{};
  const std::size_t chunks = (n + plan.chunk - 1) / plan.chunk;

  // A handle of its own for every worker, opened here: the caller's
  // handle is used by no worker.
  std::vector<Worker> workers(plan.workers);
  for (Worker& w : workers) w.repo.emplace(TRY(repo.reopen()));

  // Each worker makes its state on its first claim; every slot is written
  // by the one worker whose chunk holds it.
  std::vector<std::optional<Result<VrelResolved>>> resolved(n);
  FirstError fatal;
  auto resolve_chunk = [&](std::size_t worker, std::size_t k) {
    if (fatal.set()) return false;
    Worker& w = workers[worker];
    if (!w.span) {
      w.span = std::make_unique<perf::Span>("resolver.resolve-named-vrels");
      auto made = state_for(*w.repo, options);
      if (!made) {
        fatal.offer(std::move(made).error());
        return false;
      }
      w.state.emplace(std::move(made).value());
    }
    if (!w.state) return false;
    const std::size_t begin = k * plan.chunk, end = std::min(begin + plan.chunk, n);
    Pairs pairs;
    std::vector<std::size_t> indices;
    for (std::size_t i = begin; i < end; ++i) {
      if (auto* v = std::get_if<types::Vrel>(&slots[i])) {
        pairs.emplace_back(names[i], *v);
        indices.push_back(i);
      }
    }
    if (pairs.empty()) return true;
    if (auto walked = w.state->session.build_reverse_walk(*w.repo, pairs); !walked) {
      fatal.offer(std::move(walked).error());
      return false;
    }
    for (std::size_t j = 0; j < pairs.size(); ++j)
      resolved[indices[j]] = resolve_loaded_vrel_with_state(*w.repo, *w.state, std::move(pairs[j].second), options);
    return true;
  };
  sys::parallel_for(chunks, plan.workers, resolve_chunk);

  // Every worker's pass ends after the join, one after the other, so
  // their counters and warnings come out whole and in worker order.
  for (Worker& w : workers) {
    if (!w.state) continue;
    emit_session_walk_counters(*w.state);
    std::move(*w.state).finish(*w.repo);
    w.state.reset();
    w.span.reset();
  }

  // The first fatal error wins; without one, each name's result or error, in the names' order.
  if (auto error = fatal.take()) return std::move(*error);
  NamedResult out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (auto* e = std::get_if<types::Error>(&slots[i])) out.emplace_back(names[i], std::move(*e));
    else out.emplace_back(names[i], std::move(*resolved[i]));
  }
  return out;
}


}  // namespace

Result<NamedWithOptionalLayers> resolve_named_vrels_with_state(const git::Repository& repo,
                                                               const std::vector<std::string>& names,
                                                               std::string_view root, EngineState state,
                                                               const ResolveOptions& options, bool keep_layers) {
  auto span = perf::span("resolver.resolve-named-vrels");
  // One load of the index serves every read of both steps.
  const auto index = vrel_file_reader::RootIndex::load(repo, root);
  // 1. The reverse walk over every vrel that is there. A failure drops the
  // state unfinished: its warnings are not printed.
  {
    auto read_span = perf::span("resolver.read-vrel-pairs");
    auto reads = vrel::read::read_effective_each_parallel(repo, root, names, index);
    Pairs pairs;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (auto* v = std::get_if<types::Vrel>(&reads[i])) pairs.emplace_back(names[i], std::move(*v));
    if (!pairs.empty()) TRY(state.session.build_reverse_walk(repo, pairs));
  }

  // 2. Each name read again and resolved; its errors are its own.
  const vrel_file_reader::VrelFileReader reader(repo, root, index);
  NamedWithOptionalLayers out;
  out.results.reserve(names.size());
  for (const auto& name : names) out.results.emplace_back(name, resolve_vrel_with_reader(repo, reader, state, name, options));

  // The walk's counters, then the pass ends: its warnings print, its layers are kept if asked for.
  emit_session_walk_counters(state);
  if (keep_layers) out.layers = std::move(state).finish_retaining_layers(repo);
  else std::move(state).finish(repo);
  return out;
}

Result<NamedResult> resolve_named_vrels(const git::Repository& repo, const std::vector<std::string>& names,
                                        std::string_view root, const ResolveOptions& options) {
  EngineState state = TRY(state_for(repo, options));
  return std::move(TRY(resolve_named_vrels_with_state(repo, names, root, std::move(state), options, false)).results);
}

Result<NamedWithLayers> resolve_named_vrels_retaining_source_layers(const git::Repository& repo,
                                                                    const std::vector<std::string>& names,
                                                                    std::string_view root,
                                                                    const ResolveOptions& options) {
  EngineState state = TRY(state_for(repo, options));
  auto done = TRY(resolve_named_vrels_with_state(repo, names, root, std::move(state), options, true));
  return NamedWithLayers{std::move(done.results), std::move(*done.layers)};
}

Result<NamedResult> resolve_named_vrels_with_source_layers(const git::Repository& repo,
                                                           const std::vector<std::string>& names,
                                                           std::string_view root, SourceLayers layers,
                                                           const ResolveOptions& options) {
  EngineState state = EngineState::from_source_layers(repo, std::move(layers), options.fuzzy_threshold);
  return std::move(TRY(resolve_named_vrels_with_state(repo, names, root, std::move(state), options, false)).results);
}

ParallelPlan parallel_plan(std::size_t names, std::size_t threads) {
  const std::size_t t = std::max<std::size_t>(threads, 1);
  ParallelPlan plan;
  plan.chunk = std::max<std::size_t>(1, (names + 4 * t - 1) / (4 * t));
  plan.workers = std::min((names + plan.chunk - 1) / plan.chunk, t);
  return plan;
}

Result<NamedResult> resolve_named_vrels_parallel(const git::Repository& repo, const std::vector<std::string>& names,
                                                 std::string_view root, const ResolveOptions& options,
                                                 std::size_t threads) {
  auto span = perf::span("resolver.resolve-named-vrels-parallel");
  // Every named vrel is read on this thread before any worker starts.
  std::vector<ParallelSlot> slots = [&] {
    auto read_span = perf::span("resolver.read-vrel-pairs");
    return read_slots(repo, root, names);
  }();
  return resolve_slots_parallel(repo, names, std::move(slots), options, threads);
}

Result<NamedResult> resolve_loaded_vrels_parallel(const git::Repository& repo,
                                                  std::vector<std::pair<std::string, types::Vrel>> vrels,
                                                  const ResolveOptions& options, std::size_t threads) {
  auto span = perf::span("resolver.resolve-named-vrels-parallel");
  std::vector<std::string> names;
  std::vector<ParallelSlot> slots;
  names.reserve(vrels.size());
  slots.reserve(vrels.size());
  for (auto& [name, vrel] : vrels) {
    names.push_back(name);
    slots.emplace_back(std::move(vrel));
  }
  return resolve_slots_parallel(repo, names, std::move(slots), options, threads);
}

}  // namespace resolver::engine
