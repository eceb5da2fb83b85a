#!/usr/bin/env bash
# `git vrel add` next to `git add`, as whole processes, in one run on a
# generated repository (80,000 files unless FILES says otherwise):
#   one:  git vrel add of one anchor   vs  git add of that file
#   many: git vrel add of 1,000 anchors vs  git add of those 1,000 files
# Each run first touches the files it adds, so that `git add` hashes them and
# writes the index every time, as it does for real work; both sides pay the
# touch. The two commands run in turn, A B A B ..., and the medians and the
# ratio of the medians are printed.
#
# Usage: bench/add_bench.sh [git-vrel binary]   (default: build/test/git-vrel)
# Environment: FILES (80000), MANY (1000), RUNS (11), WORK (a temporary directory).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vrel=$(realpath "${1:-$root/build/test/git-vrel}")
files=${FILES:-80000}
many=${MANY:-1000}
runs=${RUNS:-11}
work=${WORK:-$(mktemp -d)}
[ -n "${WORK:-}" ] || trap 'rm -rf "$work"' EXIT

# The repository: one commit of every file through fast-import, then checked out.
repo="$work/repo-$files"
if [ ! -e "$repo/.ready" ]; then
  rm -rf "$repo"
  git init -q "$repo"
  git -C "$repo" config core.autocrlf false
  git -C "$repo" config user.name bench
  git -C "$repo" config user.email bench@example.com
  python3 - "$files" <<'EOF' | git -C "$repo" fast-import --quiet
import sys
n = int(sys.argv[1])
out = sys.stdout.buffer
out.write(b"commit refs/heads/main\ncommitter bench <bench@example.com> 1700000000 +0000\ndata 4\nbase\n")
for i in range(n):
    path = "d%d/s%d/f%d.txt" % (i // 2000, i // 100 % 20, i)
    body = "".join("file %d line %d\n" % (i, k) for k in range(12)).encode()
    out.write(b"M 100644 inline %s\ndata %d\n%s\n" % (path.encode(), len(body), body))
EOF
  git -C "$repo" symbolic-ref HEAD refs/heads/main
  git -C "$repo" checkout -q -f main
  touch "$repo/.ready"
fi

path_of() { echo "d$(($1 / 2000))/s$(($1 / 100 % 20))/f$1.txt"; }

# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs A and B in turn `runs` times (after one warm-up each) in the work
# tree; prints "label  A-median-ms  B-median-ms  ratio".
compare() {
  local label=$1 a=$2 b=$3 ta tb t0 i
  : > "$work/a.ms"
  : > "$work/b.ms"
  (cd "$repo" && sh -c "$a" > /dev/null 2>&1 && sh -c "$b" > /dev/null 2>&1)
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N); (cd "$repo" && sh -c "$a" > /dev/null 2>&1); ta=$(date +%s%N)
    echo "$(((ta - t0) / 1000))" >> "$work/a.ms"
    t0=$(date +%s%N); (cd "$repo" && sh -c "$b" > /dev/null 2>&1); tb=$(date +%s%N)
    echo "$(((tb - t0) / 1000))" >> "$work/b.ms"
  done
  local ma mb
  ma=$(median < "$work/a.ms")
  mb=$(median < "$work/b.ms")
  awk -v l="$label" -v a="$ma" -v b="$mb" 'BEGIN { printf "%-5s git vrel add %8.1f ms   git add %8.1f ms   ratio %.2f\n", l, a / 1000, b / 1000, a / b }'
}

one=$(path_of 12345)
list=""
anchors=""
for ((k = 0; k < many; k++)); do
  p=$(path_of $((k * (files / many))))
  list="$list $p"
  anchors="$anchors $p#L2-L4"
done

echo "$files files; $runs runs of each, in turn"
compare one "touch $one && '$vrel' add bench-one $one#L2-L4" "touch $one && git add $one"
compare many "touch $list && '$vrel' add bench-many $anchors" "touch $list && git add $list"
