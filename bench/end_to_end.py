#!/usr/bin/env python3
"""Whole-process timing of git-vrel side by side with git.

Builds two repositories in a scratch directory and prints one table: each row
times a git-vrel command and its git peer in the same run, interleaved, and
gives the medians of N runs and their ratio.

- synthetic: FILES small text files and VRELS committed vrels of 1-5 anchors
  each (line ranges, some whole files), with their real fingerprints, so that
  a clean tree has no drift;
- history: a long history made with `git fast-import` (history_repo.py:
  80,000 commits with topic branches and merges, a root tree of 500 entries,
  5,000 files, about a thousand commits rewriting the vrel file
  .vrel/billing), or a clone of a local mirror given with --mirror, into
  which one vrel is committed. It is timed twice: without a commit-graph, and
  with one written by `git commit-graph write --reachable --changed-paths`.

- attributes: a repository the size of git's own source with its kind of
  attribute rules (line endings fixed for scripts and documents), and vrels
  over it.

Beside the cold and warm rows of a clean tree and of 200 edited files, the
stale rows time the first runs (no database; the first run after a commit
that touches no anchored file and no vrel file), warm runs with 200 and 5,000
edited files against the uncached run, and the same on the attributes
repository.

"Cold" runs switch both caches off (GIT_VREL_CACHE=0, GIT_VREL_CACHE_V2=0);
"warm" runs have them on, after one run to fill them. After the timed runs of
each `stale` row one more run with GIT_VREL_PERF=1 proves the row measured what
it says: a warm row answered from the result cache, a cold one from no cache.
Every timed run must exit as expected, or the script stops: a row that timed
an error message would be worthless.

With --keep DIR a later run reuses the repositories made there (same sizes).

usage: end_to_end.py [--small] [--runs N] [--binary PATH] [--mirror DIR] [--keep DIR] [--only stale|history]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MASK = (1 << 64) - 1
RK64_BASE = 0x100000001B3

# Scratch repositories never read the user's own configuration.
GIT_ENV = dict(os.environ, GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null", GIT_AUTHOR_NAME="bench",
               GIT_AUTHOR_EMAIL="bench@example.com", GIT_COMMITTER_NAME="bench",
               GIT_COMMITTER_EMAIL="bench@example.com", LC_ALL="C")
for name in ("GIT_VREL_DIR", "GIT_VREL_PERF", "GIT_VREL_CACHE", "GIT_VREL_CACHE_V2", "GIT_DIR", "GIT_WORK_TREE",
             "GIT_INDEX_FILE"):
    GIT_ENV.pop(name, None)
COLD = {"GIT_VREL_CACHE": "0", "GIT_VREL_CACHE_V2": "0"}


def rk64(data):
    h = 0
    for b in data:
        h = (h * RK64_BASE + b + 1) & MASK
    return h


def git(repo, *args, stdin=None):
    return subprocess.run(["git", "-C", repo, *args], input=stdin, env=GIT_ENV, check=True,
                          stdout=subprocess.PIPE).stdout


def fast_import(repo, files, message):
    """Commits `files` (path -> bytes) on main in one fast-import stream and checks them out."""
    out = [b"commit refs/heads/main\ncommitter bench <bench@example.com> 1700000000 +0000\n",
           b"data %d\n%s\n" % (len(message), message.encode())]
    for path, data in files.items():
        out.append(b"M 100644 inline %s\ndata %d\n%s\n" % (path.encode(), len(data), data))
    git(repo, "fast-import", "--quiet", stdin=b"".join(out))
    git(repo, "reset", "-q", "--hard", "main")


def import_once(repo, tree, marker, message):
    """Makes `repo` holding `tree` in one commit, unless a repository kept from
    an earlier run with the same sizes (its `marker` file in .git) is there.
    Returns whether it was made."""
    ready = os.path.join(repo, ".git", marker)
    if os.path.exists(ready):
        return False
    shutil.rmtree(repo, ignore_errors=True)
    os.makedirs(repo)
    git(repo, "init", "-q", "-b", "main")
    git(repo, "config", "core.autocrlf", "false")
    fast_import(repo, tree, message)
    open(ready, "w").close()
    return True


def file_text(i):
    # The layout of big_repo.py: twenty short lines per file.
    return "".join(f"line {n} of file {i}\n" for n in range(1, 21)).encode()


def synthetic_repo(repo, files, vrels, seed=1):
    """Returns the paths anchored by the vrels (for the cat-file peer and the edits)."""
    rng = random.Random(seed)
    paths = [f"src/d{i // 200:03}/f{i:05}.txt" for i in range(files)]
    tree = {p: file_text(i) for i, p in enumerate(paths)}
    anchored = set()
    for v in range(vrels):
        lines = []
        for path in sorted(rng.sample(paths, min(rng.randint(1, 5), files))):
            data = tree[path]
            anchored.add(path)
            if rng.random() < 0.1:
                lines.append(f"{path} rk64:{rk64(data):016x}\n")
                continue
            start = rng.randint(1, 15)
            end = start + rng.randint(0, 5)
            text = b"\n".join(data.split(b"\n")[start - 1:end])
            lines.append(f"{path}#L{start}-L{end} rk64:{rk64(text):016x}\n")
        tree[f".vrel/team{v % 50:02}/v{v:05}"] = ("".join(lines) + f"\nCoupling number {v}.\n").encode()
    tree[".vrel/.gitattributes"] = b"* text eol=lf\n"
    if not import_once(repo, tree, f"bench-ready-{files}-{vrels}-{seed}", "synthetic repository"):
        # An earlier run stopped half-way may have left edits or added vrels behind.
        git(repo, "checkout", "-q", "--", ".")
        shutil.rmtree(os.path.join(repo, ".vrel", "bench-add"), ignore_errors=True)
    return sorted(anchored)


# The attribute rules of a project the size of git's own source: whitespace
# checks everywhere, line endings fixed for scripts and documents.
GIT_LIKE_ATTRIBUTES = b"""* whitespace=!indent,trail,space
*.[ch] whitespace=indent,trail,space diff=cpp
*.sh whitespace=indent,trail,space text eol=lf
*.perl text eol=lf diff=perl
*.pm text eol=lf diff=perl
*.py text eol=lf diff=python
*.bat text eol=crlf
/Documentation/**/*.txt text eol=lf
/t/t????-*.sh conflict-marker-size=32
"""


def attributes_repo(repo, files, vrels, seed=2):
    """A repository laid out like git's source (C files and headers at the
    top, scripts, tests and documents below) with its kind of attribute
    rules, and vrels over it. Returns the anchored paths."""
    rng = random.Random(seed)
    kinds = [("", ".c"), ("", ".h"), ("builtin/", ".c"), ("t/t", "-basic.sh"), ("Documentation/", ".txt"),
             ("contrib/", ".perl"), ("compat/", ".py"), ("ci/", ".sh")]
    paths = []
    for i in range(files):
        folder, ext = kinds[i % len(kinds)]
        paths.append(f"{folder}{i:04}{ext}" if folder == "t/t" else f"{folder}f{i:05}{ext}")
    tree = {p: file_text(i) for i, p in enumerate(paths)}
    tree[".gitattributes"] = GIT_LIKE_ATTRIBUTES
    anchored = set()
    for v in range(vrels):
        lines = []
        for path in sorted(rng.sample(paths, min(rng.randint(1, 5), files))):
            data = tree[path]
            anchored.add(path)
            start = rng.randint(1, 15)
            end = start + rng.randint(0, 5)
            text = b"\n".join(data.split(b"\n")[start - 1:end])
            lines.append(f"{path}#L{start}-L{end} rk64:{rk64(text):016x}\n")
        tree[f".vrel/v{v:04}"] = ("".join(lines) + f"\nCoupling number {v}.\n").encode()
    tree[".vrel/.gitattributes"] = b"* text eol=lf\n"
    if not import_once(repo, tree, f"bench-ready-attributes-{files}-{vrels}-{seed}", "attributes repository"):
        git(repo, "reset", "-q", "--hard", "main")
    return sorted(anchored)


def edit_files(repo, paths):
    for path in paths:
        full = os.path.join(repo, path)
        data = open(full, "rb").read()
        open(full, "wb").write(data.replace(b"line 1 of", b"edited line 1 of").replace(b"line 9 of", b"line nine of"))
    git(repo, "status", "--porcelain", "-uno")


def committer(repo):
    """A `before` step that commits a change to a file no vrel anchors: each
    run of a first-run-after-commit row starts at a HEAD the cache has not seen."""
    counter = iter(range(10 ** 9))
    stamp = time.time_ns()  # a kept repository has commits of earlier runs

    def commit():
        with open(os.path.join(repo, "unanchored.txt"), "w") as f:
            f.write(f"change {stamp} {next(counter)}\n")
        git(repo, "add", "unanchored.txt")
        git(repo, "commit", "-q", "-m", "unanchored change")
        git(repo, "status", "--porcelain", "-uno")
    return commit


def first_run_rows(table, label, repo, warm, cold, status):
    """The first runs: with no database, and after a commit that touches no
    anchored file and no vrel file; each against the uncached run and git status."""
    database = os.path.join(repo, ".git", "vrel")
    uncached = lambda: timed(["git", "vrel", "stale"], repo, cold)
    no_database = lambda: timed(["git", "vrel", "stale"], repo, warm,
                                before=lambda: shutil.rmtree(database, ignore_errors=True))
    table.pair(f"{label} clean, no database", no_database, [uncached], [("uncached stale", 1, 1.1)])
    timed(["git", "vrel", "stale"], repo, warm)  # the database as the next row starts
    commit = committer(repo)
    after_commit = lambda: timed(["git", "vrel", "stale"], repo, warm, before=commit)
    table.pair(f"{label} first run after an unanchored commit", after_commit, [uncached],
               [("uncached stale", 1, 1.1)])
    table.pair(f"{label} first run after an unanchored commit ", after_commit, [status],
               [("status -uno", 1, 1.5)])
    check_cache(f"{label} first run after an unanchored commit", ["git", "vrel", "stale"], repo, warm,
                ["cache_v2.fallback 0"])


def dirty_rows(table, label, repo, warm, cold, status, paths, count):
    """A warm run with `count` edited anchored files, against the uncached run and git status."""
    edit_files(repo, paths[:count])
    stale = lambda env: (lambda: timed(["git", "vrel", "stale"], repo, env, codes=(1,)))
    table.pair(f"{label} {count} modified, warm", stale(warm), [stale(cold)], [("uncached stale", 1, 1.0)])
    table.pair(f"{label} {count} modified, warm ", stale(warm), [status], [("status -uno", 1, None)])
    check_cache(f"{label} {count} modified, warm", ["git", "vrel", "stale"], repo, warm, ["cache_v2.fallback 0"])
    git(repo, "checkout", "-q", "--", ".")
    git(repo, "status", "--porcelain", "-uno")


def history_repo(repo, commits, vrel_commits, mirror, binary_env):
    """Returns (vrel name, vrel file path) for the history row."""
    ready = os.path.join(repo, ".git", f"bench-ready-{commits}-{vrel_commits}-{mirror}".replace("/", "_"))
    if os.path.exists(ready):
        return ("bench-history", ".vrel/bench-history") if mirror else ("billing", ".vrel/billing")
    shutil.rmtree(repo, ignore_errors=True)
    result = history_repo_made(repo, commits, vrel_commits, mirror, binary_env)
    open(ready, "w").close()
    return result


def history_repo_made(repo, commits, vrel_commits, mirror, binary_env):
    if not mirror:
        subprocess.run([sys.executable, os.path.join(HERE, "history_repo.py"), repo, str(commits),
                        str(vrel_commits)], env=GIT_ENV, check=True)
        return "billing", ".vrel/billing"
    git(os.path.dirname(repo) or ".", "clone", "-q", "--no-hardlinks", mirror, repo)
    # The most often changed file of the last thousand commits carries the vrel.
    log = git(repo, "log", "-n", "1000", "--format=", "--name-only", "--diff-filter=M").decode().split("\n")
    counts = {}
    for path in filter(None, log):
        counts[path] = counts.get(path, 0) + 1
    path = max(sorted(counts), key=lambda p: counts[p])
    subprocess.run(["git", "vrel", "add", "bench-history", path], cwd=repo, env=binary_env, check=True,
                   stdout=subprocess.DEVNULL)
    git(repo, "add", "-A", ".vrel")
    git(repo, "commit", "-q", "-m", "bench vrel")
    return "bench-history", ".vrel/bench-history"


def commit_graph(repo, wanted):
    """Writes the repository's commit-graph with changed-path filters, or
    removes every commit-graph file it has."""
    info = os.path.join(repo, ".git", "objects", "info")
    for name in ("commit-graph", "commit-graphs"):
        path = os.path.join(info, name)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)
    if wanted:
        git(repo, "commit-graph", "write", "--reachable", "--changed-paths")


def history_rows(table, scratch, commits, vrel_commits, mirror, env):
    """`history` against `git log -- <vrel file>`, without a commit-graph and
    then with one that has changed-path filters."""
    hist = os.path.join(scratch, "history")
    print(f"making {hist}", file=sys.stderr, flush=True)
    name, vrel_file = history_repo(hist, commits, vrel_commits, mirror, env)
    for graph in (False, True):
        commit_graph(hist, graph)
        table.pair(f"history {name}, {'commit-graph' if graph else 'no commit-graph'}",
                   lambda: timed(["git", "vrel", "history", name], hist, env),
                   [lambda: timed(["git", "log", "--format=%H", "--", vrel_file], hist, env)],
                   [("log -- <file>", 1, 1.5)])
    commit_graph(hist, False)


def timed(cmd, cwd, env, stdin=None, before=None, codes=(0,)):
    """One run's (wall seconds, CPU seconds of the process and its children).
    An exit code outside `codes` stops the script."""
    if before:
        before()
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stdin:
        proc.stdin.write(stdin)
        proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)  # reaped above
    if proc.returncode not in codes:
        sys.exit(f"{' '.join(cmd)} in {cwd} exited with {proc.returncode}, not {' or '.join(map(str, codes))}")
    return wall, usage.ru_utime + usage.ru_stime


def perf_lines(cmd, cwd, env):
    """The `git-vrel perf:` lines of one run with GIT_VREL_PERF=1."""
    err = subprocess.run(cmd, cwd=cwd, env=dict(env, GIT_VREL_PERF="1"), stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr.decode(errors="replace")
    prefix = "git-vrel perf: "
    return {line[len(prefix):] for line in err.split("\n") if line.startswith(prefix)}


def check_cache(label, cmd, cwd, env, wanted):
    """Stops the script unless one more run of `cmd` prints every line of `wanted`
    among its perf lines (the timed runs before it were in the same state)."""
    lines = perf_lines(cmd, cwd, env)
    missing = [w for w in wanted if w not in lines]
    if missing:
        got = sorted(l for l in lines if l.startswith(("cache_v2.", "cache.l")))
        sys.exit(f"{label}: the run did not print {missing}; its cache lines: {got}")
    print(f"  {label}: checked, {', '.join(wanted)}", file=sys.stderr, flush=True)


class Table:
    def __init__(self, runs):
        self.runs = runs
        self.rows = []

    def pair(self, label, ours, peers, rows, runs=None, prime=True):
        """`ours` and each of `peers` are callables giving one run's (wall, CPU)
        seconds. Rounds alternate which side goes first. `rows` is a list of
        (peer label, how many of the peers, bar): each gives a row against the
        sum of that many first peers of the same rounds."""
        runs = runs or self.runs
        if prime:
            ours()
            for p in peers:
                p()
        a, b = [], []
        for i in range(runs):
            if i % 2 == 0:
                a.append(ours())
                b.append([p() for p in peers])
            else:
                b.append([p() for p in peers])
                a.append(ours())
        ma, ca = (statistics.median(t[0] for t in a), statistics.median(t[1] for t in a))
        for peer_label, count, bar in rows:
            sums = [[sum(x) for x in zip(*r[:count])] for r in b]
            mb, cb = (statistics.median(t[0] for t in sums), statistics.median(t[1] for t in sums))
            self.rows.append((label, ma, peer_label, mb, bar, ca, cb))
            print(f"  {label}: {ma * 1000:.1f} ms vs {peer_label} {mb * 1000:.1f} ms", file=sys.stderr, flush=True)

    def print(self):
        ratio = lambda x, y: f"{x / y:.2f}x" if y else "-"
        head = ("git-vrel", "median ms", "peer", "median ms", "ratio", "bar", "met", "CPU ms", "peer CPU ms",
                "CPU ratio")
        body = []
        for label, ma, peer, mb, bar, ca, cb in self.rows:
            met = "-" if bar is None else ("yes" if mb and ma / mb <= bar else "NO")
            body.append((label, f"{ma * 1000:.1f}", peer, f"{mb * 1000:.1f}", ratio(ma, mb),
                         "-" if bar is None else f"<= {bar}x", met, f"{ca * 1000:.1f}", f"{cb * 1000:.1f}",
                         ratio(ca, cb)))
        widths = [max(len(r[c]) for r in [head, *body]) for c in range(len(head))]
        line = lambda r: "| " + " | ".join(r[c].ljust(widths[c]) for c in range(len(r))) + " |"
        print(line(head))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in body:
            print(line(r))
        print(f"(wall-clock medians of {self.runs} interleaved runs each; add, merge-driver and start-up rows of "
              f"{self.runs * 3}; the bars are on the wall-clock ratio, the CPU columns are user + system time; every stale "
              f"row's cache use checked after its runs)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--small", action="store_true", help="small repositories and few runs (seconds)")
    ap.add_argument("--runs", type=int, help="runs of each side (default 11, 3 with --small)")
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "release", "git-vrel"),
                    help="the git-vrel to time (default build/release/git-vrel)")
    ap.add_argument("--mirror", help="a local repository to clone for the history row")
    ap.add_argument("--keep", help="make the repositories here and keep them (default: a temporary directory)")
    ap.add_argument("--only", choices=("stale", "history"),
                    help="only the stale rows (no history repository is made), or only the history rows (only the "
                         "history repository is made)")
    ap.add_argument("--stale-only", action="store_true", help="the same as --only stale")
    args = ap.parse_args()
    if args.stale_only:
        args.only = "stale"
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no git-vrel at {binary} (build it, or give --binary)")
    files, vrels, commits, vrel_commits, modified, large_dirty = (2000, 250, 3000, 100, 20, 500) if args.small else \
        (80000, 10000, 80000, 1000, 200, 5000)
    git_files, git_vrels = (600, 40) if args.small else (4500, 300)
    runs = args.runs or (3 if args.small else 11)

    # `git vrel` finds the binary on PATH, as a user's shell does.
    bindir = tempfile.mkdtemp(prefix="git-vrel-bin.")
    os.symlink(binary, os.path.join(bindir, "git-vrel"))
    warm = dict(GIT_ENV, PATH=bindir + os.pathsep + GIT_ENV["PATH"])
    cold = dict(warm, **COLD)
    scratch = args.keep or tempfile.mkdtemp(prefix="git-vrel-e2e.")
    os.makedirs(scratch, exist_ok=True)
    try:
        table = Table(runs)
        if args.only == "history":
            history_rows(table, scratch, commits, vrel_commits, args.mirror, warm)
            table.print()
            return
        big = os.path.join(scratch, "synthetic")
        print(f"making {big}: {files} files, {vrels} vrels", file=sys.stderr, flush=True)
        anchored = synthetic_repo(big, files, vrels)
        git(big, "status", "--porcelain", "-uno")  # git refreshes its stat cache once, so its own runs are fair
        # The blobs a cold scan must read at the least: HEAD's version of every anchored file.
        ids = git(big, "rev-parse", *[f"HEAD:{p}" for p in anchored]).decode()
        status = lambda: timed(["git", "status", "--porcelain=v1", "-z", "-uno"], big, warm)
        cat_file = lambda: timed(["git", "cat-file", "--batch"], big, warm, stdin=ids.encode())
        # stale exits 0 on a clean tree and 1 when it reports drift.
        stale = lambda env, code: (lambda: timed(["git", "vrel", "stale"], big, env, codes=(code,)))
        # Cold: neither cache consulted. Warm: the result cache answered, from a
        # stored whole result when clean and a stored overlay when dirty.
        cold_lines = ["cache_v2.fallback-reason: disabled-by-env", "cache.l1-hits 0", "cache.l2-hits 0"]
        warm_lines = {"clean": ["cache_v2.fallback 0", "cache_v2.whole-result-loaded 1"],
                      "dirty": ["cache_v2.fallback 0", "cache_v2.overlay-hit 1"]}

        for state in ("clean", f"{modified} modified"):
            if state != "clean":
                for path in anchored[:modified]:
                    full = os.path.join(big, path)
                    data = open(full, "rb").read()
                    open(full, "wb").write(data.replace(b"line 1 of", b"edited line 1 of").replace(b"line 9 of", b"line nine of"))
                git(big, "status", "--porcelain", "-uno")
            code = 0 if state == "clean" else 1
            table.pair(f"stale {state}, cold", stale(cold, code), [status, cat_file],
                       [("status -uno", 1, None), ("status -uno + cat-file --batch", 2, 1.5)], prime=False)
            check_cache(f"stale {state}, cold", ["git", "vrel", "stale"], big, cold, cold_lines)
            table.pair(f"stale {state}, warm", stale(warm, code), [status],
                       [("status -uno", 1, 1.2 if state == "clean" else 1.5)])
            check_cache(f"stale {state}, warm", ["git", "vrel", "stale"], big, warm,
                        warm_lines["clean" if state == "clean" else "dirty"])
        git(big, "checkout", "-q", "--", ".")
        git(big, "status", "--porcelain", "-uno")
        table.pair("stale clean, warm ", stale(warm, 0), [stale(cold, 0)], [("uncached stale", 1, 1.0)])
        first_run_rows(table, "stale", big, warm, cold, status)
        for count in (modified, large_dirty):
            dirty_rows(table, "stale", big, warm, cold, status, anchored, count)

        attributed = os.path.join(scratch, "attributes")
        print(f"making {attributed}: {git_files} files with attribute rules, {git_vrels} vrels", file=sys.stderr,
              flush=True)
        attr_anchored = attributes_repo(attributed, git_files, git_vrels)
        git(attributed, "status", "--porcelain", "-uno")
        attr_status = lambda: timed(["git", "status", "--porcelain=v1", "-z", "-uno"], attributed, warm)
        attr_stale = lambda env: (lambda: timed(["git", "vrel", "stale"], attributed, env))
        table.pair("attributes: stale clean, warm", attr_stale(warm), [attr_stale(cold)],
                   [("uncached stale", 1, 1.0)])
        table.pair("attributes: stale clean, warm ", attr_stale(warm), [attr_status], [("status -uno", 1, 1.3)])
        check_cache("attributes: stale clean, warm", ["git", "vrel", "stale"], attributed, warm, warm_lines["clean"])
        first_run_rows(table, "attributes: stale", attributed, warm, cold, attr_status)
        dirty_rows(table, "attributes: stale", attributed, warm, cold, attr_status, attr_anchored, modified)

        if args.only == "stale":
            table.print()
            return

        table.pair("doctor", lambda: timed(["git", "vrel", "doctor"], big, warm),
                   [lambda: timed(["git", "status", "-uno"], big, warm)], [("status -uno", 1, None)])

        # add: a new vrel of one range each run, against hashing that file.
        counter = iter(range(10 ** 9))
        target = anchored[0]
        table.pair("add (one range)",
                   lambda: timed(["git", "vrel", "add", f"bench-add/a{next(counter)}", f"{target}#L2-L6"], big,
                                 warm),
                   [lambda: timed(["git", "hash-object", target], big, warm)], [("hash-object", 1, None)],
                   runs=runs * 3)
        shutil.rmtree(os.path.join(big, ".vrel", "bench-add"), ignore_errors=True)

        # The merge driver on three sides of one vrel file, against merge-file on the same three,
        # both run at the top of the work tree as Git runs a merge driver.
        merge = os.path.join(big, ".git", "bench-merge")
        os.makedirs(merge, exist_ok=True)
        base = open(os.path.join(big, ".vrel", "team00", "v00000"), "rb").read()
        anchors, why = base.split(b"\n\n", 1)
        sides = {"O": base,
                 "A": anchors + b"\nsrc/d000/f00001.txt#L1-L2 rk64:%016x\n\n" % rk64(b"line 1 of file 1\nline 2 of file 1") + why,
                 "B": anchors + b"\nsrc/d000/f00002.txt#L3-L4 rk64:%016x\n\n" % rk64(b"line 3 of file 2\nline 4 of file 2") + why}
        for name, data in sides.items():
            open(os.path.join(merge, name), "wb").write(data)
        side = lambda name: os.path.join(".git", "bench-merge", name)
        reset = lambda: shutil.copyfile(os.path.join(merge, "A"), os.path.join(merge, "current"))
        # The driver merges the two added anchors; merge-file sees one conflicting hunk (exit 1).
        table.pair("merge-driver",
                   lambda: timed(["git", "vrel", "merge-driver", side("O"), side("current"), side("B"), "7"], big,
                                 warm, before=reset),
                   [lambda: timed(["git", "merge-file", side("current"), side("O"), side("B")], big, warm,
                                  before=reset, codes=(1,))],
                   [("merge-file", 1, None)], runs=runs * 3)

        table.pair("--version", lambda: timed(["git", "vrel", "--version"], big, warm),
                   [lambda: timed(["git", "--version"], big, warm)], [("git --version", 1, 2.0)], runs=runs * 3)

        history_rows(table, scratch, commits, vrel_commits, args.mirror, warm)
        table.print()
    finally:
        shutil.rmtree(bindir, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
