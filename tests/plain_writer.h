// A plain GIF writer, written straight from the stream's rules and sharing no code with the
// library: it takes the public Animation and gives the bytes writeAnimation must hand to its
// sink, call by call, and the failure (and frame) it must return. Its image data comes from the
// plain LZW encoder beside it. Slow and simple on purpose: tests hold the writer against it.
//
// The rules it follows, in order:
//  - the animation as a whole: at least one frame, one delay per frame, a loop count of at most
//    65535; else nothing at all is written;
//  - the header, the screen descriptor (the first frame's maximum x and y, no global table) and,
//    for more than one frame and a loop count not negative, the looping extension;
//  - each frame checked before any byte of it: palette 1..256 entries, every coordinate in
//    0..65535, non-empty bounds inside the screen, delay in 0..65535, pixels covering the
//    bounds at the stride, every index below the limit; a refused frame ends the stream before
//    it, and for frame 0 nothing at all reaches the sink;
//  - each frame's graphic control extension (when its delay is above 0 or its palette has an
//    entry of alpha 0), image descriptor, local colour table of 2^(s+1) entries and image data
//    block of minimum code size max(2, s + 1); then the trailer;
//  - the sink gets each frame's bytes (the stream's start with frame 0) in pieces of 4,096
//    bytes and one last shorter piece, and the trailer alone.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <sinuette/animation.h>
#include <sinuette/status.h>
#include "plain_lzw.h"

namespace plain {

namespace gif = sinuette::gif;

// Where the stream's rules leave a fault open, the way the plain writer takes: on, the sound
// behaviour the writer has; off, what an older writer did, kept to show the difference.
struct Rules {
    // An empty frame (no pixel: zero or inverted width or height) refused, with this failure,
    // checked right after the coordinates' range; off, it is written as an image of 0 x 0.
    bool refuseEmptyFrames = false;
    gif::Failure emptyFrameFailure = gif::Failure::none;
    // Indices must lie below the colour table's 2^(s+1) entries; off, below 2^m, which lets
    // indices 2 and 3 through over the 2-entry table of a palette of 1 or 2 colours.
    bool indicesBelowTableEntries = false;
    // A write failure names the frame whose bytes the failed write carried (the stream's start
    // counts as frame 0's, the trailer as no frame's: -1); off, its frame is always -1.
    bool writeFailureCarriesFrame = false;
};

using Bytes = std::vector<std::uint8_t>;

inline std::int64_t extent(int min, int max) {
    return max > min ? std::int64_t{max} - std::int64_t{min} : 0;
}

inline bool field16(std::int64_t v) { return v >= 0 && v <= 0xFFFF; }

// The colour table's size field s: the smallest s with 2^(s+1) >= entries.
inline int sizeField(std::size_t entries) {
    int s = 0;
    while ((std::size_t{2} << s) < entries && s < 7)
        ++s;
    return s;
}

inline int minCodeSize(std::size_t entries) {
    const int s = sizeField(entries) + 1;
    return s < 2 ? 2 : s;
}

inline void put16(Bytes& out, std::int64_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

inline void putText(Bytes& out, const char* text) {
    for (; *text; ++text)
        out.push_back(static_cast<std::uint8_t>(*text));
}

// Whether the animation as a whole can be written.
inline gif::Failure animationFailure(const gif::Animation& anim) {
    if (anim.frames.empty()) return gif::Failure::noFrames;
    if (anim.delays.size() != anim.frames.size()) return gif::Failure::delayCount;
    if (anim.loopCount > 0xFFFF) return gif::Failure::loopCount;
    return gif::Failure::none;
}

// Header, logical screen descriptor, looping extension.
inline Bytes streamStart(const gif::Animation& anim) {
    Bytes out;
    putText(out, "GIF89a");
    put16(out, anim.frames.front().bounds.maxX);
    put16(out, anim.frames.front().bounds.maxY);
    out.insert(out.end(), {0x00, 0x00, 0x00});
    if (anim.frames.size() > 1 && anim.loopCount >= 0) {
        out.insert(out.end(), {0x21, 0xFF, 0x0B});
        putText(out, "NETSCAPE2.0");
        out.insert(out.end(), {0x03, 0x01});
        put16(out, anim.loopCount);
        out.push_back(0x00);
    }
    return out;
}

// Why frame i cannot be written on the screen of width x height, or none.
inline gif::Failure frameFailure(const gif::Frame& f, int delay, std::int64_t screenWidth,
                                 std::int64_t screenHeight, const Rules& rules) {
    const gif::Rect& b = f.bounds;
    if (f.palette.empty()) return gif::Failure::emptyPalette;
    if (f.palette.size() > 256) return gif::Failure::paletteTooLarge;
    if (!field16(b.minX) || !field16(b.minY) || !field16(b.maxX) || !field16(b.maxY))
        return gif::Failure::boundsRange;
    const std::int64_t w = extent(b.minX, b.maxX), h = extent(b.minY, b.maxY);
    const bool empty = w == 0 || h == 0;
    if (empty && rules.refuseEmptyFrames) return rules.emptyFrameFailure;
    if (!empty && (b.maxX > screenWidth || b.maxY > screenHeight))
        return gif::Failure::boundsOffScreen;
    if (!field16(delay)) return gif::Failure::delayRange;
    if (empty) return gif::Failure::none;
    // The last row ends at (h - 1) * stride + w: compared by division, as the product of a
    // stride near 2^64 with a row count does not fit.
    const auto uw = static_cast<std::size_t>(w), uh = static_cast<std::size_t>(h);
    if (f.stride < uw || f.pixels.size() < uw) return gif::Failure::raster;
    if (uh > 1 && (uh - 1) > (f.pixels.size() - uw) / f.stride) return gif::Failure::raster;
    const unsigned limit = rules.indicesBelowTableEntries ? 2u << sizeField(f.palette.size())
                                                          : 1u << minCodeSize(f.palette.size());
    for (std::size_t y = 0; y < uh; ++y)
        for (std::size_t x = 0; x < uw; ++x)
            if (f.pixels[y * f.stride + x] >= limit) return gif::Failure::indexRange;
    return gif::Failure::none;
}

// Graphic control extension, image descriptor, local colour table, image data block.
inline Bytes frameBlocks(const gif::Frame& f, int delay) {
    Bytes out;
    int transparent = -1;
    for (std::size_t i = 0; i < f.palette.size() && transparent < 0; ++i)
        if (f.palette[i].a == 0) transparent = static_cast<int>(i);
    if (delay > 0 || transparent >= 0) {
        out.insert(out.end(), {0x21, 0xF9, 0x04});
        out.push_back(transparent >= 0 ? 0x01 : 0x00);
        put16(out, delay);
        out.push_back(static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0));
        out.push_back(0x00);
    }
    const gif::Rect& b = f.bounds;
    const std::int64_t w = extent(b.minX, b.maxX), h = extent(b.minY, b.maxY);
    const int s = sizeField(f.palette.size());
    out.push_back(0x2C);
    put16(out, b.minX);
    put16(out, b.minY);
    put16(out, w);
    put16(out, h);
    out.push_back(static_cast<std::uint8_t>(0x80 | s));
    for (std::size_t i = 0; i < (std::size_t{2} << s); ++i) {
        const gif::Color c = i < f.palette.size() ? f.palette[i] : gif::Color{0, 0, 0, 0};
        out.push_back(static_cast<std::uint8_t>(c.r >> 8));
        out.push_back(static_cast<std::uint8_t>(c.g >> 8));
        out.push_back(static_cast<std::uint8_t>(c.b >> 8));
    }
    Bytes indices;
    if (w > 0 && h > 0) {
        for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y)
            for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x)
                indices.push_back(f.pixels[y * f.stride + x]);
    }
    const Bytes data = plainImageData(minCodeSize(f.palette.size()), indices);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

