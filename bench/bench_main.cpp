// The figure's encoding over the sweep of frequency ratios, by each encoder:
// `Encode<encoder>/<i>` encodes the 64 frames drawn at sweepFreqs[i].
#include <benchmark/benchmark.h>

#include <array>
#include <optional>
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
    for (EncoderKind encoder : encoderKinds)
        for (std::size_t i = 0; i < sweepFreqs.size(); ++i) {
            const std::string name =
                std::string("Encode") + nameOf(encoder) + "/" + std::to_string(i);
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
                encodeAndCheck(state, encoder, figureAt(i));
            })->Unit(benchmark::kMillisecond);
        }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
