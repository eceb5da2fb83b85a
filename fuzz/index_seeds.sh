#!/usr/bin/env bash
# Writes the seed indexes of the index_agreement target, each made by the
# real `git`: fuzz/index_seeds.sh fuzz/corpus/index_agreement
set -euo pipefail
out=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null HOME="$work" GIT_AUTHOR_NAME=a GIT_AUTHOR_EMAIL=a@a \
  GIT_COMMITTER_NAME=c GIT_COMMITTER_EMAIL=c@c GIT_AUTHOR_DATE=2024-01-02T03:04:05+00:00 \
  GIT_COMMITTER_DATE=2024-01-02T03:04:05+00:00
cd "$work"
git init -q -b main repo
cd repo
mkdir -p src/deep/er docs
printf 'one\n' > a.txt
printf 'fn main() {}\n' > src/main.rs
printf 'x\n' > src/deep/er/x.txt
printf '# docs\n' > docs/guide.md
ln -s a.txt link
git add -A
git commit -qm base
# Version 2 with a cached tree for every directory.
cp .git/index "$out/v2-tree"
# Version 3: an intent-to-add path, a skip-worktree and an assume-unchanged one.
printf 'new\n' > new.txt
git add -N new.txt
git update-index --skip-worktree docs/guide.md
git update-index --assume-unchanged src/main.rs
cp .git/index "$out/v3-flags"
# Version 4: paths stored against the one before.
git update-index --index-version 4
cp .git/index "$out/v4-flags"
git update-index --index-version 2
git update-index --no-skip-worktree docs/guide.md
git update-index --no-assume-unchanged src/main.rs
git rm -q --cached new.txt
rm new.txt
# A path longer than the 12-bit length field holds.
long=$(printf 'd%.0s' $(seq 1 40))/$(printf 'n%.0s' $(seq 1 200))
long="$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/$long/x"
git update-index --add --cacheinfo "100644,$(git rev-parse HEAD:a.txt),$long"
cp .git/index "$out/v2-long-path"
git update-index --force-remove "$long"
# Conflict stages, and after resolving them the resolve-undo record.
git checkout -q -b side
printf 'side\n' > a.txt
git commit -qam side
git checkout -q main
printf 'main\n' > a.txt
git commit -qam main
git merge -q side > /dev/null 2>&1 || true
cp .git/index "$out/v2-conflict"
git add a.txt
cp .git/index "$out/v2-resolve-undo"
# Formats the parser leaves to libgit2: a split index and a sparse one.
git update-index --split-index
cp .git/index "$out/v2-split"
git update-index --no-split-index
git sparse-checkout set --cone --sparse-index src > /dev/null 2>&1
cp .git/index "$out/v3-sparse"
