#!/usr/bin/env bash
# A/B of writeAnimation between two revisions: builds bench/ab_write.cpp (from this tree)
# against the library and figure of each, runs the two in turns ROUNDS times (7 by default),
# and prints each workload's median time for both and their ratio, B over A.
#
#   scripts/ab_write.sh A_REVISION [B_REVISION]   (B: the work tree as it is)
set -euo pipefail
cd "$(dirname "$0")/.."
a=$1
b=${2:-}
rounds=${ROUNDS:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/sinuette-ab.XXXXXX")
trap 'git worktree remove --force "$work/a" >/dev/null 2>&1 || true; [ -n "$b" ] && git worktree remove --force "$work/b" >/dev/null 2>&1; rm -rf "$work"' EXIT

build() { # source tree, name
    cmake -S "$1" -B "$work/build-$2" -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=OFF \
        -DSINUETTE_EXAMPLES=OFF >"$work/$2.log" 2>&1
    cmake --build "$work/build-$2" --parallel "$(nproc)" --target sinuette_figure >>"$work/$2.log" 2>&1
    g++ -std=c++20 -O2 -ffp-contract=off -I"$1/include" -I"$1/src" -Ibench bench/ab_write.cpp \
        "$work/build-$2/libsinuette_figure.a" "$work/build-$2/libsinuette-gif.a" -pthread \
        -o "$work/ab-$2"
}
git worktree add --detach "$work/a" "$a" >/dev/null 2>&1
build "$work/a" a
if [ -n "$b" ]; then
    git worktree add --detach "$work/b" "$b" >/dev/null 2>&1
    build "$work/b" b
else
    build . b
fi
for r in $(seq "$rounds"); do
    if [ $((r % 2)) = 1 ]; then "$work/ab-a" >"$work/a.$r"; "$work/ab-b" >"$work/b.$r";
    else "$work/ab-b" >"$work/b.$r"; "$work/ab-a" >"$work/a.$r"; fi
done
python3 - "$work" "$rounds" <<'PY'
import sys, statistics
work, rounds = sys.argv[1], int(sys.argv[2])
def load(side):
    runs = [dict(l.split() for l in open(f"{work}/{side}.{r}")) for r in range(1, rounds + 1)]
    return {k: statistics.median(float(run[k]) for run in runs) for k in runs[0]}
a, b = load("a"), load("b")
print("| workload | A (µs) | B (µs) | B / A |\n|---|---|---|---|")
worst = ("", 0)
for k in a:
    ratio = b[k] / a[k]
    worst = max(worst, (k, ratio), key=lambda t: t[1])
    print(f"| {k} | {a[k]:.0f} | {b[k]:.0f} | {ratio:.3f} |")
print(f"\nworst: {worst[0]} at {worst[1]:.3f}")
PY
