#!/usr/bin/env bash
# Bytes and times of the writer's smallest compression against its standard one and against
# `gifsicle -O3` (given the standard stream), on pictures nobody here made: ImageMagick's
# built-ins quantised to 256 colours, its plasma, and frames of ffmpeg's lavfi sources; and on
# the benchmark's noise and gradient (bench/pictures.h).
#
#   scripts/compare_smallest.sh [repetitions]   (default 5; prints a Markdown table)
#
# Each input GIF is decoded by giflib and its frames written again by sinuette's Writer, as
# they are (bounds, colour tables cut down to the colours used, as gifsicle cuts them), once
# per compression. Times are medians of interleaved
# runs of the encoding alone, in memory; gifsicle's are of its whole process. The smallest
# stream must decode to the same indices as the input in giflib and the same pixels in
# ImageMagick, ffmpeg and Pillow (column "same"). Needs root or the packages already there (it installs ffmpeg, imagemagick,
# gifsicle, python3-pil, libgif-dev and the build's tools if missing).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=${1:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$root/scripts/install-deps.sh" ffmpeg >&2

cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=OFF \
  -DSINUETTE_PROGRAM=OFF -DSINUETTE_EXAMPLES=OFF -DSINUETTE_INSTALL=OFF >/dev/null
cmake --build "$work/build" -j6 --target sinuette_gif >/dev/null

cat >"$work/tool.cpp" <<'EOF'
// tool IN STANDARD SMALLEST REPS: IN decoded by giflib, its frames written again with each
// compression; prints both sizes and the median encoding times in milliseconds.
#include <gif_lib.h>
#include <sinuette/gif.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace gif = sinuette::gif;

struct Input {
    int width = 0, height = 0;
    std::vector<gif::Color> global;
    struct Frame {
        gif::Rect bounds;
        std::vector<std::uint8_t> indices;
        std::vector<gif::Color> palette;
        bool interlaced;
    };
    std::vector<Frame> frames;
};

static std::vector<gif::Color> colours(const ColorMapObject* map) {
    std::vector<gif::Color> p;
    if (map)
        for (int i = 0; i < map->ColorCount; ++i)
            p.push_back(gif::rgb8(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue));
    return p;
}

static std::vector<std::uint8_t> bytes;

