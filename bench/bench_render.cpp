// The figure's side of a run over the sweep of frequency ratios: the rendering, the whole run
// (rendering and our encoding, into memory) side by side with the plain sine loop that is its
// yardstick, and the sine kernels alone. Benchmarks of the figure take the index of a freq in
// sweepFreqs as argument.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <sinuette/gif.h>
#include "figure/sine/sine_offsets.h"
#include "figure/sinuette.h"
#include "sweep.h"

using namespace sinuette;

namespace {

void eachSweepFreq(benchmark::internal::Benchmark* b) {
    for (std::size_t i = 0; i < sweepFreqs.size(); ++i)
        b->Arg(static_cast<int>(i));
}

double sweepFreq(const benchmark::State& state) {
    return sweepFreqs[static_cast<std::size_t>(state.range(0))];
}

// The 2,010,624 sines of a run, as the plainest loop computes them.
double plainSines(double freq) {
    double phase = 0.0;
    double sum = 0.0;
    for (int i = 0; i < frameCount; ++i) {
        for (double t = 0.0; t < tEnd; t += tStep)
            sum += std::sin(t * freq + phase);
        phase += phaseStep;
    }
    return sum;
}

// A run starts with no memory of its own: the 64 frames land on fresh pages (one huge page and
// about 120 of 4 KiB where the kernel gives huge pages, else about 630), and faulting them in is
// part of what a run costs. Whether the heap gives freed pages back to the kernel depends on
// what the process freed before (glibc raises its thresholds after large frees, as the
// rendering itself does), so between iterations, with the clock stopped, the memory the
// iteration freed is handed back: every iteration touches fresh pages, as a run does, whichever
// benchmarks ran before it.
void freshPages(benchmark::State& state) {
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
}

void Render(benchmark::State& state) {
    const double freq = sweepFreq(state);
    for (auto _ : state) {
        {
            std::optional<gif::Animation> anim = renderAnimation(freq);
            if (!anim) state.SkipWithError("memory exhausted");
            benchmark::DoNotOptimize(anim);
        }
        freshPages(state);
    }
}
BENCHMARK(Render)->Apply(eachSweepFreq)->Unit(benchmark::kMillisecond);

// The stream of a whole run, kept in memory reserved once and touched before the first run, as
// the program writes it to its standard output.
std::vector<std::uint8_t>& stream() {
    static std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(1 << 21);
        b.clear();
        return b;
    }();
    return bytes;
}

// A whole run and the plain sine loop, timed in turns as the encoders are (see encoders.h), the
// first of them changing from iteration to iteration: counters `whole` and `plain` (ms a run)
// and `ratio`, the whole run's time over the plain loop's.
void WholeRun(benchmark::State& state) {
    const double freq = sweepFreq(state);
    const gif::ByteSink sink = [](gif::Bytes b) {
        stream().insert(stream().end(), b.begin(), b.end());
        return gif::Status{};
    };
    using Clock = std::chrono::steady_clock;
    Clock::duration whole{}, plain{};
    bool wholeFirst = true;
    for (auto _ : state) {
        for (const bool runWhole : {wholeFirst, !wholeFirst}) {
            if (runWhole) {
                stream().clear();
                const auto start = Clock::now();
                {
                    const std::optional<gif::Animation> anim = renderAnimation(freq);
                    if (!anim || !gif::writeAnimation(sink, *anim).ok())
                        state.SkipWithError("run failed");
                }
                whole += Clock::now() - start;
                freshPages(state);
            } else {
                const auto start = Clock::now();
                benchmark::DoNotOptimize(plainSines(freq));
                plain += Clock::now() - start;
            }
        }
        wholeFirst = !wholeFirst;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["whole"] = std::chrono::duration<double, std::milli>(whole).count() / runs;
    state.counters["plain"] = std::chrono::duration<double, std::milli>(plain).count() / runs;
    state.counters["ratio"] =
        std::chrono::duration<double>(whole) / std::chrono::duration<double>(plain);
    state.counters["bytes"] = static_cast<double>(stream().size());
}
BENCHMARK(WholeRun)->Apply(eachSweepFreq)->Unit(benchmark::kMillisecond);

// The row offsets of one run, by each sine kernel the processor has, at a few freqs of the
// sweep (the offsets left to std::sin depend on freq): a table per freq, then every time's
// offset at the 64 phases.
void SineOffsets(benchmark::State& state) {
    const auto kernel = static_cast<SineKernel>(state.range(0));
    const SineKernel before = activeSineKernel();
    useSineKernel(kernel);
    std::vector<double> times;
    for (double t = 0.0; t < tEnd; t += tStep)
        times.push_back(t);
    const std::vector<std::uint16_t> zero(times.size(), 0);
    std::vector<std::uint16_t> rows(times.size());
    for (auto _ : state) {
        for (double freq : {sweepFreqs.front(), sweepFreqs[6], sweepFreqs.back()}) {
            const SineTable table = sineTable(times, freq);
            double phase = 0.0;
            for (int i = 0; i < frameCount; ++i) {
                placeOffsets(table, phase, zero, 1, rows);
                benchmark::DoNotOptimize(rows.data());
                phase += phaseStep;
            }
        }
    }
    useSineKernel(before);
}
void eachSineKernel(benchmark::internal::Benchmark* b) {
    for (SineKernel k : supportedSineKernels())
        b->Arg(static_cast<int>(k));
}
BENCHMARK(SineOffsets)->Apply(eachSineKernel)->Unit(benchmark::kMillisecond);

}  // namespace
