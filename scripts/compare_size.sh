#!/usr/bin/env bash
# Sizes and times of optimised animations: sinuette's OptimisingWriter against `gifsicle -O3`
# and cgif with CGIF_FRAME_GEN_USE_DIFF_WINDOW | CGIF_FRAME_GEN_USE_TRANSPARENCY, on paletted
# animations made from ImageMagick's built-in pictures and ffmpeg's lavfi sources, and on
# sinuette-make's own output of ffmpeg's testsrc2.
#
#   [JOBS=N] scripts/compare_size.sh [repetitions [base-revision]]   (default 5; prints a Markdown
#   table; JOBS: the build's parallel jobs, default 8)
#
# With a base revision (a commit of this repository), its OptimisingWriter is built too and run
# interleaved with this tree's on the same inputs: columns "before" (its bytes) and "before ms"
# (its encoding time), and "speed-up" (before ms / sinuette ms); and a second table after the
# first, of both optimisers run in turn in one process (the base built with its namespace
# renamed), on 1 and 3 threads: the medians of their times, of the ratios of each pair, and
# whether their bytes are the same. SINUETTE_INPUTS=DIR keeps the
# inputs made in DIR, and reuses them when DIR already holds them. SINUETTE_SMALLEST=1 also runs
# the OptimisingWriter with OptimiseOptions::compression smallest, interleaved with the others,
# and prints a second table after the first: its bytes against the standard compression's and
# gifsicle's, whether it shows the input's pictures, and its encoding time on 1 and 3 threads
# (whose bytes must be those of one thread).
#
# Each input GIF is decoded by giflib and composited into the pictures a viewer shows; those
# pictures, with one palette for all where their colours fit one (else one each), go to
# sinuette and to cgif; gifsicle reads the GIF itself. Every output is decoded and composited
# again and must show exactly the input's pictures (column "same"). Times are medians of
# interleaved runs: "sinuette" and "cgif" the encoding alone (in memory, after decoding),
# "process" sinuette's whole run (giflib's decoding, compositing, encoding, writing the file),
# to compare with gifsicle's process; "3 threads" the encoding with OptimiseOptions::threads 3,
# whose bytes must be those of one thread (else the column says so). Needs root or the packages already there (it installs
# ffmpeg, imagemagick, gifsicle, libcgif-dev, libgif-dev and the build's tools if missing).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
reps=${1:-5}
base=${2:-}
smallest=${SINUETTE_SMALLEST:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

bash "$root/scripts/install-deps.sh" ffmpeg libcgif-dev >&2

# sinuette's libraries alone, as a user builds them.
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=OFF \
  -DSINUETTE_PROGRAM=OFF -DSINUETTE_EXAMPLES=OFF -DSINUETTE_INSTALL=OFF >/dev/null
cmake --build "$work/build" -j"${JOBS:-8}" --target sinuette_gif >/dev/null
if [ -n "$base" ]; then
  mkdir -p "$work/base"
  git -C "$root" archive "$base" | tar -x -C "$work/base"
  cmake -S "$work/base" -B "$work/base/build" -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=OFF \
    -DSINUETTE_PROGRAM=OFF -DSINUETTE_EXAMPLES=OFF -DSINUETTE_INSTALL=OFF >/dev/null
  cmake --build "$work/base/build" -j"${JOBS:-8}" --target sinuette_gif >/dev/null
  # Once more with its namespace renamed, to be linked into one program beside this tree's.
  cmake -S "$work/base" -B "$work/base/build-renamed" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS=-Dsinuette=sinuette_base -DSINUETTE_TESTS=OFF -DSINUETTE_PROGRAM=OFF \
    -DSINUETTE_EXAMPLES=OFF -DSINUETTE_INSTALL=OFF >/dev/null
  cmake --build "$work/base/build-renamed" -j"${JOBS:-8}" --target sinuette_gif >/dev/null
fi

cat >"$work/tool.cpp" <<'EOF'
// tool sinuette|cgif IN OUT: IN decoded and composited, written again by one of the two, with
// the encoding's time in seconds on stdout. tool check A B: whether A and B show the same.
#include <gif_lib.h>
extern "C" {
#include <cgif.h>
}
#include <sinuette/optimise.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

namespace gif = sinuette::gif;

struct Anim {
    int width = 0, height = 0;
    std::vector<std::vector<std::uint32_t>> pictures;  // 0 nothing, else 0xFF rgb
    std::vector<int> delays;
};

static bool decode(const char* path, Anim& a) {
    int error = 0;
    GifFileType* g = DGifOpenFileName(path, &error);
    if (!g || DGifSlurp(g) != GIF_OK) return false;
    a.width = g->SWidth;
    a.height = g->SHeight;
    std::vector<std::uint32_t> screen(static_cast<size_t>(a.width) * a.height, 0);
    for (int i = 0; i < g->ImageCount; ++i) {
        const SavedImage& im = g->SavedImages[i];
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(g, i, &gcb);
        const GifImageDesc& d = im.ImageDesc;
        const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
        const std::vector<std::uint32_t> under = screen;
        for (int y = 0; y < d.Height; ++y)
            for (int x = 0; x < d.Width; ++x) {
                const int v = im.RasterBits[y * d.Width + x];
                const int sx = d.Left + x, sy = d.Top + y;
                if (v == gcb.TransparentColor || sx >= a.width || sy >= a.height) continue;
                const GifColorType c = v < map->ColorCount ? map->Colors[v] : GifColorType{0, 0, 0};
                screen[static_cast<size_t>(sy) * a.width + sx] =
                    0xFF000000u | c.Red << 16 | c.Green << 8 | c.Blue;
            }
        // Consecutive frames of no delay are drawn as one picture.
        if (gcb.DelayTime > 0 || i + 1 == g->ImageCount) {
            a.pictures.push_back(screen);
            a.delays.push_back(gcb.DelayTime);
        }
        for (int y = d.Top; y < d.Top + d.Height && y < a.height; ++y)
            for (int x = d.Left; x < d.Left + d.Width && x < a.width; ++x) {
                const size_t at = static_cast<size_t>(y) * a.width + x;
                if (gcb.DisposalMode == DISPOSE_BACKGROUND) screen[at] = 0;
                if (gcb.DisposalMode == DISPOSE_PREVIOUS) screen[at] = under[at];
            }
    }
    DGifCloseFile(g, &error);
    return true;
}

// The pictures as indices: one palette for all where their colours fit it, else one each.
struct Paletted {
    std::vector<std::vector<std::uint8_t>> indices;
    std::vector<std::vector<gif::Color>> palettes;  // one, or one per picture
    bool nothing = false;                           // some pixel shows nothing (index 0)
};

static bool palettes(const Anim& a, Paletted& p, bool shared) {
    // Colour to index by a small open-addressed table: at most 256 colours.
    std::vector<std::uint32_t> keys(1024);
    std::vector<int> values(1024, -1);
    std::vector<gif::Color> palette;
    const auto slot = [&](std::uint32_t c) {
        std::size_t s = (c * 0x9E3779B1u) >> 22;
        while (values[s] >= 0 && keys[s] != c) s = (s + 1) & 1023;
        return s;
    };
    p = Paletted{};
    for (const auto& pic : a.pictures) {
        if (!shared || palette.empty()) {
            std::fill(values.begin(), values.end(), -1);
            palette.clear();
        }
        std::vector<std::uint8_t> ix(pic.size());
        for (size_t i = 0; i < pic.size(); ++i) {
            const std::uint32_t c = pic[i];
            const std::size_t s = slot(c);
            if (values[s] < 0) {
                if (palette.size() == 256) return false;
                keys[s] = c;
                values[s] = static_cast<int>(palette.size());
                palette.push_back(c == 0 ? gif::Color{0, 0, 0, 0}
                                         : gif::rgb8(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF));
            }
            p.nothing |= c == 0;
            ix[i] = static_cast<std::uint8_t>(values[s]);
        }
        p.indices.push_back(std::move(ix));
        if (!shared) p.palettes.push_back(palette);
    }
    if (shared) p.palettes.push_back(palette);
    return true;
}

static std::vector<std::uint8_t> bytes;

// OptimiseOptions::threads where the revision built has it (a base revision may not).
template <class O>
static auto setThreads(O& o, int n) -> decltype(o.threads = n, void()) {
    o.threads = n;
}
template <class O>
static void setThreads(O&, long) {}
// OptimiseOptions::compression the same way: SINUETTE_COMPRESSION=smallest asks for it.
template <class O>
static auto setSmallest(O& o, int)
    -> decltype(o.compression = decltype(o.compression)::smallest, void()) {
    o.compression = decltype(o.compression)::smallest;
}
template <class O>
static void setSmallest(O&, long) {}

static double viaSinuette(const Anim& a, const Paletted& p) {
    bytes.clear();
    const auto t0 = std::chrono::steady_clock::now();
    gif::Screen screen;
    screen.width = a.width;
    screen.height = a.height;
    gif::OptimiseOptions options;
    if (const char* t = std::getenv("SINUETTE_THREADS")) setThreads(options, std::atoi(t));
    if (const char* c = std::getenv("SINUETTE_COMPRESSION"); c && std::strcmp(c, "smallest") == 0)
        setSmallest(options, 0);
    gif::OptimisingWriter w(
        [](gif::Bytes b) {
            bytes.insert(bytes.end(), b.begin(), b.end());
            return gif::Status{};
        },
        screen, options);
    for (size_t i = 0; i < p.indices.size(); ++i) {
        gif::FrameView v;
        v.bounds = {0, 0, a.width, a.height};
        v.pixels = p.indices[i];
        v.stride = static_cast<size_t>(a.width);
        v.palette = p.palettes[p.palettes.size() == 1 ? 0 : i];
        v.delay = a.delays[i];
        if (gif::Status st = w.add(v); !st.ok()) {
            std::fprintf(stderr, "%s\n", gif::describe(st).c_str());
            return -1;
        }
    }
    if (gif::Status st = w.finish(); !st.ok()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The pictures as they are, each a whole frame: what the optimisation costs, in time.
static double viaWriter(const Anim& a, const Paletted& p) {
    bytes.clear();
    const auto t0 = std::chrono::steady_clock::now();
    gif::Screen screen;
    screen.width = a.width;
    screen.height = a.height;
    gif::Writer w(
        [](gif::Bytes b) {
            bytes.insert(bytes.end(), b.begin(), b.end());
            return gif::Status{};
        },
        screen);
    for (size_t i = 0; i < p.indices.size(); ++i) {
        gif::FrameView v;
        v.bounds = {0, 0, a.width, a.height};
        v.pixels = p.indices[i];
        v.stride = static_cast<size_t>(a.width);
        v.palette = p.palettes[p.palettes.size() == 1 ? 0 : i];
        v.delay = a.delays[i];
        if (!w.add(v).ok()) return -1;
    }
    if (!w.finish().ok()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

static int toMemory(void*, const uint8_t* data, const size_t n) {
    bytes.insert(bytes.end(), data, data + n);
    return CGIF_OK;
}

static double viaCgif(const Anim& a, const Paletted& p) {
    bytes.clear();
    const auto t0 = std::chrono::steady_clock::now();
    const bool shared = p.palettes.size() == 1;
    const auto rgb = [](const std::vector<gif::Color>& pal) {
        std::vector<uint8_t> t;
        for (const gif::Color& c : pal) t.insert(t.end(), {uint8_t(c.r >> 8), uint8_t(c.g >> 8), uint8_t(c.b >> 8)});
        return t;
    };
    std::vector<uint8_t> global = rgb(p.palettes[0]);
    CGIF_Config config{};
    config.pGlobalPalette = global.data();
    config.numGlobalPaletteEntries = static_cast<uint16_t>(p.palettes[0].size());
    config.attrFlags = CGIF_ATTR_IS_ANIMATED | (shared ? 0 : CGIF_ATTR_NO_GLOBAL_TABLE);
    config.width = static_cast<uint16_t>(a.width);
    config.height = static_cast<uint16_t>(a.height);
    config.pWriteFn = toMemory;
    CGIF* g = cgif_newgif(&config);
    if (!g) return -1;
    for (size_t i = 0; i < p.indices.size(); ++i) {
        std::vector<uint8_t> local = rgb(p.palettes[shared ? 0 : i]);
        std::vector<uint8_t> pixels = p.indices[i];
        CGIF_FrameConfig f{};
        f.pImageData = pixels.data();
        f.genFlags = CGIF_FRAME_GEN_USE_DIFF_WINDOW | CGIF_FRAME_GEN_USE_TRANSPARENCY;
        f.delay = static_cast<uint16_t>(a.delays[i]);
        if (!shared) {
            f.attrFlags = CGIF_FRAME_ATTR_USE_LOCAL_TABLE;
            f.pLocalPalette = local.data();
            f.numLocalPaletteEntries = static_cast<uint16_t>(local.size() / 3);
        }
        if (cgif_addframe(g, &f) != CGIF_OK) return -1;
    }
    if (cgif_close(g) != CGIF_OK) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Consecutive equal pictures as one, their delays added.
static void merge(Anim& a) {
    Anim m = a;
    m.pictures.clear();
    m.delays.clear();
    for (size_t i = 0; i < a.pictures.size(); ++i) {
        if (!m.pictures.empty() && m.pictures.back() == a.pictures[i]) {
            m.delays.back() += a.delays[i];
        } else {
            m.pictures.push_back(a.pictures[i]);
            m.delays.push_back(a.delays[i]);
        }
    }
    a = m;
}

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string mode = argv[1];
    Anim a;
    if (!decode(argv[2], a)) return 1;
    if (mode == "check") {
        Anim b;
        if (!decode(argv[3], b)) return 1;
        merge(a);
        merge(b);
        const bool same = a.width == b.width && a.height == b.height && a.pictures == b.pictures &&
                          a.delays == b.delays;
        std::puts(same ? "yes" : "NO");
        return 0;
    }
    if (mode == "info") {
        Paletted p;
        const bool shared = palettes(a, p, true);
        if (!shared) palettes(a, p, false);
        std::printf("%dx%d %zu %s%s\n", a.width, a.height, a.pictures.size(),
                    shared ? "one-palette" : "own-palettes", p.nothing ? "+nothing" : "");
        return 0;
    }
    Paletted p;
    if (!palettes(a, p, true) && !palettes(a, p, false)) return 1;
    // cgif makes its own transparent pixels: pictures that show nothing are not for it.
    if (mode == "cgif" && p.nothing) return 3;
    const double seconds = mode == "sinuette" ? viaSinuette(a, p)
                           : mode == "plain"  ? viaWriter(a, p)
                                              : viaCgif(a, p);
    if (seconds < 0) return 1;
    FILE* out = std::fopen(argv[3], "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out))
        return 1;
    std::printf("%.6f\n", seconds);
    return 0;
}
EOF
g++ -O2 -std=c++20 -I"$root/include" "$work/tool.cpp" -o "$work/tool" \
  "$work/build/libsinuette-gif.a" \
  $(pkg-config --cflags --libs cgif 2>/dev/null || echo -lcgif) -lgif -pthread
if [ -n "$base" ]; then
  g++ -O2 -std=c++20 -I"$work/base/include" "$work/tool.cpp" -o "$work/tool-base" \
    "$work/base/build/libsinuette-gif.a" \
    $(pkg-config --cflags --libs cgif 2>/dev/null || echo -lcgif) -lgif -pthread
  # The two optimisers in one process: one source, built against each library.
  cat >"$work/run.cpp" <<'RUN'
#include <sinuette/optimise.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace gif = sinuette::gif;

// The pictures through the optimiser on `threads` threads: its bytes in out, the time in ms.
double RUN(int width, int height, const std::vector<std::vector<std::uint8_t>>& indices,
           const std::vector<std::vector<std::uint32_t>>& rgb, const std::vector<int>& delays,
           int threads, std::vector<std::uint8_t>& out) {
    std::vector<std::vector<gif::Color>> palettes;
    for (const auto& p : rgb) {
        std::vector<gif::Color> v;
        for (const std::uint32_t c : p)
            v.push_back(c == 0 ? gif::Color{0, 0, 0, 0}
                               : gif::rgb8(c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF));
        palettes.push_back(v);
    }
    out.clear();
    const auto t0 = std::chrono::steady_clock::now();
    gif::Screen screen;
    screen.width = width;
    screen.height = height;
    gif::OptimiseOptions options;
    options.threads = threads;
    gif::OptimisingWriter w(
        [&out](gif::Bytes b) {
            out.insert(out.end(), b.begin(), b.end());
            return gif::Status{};
        },
        screen, options);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        gif::FrameView v;
        v.bounds = {0, 0, width, height};
        v.pixels = indices[i];
        v.stride = static_cast<std::size_t>(width);
        v.palette = palettes[palettes.size() == 1 ? 0 : i];
        v.delay = delays[i];
        if (!w.add(v).ok()) return -1;
    }
    if (!w.finish().ok()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000;
}
RUN
  cat >"$work/ab.cpp" <<'AB'
// ab IN REPS THREADS: IN decoded and composited once, then written by this tree's optimiser
// and the base revision's in turn, REPS times each; prints the medians of their times (ms),
// the median of the ratios of each pair, and whether their bytes are the same.
#define main toolMain
#include "tool.cpp"
#undef main

using Run = double(int, int, const std::vector<std::vector<std::uint8_t>>&,
                   const std::vector<std::vector<std::uint32_t>>&, const std::vector<int>&, int,
                   std::vector<std::uint8_t>&);
Run runThis, runBase;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    Anim a;
    if (!decode(argv[1], a)) return 1;
    Paletted p;
    if (!palettes(a, p, true) && !palettes(a, p, false)) return 1;
    std::vector<std::vector<std::uint32_t>> rgb;
    for (const auto& pal : p.palettes) {
        std::vector<std::uint32_t> v;
        for (const gif::Color& c : pal)
            v.push_back(c.a == 0 ? 0u
                                 : 0xFF000000u | std::uint32_t(c.r >> 8) << 16 |
                                       std::uint32_t(c.g >> 8) << 8 | std::uint32_t(c.b >> 8));
        rgb.push_back(v);
    }
    const int reps = std::atoi(argv[2]), threads = std::atoi(argv[3]);
    std::vector<double> before, after, ratio;
    std::vector<std::uint8_t> b, s;
    bool same = true;
    for (int r = 0; r < reps; ++r) {
        // Which goes first changes from pair to pair.
        double tb = 0, ts = 0;
        if (r % 2 == 0) {
            tb = runBase(a.width, a.height, p.indices, rgb, a.delays, threads, b);
            ts = runThis(a.width, a.height, p.indices, rgb, a.delays, threads, s);
        } else {
            ts = runThis(a.width, a.height, p.indices, rgb, a.delays, threads, s);
            tb = runBase(a.width, a.height, p.indices, rgb, a.delays, threads, b);
        }
        if (tb < 0 || ts < 0) return 1;
        same = same && b == s;
        before.push_back(tb);
        after.push_back(ts);
        ratio.push_back(tb / ts);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("%.2f %.2f %.2f %s\n", median(before), median(after), median(ratio),
                same ? "yes" : "NO");
    return 0;
}
AB
  g++ -O2 -std=c++20 -I"$work/base/include" -Dsinuette=sinuette_base -DRUN=runBase \
    -c "$work/run.cpp" -o "$work/run-base.o"
  g++ -O2 -std=c++20 -I"$root/include" -DRUN=runThis -c "$work/run.cpp" -o "$work/run-this.o"
  g++ -O2 -std=c++20 -I"$root/include" -I"$work" "$work/ab.cpp" "$work/run-this.o" \
    "$work/run-base.o" -o "$work/ab" "$work/build/libsinuette-gif.a" \
    "$work/base/build-renamed/libsinuette-gif.a" \
    $(pkg-config --cflags --libs cgif 2>/dev/null || echo -lcgif) -lgif -pthread
fi

# The inputs ------------------------------------------------------------------------------------
in=${SINUETTE_INPUTS:-$work/in}
mkdir -p "$in" "$work/frames"
if ! ls "$in"/*.gif >/dev/null 2>&1; then
# ImageMagick's pictures: one palette for all frames, made from all of them, without dithering.
im_anim() {  # name delay frames-pattern...
  local name=$1 delay=$2
  shift 2
  convert "$@" -append +dither -colors 128 -unique-colors "$work/palette.png"
  convert -delay "$delay" -loop 0 "$@" +dither -remap "$work/palette.png" "$in/$name.gif"
  rm -f "$work"/frames/*
}
# The rose moving over granite.
convert -size 240x160 tile:granite: "$work/granite.png"
for i in $(seq -w 0 29); do
  convert "$work/granite.png" rose: -geometry +$((10#$i * 6))+$((40 + (10#$i % 5) * 4)) \
    -composite "$work/frames/$i.png"
done
im_anim rose-over-granite 4 "$work"/frames/*.png
# The logo scrolling: every pixel changes in every frame.
convert logo: -resize 200x150 "$work/logo.png"
for i in $(seq -w 0 23); do convert "$work/logo.png" -roll +$((10#$i * 8))+0 "$work/frames/$i.png"; done
im_anim logo-scrolling 5 "$work"/frames/*.png
# The wizard over nothing, moving: frames with transparent pixels, which need disposal.
convert wizard: -resize 80x -fuzz 8% -transparent white "$work/wizard.png"
for i in $(seq -w 0 23); do
  convert -size 240x160 xc:none "$work/wizard.png" -geometry +$((10#$i * 7))+$((10 + (10#$i % 4) * 6)) \
    -composite "$work/frames/$i.png"
done
# Quantised frame by frame (a remap would drop the alpha); the pictures' colours fit one palette.
convert -delay 6 -loop 0 -dispose background "$work"/frames/*.png +dither -colors 63 \
  "$in/wizard-over-nothing.gif"
rm -f "$work"/frames/*
# Plasma morphing into another plasma: smooth full changes.
convert -seed 3 -size 160x120 plasma:fractal "$work/p1.png"
convert -seed 4 -size 160x120 plasma:fractal "$work/p2.png"
convert "$work/p1.png" "$work/p2.png" -morph 22 "$work/frames/%02d.png"
im_anim plasma-morph 5 "$work"/frames/*.png

# ffmpeg's lavfi sources, a few seconds each, quantised to one palette without dithering (one
# with Bayer dithering, as video to GIF is often made).
ff() {  # name source palette-options dither
  ffmpeg -loglevel error -y -f lavfi -i "$2" \
    -vf "split[a][b];[a]palettegen=$3[p];[b][p]paletteuse=dither=$4" "$in/$1.gif"
}
ff testsrc2 "testsrc2=s=160x120:r=10:d=3" max_colors=64 none
ff testsrc2-large "testsrc2=s=480x360:r=15:d=4" max_colors=128 none
ff mandelbrot "mandelbrot=s=160x120:r=10,trim=duration=3" max_colors=128 none
ff mandelbrot-bayer "mandelbrot=s=160x120:r=10,trim=duration=3" max_colors=64 bayer
ff life "life=s=160x120:r=10:seed=1:mold=10:ratio=0.1:death_color=#302030:life_color=#e0f080,trim=duration=4" max_colors=16 none
ff cellauto "cellauto=s=160x120:r=10:rule=110:seed=1,trim=duration=3" max_colors=16 none
ff smptehdbars "smptehdbars=s=160x120:r=10:d=2" max_colors=32 none

# sinuette-make's own output, given to the optimiser again: 60 pictures of testsrc2 at 320x240,
# quantised to 256 colours with its default dither (the maker writes it through the optimiser).
cmake -S "$root" -B "$work/build-make" -DCMAKE_BUILD_TYPE=Release -DSINUETTE_TESTS=OFF \
  -DSINUETTE_EXAMPLES=OFF -DSINUETTE_INSTALL=OFF >/dev/null
cmake --build "$work/build-make" -j"${JOBS:-8}" --target sinuette-make >/dev/null
ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=10 -frames:v 60 \
  "$work/frames/f%03d.png"
"$work/build-make/sinuette-make" -q -o "$in/maker-testsrc2.gif" "$work"/frames/f*.png
rm -f "$work"/frames/*
fi

# The runs ----------------------------------------------------------------------------------------
now() { date +%s%N; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if [ -n "$base" ]; then
  printf '| input | size, pictures | input bytes | before | sinuette | gifsicle -O3 | cgif | sinuette / gifsicle | same | before ms | sinuette ms | speed-up | 3 threads ms | process ms | gifsicle ms | cgif ms | speed vs gifsicle (process) | speed vs gifsicle (encoding) | speed vs gifsicle (encoding, 3 threads) |\n'
  printf '|---|---|---:|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
else
  printf '| input | size, pictures | input bytes | sinuette | gifsicle -O3 | cgif | sinuette / gifsicle | same | sinuette ms | 3 threads ms | process ms | gifsicle ms | cgif ms | speed vs gifsicle (process) | speed vs gifsicle (encoding) | speed vs gifsicle (encoding, 3 threads) |\n'
  printf '|---|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|\n'
fi
for gif in "$in"/*.gif; do
  name=$(basename "$gif" .gif)
  info=$("$work/tool" info "$gif" -)
  : >"$work/t.sinuette"; : >"$work/t.process"; : >"$work/t.gifsicle"; : >"$work/t.cgif"
  : >"$work/t.base"; : >"$work/t.threads"; : >"$work/t.smallest"; : >"$work/t.smallest3"
  cgif_ok=yes
  for _ in $(seq "$reps"); do
    t0=$(now)
    "$work/tool" sinuette "$gif" "$work/s.gif" >>"$work/t.sinuette"
    t1=$(now)
    gifsicle -O3 "$gif" -o "$work/g.gif"
    t2=$(now)
    echo $(( (t1 - t0) / 1000 )) >>"$work/t.process"
    echo $(( (t2 - t1) / 1000 )) >>"$work/t.gifsicle"
    if [ $cgif_ok = yes ] && ! "$work/tool" cgif "$gif" "$work/c.gif" >>"$work/t.cgif"; then cgif_ok=no; fi
    if [ -n "$base" ]; then "$work/tool-base" sinuette "$gif" "$work/b.gif" >>"$work/t.base"; fi
    SINUETTE_THREADS=3 "$work/tool" sinuette "$gif" "$work/s3.gif" >>"$work/t.threads"
    if [ -n "$smallest" ]; then
      SINUETTE_COMPRESSION=smallest "$work/tool" sinuette "$gif" "$work/z.gif" >>"$work/t.smallest"
      SINUETTE_COMPRESSION=smallest SINUETTE_THREADS=3 "$work/tool" sinuette "$gif" "$work/z3.gif" \
        >>"$work/t.smallest3"
    fi
  done
  ms() { awk '{printf "%.2f", $1 * 1000}'; }
  if [ -n "$smallest" ]; then
    zb=$(stat -c %s "$work/z.gif")
    z_ms=$(median <"$work/t.smallest" | ms)
    z3_ms=$(median <"$work/t.smallest3" | ms)
    cmp -s "$work/z.gif" "$work/z3.gif" || z3_ms="$z3_ms (NOT THE SAME BYTES)"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
      "$name" "$(stat -c %s "$work/s.gif")" "$zb" \
      "$(awk -v a="$zb" -v b="$(stat -c %s "$work/s.gif")" 'BEGIN {printf "%.4f", a / b}')" \
      "$(stat -c %s "$work/g.gif")" \
      "$(awk -v a="$zb" -v b="$(stat -c %s "$work/g.gif")" 'BEGIN {printf "%.4f", a / b}')" \
      "$("$work/tool" check "$gif" "$work/z.gif")" "$(median <"$work/t.sinuette" | ms)" "$z_ms" \
      "$(awk -v z="$z_ms" -v s="$(median <"$work/t.sinuette" | ms)" 'BEGIN {printf "%.1f", z / s}')" \
      "$z3_ms" "$(median <"$work/t.gifsicle" | awk '{printf "%.2f", $1 / 1000}')" \
      "$(awk -v z="$z_ms" -v g="$(median <"$work/t.gifsicle" | awk '{print $1 / 1000}')" \
        'BEGIN {printf "%.2f", g / z}')" >>"$work/smallest.md"
  fi
  s_ms=$(median <"$work/t.sinuette" | ms)
  p_ms=$(median <"$work/t.process" | awk '{printf "%.2f", $1 / 1000}')
  g_ms=$(median <"$work/t.gifsicle" | awk '{printf "%.2f", $1 / 1000}')
  sb=$(stat -c %s "$work/s.gif")
  # On 3 threads the stream must be the same bytes.
  t_ms=$(median <"$work/t.threads" | ms)
  cmp -s "$work/s.gif" "$work/s3.gif" || t_ms="$t_ms (NOT THE SAME BYTES)"
  gb=$(stat -c %s "$work/g.gif")
  same="$("$work/tool" check "$gif" "$work/s.gif")/$("$work/tool" check "$gif" "$work/g.gif")"
  if [ $cgif_ok = yes ]; then
    cb=$(stat -c %s "$work/c.gif")
    c_ms=$(median <"$work/t.cgif" | ms)
    same="$same/$("$work/tool" check "$gif" "$work/c.gif")"
  else
    cb="n/a"; c_ms="n/a"
  fi
  ratio=$(awk -v a="$sb" -v b="$gb" 'BEGIN {printf "%.3f", a / b}')
  speed=$(awk -v p="$p_ms" -v g="$g_ms" 'BEGIN {printf "%.1f", g / p}')
  espeed=$(awk -v p="$s_ms" -v g="$g_ms" 'BEGIN {printf "%.1f", g / p}')
  tspeed=$(awk -v p="${t_ms%% *}" -v g="$g_ms" 'BEGIN {printf "%.1f", g / p}')
  if [ -n "$base" ]; then
    bb=$(stat -c %s "$work/b.gif")
    b_ms=$(median <"$work/t.base" | ms)
    up=$(awk -v b="$b_ms" -v s="$s_ms" 'BEGIN {printf "%.1f", b / s}')
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
      "$name" "$info" "$(stat -c %s "$gif")" "$bb" "$sb" "$gb" "$cb" "$ratio" "$same" "$b_ms" \
      "$s_ms" "$up" "$t_ms" "$p_ms" "$g_ms" "$c_ms" "$speed" "$espeed" "$tspeed"
  else
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' \
      "$name" "$info" "$(stat -c %s "$gif")" "$sb" "$gb" "$cb" "$ratio" "$same" "$s_ms" "$t_ms" \
      "$p_ms" "$g_ms" "$c_ms" "$speed" "$espeed" "$tspeed"
  fi
done

if [ -n "$base" ]; then
  # The base revision and this tree in one process, in turn: free of the machine's changes of
  # load from one process to the next, and of each process's first touch of its memory.
  printf '\n| input | before ms | sinuette ms | speed-up | same | 3 threads: before ms | sinuette ms | speed-up | same |\n'
  printf '|---|---:|---:|---:|---|---:|---:|---:|---|\n'
  for gif in "$in"/*.gif; do
    read -r b1 s1 u1 same1 < <("$work/ab" "$gif" "$reps" 1)
    read -r b3 s3 u3 same3 < <("$work/ab" "$gif" "$reps" 3)
    printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$(basename "$gif" .gif)" \
      "$b1" "$s1" "$u1" "$same1" "$b3" "$s3" "$u3" "$same3"
  done
fi

if [ -n "$smallest" ]; then
  printf '\n| input | standard | smallest | smallest / standard | gifsicle -O3 | smallest / gifsicle | same | standard ms | smallest ms | smallest / standard (time) | smallest, 3 threads ms | gifsicle ms | speed vs gifsicle (encoding) |\n'
  printf '|---|---:|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|---:|\n'
  cat "$work/smallest.md"
fi
