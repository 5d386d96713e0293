// As work grows: our encoding of 1 to 1,000 frames of 201 x 201 (`Frames/<n>`), and of 200
// frames of 1000 x 1000 on 1, 2, 4 and 8 threads (`Threads/<t>`), all of them windows of the
// photograph-like picture at 256 colours, so each frame differs. And one frame of 201 x 201 or
// 1000 x 1000 on a heap handed back to the kernel before every call (`FreshHeap/<side>`), as a
// program that encodes once finds it: the writer's tables land on pages not yet touched.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "encoders.h"
#include "pictures.h"

namespace {

const Pictures& windows(int side, int count) {
    static std::map<std::pair<int, int>, Pictures> made;
    auto it = made.find({side, count});
    if (it == made.end())
        it = made.emplace(std::pair{side, count}, photoWindows(side, count)).first;
    return it->second;
}

// Animations of n frames of 201 x 201, as many different ones as make a million pixels or more
// between them: the same few frames encoded again and again would be learnt by the branch
// predictor (see pictures.h).
const std::vector<gif::Animation>& animationsOf(int n) {
    static std::map<int, std::vector<gif::Animation>> made;
    auto it = made.find(n);
    if (it == made.end()) {
        const int count = std::max(1, framesOf(201) / n);
        const Pictures& all = windows(201, n * count);
        std::vector<gif::Animation> anims;
        for (int k = 0; k < count; ++k) {
            gif::Animation a;
            const auto first = all.anim.frames.begin() + k * n;
            a.frames.assign(first, first + n);
            a.delays.assign(static_cast<std::size_t>(n), 4);
            anims.push_back(std::move(a));
        }
        it = made.emplace(n, std::move(anims)).first;
    }
    return it->second;
}

constexpr int frameCounts[] = {1, 10, 100, 1000};
constexpr int threadCounts[] = {1, 2, 4, 8};

[[maybe_unused]] const bool registered = [] {
    for (int n : frameCounts) {
        const std::string name = "Frames/" + std::to_string(n);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            encodeAndCheck(state, EncoderKind::sinuette, animationsOf(n));
        })->Unit(benchmark::kMillisecond);
    }
    for (int t : threadCounts) {
        const std::string name = "Threads/" + std::to_string(t);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [=](benchmark::State& state) {
                                         encodeAndCheck(state, EncoderKind::sinuette,
                                                        windows(1000, 200).anim, t);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int side : {201, 1000}) {
        const std::string name = "FreshHeap/" + std::to_string(side);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            const gif::Animation& one = windows(side, 1).anim;
            std::vector<std::uint8_t> out;
            reserveTouched(out, 2 * static_cast<std::size_t>(side) * side + (1 << 16));
            bool ok = true;
            for (auto _ : state) {
                state.PauseTiming();
                malloc_trim(0);
                state.ResumeTiming();
                ok = encode(EncoderKind::sinuette, one, out) && ok;
                benchmark::DoNotOptimize(out.data());
            }
            if (const std::string wrong = ok ? checkDecodes(one, out) : "the encoder failed";
                !wrong.empty())
                state.SkipWithError(wrong.c_str());
            state.counters["pixels"] = static_cast<double>(side) * side;
        })->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