static double write(const Input& in, gif::Compression compression) {
    bytes.clear();
    const auto t0 = std::chrono::steady_clock::now();
    gif::Screen screen;
    screen.width = in.width;
    screen.height = in.height;
    screen.globalPalette = in.global;
    gif::Writer w(
        [](gif::Bytes b) {
            bytes.insert(bytes.end(), b.begin(), b.end());
            return gif::Status{};
        },
        screen, gif::WriterOptions{.compression = compression});
    for (const Input::Frame& f : in.frames) {
        gif::FrameView v;
        v.bounds = f.bounds;
        v.pixels = f.indices;
        v.stride = static_cast<std::size_t>(f.bounds.width());
        v.palette = f.palette;
        v.transparency = gif::Transparency::none();
        if (gif::Status st = w.add(v); !st.ok()) {
            std::fprintf(stderr, "%s\n", gif::describe(st).c_str());
            std::exit(1);
        }
    }
    if (!w.finish().ok()) std::exit(1);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
        .count();
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    int error = 0;
    GifFileType* g = DGifOpenFileName(argv[1], &error);
    if (!g || DGifSlurp(g) != GIF_OK) return 1;
    Input in;
    in.width = g->SWidth;
    in.height = g->SHeight;
    in.global = colours(g->SColorMap);
    for (int i = 0; i < g->ImageCount; ++i) {
        const SavedImage& im = g->SavedImages[i];
        const GifImageDesc& d = im.ImageDesc;
        // giflib gives interlaced rows as stored; written again in order, as stored.
        in.frames.push_back({{d.Left, d.Top, d.Left + d.Width, d.Top + d.Height},
                             std::vector<std::uint8_t>(im.RasterBits,
                                                       im.RasterBits + d.Width * d.Height),
                             colours(d.ColorMap), false});
    }
    DGifCloseFile(g, &error);
    // Each colour table cut down to the entries the frames use, in their order, as gifsicle
    // does: the encoders then meet the same indices, and the same code sizes.
    auto compact = [](std::vector<gif::Color>& table, std::vector<Input::Frame*> users) {
        std::vector<int> to(table.size(), -1);
        std::vector<gif::Color> kept;
        for (Input::Frame* f : users)
            for (std::uint8_t v : f->indices)
                to[v] = 1;
        for (std::size_t i = 0; i < table.size(); ++i)
            if (to[i] >= 0) {
                to[i] = static_cast<int>(kept.size());
                kept.push_back(table[i]);
            }
        for (Input::Frame* f : users)
            for (std::uint8_t& v : f->indices)
                v = static_cast<std::uint8_t>(to[v]);
        table = kept;
    };
    std::vector<Input::Frame*> globalUsers;
    for (Input::Frame& f : in.frames) {
        if (f.palette.empty()) globalUsers.push_back(&f);
        else compact(f.palette, {&f});
    }
    if (!globalUsers.empty()) compact(in.global, globalUsers);
    std::vector<double> standard, smallest;
    std::size_t standardBytes = 0, smallestBytes = 0;
    for (int r = 0; r < std::atoi(argv[4]); ++r) {
        standard.push_back(write(in, gif::Compression::standard));
        standardBytes = bytes.size();
        if (r == 0) {
            FILE* f = std::fopen(argv[2], "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        smallest.push_back(write(in, gif::Compression::smallest));
        smallestBytes = bytes.size();
        if (r == 0) {
            FILE* f = std::fopen(argv[3], "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    // giflib's indices of the smallest stream, frame by frame, against the input's.
    bool same = false;
    if (GifFileType* s = DGifOpenFileName(argv[3], &error); s && DGifSlurp(s) == GIF_OK) {
        same = s->ImageCount == static_cast<int>(in.frames.size());
        for (int i = 0; same && i < s->ImageCount; ++i) {
            const std::vector<std::uint8_t>& ix = in.frames[static_cast<std::size_t>(i)].indices;
            same = std::equal(ix.begin(), ix.end(), s->SavedImages[i].RasterBits);
        }
        DGifCloseFile(s, &error);
    }
    std::printf("%zu %zu %.2f %.2f %d\n", standardBytes, smallestBytes, median(standard),
                median(smallest), same);
}
EOF
g++ -O2 -std=c++20 -I"$root/include" "$work/tool.cpp" -o "$work/tool" \
  "$work/build/libsinuette-gif.a" $(pkg-config --libs libgif) -lpthread

# The benchmark's pictures (bench/pictures.h), the first frame of each kind at 1000 x 1000,
# written by the standard writer.
cat >"$work/bench_pictures.cpp" <<'CPP'
#include <sinuette/gif.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pictures.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    for (PictureKind kind : {PictureKind::noise2, PictureKind::noise16, PictureKind::noise256,
                             PictureKind::gradient256}) {
        const gif::Frame& f = picture(kind, 1000).anim.frames[0];
        std::vector<std::uint8_t> bytes;
        gif::Writer w(
            [&](gif::Bytes b) {
                bytes.insert(bytes.end(), b.begin(), b.end());
                return gif::Status{};
            },
            gif::Screen{.width = 1000, .height = 1000});
        if (!w.add(gif::viewOf(f)).ok() || !w.finish().ok()) return 1;
        const std::string path = std::string(argv[1]) + "/bench-" + nameOf(kind) + ".gif";
        FILE* out = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    return 0;
}
CPP
g++ -O2 -std=c++20 -I"$root/include" -I"$root/bench" -DSINUETTE_PICTURES_DIR="\"$work\"" \
  "$work/bench_pictures.cpp" "$root/bench/pictures.cpp" -o "$work/bench_pictures" \
  "$work/build/libsinuette-gif.a" $(pkg-config --libs libgif) -lpthread
"$work/bench_pictures" "$work"

# The inputs, made by the tools themselves.
cd "$work"
convert rose: -colors 256 rose.gif
convert wizard: -colors 256 wizard.gif
convert logo: -colors 256 logo.gif
convert granite: -colors 256 granite.gif
convert -seed 1 -size 640x480 plasma:fractal -colors 256 plasma.gif
convert -seed 2 -size 1000x1000 plasma:fractal -colors 256 plasma-1000.gif
for source in testsrc2 mandelbrot; do
  for size in 640x480 1000x1000; do
    ffmpeg -loglevel error -y -f lavfi -i "$source=size=$size:rate=1" -frames:v 1 \
      "$source-$size.gif"
  done
done
ffmpeg -loglevel error -y -f lavfi -i "cellauto=size=320x240:rate=10:seed=1" -frames:v 1 \
  cellauto.gif

# The pixels a decoder shows, as one checksum.
pixels() {
  case $1 in
    magick) convert "$2" rgba:- | md5sum | cut -c1-32 ;;
    ffmpeg) ffmpeg -loglevel error -i "$2" -f rawvideo -pix_fmt rgb24 - | md5sum | cut -c1-32 ;;
    pillow) /usr/bin/python3 -c 'import sys,hashlib
from PIL import Image
im = Image.open(sys.argv[1]).convert("RGB")
print(hashlib.md5(im.tobytes()).hexdigest())' "$2" ;;
  esac
}

now() { date +%s%N; }

echo "| input | size | standard | smallest | gifsicle -O3 | smallest / standard |" \
  "smallest / gifsicle | standard ms | smallest ms | gifsicle ms | time smallest / standard |" \
  "same |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|"
for f in rose wizard logo granite plasma plasma-1000 testsrc2-640x480 testsrc2-1000x1000 \
  mandelbrot-640x480 mandelbrot-1000x1000 cellauto bench-noise2 bench-noise16 bench-noise256 \
  bench-gradient256; do
  read -r standard smallest standardMs smallestMs giflibSame < <("$work/tool" "$f.gif" "$f.standard.gif" \
    "$f.smallest.gif" "$reps")
  times=()
  for _ in $(seq "$reps"); do
    t0=$(now)
    gifsicle -O3 "$f.standard.gif" -o "$f.O3.gif"
    times+=($(( ($(now) - t0) / 1000 )))
  done
  gifsicleMs=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (reps + 1) / 2 ))p")
  o3=$(stat -c %s "$f.O3.gif")
  same=yes
  [ "$giflibSame" = 1 ] || same="no (giflib)"
  for d in magick ffmpeg pillow; do
    [ "$(pixels $d "$f.gif")" = "$(pixels $d "$f.smallest.gif")" ] || same="no ($d)"
  done
  size=$(identify -format '%wx%h' "$f.gif[0]")
  awk -v f="$f" -v size="$size" -v a="$standard" -v b="$smallest" -v o="$o3" \
    -v ta="$standardMs" -v tb="$smallestMs" -v tg="$gifsicleMs" -v same="$same" 'BEGIN {
      printf "| %s | %s | %d | %d | %d | %.4f | %.4f | %.1f | %.1f | %.1f | %.0f | %s |\n",
        f, size, a, b, o, b / a, b / o, ta, tb, tg / 1000, tb / ta, same }'
done
