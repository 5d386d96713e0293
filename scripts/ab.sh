#!/usr/bin/env bash
# The A/B harness over link shifts: builds bench/lzw_ab at every shift of SINUETTE_AB_SHIFTS
# and prints, for every set of pictures, A's and B's median ns per pixel over the shifts, the
# median and range of B/A over the shifts, and the placement spread: by how much A's own time
# moves from one shift to another. A gain counts only beyond that spread.
#
#   scripts/ab.sh --off=PATH[,PATH]   B is this tree with those paths off (lzw_ab --off), in one
#                                     process with A, per shift
#   scripts/ab.sh --ref=GITREF        A is the tree at GITREF, B this tree: two builds, run by
#                                     turns (A, B, B, A) at each shift
#
# Other arguments (--rounds=N, --filter=TEXT) go to lzw_ab. Builds in build-bench/ (and, for
# --ref, in $AB_DIR, default /tmp/sinuette-ab-<commit>).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev libcgif-dev python3 imagemagick

ref=""
args=()
for a in "$@"; do
  case $a in
    --ref=*) ref=${a#--ref=} ;;
    *) args+=("$a") ;;
  esac
done

build() {  # source dir, build dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=OFF -DSINUETTE_BENCHMARKS=ON \
    >/dev/null
  local targets
  targets=$(sed -n 's/^ *set(SINUETTE_AB_SHIFTS \([0-9 ]*\).*/\1/p' "$1/bench/CMakeLists.txt")
  for s in $targets; do
    cmake --build "$2" --parallel 8 --target "lzw_ab_$s" >/dev/null
  done
  echo "$targets"
}

shifts=$(build . build-bench)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
if [ -n "$ref" ]; then
  sha=$(git rev-parse --short "$ref")
  dir=${AB_DIR:-/tmp/sinuette-ab-$sha}
  [ -d "$dir/tree" ] || git worktree add -f --detach "$dir/tree" "$sha" >/dev/null
  build "$dir/tree" "$dir/build" >/dev/null
  for s in $shifts; do
    for who in A B B A; do
      if [ $who = A ]; then exe=$dir/build/bench/lzw_ab_$s; else exe=build-bench/bench/lzw_ab_$s; fi
      "$exe" --tsv "${args[@]}" | sed "s/^/$s\t$who\t/" >>"$out"
    done
  done
else
  for s in $shifts; do
    build-bench/bench/lzw_ab_$s --tsv "${args[@]}" | sed "s/^/$s\tAB\t/" >>"$out"
  done
fi

python3 - "$out" <<'PY'
import statistics, sys
from collections import defaultdict
a, b, ratio, order = defaultdict(lambda: defaultdict(list)), defaultdict(lambda: defaultdict(list)), defaultdict(dict), []
for line in open(sys.argv[1]):
    shift, who, name, px, ta, tb, r, lo, hi = line.split("\t")
    if name not in order:
        order.append(name)
    if who == "AB":
        a[name][shift].append(float(ta)); b[name][shift].append(float(tb))
    elif who == "A":
        a[name][shift].append(float(ta))
    else:
        b[name][shift].append(float(ta))
print(f"{'set':34} {'A ns/px':>8} {'B ns/px':>8} {'B/A':>6} {'B/A range':>13} {'placement':>9}")
for name in order:
    per = {s: statistics.median(b[name][s]) / statistics.median(a[name][s]) for s in a[name] if s in b[name]}
    if not per:
        continue
    am = [statistics.median(v) for v in a[name].values()]
    bm = [statistics.median(v) for v in b[name].values()]
    spread = max(am) / min(am) - 1
    print(f"{name:34} {statistics.median(am):8.3f} {statistics.median(bm):8.3f} "
          f"{statistics.median(per.values()):6.3f} {min(per.values()):6.3f}-{max(per.values()):.3f} "
          f"{100 * spread:8.1f}%")
PY
