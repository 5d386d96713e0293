#!/usr/bin/env bash
# The A/B harness (bench/lzw_ab.cpp) over link shifts. The writer is built as a module at every
# shift of SINUETTE_AB_SHIFTS (bench/ab_module.cpp); at each shift lzw_ab loads two modules and
# times them in turns in one process. Prints, for every set of pictures, A's and B's median ns
# per pixel over the shifts, and B/A: its median and range over the shifts.
#
#   scripts/ab.sh --off=PATH[,PATH]  B: this tree with those paths switched off; A: as built
#   scripts/ab.sh --ref=GITREF       A: the tree at GITREF (built in $AB_DIR, default
#                                    /tmp/sinuette-ab-<commit>); B: this tree
#   scripts/ab.sh --placement        A: this tree at shift 0; B: the same at each other shift.
#                                    B/A's range is what placement alone moves, the spread a
#                                    gain must stand out of
#
# Other arguments (--rounds=N, --filter='TEXT|TEXT') go to lzw_ab. Builds in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev libcgif-dev python3 imagemagick

ref="" placement="" args=()
for a in "$@"; do
  case $a in
    --ref=*) ref=${a#--ref=} ;;
    --placement) placement=1 ;;
    *) args+=("$a") ;;
  esac
done

build() {  # source dir, build dir
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=OFF -DSINUETTE_BENCHMARKS=ON \
    >/dev/null
  cmake --build "$2" --parallel 8 --target lzw_ab >/dev/null
}
build . build-bench
shifts=$(ls build-bench/bench/liblzw_ab_module_*.so | sed 's/.*_module_\([0-9]*\)\.so/\1/' | sort -n)
if [ -n "$ref" ]; then
  sha=$(git rev-parse --short "$ref")
  dir=${AB_DIR:-/tmp/sinuette-ab-$sha}
  [ -d "$dir/tree" ] || git worktree add -f --detach "$dir/tree" "$sha" >/dev/null
  # The harness is the measuring equipment: this tree's, for both.
  rm -rf "$dir/tree/bench" && cp -r bench "$dir/tree/bench"
  build "$dir/tree" "$dir/build"
fi

out=$(mktemp)
trap 'rm -f "$out"' EXIT
for s in $shifts; do
  mine=build-bench/bench/liblzw_ab_module_$s.so
  if [ -n "$ref" ]; then
    pair=(--a="$dir/build/bench/liblzw_ab_module_$s.so" --b="$mine")
  elif [ -n "$placement" ]; then
    [ "$s" = 0 ] && continue
    pair=(--a=build-bench/bench/liblzw_ab_module_0.so --b="$mine")
  else
    pair=(--a="$mine" --b="$mine")
  fi
  build-bench/bench/lzw_ab --tsv "${pair[@]}" "${args[@]}" | sed "s/^/$s\t/" >>"$out"
done

python3 - "$out" <<'PY'
import statistics, sys
from collections import defaultdict
rows, order = defaultdict(list), []
for line in open(sys.argv[1]):
    shift, name, px, ta, tb, r, lo, hi = line.rstrip("\n").split("\t")
    if name not in order:
        order.append(name)
    rows[name].append((float(ta), float(tb), float(r)))
print(f"{'set':34} {'A ns/px':>8} {'B ns/px':>8} {'B/A':>6} {'B/A over shifts':>16}")
for name in order:
    ta, tb, r = zip(*rows[name])
    print(f"{name:34} {statistics.median(ta):8.3f} {statistics.median(tb):8.3f} "
          f"{statistics.median(r):6.3f} {min(r):8.3f}-{max(r):.3f}")
PY
