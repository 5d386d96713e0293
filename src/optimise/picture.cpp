/*
 * Turns one frame view into a Picture: a de-interlaced copy of its colour indices, plus the value
 * each pixel shows once table and transparency are applied. allocatePicture has to supply buffers
 * of at least width times height elements before readPicture fills them. readPicture rejects bad
 * input through a Failure code, and its later checks run after parts of the Picture are already
 * written, so the contents count only on Failure::none.
 */
#include "optimise/picture.h"

#include <algorithm>
#include <new>

namespace sinuette::gif {

namespace {

constexpr int maxField = 0xFFFF;

bool inFieldRange(int v) { return v >= 0 && v <= maxField; }

// Entries of the colour table a palette of count colours is stored in: a power of two from 2.
int tableEntriesFor(int count) {
    // Five colours give 8 entries; none or one still gives 2.
    int entries = 2;
    while (entries < count)
        entries *= 2;
    return entries;
}

// The picture's row r as it lies in the frame's pixels: interlaced frames store every 8th row
// from 0, then every 8th from 4, every 4th from 2, every 2nd from 1.
std::size_t storedRow(int r, int height, bool interlaced) {
    if (!interlaced) return static_cast<std::size_t>(r);
    // Rows held by each of the first three passes, rounded up. With height 10 they are 2, 1 and 2,
    // so row 6 lies at 2 + 1 + 6 / 4 = 4 and row 9 at 2 + 1 + 2 + 9 / 2 = 9.
    const int pass1 = (height + 7) / 8;
    const int pass2 = (height + 3) / 8;
    const int pass3 = (height + 1) / 4;
    if (r % 8 == 0) return static_cast<std::size_t>(r / 8);
    if (r % 8 == 4) return static_cast<std::size_t>(pass1 + r / 8);
    if (r % 4 == 2) return static_cast<std::size_t>(pass1 + pass2 + r / 4);
    return static_cast<std::size_t>(pass1 + pass2 + pass3 + r / 2);
}

}  // namespace

// Does not check the palette's size, so callers must cap it at 256 first. Entries past the last
// colour get rgb 0, which gives sameTable defined values to compare.
void readTable(PaletteView palette, Table& table) {
    table.count = static_cast<int>(palette.size());
    table.entries = tableEntriesFor(table.count);
    std::copy(palette.begin(), palette.end(), table.colours.begin());
    for (int i = 0; i < table.entries; ++i)
        table.rgb[static_cast<std::size_t>(i)] =
            i < table.count ? tableRgb(palette[static_cast<std::size_t>(i)]) : 0;
}

bool sameTable(const Table& a, const Table& b) {
    // Compares padded entries, not counts: three colours equal four if the fourth has rgb 0.
    return a.entries == b.entries &&
           std::equal(a.rgb.begin(), a.rgb.begin() + a.entries, b.rgb.begin());
}

bool allocatePicture(Picture& pic, std::size_t n) {
    // The nothrow form yields null on failure, so running out of memory comes back as false.
    pic.shown.reset(new (std::nothrow) Shown[n]);
    pic.indices.reset(new (std::nothrow) std::uint8_t[n]);
    return pic.shown && pic.indices;
}

Failure readPicture(const FrameView& frame, int width, int height, const Table& screenGlobal,
                    Picture& pic) {
    const Rect& b = frame.bounds;
    const bool local = !frame.palette.empty();
    if (!local && screenGlobal.count == 0) return Failure::emptyPalette;
    if (frame.palette.size() > 256) return Failure::paletteTooLarge;
    if (!inFieldRange(b.minX) || !inFieldRange(b.minY) || !inFieldRange(b.maxX) ||
        !inFieldRange(b.maxY))
        return Failure::boundsRange;
    if (b.minX != 0 || b.minY != 0 || b.maxX != width || b.maxY != height)
        return Failure::boundsOffScreen;
    if (!inFieldRange(frame.delay)) return Failure::delayRange;
    // The cast makes a negative value huge, so one comparison covers both ends.
    if (static_cast<unsigned>(frame.disposal) > 3) return Failure::disposalRange;

    if (local) {
        readTable(frame.palette, pic.table);
    } else {
        pic.table = screenGlobal;
    }
    const PaletteView palette(
        std::span(pic.table.colours.data(), static_cast<std::size_t>(pic.table.count)));
    if (frame.transparency.isFromAlpha()) {
        // The first colour with alpha 0 wins; -1 means no index is transparent.
        const auto it =
            std::find_if(palette.begin(), palette.end(), [](Color c) { return c.a == 0; });
        pic.transparent = it == palette.end() ? -1 : static_cast<int>(it - palette.begin());
    } else if (frame.transparency.isNone()) {
        pic.transparent = -1;
    } else {
        pic.transparent = frame.transparency.givenIndex();
        // Measured against entries, not colours: with 5 colours, index 7 is accepted as padding.
        if (pic.transparent >= pic.table.entries) return Failure::transparentIndex;
    }

    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const std::size_t size = frame.pixels.size();
    // Dividing avoids overflow in stride * height, and the last row needs only w bytes. For w 10,
    // h 3 and stride 16, 42 bytes pass and 41 fail.
    if (frame.stride < w || w > size || (h - 1) > (size - w) / frame.stride) return Failure::raster;

    // Covering all 256 byte values keeps the lookup below in range even for indices that are
    // rejected after the row.
    for (int i = 0; i < 256; ++i)
        pic.shownOf[static_cast<std::size_t>(i)] = nothingShown;
    for (int i = 0; i < pic.table.entries; ++i)
        pic.shownOf[static_cast<std::size_t>(i)] =
            i == pic.transparent ? nothingShown
                                 : 0xFF000000u | pic.table.rgb[static_cast<std::size_t>(i)];
    const auto limit = static_cast<std::uint8_t>(pic.table.entries - 1);
    for (int r = 0; r < height; ++r) {
        const std::uint8_t* from =
            frame.pixels.data() + storedRow(r, height, frame.interlaced) * frame.stride;
        std::uint8_t* to = pic.indices.get() + static_cast<std::size_t>(r) * w;
        Shown* shown = pic.shown.get() + static_cast<std::size_t>(r) * w;
        std::uint8_t most = 0;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t v = from[x];
            most = std::max(most, v);
            to[x] = v;
            shown[x] = pic.shownOf[v];
        }
        // One test per row on the largest index suffices; a 256-entry table admits every byte.
        if (pic.table.entries < 256 && most > limit) return Failure::indexRange;
    }

    pic.globalTable = !local;
    pic.delay = frame.delay;
    try {
        pic.comment.assign(frame.comment);
    } catch (const std::bad_alloc&) {
        return Failure::memory;
    }
    return Failure::none;
}

}  // namespace sinuette::gif
