// writeAnimation's time on the figure at every freq of the sweep and on every kind of
// picture, for A/B runs of two builds (scripts/ab_write.sh): one line per workload, its name
// and the fastest of a few repetitions in microseconds. The same source builds against any
// revision whose writeAnimation has this signature. ab_write NAME runs the one workload once,
// for callgrind to count its instructions.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <sinuette/gif.h>

#include "figure/sinuette.h"
#include "sweep.h"

namespace gif = sinuette::gif;

namespace {

struct Workload {
    std::string name;
    std::vector<gif::Color> palette;
    gif::Animation anim;
};

// count frames of side x side: noise of `colours` colours, or ramps over 256 greys.
Workload picture(const std::string& kind, int side, int count) {
    Workload w{kind + "/" + std::to_string(side), {}, {}};
    const int colours = kind == "noise2" ? 2 : kind == "noise16" ? 16 : 256;
    for (int i = 0; i < colours; ++i)
        w.palette.push_back(gif::grey16(static_cast<std::uint16_t>(i * 65535 / (colours - 1))));
    std::mt19937 rng(static_cast<unsigned>(side * 31 + colours));
    w.anim.loopCount = 0;
    for (int f = 0; f < count; ++f) {
        gif::Frame img = gif::newFrame({0, 0, side, side}, w.palette).value();
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const auto at = static_cast<std::size_t>(y * side + x);
                img.pixels[at] =
                    kind == "gradient256"
                        ? static_cast<std::uint8_t>((x + y + 3 * f) * 256 / (2 * side))
                        : static_cast<std::uint8_t>(rng() % static_cast<unsigned>(colours));
            }
        w.anim.frames.push_back(std::move(img));
        w.anim.delays.push_back(4);
    }
    return w;
}

double micros(const gif::Animation& anim) {
    std::size_t bytes = 0;
    const gif::ByteSink count = [&bytes](gif::Bytes b) {
        bytes += b.size();
        return gif::Status{};
    };
    const auto start = std::chrono::steady_clock::now();
    if (!gif::writeAnimation(count, anim).ok()) std::abort();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Workload> all;
    for (std::size_t i = 0; i < sweepFreqs.size(); ++i) {
        Workload w{"figure/" + std::to_string(i), {}, *sinuette::renderAnimation(sweepFreqs[i])};
        all.push_back(std::move(w));
    }
    for (const char* kind : {"noise2", "noise16", "noise256", "gradient256"}) {
        all.push_back(picture(kind, 201, 25));
        all.push_back(picture(kind, 1000, 1));
    }
    // With a workload's name: that one once, as for counting its instructions under callgrind.
    if (argc > 1) {
        for (const Workload& w : all)
            if (w.name == argv[1]) std::printf("%s %.1f\n", w.name.c_str(), micros(w.anim));
        return 0;
    }
    for (int r = 0; r < 2; ++r)  // warm the heap and the caches as a long run would
        for (const Workload& w : all)
            micros(w.anim);
    for (const Workload& w : all) {
        double best = 1e30;
        for (int r = 0; r < 5; ++r)
            best = std::min(best, micros(w.anim));
        std::printf("%s %.1f\n", w.name.c_str(), best);
    }
    return 0;
}
