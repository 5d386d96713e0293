#!/usr/bin/env bash
# Speed of the whole path from RGBA pictures to a GIF: sinuette-make against ffmpeg (palettegen
# + paletteuse), ImageMagick (convert -colors 256), Pillow (quantize, saved with optimize=True)
# and pngquant followed by sinuette's writer (sinuette-make --lossless on pngquant's PNG), each
# run as a process from PNG files to a GIF file at 256 colours with its default dither, on a
# 1000 x 1000 plasma and on 60 and 200 frames of ffmpeg's testsrc2 at 320 x 240. The runs are
# taken in turn, tool after tool, ROUNDS times; the table gives each tool's median time, its
# ratio to sinuette-make's median, the PSNR (dB, over R, G and B of every frame) and the SSIM
# (on luma, the mean of the frames', as scripts/compare_measure.py measures it) of what a
# viewer shows of the GIF against the pictures. pngquant quantises each picture alone, so it has no
# row for the animation (its frames would need as many palettes). The other tools are judges
# only; they are installed here from Debian if missing.
#
#   [ROUNDS=5] [BEFORE=PROGRAM] scripts/compare_speed.sh [BUILD]
# BUILD is a configured build directory (default build/). BEFORE names another sinuette-make
# (an earlier version's, say), run in turn with the rest as one more row.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${ROUNDS:-5}
bash scripts/install-deps.sh imagemagick ffmpeg pngquant python3-pil python3-numpy
cmake --build "$build" -j3 --target sinuette-make >/dev/null
make=$(realpath "$build/sinuette-make")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -seed 11 -size 1000x1000 plasma:fractal "$work/plasma.png"
mkdir "$work/anim" "$work/long"
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=10 -frames:v 60 "$work/anim/f%03d.png"
ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=10 -frames:v 200 "$work/long/f%03d.png"

exec /usr/bin/python3 - "$work" "$make" "$rounds" "${BEFORE:-}" <<'PY'
import glob, os, statistics, subprocess, sys, time
import numpy as np
from PIL import Image
sys.path.insert(0, os.path.join(os.getcwd(), "scripts"))
from compare_measure import ssim

work, make, rounds, before = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
pillow = r"""
import sys
from PIL import Image
frames = [Image.open(f).convert('RGB').quantize(256) for f in sys.argv[2:]]
frames[0].save(sys.argv[1], save_all=len(frames) > 1, append_images=frames[1:],
               optimize=True, duration=100, loop=0)
"""

def commands(inputs, pattern, out):
    single = len(inputs) == 1
    c = {
        "sinuette-make": [[make, "-q", "-o", out] + inputs],
        "sinuette-make --threads 1": [[make, "-q", "--threads", "1", "-o", out] + inputs],
        **({"sinuette-make before": [[before, "-q", "-o", out] + inputs]} if before else {}),
        "ffmpeg": [["ffmpeg", "-v", "error", "-y", "-framerate", "10", "-i", pattern, "-vf",
                    "split[a][b];[a]palettegen[p];[b][p]paletteuse", out]],
        "imagemagick": [["convert"] + inputs + ["-colors", "256", out]],
        "pillow": [["/usr/bin/python3", "-c", pillow, out] + inputs],
    }
    if single:
        pq = out + ".png"
        c["pngquant + sinuette"] = [["pngquant", "--force", "-o", pq, "256", inputs[0]],
                                    [make, "-q", "--lossless", "-o", out, pq]]
    return c

def shown(path, width, height):
    # Decoded by ffmpeg, every frame as a viewer shows it.
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vsync", "0", "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    frames = np.frombuffer(raw, dtype=np.uint8).reshape(-1, height, width, 3)
    return [f.astype(np.float64) for f in frames]

def measures(path, sources):
    frames = shown(path, sources[0].shape[1], sources[0].shape[0])
    if len(frames) != len(sources):
        return float("nan"), float("nan")
    mse = np.mean([np.mean((a - b) ** 2) for a, b in zip(frames, sources)])
    p = float("inf") if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
    return p, float(np.mean([ssim(b, a) for a, b in zip(frames, sources)]))

materials = [
    ("1000 x 1000 plasma", [os.path.join(work, "plasma.png")], os.path.join(work, "plasma.png")),
    ("60 frames of testsrc2, 320 x 240", sorted(glob.glob(os.path.join(work, "anim", "f*.png"))),
     os.path.join(work, "anim", "f%03d.png")),
    ("200 frames of testsrc2, 320 x 240",
     sorted(glob.glob(os.path.join(work, "long", "f*.png"))),
     os.path.join(work, "long", "f%03d.png")),
]
print(f"Whole process, PNG files to a GIF at 256 colours; median of {rounds} runs taken in turn.")
for name, inputs, pattern in materials:
    sources = [np.asarray(Image.open(f).convert("RGB"), dtype=np.float64) for f in inputs]
    tools = commands(inputs, pattern, "")
    times = {t: [] for t in tools}
    quality = {}
    for r in range(rounds):
        for tool in tools:
            out = os.path.join(work, f"out-{len(quality)}-{abs(hash(tool))}.gif")
            steps = commands(inputs, pattern, out)[tool]
            start = time.perf_counter()
            for step in steps:
                subprocess.run(step, check=True, stdout=subprocess.DEVNULL)
            times[tool].append(time.perf_counter() - start)
            if tool not in quality:
                quality[tool] = (*measures(out, sources), os.path.getsize(out))
    base = statistics.median(times["sinuette-make"])
    print()
    print(f"**{name}** ({os.cpu_count()} processors, load average "
          f"{os.getloadavg()[0]:.1f} at the end):")
    print()
    print("| tool | seconds | times sinuette-make's | PSNR dB | SSIM | bytes |")
    print("| --- | --- | --- | --- | --- | --- |")
    for tool in tools:
        m = statistics.median(times[tool])
        p, s, size = quality[tool]
        print(f"| {tool} | {m:.3f} | {m / base:.2f} | {p:.2f} | {s:.4f} | {size} |")
PY
