#include "sinuette/gif.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "gif/buffered_writer.h"
#include "gif/lzw.h"
#include "gif/stream_parts.h"

namespace sinuette::gif {

namespace {

constexpr int maxField = 0xFFFF;  // the largest value of a 16-bit field
constexpr std::size_t maxColours = 256;

constexpr std::uint8_t extensionIntroducer = 0x21;
constexpr std::uint8_t applicationLabel = 0xFF;
constexpr std::uint8_t graphicControlLabel = 0xF9;
constexpr std::uint8_t imageSeparator = 0x2C;
constexpr std::uint8_t blockTerminator = 0x00;
constexpr std::uint8_t trailer = 0x3B;

void putText(BufferedWriter& w, std::string_view text) {
    for (char c : text)
        w.put(static_cast<std::uint8_t>(c));
}

void putHeader(BufferedWriter& w) { putText(w, "GIF89a"); }

void putScreenDescriptor(BufferedWriter& w, int width, int height) {
    w.putLittleEndian16(static_cast<std::uint16_t>(width));
    w.putLittleEndian16(static_cast<std::uint16_t>(height));
    w.put(0x00);  // no global colour table, colour resolution 0, not sorted, table size 0
    w.put(0x00);  // background colour index
    w.put(0x00);  // pixel aspect ratio: not given
}

// The NETSCAPE2.0 application extension: how many times viewers play the animation again.
void putLoopingExtension(BufferedWriter& w, int loopCount) {
    w.put(extensionIntroducer);
    w.put(applicationLabel);
    w.put(11);  // block size: the identifier and authentication code
    putText(w, "NETSCAPE2.0");
    w.put(3);  // sub-block size
    w.put(1);  // sub-block index: loop count
    w.putLittleEndian16(static_cast<std::uint16_t>(loopCount));
    w.put(blockTerminator);
}

// The delay before the next frame, and the transparent index if the palette has one.
void putGraphicControlExtension(BufferedWriter& w, int delay, int transparent) {
    constexpr int disposal = 0;  // no disposal specified
    w.put(extensionIntroducer);
    w.put(graphicControlLabel);
    w.put(4);  // block size
    w.put(static_cast<std::uint8_t>(disposal << 2 | (transparent >= 0 ? 1 : 0)));
    w.putLittleEndian16(static_cast<std::uint16_t>(delay));
    w.put(static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0));
    w.put(blockTerminator);
}

void putImageDescriptor(BufferedWriter& w, const Rect& bounds, int tableSizeField) {
    w.put(imageSeparator);
    w.putLittleEndian16(static_cast<std::uint16_t>(bounds.minX));
    w.putLittleEndian16(static_cast<std::uint16_t>(bounds.minY));
    w.putLittleEndian16(static_cast<std::uint16_t>(bounds.width()));
    w.putLittleEndian16(static_cast<std::uint16_t>(bounds.height()));
    // Local colour table present, not interlaced, not sorted, and its size.
    w.put(static_cast<std::uint8_t>(0x80 | tableSizeField));
}

// 2^(s+1) entries of red, green, blue; the entries beyond the palette are black.
void putColourTable(BufferedWriter& w, PaletteView palette, int tableSizeField) {
    const std::size_t entries = std::size_t{2} << tableSizeField;
    // Made whole, then put at once: a byte at a time into the buffer, each checked for room,
    // 256 colours took a fiftieth of the encoding of a ramp of 201 x 201.
    std::array<std::uint8_t, 3 * 256> table;
    for (std::size_t i = 0; i < entries; ++i) {
        const Color c = i < palette.size() ? palette[i] : Color{0, 0, 0, 0};
        table[3 * i] = static_cast<std::uint8_t>(c.r >> 8);
        table[3 * i + 1] = static_cast<std::uint8_t>(c.g >> 8);
        table[3 * i + 2] = static_cast<std::uint8_t>(c.b >> 8);
    }
    w.put(Bytes(table.data(), 3 * entries));
}

// The smallest s in 0..7 with 2^(s+1) >= entries.
int tableSizeField(std::size_t entries) {
    int s = 0;
    while ((std::size_t{2} << s) < entries)
        ++s;
    return s;
}

// The first fully transparent entry of the palette, or -1.
int transparentIndex(PaletteView palette) {
    const auto it = std::find_if(palette.begin(), palette.end(), [](Color c) { return c.a == 0; });
    return it == palette.end() ? -1 : static_cast<int>(it - palette.begin());
}

bool inFieldRange(int v) { return v >= 0 && v <= maxField; }

Failure checkFrame(const Frame& img, int delay, int screenWidth, int screenHeight) {
    const Rect& b = img.bounds;
    if (img.palette.empty()) return Failure::emptyPalette;
    if (img.palette.size() > maxColours) return Failure::paletteTooLarge;
    if (!inFieldRange(b.minX) || !inFieldRange(b.minY) || !inFieldRange(b.maxX) ||
        !inFieldRange(b.maxY))
        return Failure::boundsRange;
    if (!b.empty() && (b.maxX > screenWidth || b.maxY > screenHeight))
        return Failure::boundsOffScreen;
    if (!inFieldRange(delay)) return Failure::delayRange;
    return Failure::none;
}

// The LZW minimum code size of a frame's image data: the colour table's index width, at least 2.
int minCodeSizeOf(const Frame& img) { return std::max(2, tableSizeField(img.palette.size()) + 1); }

IndexRaster rasterOf(const Frame& img) {
    return IndexRaster{img.pixels, static_cast<std::size_t>(img.bounds.width()),
                       static_cast<std::size_t>(img.bounds.height()), img.stride};
}

}  // namespace

