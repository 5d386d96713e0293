#!/usr/bin/env bash
# Picture quality from RGB: sinuette's quantiser against ffmpeg (palettegen + paletteuse),
# ImageMagick (-colors N), Pillow (quantize, saved as GIF with optimize=True) and pngquant, at
# 256, 64 and 16 colours, each with its default dither and without dither, on ImageMagick's
# built-in pictures, a fixed-seed plasma and a Hald colour table. Each output is decoded and
# compared with the source by scripts/compare_measure.py: PSNR over R, G, B (dB, higher is
# better) / SSIM on luma (11 x 11 Gaussian window, K1 = 0.01, K2 = 0.03; 1 is exact) / the mean
# Oklab distance (x100, lower is better). Also prints sinuette's median palette and remap times
# (of 5 runs). The other tools are judges only; they are installed here from Debian if missing.
#
#   [SPACE=srgb|oklab] [METHOD=variance|median] [PASSES=10] [LIGHTNESS=1] [KNOWN=1] \
#     [CROPS=DIR] scripts/compare_quality.sh [BUILD]
# KNOWN=1 (the default) has sinuette's palette made for the dither its remap uses
# (QuantiseOptions::remapDither), which then chooses its own lightness weight; with KNOWN=0 the
# palette is made with LIGHTNESS as sinuette's QuantiseOptions::lightnessWeight (srgb only).
# BUILD is a configured build directory (default build/). With CROPS, one PNG per picture of
# rose, wizard and plasma goes to DIR: a crop of the source and of each tool's dithered result
# at 16 colours, enlarged 3 times (nearest neighbour), side by side under the tools' names.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/install-deps.sh imagemagick ffmpeg pngquant python3-pil python3-numpy
cmake --build "$build" -j6 --target quantise_compare >/dev/null
tool=$build/quantise_compare
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python=/usr/bin/python3  # Debian's, which has PIL and numpy

space=${SPACE:-srgb}        # sinuette's working space
method=${METHOD:-variance}    # its first palette
passes=${PASSES:-10}          # its k-means passes
lightness=${LIGHTNESS:-1}     # its lightness weight
known=any                     # whether its palette is made for the remap's dither
[ "${KNOWN:-1}" = 1 ] && known=known
pictures=(rose wizard logo granite plasma hald)
for p in "${pictures[@]}"; do
  case $p in
    plasma) convert -seed 7 -size 320x240 plasma:fractal "$work/$p.png" ;;
    hald) convert hald:6 "$work/$p.png" ;;  # 216 x 216, every one of 36^3 colours once
    *) convert "$p:" -alpha off "$work/$p.png" ;;
  esac
  convert "$work/$p.png" -alpha off -depth 8 "$work/$p.ppm"
  convert "$work/$p.png" -alpha set -depth 8 "rgba:$work/$p.rgba"
done

measure() {  # source.ppm result-file -> "PSNR / SSIM / deltaE"
  "$python" scripts/compare_measure.py picture "$1" "$2"
}
"$python" scripts/compare_measure.py selfcheck

pillow() {  # in.png colours out.gif dither(0|1): Pillow's quantize, its default method
  "$python" -c "
import sys
from PIL import Image
dither = Image.Dither.FLOYDSTEINBERG if sys.argv[4] == '1' else Image.Dither.NONE
Image.open(sys.argv[1]).convert('RGB').quantize(int(sys.argv[2]), dither=dither).save(
    sys.argv[3], optimize=True)
" "$1" "$2" "$3" "$4"
}

# Crops people can look at: the same region of the source and of each tool's result, enlarged
# 3 times by repeating pixels (so dither patterns and bands show as they are), side by side.
declare -A crop=([rose]=70x46+0+0 [wizard]=64x64+136+156 [plasma]=64x64+128+88)
crops() {  # picture geometry source sinuette ffmpeg imagemagick pillow pngquant
  local p=$1 geometry=$2 labels=(source sinuette ffmpeg imagemagick pillow pngquant) args=() i=0
  shift 2
  mkdir -p "$CROPS"
  for f in "$@"; do
    convert "${f}[0]" -alpha off -crop "$geometry" +repage -scale 300% "$work/crop-$i.png"
    args+=(-label "${labels[$i]}" "$work/crop-$i.png")
    i=$((i + 1))
  done
  montage "${args[@]}" -tile x1 -geometry +4+4 -font DejaVu-Sans -pointsize 13 \
    -background white "$work/crop.png"
  convert "$work/crop.png" -strip -quality 91 "$CROPS/quality-$p-16.png"
}

