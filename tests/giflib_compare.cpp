/*
 * Judges a written stream by decoding it with giflib and comparing the result with the animation
 * it came from. The expected colour tables, indices and empty code streams are rebuilt here from
 * the frames, then held against what was decoded, first for the screen and then frame by frame.
 * The first difference ends the comparison and is returned as text; an empty string means that
 * none was found.
 */
#include <string>

#include <sinuette/animation.h>
#include "giflib_judge.h"

namespace {

// The table is padded with black to a power of two, at least 2: five colours give 8 entries, so 24
// bytes. Channels have 16 bits, of which the high byte is kept.
std::vector<std::uint8_t> tableOf(gif::PaletteView pal) {
    std::size_t entries = 2;
    while (entries < pal.size())
        entries *= 2;
    std::vector<std::uint8_t> t;
    for (std::size_t i = 0; i < entries; ++i) {
        const gif::Color c = i < pal.size() ? pal[i] : gif::Color{0, 0, 0};
        t.insert(t.end(), {static_cast<std::uint8_t>(c.r >> 8), static_cast<std::uint8_t>(c.g >> 8),
                           static_cast<std::uint8_t>(c.b >> 8)});
    }
    return t;
}

// Rows are taken stride apart but only the width is copied, since the decoded indices have no
// padding between rows.
std::vector<std::uint8_t> indicesOf(const gif::Frame& f) {
    std::vector<std::uint8_t> out;
    for (int r = 0; r < f.bounds.height(); ++r)
        for (int c = 0; c < f.bounds.width(); ++c)
            out.push_back(
                f.pixels[static_cast<std::size_t>(r) * f.stride + static_cast<std::size_t>(c)]);
    return out;
}

// The code stream of an image without pixels: a clear code and the end code, m + 1 bits each.
std::vector<std::uint8_t> emptyCodeStream(int m) {
    // Codes are packed from the lowest bit up. For m = 2 the clear code 4 and end code 5 take 3
    // bits each: 4 | 5 << 3 = 44, a single byte. For m = 8 the 18 bits fill three bytes.
    const std::uint32_t bits = (1u << m) | ((1u << m) + 1) << (m + 1);
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < 2 * (m + 1); n += 8)
        bytes.push_back(static_cast<std::uint8_t>(bits >> n));
    return bytes;
}

}  // namespace

// The animation must have at least one frame and a delay for each frame, as both are read without
// a check.
std::string judgeWithGiflib(const gif::Animation& anim, std::span<const std::uint8_t> stream) {
    std::string error;
    const auto gif = decodeWithGiflib(stream, &error);
    if (!gif) return "giflib: " + error;
    auto differ = [](const std::string& what, auto got, auto want) {
        return what + ": giflib read " + std::to_string(got) + ", expected " + std::to_string(want);
    };
    const gif::Rect& first = anim.frames.front().bounds;
    if (gif->width != first.maxX) return differ("screen width", gif->width, first.maxX);
    if (gif->height != first.maxY) return differ("screen height", gif->height, first.maxY);
    if (gif->hasGlobalTable) return "a global colour table";
    // A single frame is expected to carry no loop count, even if the animation sets one; -1 stands
    // for that. With two frames, a count of 0 is still expected as 0.
    const int loop = anim.frames.size() > 1 && anim.loopCount >= 0 ? anim.loopCount : -1;
    if (gif->loopCount != loop) return differ("loop count", gif->loopCount, loop);
    if (gif->frames.size() != anim.frames.size())
        return differ("frames", gif->frames.size(), anim.frames.size());
    for (std::size_t i = 0; i < anim.frames.size(); ++i) {
        const gif::Frame& f = anim.frames[i];
        const DecodedFrame& d = gif->frames[i];
        const std::string at = "frame " + std::to_string(i) + " ";
        if (d.bounds.minX != f.bounds.minX)
            return differ(at + "left", d.bounds.minX, f.bounds.minX);
        if (d.bounds.minY != f.bounds.minY) return differ(at + "top", d.bounds.minY, f.bounds.minY);
        if (d.bounds.width() != f.bounds.width())
            return differ(at + "width", d.bounds.width(), f.bounds.width());
        if (d.bounds.height() != f.bounds.height())
            return differ(at + "height", d.bounds.height(), f.bounds.height());
        if (d.interlaced) return at + "interlaced";
        const auto table = tableOf(f.palette);
        if (d.colourTable != table) return at + "colour table differs";
        if (f.bounds.empty()) {
            // The smallest m from 2 up whose 1 << m covers the table: 2 entries give 2, 16 give 4.
            int m = 2;
            while ((std::size_t{1} << m) < table.size() / 3)
                ++m;
            if (d.minCodeSize != m) return differ(at + "minimum code size", d.minCodeSize, m);
            if (d.emptyCodes != emptyCodeStream(m)) return at + "code stream of an empty image";
        } else if (d.indices != indicesOf(f)) {
            return at + "indices differ";
        }
        // The first palette entry with alpha 0 is the transparent one; later ones do not count.
        int transparent = -1;
        for (std::size_t e = 0; e < f.palette.size() && transparent < 0; ++e)
            if (f.palette[e].a == 0) transparent = static_cast<int>(e);
        // An opaque frame with delay 0 must come without the extension, and its delay then reads
        // as 0.
        const bool control = anim.delays[i] > 0 || transparent >= 0;
        if (d.hasControl != control)
            return differ(at + "graphic control extension", d.hasControl, control);
        if (d.delay != (control ? anim.delays[i] : 0))
            return differ(at + "delay", d.delay, anim.delays[i]);
        if (d.transparent != transparent)
            return differ(at + "transparent index", d.transparent, transparent);
        if (d.disposal != 0) return differ(at + "disposal", d.disposal, 0);
    }
    return "";
}