Status checkAnimation(const Animation& anim) {
    if (anim.frames.empty()) return Status{Failure::noFrames};
    if (anim.delays.size() != anim.frames.size()) return Status{Failure::delayCount};
    if (anim.loopCount > maxField) return Status{Failure::loopCount};
    return Status{};
}

void putStreamStart(BufferedWriter& w, const Animation& anim) {
    // The stream has no screen size of its own: the first frame's bounds give it.
    putHeader(w);
    putScreenDescriptor(w, anim.frames.front().bounds.maxX, anim.frames.front().bounds.maxY);
    if (anim.frames.size() > 1 && anim.loopCount >= 0) putLoopingExtension(w, anim.loopCount);
}

Status checkFrame(const Animation& anim, std::size_t i) {
    const Rect& screen = anim.frames.front().bounds;
    const Failure f = checkFrame(anim.frames[i], anim.delays[i], screen.maxX, screen.maxY);
    return f == Failure::none ? Status{} : Status{f, static_cast<int>(i)};
}

void putTrailer(BufferedWriter& w) { w.put(trailer); }

void putFrameStart(BufferedWriter& w, const Frame& img, int delay) {
    const int s = tableSizeField(img.palette.size());
    const int transparent = transparentIndex(img.palette);
    if (delay > 0 || transparent >= 0) putGraphicControlExtension(w, delay, transparent);
    putImageDescriptor(w, img.bounds, s);
    putColourTable(w, img.palette, s);
}

Status putImageData(BufferedWriter& w, const Frame& img, int frame, LzwTables& tables) {
    Status st = writeImageData(minCodeSizeOf(img), rasterOf(img), w, tables);
    if (!st.ok() && st.failure != Failure::write) st.frame = frame;
    return st;
}

Status writeAnimation(const ByteSink& out, const Animation& anim) {
    if (Status st = checkAnimation(anim); !st.ok()) return st;
    BufferedWriter w(out);
    LzwTables tables;
    putStreamStart(w, anim);
    for (std::size_t i = 0; i < anim.frames.size(); ++i) {
        // A refused frame returns before the buffer is flushed again, so none of its bytes
        // reach out: the blocks written ahead of its image data (786 bytes at most) and, for
        // the first frame, the start of the stream are still in the buffer, dropped with it.
        if (Status st = checkFrame(anim, i); !st.ok()) return st;
        const Frame& img = anim.frames[i];
        putFrameStart(w, img, anim.delays[i]);
        if (Status st = putImageData(w, img, static_cast<int>(i), tables); !st.ok()) return st;
        if (Status st = w.flush(); !st.ok()) return st;
    }
    putTrailer(w);
    return w.flush();
}

}  // namespace sinuette::gif
