// Pictures nobody on the project drew (real_pictures.h), by the three encoders side by side:
// `Real/<source>/<colours>/<dither>`, one picture each; and small pictures one per call,
// `Small/<side>/<colours>` with the heap warm, `SmallFresh/<side>/<colours>` with the heap
// handed back to the kernel before every call, as a program that writes one icon finds it.
#include <benchmark/benchmark.h>

#include <span>
#include <string>

#include "encoders.h"
#include "real_pictures.h"

namespace {

const std::string dir = SINUETTE_REAL_PICTURES_DIR;

[[maybe_unused]] const bool registered = [] {
    for (const PictureSet& s : realPictures(dir)) {
        benchmark::RegisterBenchmark(("Real/" + s.name).c_str(), [&s](benchmark::State& state) {
            encodeSideBySide(state, std::span<const gif::Animation>(s.anims));
        })->Unit(benchmark::kMillisecond);
    }
    for (const PictureSet& s : smallPictures(dir)) {
        const std::string name = s.name.substr(s.name.find('/'));  // "/<side>/<colours>"
        benchmark::RegisterBenchmark(("Small" + name).c_str(), [&s](benchmark::State& state) {
            encodeSideBySide(state, std::span<const gif::Animation>(s.anims));
        })->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("SmallFresh" + name).c_str(), [&s](benchmark::State& state) {
            encodeSideBySide(state, std::span<const gif::Animation>(s.anims), true);
        })->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
