// The quantiser's speed on pictures made here (no outside material): a photograph-like one
// (smooth colour fields with fine noise: nearly every pixel a colour of its own) and a
// screen-like one (flat areas of a few dozen colours), 640 x 480. Counts pixels per second.
//
//   Palette/<picture>/<colours>     counting the colours and making the palette
//   Count/<picture>                 counting the colours alone
//   Remap/<picture>/<dither>        remapping to a 256-colour palette made once
//   RemapChanged/<dither>           the photograph with a tenth of it changed, given the
//                                   previous frame (what an animation's frames cost)
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <sinuette/quantise.h>

namespace gif = sinuette::gif;

namespace {

// The pictures, the index buffers and the pixel counts below are all sized from these two. The
// block that remapChanged alters, up to row 219 and column 455, has to stay inside them.
constexpr int width = 640;
constexpr int height = 480;

std::vector<std::uint8_t> photo() {
    std::vector<std::uint8_t> rgba(4 * width * height);
    // The fixed seed makes the same noise on every run, so that times from different runs compare
    // like with like.
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[4 * (y * width + x)];
            const double u = x / 97.0, v = y / 71.0;
            // Three waves around 128 with amplitudes of 100, 90 and 110. With noise of at most 6
            // the values stay between 12 and 244, so the clamp acts only if these numbers are
            // raised; it then keeps the cast to a byte defined.
            const double c[3] = {128 + 100 * std::sin(u + 0.7 * std::cos(v)),
                                 128 + 90 * std::sin(1.3 * v - u * 0.4),
                                 128 + 110 * std::cos(0.8 * u * v / 3 + v)};
            for (int k = 0; k < 3; ++k) {
                p[k] = static_cast<std::uint8_t>(std::clamp(c[k] + noise(rng), 0.0, 255.0));
            }
            p[3] = 255;
        }
    }
    return rgba;
}

std::vector<std::uint8_t> screen() {
    std::vector<std::uint8_t> rgba(4 * width * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[4 * (y * width + x)];
            // The picture falls into 16 x 16 cells of 40 x 30 pixels. As 29 and 41 are odd, green
            // still tells the columns apart and blue the rows after wrapping at 256 (column 15:
            // 435, stored as 179), so each cell has a colour of its own.
            const int cell = (x / 40) * 7 + (y / 30) * 3;
            p[0] = static_cast<std::uint8_t>(cell * 37);
            p[1] = static_cast<std::uint8_t>((x / 40) * 29);
            p[2] = static_cast<std::uint8_t>((y / 30) * 41);
            p[3] = 255;
        }
    }
    return rgba;
}

// Both pictures are made at the first call, whichever is asked for, and live until the program
// ends, so views of them stay valid. `which` must be 0 or 1.
const std::vector<std::uint8_t>& picture(int which) {
    static const std::vector<std::uint8_t> pictures[2] = {photo(), screen()};
    return pictures[which];
}

// Borrows the pixels: the vector must outlive the view and not be resized meanwhile. Rows are
// packed, 2560 bytes apart.
gif::RgbaView view(const std::vector<std::uint8_t>& rgba) {
    return {rgba.data(), width, height, 4 * static_cast<std::size_t>(width)};
}

// In the order of the array in picture(), since one index picks both the name and the pixels.
const char* const pictureNames[] = {"photo", "screen"};
const char* const ditherNames[] = {"none", "floydSteinberg", "ordered"};
// Parallel to ditherNames: a new entry goes at the same place in both, and the loops to 3 below
// grow with them.
constexpr gif::Dither dithers[] = {gif::Dither::none, gif::Dither::floydSteinberg,
                                   gif::Dither::ordered};

void palette(benchmark::State& state, int which, int colours, int threads) {
    gif::QuantiseOptions options;
    options.colours = colours;
    options.threads = threads;
    for (auto _ : state) {
        gif::PaletteResult r = gif::makePalette(view(picture(which)), options);
        if (!r.ok()) state.SkipWithError(gif::reason(r.failure));
        benchmark::DoNotOptimize(r);
    }
    // One item is one pixel, which makes the reported rate pixels per second.
    state.SetItemsProcessed(state.iterations() * width * height);
}

