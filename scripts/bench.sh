#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs them all, in two processes (the rendering's and
# the others'), repetitions interleaved in each, then prints every speed target with its
# measured value and its limit, and the tables of the README's Performance section. REPETITIONS
# (default 7) and MIN_TIME (seconds per benchmark and repetition, default 0.05) shorten or
# lengthen the run; JSON=file keeps the raw results of both processes, merged.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh libbenchmark-dev libcgif-dev time python3 imagemagick

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=OFF -DSINUETTE_BENCHMARKS=ON >/dev/null
cmake --build build-bench --parallel "$(nproc)" >/dev/null

# The rendering's benchmarks, alone and in the whole run, run in a process of their own, whose
# heap is as fresh as a run of the program finds it. After the other benchmarks, whose frames
# of up to 16 MB glibc's malloc has given back to its heap, the same rendering took a third
# longer (2.4-2.7 ms against 1.75-2.0 ms), its frames cut from a heap those benchmarks shaped.
rendering='^(Render|WholeRun)/'
json_rendering=$(mktemp)
json_rest=$(mktemp)
sweep=$(mktemp)
trap 'rm -f "$json_rendering" "$json_rest" "$sweep"' EXIT
run() {
  build-bench/bench/sinuette_bench --benchmark_repetitions="${REPETITIONS:-7}" \
    --benchmark_min_time="${MIN_TIME:-0.05}" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=json "$@"
}
run --benchmark_filter="$rendering" >"$json_rendering"
run --benchmark_filter="-$rendering" >"$json_rest"

# The streaming writer's threads by frame size and kind of picture (bench/thread_sweep.cpp),
# each count's median time over one thread's.
build-bench/bench/thread_sweep "${REPETITIONS:-7}" >"$sweep"

# Peak resident memory of whole runs of the program, the median of several.
rss=$(for _ in 1 2 3 4 5 6 7; do
        /usr/bin/time -f %M build-bench/sinuette 2>&1 >/dev/null
      done | sort -n | sed -n 4p)

python3 - "$json_rendering" "$json_rest" "$rss" "${JSON:-}" "$sweep" <<'PY'
import json, re, statistics, sys

data = json.load(open(sys.argv[1]))
data["benchmarks"] += json.load(open(sys.argv[2]))["benchmarks"]
rss_kib = int(sys.argv[3])
if sys.argv[4]:
    json.dump(data, open(sys.argv[4], "w"), indent=1)
med, counters, errors = {}, {}, []
for b in data["benchmarks"]:
    if b.get("error_occurred"):
        errors.append(f"{b['name']}: {b.get('error_message')}")
        continue
    if b.get("aggregate_name") == "median":
        name = re.sub(r"/real_time$", "", b["run_name"])
        med[name] = b["real_time"]  # milliseconds
        counters[name] = b
ctx = data["context"]
reps = next((b.get("repetitions") for b in data["benchmarks"] if "repetitions" in b), "?")
print(f"Machine: {ctx.get('num_cpus')} CPUs at {ctx.get('mhz_per_cpu')} MHz, {ctx['host_name']}; "
      f"medians of {reps} repetitions, interleaved.\n")
if errors:
    print("Benchmarks that reported an error instead of a time:")
    for e in sorted(set(errors)):
        print(f"  {e}")
    print()

sweep = {}
for line in open("bench/sweep.h").read().split("{", 1)[1].split("}")[0].split(","):
    sweep[len(sweep)] = float(line)
targets = []  # (target, measured, limit, met)

def target(what, measured, limit, fmt="{:.2f}", le=True):
    met = measured <= limit if le else measured >= limit
    targets.append((what, fmt.format(measured), fmt.format(limit), "yes" if met else "NO"))

def ns_per_px(name):
    return med[name] * 1e6 / counters[name]["pixels"]

# The encoders are timed side by side, in turns (bench/encoders.h): each benchmark's counters
# hold the three times in ns per pixel and the ratio of ours to the faster peer's, medians of the
# repetitions.
encoders = ("Sinuette", "Giflib", "Cgif")

def side_by_side(name):
    c = counters[name]
    return [c[e] for e in encoders] + [c["ratio"]]

