// How the streaming writer's threads pay, by frame size and kind of picture: animations of
// frames from 1 x 1 to 4000 x 4000 written on 1, 2, 4 and 8 threads into a sink that keeps
// nothing, timed in turns (each repetition runs every thread count once, the first changing
// from one repetition to the next), and printed as each count's time over one thread's in the
// same repetition, the median over the repetitions.
// The kinds span the encoder's speed per pixel, on which it depends whether a frame is worth a
// thread: two colours in runs (the fastest to encode), 64 colours in runs as a quantised
// picture has them, and 256-colour noise (the slowest).
//
//   thread_sweep [REPETITIONS [SIDE | WIDTHxHEIGHT ...]]
//
// The last line gives the worst n-thread / 1-thread ratio over the whole sweep.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <sinuette/gif.h>

namespace gif = sinuette::gif;

namespace {

struct Size {
    int width = 0;
    int height = 0;
};

struct Kind {
    const char* name;
    int colours;
    unsigned runEvery;  // a new index at one pixel in runEvery on average; 1: every pixel
};

constexpr Kind kinds[] = {{"runs2", 2, 16}, {"runs64", 64, 4}, {"noise256", 256, 1}};

struct Animation {
    Size size;
    std::vector<std::vector<std::uint8_t>> frames;
};

// About 16 M pixels of the kind's pictures in frames of the given size (at most 100,000
// frames, at least 4).
Animation make(Size size, const Kind& kind) {
    Animation a{size, {}};
    const long pixels = static_cast<long>(size.width) * size.height;
    const long count = std::clamp(16'000'000L / pixels, 4L, 100'000L);
    std::mt19937 rng(static_cast<unsigned>(size.width * 65536 + size.height));
    const long distinct = std::min(count, 16L);  // frames repeat, so memory stays small
    for (long i = 0; i < distinct; ++i) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(pixels));
        std::uint8_t v = 0;
        for (auto& p : px) {
            if (rng() % kind.runEvery == 0)
                v = static_cast<std::uint8_t>(rng() % static_cast<unsigned>(kind.colours));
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
    const int w = a.size.width, h = a.size.height;
    gif::Writer writer([](gif::Bytes) { return gif::Status{}; },
                       gif::Screen{.width = w, .height = h}, gif::WriterOptions{threads});
    for (const auto& px : a.frames) {
        const gif::Status st = writer.add(gif::FrameView{.bounds = {0, 0, w, h},
                                                         .pixels = px,
                                                         .stride = static_cast<std::size_t>(w),
                                                         .palette = palette,
                                                         .delay = 2});
        if (!st.ok()) std::abort();
    }
    if (!writer.finish().ok()) std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Size sizeOf(const std::string& arg) {
    const std::size_t x = arg.find('x');
    if (x == std::string::npos) return {std::atoi(arg.c_str()), std::atoi(arg.c_str())};
    return {std::atoi(arg.substr(0, x).c_str()), std::atoi(arg.substr(x + 1).c_str())};
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
    std::vector<Size> sizes;
    for (int side : {1, 8, 32, 64, 90, 91, 100, 128, 200, 256, 300, 400, 1000, 2000, 4000})
        sizes.push_back({side, side});
    sizes.insert(sizes.begin() + 4, {{40, 30}, {80, 60}});  // the sizes of two game animations
    if (argc > 2) {
        sizes.clear();
        for (int i = 2; i < argc; ++i)
            sizes.push_back(sizeOf(argv[i]));
    }
    const int counts[] = {1, 2, 4, 8};
    std::printf(
        "| picture | size | frames | 1 thread (ms) | 2 / 1 | 4 / 1 | 8 / 1 |\n"
        "|---|---|---|---|---|---|---|\n");
    double worst = 0;
    std::string worstAt;
    for (const Kind& kind : kinds) {
        std::vector<gif::Color> palette;
        for (int i = 0; i < kind.colours; ++i)
            palette.push_back(gif::rgb8(static_cast<std::uint8_t>(i), 0, 0));
        for (Size size : sizes) {
            const Animation a = make(size, kind);
            std::vector<std::vector<double>> times(4);
            for (int r = 0; r < repetitions; ++r)
                for (int k = 0; k < 4; ++k) {
                    const int c = (k + r) % 4;
                    times[static_cast<std::size_t>(c)].push_back(seconds(a, counts[c], palette));
                }
            // Each count's ratio to one thread is the median of the repetitions' ratios: a
            // repetition runs the four counts within some tenths of a second, under the same
            // load, where the medians of the times, taken apart, may come from seconds apart
            // on a machine whose speed moves by half from one second to the next.
            const auto median = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return v[v.size() / 2];
            };
            std::array<double, 4> ratio{1, 1, 1, 1};
            for (std::size_t c = 1; c < 4; ++c) {
                std::vector<double> each;
                for (int r = 0; r < repetitions; ++r)
                    each.push_back(times[c][static_cast<std::size_t>(r)] /
                                   times[0][static_cast<std::size_t>(r)]);
                ratio[c] = median(each);
            }
            const std::string where = std::string(kind.name) + " " + std::to_string(size.width) +
                                      "x" + std::to_string(size.height);
            for (std::size_t c = 1; c < 4; ++c) {
                if (ratio[c] > worst) {
                    worst = ratio[c];
                    worstAt = where + " on " + std::to_string(counts[c]) + " threads";
                }
            }
            std::printf("| %s | %d x %d | %zu | %.2f | %.2f | %.2f | %.2f |\n", kind.name,
                        size.width, size.height, a.frames.size(), 1e3 * median(times[0]), ratio[1],
                        ratio[2], ratio[3]);
            std::fflush(stdout);
        }
    }
    std::printf("worst n-thread / 1-thread: %.2f (%s)\n", worst, worstAt.c_str());
    return 0;
}