void count(benchmark::State& state, int which) {
    for (auto _ : state) {
        // A new counter for each iteration, so that no count starts with the colours of the one
        // before; making it is part of the time.
        gif::ColourCounter counter(128);
        const gif::QuantiseFailure f = counter.add(view(picture(which)));
        if (f != gif::QuantiseFailure::none) state.SkipWithError(gif::reason(f));
        benchmark::DoNotOptimize(counter);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

void remap(benchmark::State& state, int which, gif::Dither dither, int threads) {
    // Made before the loop with the default options, which leaves only the remapping in the timed
    // part.
    const gif::PaletteResult p = gif::makePalette(view(picture(which)));
    std::vector<std::uint8_t> out(width * height);
    gif::RemapOptions options;
    options.dither = dither;
    options.threads = threads;
    for (auto _ : state) {
        const gif::RemapResult r = gif::remap(view(picture(which)), p.palette, out, width, options);
        if (!r.ok()) state.SkipWithError(gif::reason(r.failure));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

void remapChanged(benchmark::State& state, gif::Dither dither) {
    const std::vector<std::uint8_t>& first = picture(0);
    std::vector<std::uint8_t> second = first;
    // Rows 100 to 219 and columns 200 to 455: 120 x 256 = 30,720 of 307,200 pixels, exactly a
    // tenth. Flipping one bit of red moves it by 32 up or down (100 becomes 68), so no pixel in
    // the block keeps its colour.
    for (int y = 100; y < 100 + height / 4; ++y) {
        for (int x = 200; x < 200 + width * 2 / 5; ++x)
            second[4 * (y * width + x)] ^= 0x20;
    }
    const gif::PaletteResult p = gif::makePalette(view(first));
    gif::RemapOptions options;
    options.dither = dither;
    std::vector<std::uint8_t> before(width * height);
    // The previous frame's indices have to come from the same palette and options as the timed
    // calls, so this run uses both and stays outside the loop.
    gif::remap(view(first), p.palette, before, width, options);
    std::vector<std::uint8_t> out(width * height);
    // Points into `first` and `before`, which must outlive it. The loop writes to `out` instead,
    // so `before` keeps matching `first` and every iteration has the same work.
    const gif::PreviousFrame previous{view(first), before.data(), width};
    for (auto _ : state) {
        const gif::RemapResult r =
            gif::remap(view(second), p.palette, out, width, options, &previous);
        if (!r.ok()) state.SkipWithError(gif::reason(r.failure));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

// The initialiser runs before main and registers the benchmarks as a side effect; the bool exists
// only to have one. No picture is made here, as picture() waits for its first call.
[[maybe_unused]] const bool registered = [] {
    for (int which = 0; which < 2; ++which) {
        for (const int colours : {256, 64, 16}) {
            const std::string name =
                std::string("Palette/") + pictureNames[which] + "/" + std::to_string(colours);
            // Arguments after the function are passed on to it behind the state, here which,
            // colours and threads.
            benchmark::RegisterBenchmark(name.c_str(), palette, which, colours, 1)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark((std::string("Count/") + pictureNames[which]).c_str(), count,
                                     which)
            ->Unit(benchmark::kMillisecond);
        for (int d = 0; d < 3; ++d) {
            const std::string name =
                std::string("Remap/") + pictureNames[which] + "/" + ditherNames[d];
            benchmark::RegisterBenchmark(name.c_str(), remap, which, dithers[d], 1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    // On 4 threads, against the wall clock: the same palette and indices as on one.
    benchmark::RegisterBenchmark("Palette/photo/256/threads:4", palette, 0, 256, 4)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // The "threads:4" is only text in the name; the 4 passed to remap sets the threads. Real time
    // is needed because the library's default CPU time covers the main thread alone and would miss
    // work done on others.
    for (int d = 0; d < 3; ++d) {
        const std::string name = std::string("Remap/photo/") + ditherNames[d] + "/threads:4";
        benchmark::RegisterBenchmark(name.c_str(), remap, 0, dithers[d], 4)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int d = 0; d < 3; ++d) {
        const std::string name = std::string("RemapChanged/") + ditherNames[d];
        benchmark::RegisterBenchmark(name.c_str(), remapChanged, dithers[d])
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

// Defines main, as bench/bench_main.cpp does too, so the two files belong in separate programs.
BENCHMARK_MAIN();
