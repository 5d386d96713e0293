/*
 * Runs animations through the encoders under the benchmark library, either one encoder alone or
 * all of them in turns on the same input. Both ways take digests of the frames and reserve the
 * output first, then time the encoding, and only afterwards check that the frames are unchanged
 * and that a fresh encoding decodes to them. A failed encoding or check turns the result into an
 * error instead of a time. The output buffers are reused from call to call, so that their growth
 * stays out of the measurements.
 */
#include "encoders.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <iterator>
#include <string>

#include <sinuette/gif.h>
#include "heap_meter.h"
#include "peers.h"
#include "pictures.h"

using namespace sinuette::gif;

const char* nameOf(EncoderKind kind) {
    switch (kind) {
        case EncoderKind::sinuette: return "Sinuette";
        case EncoderKind::giflib: return "Giflib";
        case EncoderKind::cgif: return "Cgif";
    }
    return "?";
}

// Replaces the contents of `out` but keeps its capacity, so a buffer from reserveTouched need not
// grow. `threads` reaches only our own writer; the other two encoders ignore it.
bool encode(EncoderKind kind, const Animation& anim, std::vector<std::uint8_t>& out, int threads) {
    out.clear();
    switch (kind) {
        case EncoderKind::sinuette: {
            const gif::ByteSink sink = [&out](gif::Bytes b) {
                out.insert(out.end(), b.begin(), b.end());
                return gif::Status{};
            };
            return gif::writeAnimation(sink, anim, gif::WriteOptions{threads}).ok();
        }
        case EncoderKind::giflib: return encodeWithGiflib(anim, out);
        case EncoderKind::cgif: return encodeWithCgif(anim, out);
    }
    return false;
}

// Resizing writes zeros over the new bytes, which brings their pages in before the clock runs;
// clear() then drops the size but not the memory. A bare reserve() would leave the pages
// untouched.
void reserveTouched(std::vector<std::uint8_t>& out, std::size_t bytes) {
    out.resize(std::max(bytes, out.size()));
    out.clear();
}

// Covers the pixels alone, not palettes, bounds or delays. The words are read in the machine's
// byte order, so digests are for comparing within one run.
std::uint64_t digestOf(const Animation& anim) {
    std::uint64_t h = 0xCBF29CE484222325u;  // FNV-1a, eight bytes at a time
    for (const Frame& f : anim.frames) {
        std::size_t i = 0;
        // Written as i + 8 <= size because size - 8 would wrap round for frames under eight bytes.
        // A frame of 40,401 pixels takes 5,050 words here and leaves one byte to the loop below.
        for (; i + 8 <= f.pixels.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, f.pixels.data() + i, 8);
            h = (h ^ w) * 0x100000001B3u;
        }
        for (; i < f.pixels.size(); ++i)
            h = (h ^ f.pixels[i]) * 0x100000001B3u;
    }
    return h;
}

namespace {

std::size_t pixelsOf(const Animation& anim) {
    std::size_t pixels = 0;
    for (const Frame& f : anim.frames)
        pixels += static_cast<std::size_t>(f.bounds.width()) * f.bounds.height();
    return pixels;
}

std::vector<std::uint64_t> digestsOf(std::span<const Animation> anims) {
    std::vector<std::uint64_t> digests;
    for (const Animation& a : anims)
        digests.push_back(digestOf(a));
    return digests;
}

// After the timed iterations: the frames must be as they were, and each animation encoded once
// more must decode to them. "" when all is well, else what is wrong.
std::string checkEncoder(EncoderKind kind, std::span<const Animation> anims,
                         std::span<const std::uint64_t> digests, std::vector<std::uint8_t>& out,
                         int threads) {
    for (std::size_t i = 0; i < anims.size(); ++i) {
        // Looked at before encoding again, so that a change is put down to the timed calls.
        // `digests` must be in the order of `anims`.
        if (digestOf(anims[i]) != digests[i]) return "the encoder changed its input frames";
        if (!encode(kind, anims[i], out, threads)) return "the encoder failed";
        if (std::string w = checkDecodes(anims[i], out); !w.empty()) return "wrong output: " + w;
    }
    return "";
}

}  // namespace