# 1. The figure over the sweep of freqs.
ratios = {i: counters[f"Figure/{i}"]["ratio"] for i in sweep if f"Figure/{i}" in med}
whole = {i: counters[f"WholeRun/{i}"]["ratio"] for i in sweep if f"WholeRun/{i}" in med}
if ratios:
    print("The figure, 64 frames, by freq (ms; each ratio the median of the repetitions' ratios):\n")
    print("| i | freq | ours | giflib | cgif | ours / faster peer |"
          + (" render | whole run | plain sines | whole run / plain sines |" if whole else ""))
    print("|---|---|---|---|---|---|" + ("---|---|---|---|" if whole else ""))
    for i, r in ratios.items():
        name = f"Figure/{i}"
        ms = [t * counters[name]["pixels"] / 1e6 for t in side_by_side(name)[:3]]
        row = f"| {i} | {sweep[i]:.4g} | {ms[0]:.2f} | {ms[1]:.2f} | {ms[2]:.2f} | {r:.2f} |"
        if i in whole:
            c = counters[f"WholeRun/{i}"]
            row += (f" {med.get(f'Render/{i}', float('nan')):.2f} | {c['whole']:.2f} | "
                    f"{c['plain']:.2f} | {whole[i]:.2f} |")
        print(row)
    print()
    worst = max(ratios, key=ratios.get)
    target(f"figure: our encoding / faster peer, worst over the sweep (freq {sweep[worst]:.4g})",
           ratios[worst], 0.35)
    target("figure: our encoding / faster peer, median over the sweep",
           statistics.median(ratios.values()), 0.35)
if whole:
    worst = max(whole, key=whole.get)
    target(f"figure: whole run / plain sines, worst over the sweep (freq {sweep[worst]:.4g})",
           whole[worst], 0.30)
    target("figure: whole run / plain sines, median over the sweep",
           statistics.median(whole.values()), 0.30)

# 2. Every kind of picture at every size.
kinds = ["noise2", "noise4", "noise8", "noise16", "noise256", "gradient256", "photo256"]
sides = ["201", "1000", "4000"]
print("Every kind of picture, ns per pixel (201 a side: 25 different frames; others one frame):\n")
print("| picture | side | ours | giflib | cgif | ours / faster peer |")
print("|---|---|---|---|---|---|")
slowest = []  # (ratio, picture)
for k in kinds:
    for s in sides:
        if f"Picture/{k}/{s}" not in med:
            continue
        ours, gl, cg, r = side_by_side(f"Picture/{k}/{s}")
        print(f"| {k} | {s} | {ours:.2f} | {gl:.2f} | {cg:.2f} | {r:.2f} |")
        target(f"{k} {s}x{s}: ours / faster peer", r, 0.5)
        slowest.append((r, f"{k} {s}x{s}"))
print()
if slowest:
    r, where = max(slowest)
    target(f"every picture: ours / faster peer, the highest ({where}; never slower)", r, 1.0)

# 3. As work grows.
for k in kinds:
    a, b = f"Picture/{k}/201", f"Picture/{k}/4000"
    if a in med and b in med:
        target(f"{k}: our ns per pixel at 4000x4000 / at 201x201 (flat or falling)",
               counters[b]["Sinuette"] / counters[a]["Sinuette"], 1.10)
frames = [f"Frames/{n}" for n in (1, 10, 100, 1000)]
if all(f in med for f in frames):
    print("Frames of 201 x 201 (photograph-like, 256 colours) per animation:\n")
    print("| frames | ms | ns per pixel | encoder's peak heap (KiB) |")
    print("|---|---|---|---|")
    for f in frames:
        print(f"| {f.split('/')[1]} | {med[f]:.2f} | {ns_per_px(f):.2f} | "
              f"{counters[f]['heap'] / 1024:.0f} |")
    print()
    target("frames: ns per pixel at 1000 frames / at 1 frame (flat or falling)",
           ns_per_px(frames[-1]) / ns_per_px(frames[0]), 1.10)
    heaps = [counters[f]["heap"] for f in frames]
    target("frames: encoder's peak heap at 1000 frames / at 1 frame (independent of frames)",
           heaps[-1] / heaps[0], 1.00)
fresh = [(side, f"FreshHeap/{side}", warm) for side, warm in (("201", "Frames/1"), ("1000", None))]
if all(f in med for _, f, _ in fresh):
    print("One frame (photograph-like, 256 colours) on a heap handed back to the kernel before "
          "each call:\n")
    print("| side | ms | ns per pixel | the same with the heap warm (ns per pixel) |")
    print("|---|---|---|---|")
    for side, f, warm in fresh:
        print(f"| {side} | {med[f]:.2f} | {ns_per_px(f):.2f} | "
              + (f"{ns_per_px(warm):.2f} |" if warm in med else "— |"))
    print()
threads = [f"Threads/{t}" for t in (1, 2, 4, 8)]
if all(t in med for t in threads):
    print("200 frames of 1000 x 1000 (photograph-like, 256 colours) on threads "
          f"({ctx.get('num_cpus')} CPUs):\n")
    print("| threads | ms | speed-up | writer's peak heap (MiB) |")
    print("|---|---|---|---|")
    for t in threads:
        print(f"| {t.split('/')[1]} | {med[t]:.1f} | {med[threads[0]] / med[t]:.2f} | "
              f"{counters[t]['heap'] / 2**20:.1f} |")
    print()

