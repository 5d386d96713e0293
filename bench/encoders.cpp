#include "encoders.h"

#include <cstring>
#include <string>

#include <sinuette/gif.h>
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

bool encode(EncoderKind kind, const Animation& anim, std::vector<std::uint8_t>& out) {
    out.clear();
    switch (kind) {
        case EncoderKind::sinuette: {
            const gif::ByteSink sink = [&out](gif::Bytes b) {
                out.insert(out.end(), b.begin(), b.end());
                return gif::Status{};
            };
            return gif::writeAnimation(sink, anim).ok();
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

void encodeAndCheck(benchmark::State& state, EncoderKind kind, const Animation& anim) {
    std::size_t pixels = 0;
    for (const Frame& f : anim.frames)
        pixels += static_cast<std::size_t>(f.bounds.width()) * f.bounds.height();
    if (pixels == 0) {
        state.SkipWithError("no pictures (is ImageMagick's convert installed?)");
        return;
    }
    const std::uint64_t before = digestOf(anim);
    std::vector<std::uint8_t> out;
    out.reserve(pixels + pixels / 2 + (1 << 16));
    bool ok = true;
    for (auto _ : state) {
        ok = encode(kind, anim, out) && ok;
        benchmark::DoNotOptimize(out.data());
    }
    if (!ok) {
        state.SkipWithError("the encoder failed");
    } else if (digestOf(anim) != before) {
        state.SkipWithError("the encoder changed its input frames");
    } else if (const std::string wrong = checkDecodes(anim, out); !wrong.empty()) {
        state.SkipWithError(("wrong output: " + wrong).c_str());
    }
    state.counters["bytes"] = static_cast<double>(out.size());
    state.counters["pixels"] = static_cast<double>(pixels);
}
