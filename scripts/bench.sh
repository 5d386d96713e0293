#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs them, then prints the table of the README's
# Performance section: medians of repeated runs, and the ratios measured in this one run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev libcgif-dev time python3

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=OFF -DSINUETTE_BENCHMARKS=ON >/dev/null
cmake --build build-bench --parallel >/dev/null

json=$(mktemp)
trap 'rm -f "$json"' EXIT
build-bench/bench/sinuette_bench --benchmark_repetitions="${REPETITIONS:-15}" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$json"

# Peak resident memory of whole runs of the program, the median of several.
rss=$(for _ in 1 2 3 4 5 6 7; do
        /usr/bin/time -f %M build-bench/sinuette 2>&1 >/dev/null
      done | sort -n | sed -n 4p)

python3 - "$json" "$rss" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
rss_kib = int(sys.argv[2])
med = {b["run_name"]: b["real_time"] for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
ctx = data["context"]
kernels = {"SineOffsets/0": "portable", "SineOffsets/1": "AVX2", "SineOffsets/2": "AVX-512"}
print(f"Machine: {ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz, {ctx['host_name']}; "
      f"medians of {data['benchmarks'][0].get('repetitions', '?')} repetitions, milliseconds.\n")
print("| Benchmark | Median (ms) |")
print("|---|---|")
names = ["PlainSines", "Render"] + [k for k in kernels if k in med] + \
        ["EncodeSinuette", "EncodeGiflib", "EncodeCgif", "WholeRun"]
for n in names:
    label = f"SineOffsets ({kernels[n]} kernel)" if n in kernels else n
    print(f"| {label} | {med[n]:.2f} |")
peer = min(med["EncodeGiflib"], med["EncodeCgif"])
print()
print("| Target | Measured | Limit |")
print("|---|---|---|")
print(f"| whole run / plain sines | {med['WholeRun'] / med['PlainSines']:.2f} | 0.50 |")
print(f"| our encoding / faster of giflib and cgif | {med['EncodeSinuette'] / peer:.2f} | 0.50 |")
print(f"| peak resident memory of one run | {rss_kib / 1024:.2f} MiB | 4 MiB |")
PY
