// Where a run's time goes: the sines, the rendering, the encoding (ours and two peers'), and
// the whole run into memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <sinuette/gif.h>
#include "figure/sine/sine_offsets.h"
#include "figure/sinuette.h"
#include "peers.h"

using namespace sinuette;

namespace {

constexpr double benchFreq = 1.2345678901234567;

// The 2,010,624 sines of a run, as the plainest loop computes them.
void PlainSines(benchmark::State& state) {
    for (auto _ : state) {
        double phase = 0.0;
        double sum = 0.0;
        for (int i = 0; i < frameCount; ++i) {
            for (double t = 0.0; t < tEnd; t += tStep)
                sum += std::sin(t * benchFreq + phase);
            phase += phaseStep;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(PlainSines)->Unit(benchmark::kMillisecond);

void Render(benchmark::State& state) {
    for (auto _ : state) {
        gif::Animation anim = renderAnimation(benchFreq).value();
        benchmark::DoNotOptimize(anim.frames.data());
    }
}
BENCHMARK(Render)->Unit(benchmark::kMillisecond);

// The offsets of one run's y samples, by each sine kernel the processor has.
void SineOffsets(benchmark::State& state) {
    const auto kernel = static_cast<SineKernel>(state.range(0));
    const SineKernel before = activeSineKernel();
    useSineKernel(kernel);
    std::vector<double> times;
    for (double t = 0.0; t < tEnd; t += tStep)
        times.push_back(t);
    std::vector<std::int16_t> rows(times.size());
    for (auto _ : state) {
        double phase = 0.0;
        for (int i = 0; i < frameCount; ++i) {
            sineOffsets(times, benchFreq, phase, rows);
            benchmark::DoNotOptimize(rows.data());
            phase += phaseStep;
        }
    }
    useSineKernel(before);
}
void sineKernels(benchmark::internal::Benchmark* b) {
    for (SineKernel k : supportedSineKernels())
        b->Arg(static_cast<int>(k));
}
BENCHMARK(SineOffsets)->Apply(sineKernels)->Unit(benchmark::kMillisecond);

const gif::Animation& fixedFigure() {
    static const gif::Animation anim = renderAnimation(benchFreq).value();
    return anim;
}

std::vector<std::uint8_t>& memory() {
    static std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b;
        b.reserve(1 << 21);
        return b;
    }();
    return bytes;
}

const gif::ByteSink memorySink = [](gif::Bytes b) {
    memory().insert(memory().end(), b.begin(), b.end());
    return gif::Status{};
};

// The 64 frames of the fixed figure encoded into memory by `encode`, which says whether it
// succeeded.
template <typename Encoder>
void encodeFixedFigure(benchmark::State& state, Encoder encode) {
    const gif::Animation& anim = fixedFigure();
    for (auto _ : state) {
        memory().clear();
        if (!encode(anim)) state.SkipWithError("encoding failed");
    }
    state.counters["bytes"] = static_cast<double>(memory().size());
}

void EncodeSinuette(benchmark::State& state) {
    encodeFixedFigure(
        state, [](const gif::Animation& a) { return gif::writeAnimation(memorySink, a).ok(); });
}
BENCHMARK(EncodeSinuette)->Unit(benchmark::kMillisecond);

void EncodeGiflib(benchmark::State& state) {
    encodeFixedFigure(state, [](const gif::Animation& a) { return encodeWithGiflib(a, memory()); });
}
BENCHMARK(EncodeGiflib)->Unit(benchmark::kMillisecond);

void EncodeCgif(benchmark::State& state) {
    encodeFixedFigure(state, [](const gif::Animation& a) { return encodeWithCgif(a, memory()); });
}
BENCHMARK(EncodeCgif)->Unit(benchmark::kMillisecond);

void WholeRun(benchmark::State& state) {
    for (auto _ : state) {
        memory().clear();
        const gif::Animation anim = renderAnimation(benchFreq).value();
        if (!gif::writeAnimation(memorySink, anim).ok()) state.SkipWithError("write failed");
    }
}
BENCHMARK(WholeRun)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