# 4. Pictures nobody on the project drew, and small ones one per call (bench/real_pictures.h).
real = [n for n in med if n.startswith("Real/")]
if real:
    print("Real pictures (ImageMagick's built-ins and Debian packages' pictures, quantised), "
          "ns per pixel:\n")
    print("| picture | colours | dither | pixels | ours | giflib | cgif | ours / faster peer |")
    print("|---|---|---|---|---|---|---|---|")
    worst = {}
    for n in sorted(real):
        _, source, colours, dither = n.split("/")
        ours, gl, cg, r = side_by_side(n)
        print(f"| {source} | {colours} | {dither} | {counters[n]['pixels']:.0f} | {ours:.2f} | "
              f"{gl:.2f} | {cg:.2f} | {r:.2f} |")
        cls = "2 colours" if colours == "2" else "8-16 colours" if int(colours) <= 16 else "256 colours"
        if r > worst.get(cls, (0, ""))[0]:
            worst[cls] = (r, n)
    print()
    for cls, (r, n) in worst.items():
        target(f"real pictures, {cls}: ours / faster peer, the worst ({n})", r, 0.5)
small = [n for n in med if n.startswith("Small/") or n.startswith("SmallFresh/")]
if small:
    print("Small pictures one per call, microseconds per call (24 windows of real pictures each; "
          "fresh: the heap handed back to the kernel before every call):\n")
    print("| side | colours | heap | ours | giflib | cgif | ours / faster peer |")
    print("|---|---|---|---|---|---|---|")
    worst = {}
    order = lambda n: (n.split("/")[0], int(n.split("/")[2]), int(n.split("/")[1]))
    for n in sorted(small, key=order):
        kind, side, colours = n.split("/")
        ours, gl, cg, r = side_by_side(n)
        px = counters[n]["pixels"] / 1000
        heap = "fresh" if kind == "SmallFresh" else "warm"
        print(f"| {side} | {colours} | {heap} | {ours * px:.2f} | {gl * px:.2f} | {cg * px:.2f} | "
              f"{r:.2f} |")
        if r > worst.get(heap, (0, ""))[0]:
            worst[heap] = (r, n)
    print()
    for heap, (r, n) in worst.items():
        target(f"small pictures, {heap} heap: ours / faster peer, the worst ({n})", r, 0.5)

# 5. Threads never slower than one thread: the worst n-thread / 1-thread time over the sweep's
# frames of 8 K pixels or more, which may go to workers. Frames below 8 K pixels never do, so
# their rows time the same work on every count: the worst of those is this run's noise (1.04 to
# 1.23 in this round's sweeps, on a machine shared with other work), and the limit is 1.00 plus
# that noise, at least 1.05.
rows = []
for line in open(sys.argv[5]):
    cells = [c.strip() for c in line.strip().strip("|").split("|")]
    if len(cells) == 7 and " x " in cells[1]:
        w, h = (int(v) for v in cells[1].split(" x "))
        rows.append((cells[0], w, h, cells[2], cells[3], [float(r) for r in cells[4:]]))
if rows:
    print("The streaming writer on 1, 2, 4 and 8 threads, about 16 M pixels in frames of each "
          "size (ms on one thread; n-thread time / 1-thread time):\n")
    print("| picture | size | frames | 1 thread | 2 / 1 | 4 / 1 | 8 / 1 |")
    print("|---|---|---|---|---|---|---|")
    for kind, w, h, frames, ms, r in rows:
        print(f"| {kind} | {w} x {h} | {frames} | {ms} | " + " | ".join(f"{x:.2f}" for x in r) + " |")
    print()
    pooled = [row for row in rows if row[1] * row[2] >= 8192]
    same = [max(row[5]) for row in rows if row[1] * row[2] < 8192]
    noise = max(same) if same else 1.0
    worst = max(pooled, key=lambda row: max(row[5]))
    target(f"threads: n-thread / 1-thread time, the worst over the sweep's frames of 8 K pixels "
           f"or more ({worst[0]} {worst[1]} x {worst[2]}; limit 1.00 plus the noise, the worst "
           f"of the frames below, which never go to a worker)", max(worst[5]), max(1.05, noise))

target("peak resident memory of one run of the program (MiB)", rss_kib / 1024, 4.0)

print("| Target | Measured | Limit | Met |")
print("|---|---|---|---|")
for t in targets:
    print("| " + " | ".join(t) + " |")
PY
