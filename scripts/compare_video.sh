#!/usr/bin/env bash
# Size with quality for RGB videos: the whole path from PNG frames to an animated GIF, by
# sinuette-make at several of its settings against ffmpeg (palettegen + paletteuse, its usual
# recipe), ImageMagick (convert -colors 256 -layers Optimize), Pillow (save_all, optimize=True)
# and pngquant (one palette for all frames, quantised from the frames stacked) with sinuette's
# optimising writer. The videos are ffmpeg's lavfi sources and ImageMagick pictures moved.
# Every output is decoded and composited (scripts/compare_measure.py, by Pillow) and compared
# with the source frames: bytes, PSNR over R, G, B of all frames (dB), mean SSIM on luma (11 x 11
# Gaussian window, K1 = 0.01, K2 = 0.03), and the wall time of the whole run (median of REPS,
# the tools taken in turn). The other tools are judges only; they are installed from Debian if
# missing.
#
#   [REPS=3] scripts/compare_video.sh [BUILD]   (BUILD: a configured build directory, build/)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
reps=${REPS:-3}
bash scripts/install-deps.sh imagemagick ffmpeg pngquant python3-pil python3-numpy >&2
cmake --build "$build" -j6 --target sinuette-make quantise_compare >/dev/null
make_gif=$build/sinuette-make
writer=$build/quantise_compare
python=/usr/bin/python3  # Debian's, which has PIL and numpy
measure=scripts/compare_measure.py
"$python" "$measure" selfcheck
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fps=10
delay=10  # hundredths of a second: 1 / fps

# The videos: 320 x 240, 10 frames a second, 2 to 3 seconds, as PNG frames 000.png ...
videos=(testsrc2 mandelbrot life smptehdbars plasma-pan rose-over-granite)
lavfi() {  # name source frames
  mkdir -p "$work/$1"
  ffmpeg -loglevel error -f lavfi -i "$2" -frames:v "$3" -pix_fmt rgb24 "$work/$1/%03d.png"
}
lavfi testsrc2 "testsrc2=s=320x240:r=$fps" 30
lavfi mandelbrot "mandelbrot=s=320x240:r=$fps" 30
lavfi life "life=s=320x240:r=$fps:seed=1:mold=10:ratio=0.1:death_color=#302030:life_color=#e0f080" 30
lavfi smptehdbars "smptehdbars=s=320x240:r=$fps" 20  # still: every frame the same
# A camera panning over a plasma: every pixel moves in every frame.
mkdir -p "$work/plasma-pan"
convert -seed 5 -size 640x480 plasma:fractal "$work/plasma.png"
for i in $(seq 0 29); do
  convert "$work/plasma.png" -crop "320x240+$((i * 8))+$((i * 4))" +repage \
    "$work/plasma-pan/$(printf %03d "$i").png"
done
# The rose, enlarged 3 times, moving over a still granite: a photograph's colours on a texture,
# most of the picture unchanged from frame to frame.
mkdir -p "$work/rose-over-granite"
convert -size 320x240 tile:granite: "$work/granite.png"
convert rose: -filter Lanczos -resize 300% "$work/rose.png"
for i in $(seq 0 29); do
  convert "$work/granite.png" "$work/rose.png" -geometry "+$((i * 4))+$((20 + (i % 6) * 5))" \
    -composite -alpha off "$work/rose-over-granite/$(printf %03d "$i").png"
done

pillow() {  # frames-dir out.gif
  "$python" - "$1" "$2" <<'PY'
import os, sys
from PIL import Image
d = sys.argv[1]
frames = [Image.open(os.path.join(d, n)).convert("RGB") for n in sorted(os.listdir(d))]
frames[0].save(sys.argv[2], save_all=True, append_images=frames[1:], optimize=True,
               duration=100, loop=0)
PY
}

