#!/usr/bin/env bash
# sinuette against the other GIF makers, in one run: picture quality from RGB
# (compare_quality.sh), size with quality for RGB videos (compare_video.sh), and the size and
# speed of optimised paletted animations (compare_size.sh). Installs what they need through
# scripts/install-deps.sh (as root; otherwise it names the packages), builds what they run, and
# prints their tables as Markdown, as docs/compare.md shows them.
#
#   [CROPS=DIR] [REPS=3] scripts/compare.sh [BUILD]
# BUILD is the build directory (default build/; configured here, Release, if it is not yet).
# The crops of compare_quality.sh go to CROPS, docs/images by default (CROPS= for none). REPS is
# compare_video.sh's number of timed runs; compare_size.sh takes its default.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/install-deps.sh imagemagick ffmpeg pngquant gifsicle python3-pil python3-numpy \
  libgif-dev libcgif-dev bc
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j6 --target sinuette-make quantise_compare >/dev/null

echo "## Picture quality from RGB"
echo
CROPS=${CROPS-docs/images} bash scripts/compare_quality.sh "$build"
echo
echo "## Size with quality, RGB videos"
echo
bash scripts/compare_video.sh "$build"
echo
echo "## Size of optimised paletted animations"
echo
bash scripts/compare_size.sh
