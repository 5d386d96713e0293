#include "encoders.h"

#include <cstring>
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

std::uint64_t digestOf(const Animation& anim) {
    std::uint64_t h = 0xCBF29CE484222325u;  // FNV-1a, eight bytes at a time
    for (const Frame& f : anim.frames) {
        std::size_t i = 0;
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

void encodeAndCheck(benchmark::State& state, EncoderKind kind, std::span<const Animation> anims,
                    int threads) {
    std::size_t pixels = 0;
    for (const Frame& f : anims.front().frames)
        pixels += static_cast<std::size_t>(f.bounds.width()) * f.bounds.height();
    if (pixels == 0) {
        state.SkipWithError("no pictures (is ImageMagick's convert installed?)");
        return;
    }
    std::vector<std::uint64_t> digests;
    for (const Animation& a : anims)
        digests.push_back(digestOf(a));
    std::vector<std::uint8_t> out;
    out.reserve(pixels + pixels / 2 + (1 << 16));
    bool ok = true;
    resetHeapPeak();
    const std::size_t before = heapNow();
    std::size_t next = 0;
    for (auto _ : state) {
        ok = encode(kind, anims[next], out, threads) && ok;
        benchmark::DoNotOptimize(out.data());
        next = (next + 1) % anims.size();
    }
    const std::size_t heap = heapPeak() - before;
    std::string wrong;
    for (std::size_t i = 0; ok && wrong.empty() && i < anims.size(); ++i) {
        if (digestOf(anims[i]) != digests[i]) {
            wrong = "the encoder changed its input frames";
        } else if (!encode(kind, anims[i], out, threads)) {
            ok = false;
        } else if (std::string w = checkDecodes(anims[i], out); !w.empty()) {
            wrong = "wrong output: " + w;
        }
    }
    if (!ok) {
        state.SkipWithError("the encoder failed");
    } else if (!wrong.empty()) {
        state.SkipWithError(wrong.c_str());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
    state.counters["pixels"] = static_cast<double>(pixels);
    if (kind == EncoderKind::sinuette) state.counters["heap"] = static_cast<double>(heap);
}

void encodeAndCheck(benchmark::State& state, EncoderKind kind, const Animation& anim, int threads) {
    encodeAndCheck(state, kind, std::span<const Animation>(&anim, 1), threads);
}
