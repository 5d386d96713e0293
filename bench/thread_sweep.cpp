// How the streaming writer's threads pay, by frame size: animations of frames from 1 x 1 to
// 4000 x 4000 written on 1, 2, 4 and 8 threads into a sink that keeps nothing, timed in turns
// (each repetition runs every thread count once, the first changing from one repetition to the
// next), and printed as each count's median time over one thread's.
//
//   thread_sweep [REPETITIONS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <sinuette/gif.h>

namespace gif = sinuette::gif;

namespace {

struct Animation {
    int side = 0;
    std::vector<std::vector<std::uint8_t>> frames;
};

// About 16 M pixels of 64-colour pictures, made of runs as a quantised picture has them, in
// frames of side x side (at most 100,000 frames).
Animation make(int side) {
    Animation a{side, {}};
    const long pixels = static_cast<long>(side) * side;
    const long count = std::clamp(16'000'000L / pixels, 4L, 100'000L);
    std::mt19937 rng(static_cast<unsigned>(side));
    const long distinct = std::min(count, 16L);  // frames repeat, so memory stays small
    for (long i = 0; i < distinct; ++i) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(pixels));
        std::uint8_t v = 0;
        for (auto& p : px) {
            if (rng() % 4 == 0) v = static_cast<std::uint8_t>(rng() % 64);
            p = v;
        }
        a.frames.push_back(std::move(px));
    }
    while (static_cast<long>(a.frames.size()) < count)
        a.frames.push_back(a.frames[a.frames.size() % static_cast<std::size_t>(distinct)]);
    return a;
}

double seconds(const Animation& a, int threads, const std::vector<gif::Color>& palette) {
    const auto start = std::chrono::steady_clock::now();
    gif::Writer w([](gif::Bytes) { return gif::Status{}; },
                  gif::Screen{.width = a.side, .height = a.side}, gif::WriterOptions{threads});
    for (const auto& px : a.frames) {
        const gif::Status st = w.add(gif::FrameView{.bounds = {0, 0, a.side, a.side},
                                                    .pixels = px,
                                                    .stride = static_cast<std::size_t>(a.side),
                                                    .palette = palette,
                                                    .delay = 2});
        if (!st.ok()) std::abort();
    }
    if (!w.finish().ok()) std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<int> sides = {1, 8, 32, 64, 128, 200, 256, 300, 400, 1000, 2000, 4000};
    if (argc > 2) {
        sides.clear();
        for (int i = 2; i < argc; ++i)
            sides.push_back(std::atoi(argv[i]));
    }
    const int counts[] = {1, 2, 4, 8};
    std::vector<gif::Color> palette;
    for (int i = 0; i < 64; ++i)
        palette.push_back(gif::rgb8(static_cast<std::uint8_t>(4 * i), 0, 0));
    std::printf(
        "| side | frames | 1 thread (ms) | 2 / 1 | 4 / 1 | 8 / 1 |\n|---|---|---|---|---|---|\n");
    for (int side : sides) {
        const Animation a = make(side);
        std::vector<std::vector<double>> times(4);
        for (int r = 0; r < repetitions; ++r)
            for (int k = 0; k < 4; ++k) {
                const int c = (k + r) % 4;
                times[static_cast<std::size_t>(c)].push_back(seconds(a, counts[c], palette));
            }
        std::vector<double> median;
        for (auto& t : times) {
            std::sort(t.begin(), t.end());
            median.push_back(t[t.size() / 2]);
        }
        std::printf("| %d | %zu | %.2f | %.2f | %.2f | %.2f |\n", side, a.frames.size(),
                    1e3 * median[0], median[1] / median[0], median[2] / median[0],
                    median[3] / median[0]);
        std::fflush(stdout);
    }
    return 0;
}