struct Outcome {
    Bytes bytes;                     // what the sink takes
    std::vector<std::size_t> calls;  // the size of each call to the sink, in order
    gif::Status status;              // what writeAnimation returns
};

constexpr std::size_t bufferSize = 4096;

// writeAnimation(sink, anim) as it must be, for a sink that takes the first sinkTakes bytes and
// fails with sinkErrno on the call that would go beyond them (failingSink of memory_sink.h).
inline Outcome writeAnimation(const gif::Animation& anim, const Rules& rules,
                              std::size_t sinkTakes = std::numeric_limits<std::size_t>::max(),
                              int sinkErrno = ENOSPC) {
    Outcome o;
    if (const gif::Failure f = animationFailure(anim); f != gif::Failure::none) {
        o.status = {f, -1, 0};
        return o;
    }
    // The stream up to a refusal, and where each frame's part of it ends.
    Bytes stream = streamStart(anim);
    std::vector<std::size_t> ends;
    gif::Status refusal;
    const gif::Rect& screen = anim.frames.front().bounds;
    for (std::size_t i = 0; i < anim.frames.size(); ++i) {
        const gif::Failure f =
            frameFailure(anim.frames[i], anim.delays[i], screen.maxX, screen.maxY, rules);
        if (f != gif::Failure::none) {
            refusal = {f, static_cast<int>(i), 0};
            break;
        }
        const Bytes blocks = frameBlocks(anim.frames[i], anim.delays[i]);
        stream.insert(stream.end(), blocks.begin(), blocks.end());
        ends.push_back(stream.size());
    }
    if (refusal.ok()) stream.push_back(0x3B);
    if (ends.empty()) stream.clear();  // refused at frame 0: the start goes with it
    if (refusal.ok()) ends.push_back(stream.size());

    // The sink's calls: each frame's part cut at every 4,096 bytes, the trailer alone.
    std::size_t from = 0;
    for (std::size_t end : ends) {
        for (std::size_t at = from; at < end; at += bufferSize) {
            const std::size_t n = std::min(bufferSize, end - at);
            if (at + n > sinkTakes) {
                // This call fails, keeping what fits; nothing is written after it.
                o.bytes.assign(stream.begin(),
                               stream.begin() + static_cast<std::ptrdiff_t>(sinkTakes));
                o.calls.push_back(n);
                int frame = -1;
                if (rules.writeFailureCarriesFrame) {
                    const std::size_t byte = sinkTakes;  // the first byte not taken
                    for (std::size_t k = 0; k < ends.size() && frame < 0; ++k)
                        if (byte < ends[k]) frame = static_cast<int>(k);
                    if (refusal.ok() && frame == static_cast<int>(ends.size()) - 1) frame = -1;
                }
                o.status = {gif::Failure::write, frame, sinkErrno};
                return o;
            }
            o.calls.push_back(n);
        }
        from = end;
    }
    o.bytes = std::move(stream);
    o.status = refusal;
    return o;
}

}  // namespace plain
