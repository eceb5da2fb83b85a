#!/usr/bin/env python3
"""Whole-process timing of git-vrel side by side with git.

Builds two repositories in a scratch directory and prints one table: each row
times a git-vrel command and its git peer in the same run, interleaved, and
gives the medians of N runs and their ratio.

- synthetic: FILES small text files and VRELS committed vrels of 1-5 anchors
  each (line ranges, some whole files), with their real fingerprints, so that
  a clean tree has no drift;
- history: a long history made with `git fast-import` (history_repo.py: many
  commits, every so many rewriting the vrel file .vrel/billing), or a clone of
  a local mirror given with --mirror, into which one vrel is committed.

"Cold" runs switch both caches off (GIT_VREL_CACHE=0, GIT_VREL_CACHE_V2=0);
"warm" runs have them on, after one run to fill them.

usage: end_to_end.py [--small] [--runs N] [--binary PATH] [--mirror DIR] [--keep DIR]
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
    # A repository kept from an earlier run with the same sizes is reused.
    ready = os.path.join(repo, ".git", f"bench-ready-{files}-{vrels}-{seed}")
    if not os.path.exists(ready):
        shutil.rmtree(repo, ignore_errors=True)
        os.makedirs(repo)
        git(repo, "init", "-q", "-b", "main")
        git(repo, "config", "core.autocrlf", "false")
        fast_import(repo, tree, "synthetic repository")
        open(ready, "w").close()
    return sorted(anchored)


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


def timed(cmd, cwd, env, stdin=None, before=None):
    """One run's (wall seconds, CPU seconds of the process and its children)."""
    if before:
        before()
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, env=env, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if stdin:
        proc.stdin.write(stdin)
        proc.stdin.close()
    _, _, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = 0  # reaped above
    return wall, usage.ru_utime + usage.ru_stime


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
              f"{self.runs * 3}; the bars are on the wall-clock ratio, the CPU columns are user + system time)")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--small", action="store_true", help="small repositories and few runs (seconds)")
    ap.add_argument("--runs", type=int, help="runs of each side (default 11, 3 with --small)")
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "release", "git-vrel"),
                    help="the git-vrel to time (default build/release/git-vrel)")
    ap.add_argument("--mirror", help="a local repository to clone for the history row")
    ap.add_argument("--keep", help="make the repositories here and keep them (default: a temporary directory)")
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no git-vrel at {binary} (build it, or give --binary)")
    files, vrels, commits, vrel_commits, modified = (2000, 250, 500, 50, 20) if args.small else \
        (80000, 10000, 20000, 1000, 200)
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
        big = os.path.join(scratch, "synthetic")
        print(f"making {big}: {files} files, {vrels} vrels", file=sys.stderr, flush=True)
        anchored = synthetic_repo(big, files, vrels)
        git(big, "status", "--porcelain", "-uno")  # git refreshes its stat cache once, so its own runs are fair
        # The blobs a cold scan must read at the least: HEAD's version of every anchored file.
        ids = git(big, "rev-parse", *[f"HEAD:{p}" for p in anchored]).decode()
        status = lambda: timed(["git", "status", "--porcelain=v1", "-z", "-uno"], big, warm)
        cat_file = lambda: timed(["git", "cat-file", "--batch"], big, warm, stdin=ids.encode())
        stale = lambda env: (lambda: timed(["git", "vrel", "stale"], big, env))

        for state in ("clean", f"{modified} modified"):
            if state != "clean":
                for path in anchored[:modified]:
                    full = os.path.join(big, path)
                    data = open(full, "rb").read()
                    open(full, "wb").write(data.replace(b"line 1 of", b"edited line 1 of").replace(b"line 9 of", b"line nine of"))
                git(big, "status", "--porcelain", "-uno")
            table.pair(f"stale {state}, cold", stale(cold), [status, cat_file],
                       [("status -uno", 1, None), ("status -uno + cat-file --batch", 2, 1.5)], prime=False)
            table.pair(f"stale {state}, warm", stale(warm), [status],
                       [("status -uno", 1, 1.2 if state == "clean" else 1.5)])
        git(big, "checkout", "-q", "--", ".")
        git(big, "status", "--porcelain", "-uno")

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

        # The merge driver on three sides of one vrel file, against merge-file on the same three.
        # Git runs a merge driver at the top of the work tree: the three files
        # sit in a repository, which the driver opens (and checks the vrel root
        # of) before it merges, as every command does.
        merge = os.path.join(scratch, "merge")
        os.makedirs(merge, exist_ok=True)
        git(merge, "init", "-q")
        base = open(os.path.join(big, ".vrel", "team00", "v00000"), "rb").read()
        anchors, why = base.split(b"\n\n", 1)
        sides = {"O": base,
                 "A": anchors + b"\nsrc/d000/f00001.txt#L1-L2 rk64:%016x\n\n" % rk64(b"line 1 of file 1\nline 2 of file 1") + why,
                 "B": anchors + b"\nsrc/d000/f00002.txt#L3-L4 rk64:%016x\n\n" % rk64(b"line 3 of file 2\nline 4 of file 2") + why}
        for name, data in sides.items():
            open(os.path.join(merge, name), "wb").write(data)
        reset = lambda: shutil.copyfile(os.path.join(merge, "A"), os.path.join(merge, "current"))
        table.pair("merge-driver",
                   lambda: timed(["git", "vrel", "merge-driver", "O", "current", "B", "7"], merge, warm, before=reset),
                   [lambda: timed(["git", "merge-file", "current", "O", "B"], merge, warm, before=reset)],
                   [("merge-file", 1, None)], runs=runs * 3)

        table.pair("--version", lambda: timed(["git", "vrel", "--version"], big, warm),
                   [lambda: timed(["git", "--version"], big, warm)], [("git --version", 1, 2.0)], runs=runs * 3)

        hist = os.path.join(scratch, "history")
        print(f"making {hist}", file=sys.stderr, flush=True)
        name, vrel_file = history_repo(hist, commits, vrel_commits, args.mirror, warm)
        table.pair(f"history {name}", lambda: timed(["git", "vrel", "history", name], hist, warm),
                   [lambda: timed(["git", "log", "--format=%H", "--", vrel_file], hist, warm)],
                   [("log -- <file>", 1, None)])
        table.print()
    finally:
        shutil.rmtree(bindir, ignore_errors=True)
        if not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