# One markdown row: picture, colours, then "PSNR / deltaE" per tool.
row() { local IFS='|'; echo "| $* |"; }
# Each cell: PSNR / SSIM / deltaE x 100.
echo "Dithered, each tool's default dither (sinuette: Floyd-Steinberg, serpentine, strength 0.8, where the picture is smooth):"
echo
row picture colours sinuette ffmpeg imagemagick pillow pngquant "sinuette ms (palette + remap)"
row --- --- --- --- --- --- --- ---
for p in "${pictures[@]}"; do
  read -r w h < <(identify -format '%w %h\n' "$work/$p.png")
  for n in 256 64 16; do
    cells=()
    t=$("$tool" "$work/$p.rgba" "$w" "$h" "$n" fs "$work/s.gif" "$space" "$method" "$passes" 5 0.8 "$lightness" 0 "$known")
    cells+=("$(measure "$work/$p.ppm" "$work/s.gif")")
    ffmpeg -loglevel error -y -i "$work/$p.png" \
      -vf "split[a][b];[a]palettegen=max_colors=${n}[p];[b][p]paletteuse" "$work/ff.gif"
    cells+=("$(measure "$work/$p.ppm" "$work/ff.gif")")
    convert "$work/$p.png" -colors "$n" "$work/im.gif"
    cells+=("$(measure "$work/$p.ppm" "$work/im.gif")")
    pillow "$work/$p.png" "$n" "$work/pil.gif" 1
    cells+=("$(measure "$work/$p.ppm" "$work/pil.gif")")
    pngquant --force --output "$work/pq.png" "$n" "$work/$p.png"
    cells+=("$(measure "$work/$p.ppm" "$work/pq.png")")
    row "$p" "$n" "${cells[@]}" "$(echo "$t" | awk '{printf "%s + %s", $2, $4}')"
    if [ -n "${CROPS:-}" ] && [ "$n" = 16 ] && [ -n "${crop[$p]:-}" ]; then
      crops "$p" "${crop[$p]}" "$work/$p.png" "$work/s.gif" "$work/ff.gif" "$work/im.gif" \
        "$work/pil.gif" "$work/pq.png"
    fi
  done
done
echo
echo "Without dither:"
echo
row picture colours sinuette ffmpeg imagemagick pillow pngquant "sinuette ms (palette + remap)"
row --- --- --- --- --- --- --- ---
for p in "${pictures[@]}"; do
  read -r w h < <(identify -format '%w %h\n' "$work/$p.png")
  for n in 256 64 16; do
    cells=()
    t=$("$tool" "$work/$p.rgba" "$w" "$h" "$n" none "$work/s.gif" "$space" "$method" "$passes" 5 0.8 "$lightness" 0 "$known")
    cells+=("$(measure "$work/$p.ppm" "$work/s.gif")")
    ffmpeg -loglevel error -y -i "$work/$p.png" \
      -vf "split[a][b];[a]palettegen=max_colors=${n}[p];[b][p]paletteuse=dither=none" "$work/ff.gif"
    cells+=("$(measure "$work/$p.ppm" "$work/ff.gif")")
    convert "$work/$p.png" +dither -colors "$n" "$work/im.gif"
    cells+=("$(measure "$work/$p.ppm" "$work/im.gif")")
    pillow "$work/$p.png" "$n" "$work/pil.gif" 0
    cells+=("$(measure "$work/$p.ppm" "$work/pil.gif")")
    pngquant --force --nofs --output "$work/pq.png" "$n" "$work/$p.png"
    cells+=("$(measure "$work/$p.ppm" "$work/pq.png")")
    row "$p" "$n" "${cells[@]}" "$(echo "$t" | awk '{printf "%s + %s", $2, $4}')"
  done
done

# Speed: the whole run of each tool as a process (read, quantise to 256 colours with its
# default dither, write), on a 1000 x 1000 plasma, median of 3 runs taken in turn. sinuette's
# reads raw RGBA and writes a GIF through the library's writer, so it does less decoding than
# the others, which read PNG.
convert -seed 11 -size 1000x1000 plasma:fractal "$work/big.png"
convert "$work/big.png" -depth 8 "$work/big.ppm"
convert "$work/big.png" -alpha set -depth 8 "rgba:$work/big.rgba"
declare -A runs=(
  [sinuette]="$tool $work/big.rgba 1000 1000 256 fs $work/t-sinuette.gif $space $method $passes 1 0.8 $lightness 0 $known"
  [ffmpeg]="ffmpeg -loglevel error -y -i $work/big.png -vf split[a][b];[a]palettegen[p];[b][p]paletteuse $work/t-ffmpeg.gif"
  [imagemagick]="convert $work/big.png -colors 256 $work/t-imagemagick.gif"
  [pillow]="pillow $work/big.png 256 $work/t-pillow.gif 1"
  [pngquant]="pngquant --force --output $work/t-pngquant.png 256 $work/big.png"
)
tools=(sinuette ffmpeg imagemagick pillow pngquant)
declare -A times
for _ in 1 2 3; do
  for t in "${tools[@]}"; do
    start=$(date +%s.%N)
    ${runs[$t]} >/dev/null
    times[$t]+="$(echo "$(date +%s.%N) - $start" | bc) "
  done
done
echo
echo "Speed, 1000 x 1000 plasma at 256 colours, whole process (median of 3, seconds):"
echo
row tool seconds "PSNR / SSIM / deltaE"
row --- --- ---
for t in "${tools[@]}"; do
  out=$work/t-$t.gif
  [ "$t" = pngquant ] && out=$work/t-$t.png
  median=$(echo "${times[$t]}" | tr ' ' '\n' | grep . | sort -n | sed -n 2p)
  row "$t" "$(printf '%.2f' "$median")" "$(measure "$work/big.ppm" "$out")"
done
