// The figure's encoding over the sweep of frequency ratios, by the three encoders side by side:
// `Figure/<i>` encodes the 64 frames drawn at sweepFreqs[i].
#include <benchmark/benchmark.h>

#include <array>
#include <optional>
#include <span>
#include <string>

#include "encoders.h"
#include "figure/sinuette.h"
#include "sweep.h"

namespace {

const gif::Animation& figureAt(std::size_t i) {
    static std::array<std::optional<gif::Animation>, sweepFreqs.size()> made;
    if (!made[i]) made[i] = *sinuette::renderAnimation(sweepFreqs[i]);
    return *made[i];
}

[[maybe_unused]] const bool registered = [] {
    for (std::size_t i = 0; i < sweepFreqs.size(); ++i) {
        const std::string name = "Figure/" + std::to_string(i);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            encodeSideBySide(state, std::span<const gif::Animation>(&figureAt(i), 1));
        })->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