void encodeAndCheck(benchmark::State& state, EncoderKind kind, std::span<const Animation> anims,
                    int threads) {
    // Taken from the first animation to stand for all, so those of one call should have equal
    // pixel counts; `anims` must not be empty.
    const std::size_t pixels = pixelsOf(anims.front());
    if (pixels == 0) {
        state.SkipWithError("no pictures (is ImageMagick's convert installed?)");
        return;
    }
    const std::vector<std::uint64_t> digests = digestsOf(anims);
    std::vector<std::uint8_t> out;
    // A GIF code has at most 12 bits, so one and a half bytes a pixel hold even a code for every
    // pixel, with 64 KiB over for the rest.
    reserveTouched(out, pixels + pixels / 2 + (1 << 16));
    bool ok = true;
    resetHeapPeak();
    const std::size_t before = heapNow();
    std::size_t next = 0;
    for (auto _ : state) {
        // The call stands before `&& ok` so that it still runs after an earlier failure.
        ok = encode(kind, anims[next], out, threads) && ok;
        benchmark::DoNotOptimize(out.data());
        next = (next + 1) % anims.size();
    }
    // Read before checkEncoder, whose decoding would otherwise count towards the peak.
    const std::size_t heap = heapPeak() - before;
    const std::string wrong =
        ok ? checkEncoder(kind, anims, digests, out, threads) : std::string("the encoder failed");
    if (!wrong.empty()) state.SkipWithError(wrong.c_str());
    // After a clean check `out` holds the last animation of the set, so this is its size and not a
    // mean.
    state.counters["bytes"] = static_cast<double>(out.size());
    state.counters["pixels"] = static_cast<double>(pixels);
    if (kind == EncoderKind::sinuette) state.counters["heap"] = static_cast<double>(heap);
}

void encodeSideBySide(benchmark::State& state, std::span<const Animation> anims, bool freshHeap) {
    const std::size_t pixels = pixelsOf(anims.front());
    if (pixels == 0) {
        state.SkipWithError("no pictures (is ImageMagick's convert installed?)");
        return;
    }
    const std::vector<std::uint64_t> digests = digestsOf(anims);
    constexpr std::size_t encoders = std::size(encoderKinds);
    std::array<std::vector<std::uint8_t>, encoders> outs;
    for (auto& out : outs)
        reserveTouched(out, pixels + pixels / 2 + (1 << 16));
    std::array<double, encoders> seconds{};
    bool ok = true;
    std::size_t next = 0;
    std::size_t first = 0;  // which encoder goes first in this iteration
    for (auto _ : state) {
        for (std::size_t k = 0; k < encoders; ++k) {
            // Turns the order by one each iteration: with three encoders and first = 1 they run 1,
            // 2, 0. No encoder thus gains from a fixed place, while all get the same animation.
            const std::size_t e = (first + k) % encoders;
            // Done before every encoder, not once an iteration, or the later ones would reuse
            // pages freed by the earlier; it comes before the clock starts.
            if (freshHeap) malloc_trim(0);
            const auto start = std::chrono::steady_clock::now();
            ok = encode(encoderKinds[e], anims[next], outs[e]) && ok;
            benchmark::DoNotOptimize(outs[e].data());
            seconds[e] +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        first = (first + 1) % encoders;
        next = (next + 1) % anims.size();
    }
    if (!ok) {
        state.SkipWithError("an encoder failed");
        return;
    }
    for (std::size_t e = 0; e < encoders; ++e) {
        const std::string wrong = checkEncoder(encoderKinds[e], anims, digests, outs[e], 1);
        if (!wrong.empty()) {
            state.SkipWithError((std::string(nameOf(encoderKinds[e])) + ": " + wrong).c_str());
            return;
        }
    }
    // Turns total seconds into nanoseconds a pixel: 100 iterations of 40,401 pixels in 0.040401 s
    // make 10.
    const double perPixel = 1e9 / (static_cast<double>(state.iterations()) * pixels);
    for (std::size_t e = 0; e < encoders; ++e)
        state.counters[nameOf(encoderKinds[e])] = seconds[e] * perPixel;
    // The first entry of encoderKinds against the faster of the next two: 2 s against 3 s and 4 s
    // gives 0.67. Reordering that list changes what the ratio means.
    state.counters["ratio"] = seconds[0] / std::min(seconds[1], seconds[2]);
    state.counters["pixels"] = static_cast<double>(pixels);
}

void encodeAndCheck(benchmark::State& state, EncoderKind kind, const Animation& anim, int threads) {
    encodeAndCheck(state, kind, std::span<const Animation>(&anim, 1), threads);
}