# pngquant sees the frames stacked into one tall picture, so that they share its palette; its
# result is cut back into frames of indices for sinuette's optimising writer.
stack() {  # frames-dir -> $work/stack.png
  convert "$1"/*.png -append "$work/stack.png"
}
unstack() {  # quantised.png -> $work/stack.idx, $work/stack.rgb
  "$python" - "$1" "$work/stack.idx" "$work/stack.rgb" <<'PY'
import sys
import numpy as np
from PIL import Image
im = Image.open(sys.argv[1])
if im.mode != "P":
    sys.exit("pngquant wrote no palette")
np.asarray(im, dtype=np.uint8).tofile(sys.argv[2])
used = int(np.asarray(im).max()) + 1
open(sys.argv[3], "wb").write(bytes(im.getpalette()[: 3 * max(used, 1)]))
PY
}
pngquant_writer() {  # frames-dir frames out.gif
  pngquant --force --output "$work/stack-q.png" 256 "$work/stack.png"
  unstack "$work/stack-q.png"
  "$writer" --frames "$work/stack.idx" "$work/stack.rgb" 320 240 "$2" "$delay" "$3"
}

# The tools and their settings, as the rows of each video.
sinuettes=(sinuette-high sinuette-medium sinuette-low sinuette-none sinuette-none-64
  sinuette-none-16)
tools=("${sinuettes[@]}" ffmpeg imagemagick pillow pngquant+writer)
declare -A label=(
  [sinuette-high]="sinuette-make (default: --quality high, fs, 256)"
  [sinuette-medium]="sinuette-make --quality medium (ordered, 256)"
  [sinuette-low]="sinuette-make --quality low (ordered, 64)"
  [sinuette-none]="sinuette-make --dither none (256)"
  [sinuette-none-64]="sinuette-make --dither none --colors 64"
  [sinuette-none-16]="sinuette-make --dither none --colors 16"
  [ffmpeg]="ffmpeg palettegen + paletteuse (sierra2_4a, 256)"
  [imagemagick]="ImageMagick -colors 256 -layers Optimize"
  [pillow]="Pillow save_all optimize=True"
  [pngquant+writer]="pngquant 256 (frames stacked) + sinuette's writer"
)
run() {  # tool frames-dir frames out.gif
  local d=$2
  case $1 in
    sinuette-high) "$make_gif" -q --fps "$fps" -o "$4" "$d"/*.png ;;
    sinuette-medium) "$make_gif" -q --fps "$fps" --quality medium -o "$4" "$d"/*.png ;;
    sinuette-low) "$make_gif" -q --fps "$fps" --quality low -o "$4" "$d"/*.png ;;
    sinuette-none) "$make_gif" -q --fps "$fps" --dither none -o "$4" "$d"/*.png ;;
    sinuette-none-*)
      "$make_gif" -q --fps "$fps" --dither none --colors "${1##*-}" -o "$4" "$d"/*.png ;;
    ffmpeg)
      ffmpeg -loglevel error -y -framerate "$fps" -i "$d/%03d.png" \
        -vf "split[a][b];[a]palettegen[p];[b][p]paletteuse" -loop 0 "$4" ;;
    imagemagick) convert -delay "$delay" -loop 0 "$d"/*.png -colors 256 -layers Optimize "$4" ;;
    pillow) pillow "$d" "$4" ;;
    pngquant+writer) pngquant_writer "$d" "$3" "$4" ;;
  esac
}

# The decoding judges itself first: every video that sinuette-make can keep exact must come back
# exact through the decoding and the timing of frames, merged still frames included.
exact=0
for v in "${videos[@]}"; do
  if "$make_gif" -q --lossless --fps "$fps" -o "$work/exact.gif" "$work/$v"/*.png 2>/dev/null; then
    got=$("$python" "$measure" video "$work/$v" "$fps" "$work/exact.gif")
    if [ "$got" != "inf 1.0000" ]; then
      echo "compare_video: $v, kept exact, measures as $got" >&2
      exit 1
    fi
    exact=$((exact + 1))
  fi
done
[ "$exact" -gt 0 ] || { echo "compare_video: no video to check the decoding with" >&2; exit 1; }

now() { date +%s%N; }
echo "| video | frames | tool | bytes | PSNR dB | SSIM | seconds |"
echo "| --- | ---: | --- | ---: | ---: | ---: | ---: |"
summary=()
for v in "${videos[@]}"; do
  d=$work/$v
  frames=("$d"/*.png)
  n=${#frames[@]}
  stack "$d"
  declare -A times=()
  for _ in $(seq "$reps"); do
    for t in "${tools[@]}"; do
      start=$(now)
      run "$t" "$d" "$n" "$work/$t.gif"
      times[$t]+="$(( ($(now) - start) / 1000000 )) "
    done
  done
  declare -A bytes=() psnr=()
  for t in "${tools[@]}"; do
    read -r p s < <("$python" "$measure" video "$d" "$fps" "$work/$t.gif")
    bytes[$t]=$(stat -c %s "$work/$t.gif")
    psnr[$t]=$p
    ms=$(echo "${times[$t]}" | tr ' ' '\n' | grep . | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    printf '| %s | %s | %s | %s | %s | %s | %.2f |\n' "$v" "$n" "${label[$t]}" "${bytes[$t]}" \
      "$p" "$s" "$(echo "$ms / 1000" | bc -l)"
  done
  # Against each peer: the smallest sinuette-make setting of equal or better PSNR.
  line="| $v"
  for peer in ffmpeg imagemagick; do
    best=""
    for t in "${sinuettes[@]}"; do
      if awk -v a="${psnr[$t]}" -v b="${psnr[$peer]}" 'BEGIN {exit !(a >= b)}' &&
        { [ -z "$best" ] || [ "${bytes[$t]}" -lt "${bytes[$best]}" ]; }; then
        best=$t
      fi
    done
    if [ -n "$best" ]; then
      line+=" | ${best#sinuette-}: ${bytes[$best]} / ${bytes[$peer]} = $(awk -v a="${bytes[$best]}" \
        -v b="${bytes[$peer]}" 'BEGIN {printf "%.2f", a / b}'), ${psnr[$best]} / ${psnr[$peer]} dB"
    else
      line+=" | none reaches ${psnr[$peer]} dB"
    fi
  done
  summary+=("$line |")
  unset times bytes psnr
done
echo
echo "The smallest sinuette-make setting whose PSNR is at least the peer's: its bytes / the peer's,"
echo "its PSNR / the peer's."
echo
echo "| video | against ffmpeg | against ImageMagick |"
echo "| --- | --- | --- |"
printf '%s\n' "${summary[@]}"
