// The blocks of the stream, byte for byte: the program's animation and the field rules.
#include <gtest/gtest.h>

#include <vector>

#include <sinuette/gif.h>
#include "figure/sinuette.h"
#include "memory_sink.h"

using namespace sinuette;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A refused write is reported with EXPECT, so the bytes that reached the sink are still returned
// and the caller's comparisons run on them.
Bytes streamOf(const gif::Animation& anim) {
    Bytes out;
    const gif::Status st = gif::writeAnimation(memorySink(out), anim);
    EXPECT_TRUE(st.ok()) << gif::describe(st);
    return out;
}

// The end is clamped to the size, so a stream that is too short gives a shorter slice and a failed
// comparison. The start is not clamped: `at` must not exceed b.size().
Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
                 b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + n)));
}

// Skips a run of sub-blocks and their terminator starting at `at`.
std::size_t skipSubBlocks(const Bytes& b, std::size_t at) {
    // A step is the length byte plus its data: a length of 3 at offset 10 leads to 14. at() throws
    // if the stream ends before the terminator.
    while (b.at(at) != 0)
        at += 1 + b[at];
    return at + 1;
}

TEST(StreamLayout, ProgramAnimationBlockByBlock) {
    const Bytes s = streamOf(renderAnimation(1.2345).value());

    // Signature, a 201 x 201 screen (0xC9, low byte first) without a global table, then the
    // looping extension with count 0x40 = 64: 6 + 7 + 19 = 32 bytes.
    const Bytes start = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0xC9, 0x00, 0xC9, 0x00, 0x00,
                         0x00, 0x00, 0x21, 0xFF, 0x0B, 'N',  'E',  'T',  'S',  'C',  'A',
                         'P',  'E',  '2',  '.',  '0',  0x03, 0x01, 0x40, 0x00, 0x00};
    ASSERT_EQ(slice(s, 0, 32), start);

    // Graphic control (8 bytes, delay 8), image descriptor (10), a local table of white and black
    // (6) and the minimum code size 2: 25 bytes, so the first sub-block's length is at offset 25.
    const Bytes frameStart = {0x21, 0xF9, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x2C,
                              0x00, 0x00, 0x00, 0x00, 0xC9, 0x00, 0xC9, 0x00, 0x80,
                              0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02};
    // Codes are packed from the low bit: clear (4), 0, 6 and 7 in 3 bits, then 8 to 15 in 4. Each
    // code after the 0 is the entry just being made, so the runs grow 1, 2, 3 up to 11 pixels, 66
    // in all. The last high nibble, 0, begins the 5-bit code 16.
    const Bytes whiteRun = {0x84, 0x8F, 0xA9, 0xCB, 0xED, 0x0F};
    std::size_t at = 32;
    int frames = 0;
    while (s.at(at) == 0x21) {
        ASSERT_EQ(slice(s, at, 25), frameStart) << "frame " << frames;
        // The first sub-block is full, and the white top row starts its code stream.
        EXPECT_EQ(s.at(at + 25), 0xFF) << "frame " << frames;
        EXPECT_EQ(slice(s, at + 26, 6), whiteRun) << "frame " << frames;
        at = skipSubBlocks(s, at + 25);
        ++frames;
    }
    EXPECT_EQ(frames, 64);
    // The loop stopped at the byte after the last frame, which must be the trailer and the last
    // byte of the stream.
    EXPECT_EQ(at, s.size() - 1);
    EXPECT_EQ(slice(s, s.size() - 2, 2), (Bytes{0x00, 0x3B}));
}

// The palette is passed as a view, so the colours must outlive the frame.
gif::Frame filledFrame(gif::Rect r, gif::PaletteView pal, std::uint8_t index = 0) {
    gif::Frame f = gif::newFrame(r, pal).value();
    std::fill(f.pixels.begin(), f.pixels.end(), index);
    return f;
}

TEST(StreamLayout, ColourTableSizeFollowsPaletteSize) {
    struct Case {
        std::size_t entries;
        int s;  // colour table size field
        int m;  // LZW minimum code size
    } cases[] = {{1, 0, 2}, {2, 0, 2}, {3, 1, 2},  {4, 1, 2},   {5, 2, 3},
                 {8, 2, 3}, {9, 3, 4}, {17, 4, 5}, {129, 7, 8}, {256, 7, 8}};
    // The table holds 2^(s+1) entries, the smallest such size that fits the palette, and m is s +
    // 1 but at least 2: 17 entries need 32, so s = 4 and m = 5.
    for (const Case& c : cases) {
        std::vector<gif::Color> pal;
        for (std::size_t i = 0; i < c.entries; ++i) {
            // Green and blue have unlike high and low bytes (entry 0 has green 0xFE01), which
            // shows that the high byte is written. At i = 255 the product 0x10100 is cut to
            // 0x0100.
            const auto v = static_cast<std::uint16_t>(0x0101 * (i + 1));
            pal.push_back(gif::Color{v, static_cast<std::uint16_t>(v ^ 0xFF00), 0x1234, 0xFFFF});
        }
        gif::Animation anim{{filledFrame({0, 0, 3, 2}, pal)}, {0}, 0};
        const Bytes s = streamOf(anim);
        // Header 6, screen 7, no looping extension (one frame), no graphic control extension
        // (delay 0, opaque): the image descriptor is at 13.
        ASSERT_EQ(s.at(13), 0x2C) << c.entries;
        EXPECT_EQ(s.at(22), 0x80 | c.s) << c.entries;
        const std::size_t tableBytes = 3u << (c.s + 1);
        Bytes table;
        for (std::size_t i = 0; i < tableBytes / 3; ++i) {
            // Entries past the palette's end are expected as black padding.
            const gif::Color e = i < pal.size() ? pal[i] : gif::Color{0, 0, 0};
            table.insert(table.end(),
                         {static_cast<std::uint8_t>(e.r >> 8), static_cast<std::uint8_t>(e.g >> 8),
                          static_cast<std::uint8_t>(e.b >> 8)});
        }
        EXPECT_EQ(slice(s, 23, tableBytes), table) << c.entries;
        EXPECT_EQ(s.at(23 + tableBytes), c.m) << c.entries;
    }
}

TEST(StreamLayout, LoopingAndGraphicControlExtensions) {
    const std::array<gif::Color, 2> opaque = palette;
    // Two entries have alpha 0; the last case expects the first of them, index 1.
    const std::array<gif::Color, 3> clear = {gif::grey16(0xFFFF), gif::Color{1, 2, 3, 0},
                                             gif::Color{4, 5, 6, 0}};
    const gif::Rect r{0, 0, 4, 4};
    const Bytes loopExt = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S',  'C',
                           'A',  'P',  'E',  '2', '.', '0', 0x03, 0x01};
    struct Case {
        const char* what;
        gif::Animation anim;
        int loop;       // expected loop count field, or -1 for no extension
        Bytes control;  // expected graphic control extension of the first frame, or empty
    } cases[] = {
        {"one frame: no looping extension",
         {{filledFrame(r, opaque)}, {8}, 5},
         -1,
         {0x21, 0xF9, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00}},
        {"negative loop count",
         {{filledFrame(r, opaque), filledFrame(r, opaque)}, {8, 8}, -1},
         -1,
         {0x21, 0xF9, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00}},
        {"loop count 0 loops forever",
         {{filledFrame(r, opaque), filledFrame(r, opaque)}, {0, 0}, 0},
         0,
         {}},
        {"loop count 65535",
         {{filledFrame(r, opaque), filledFrame(r, opaque)}, {300, 1}, 65535},
         65535,
         {0x21, 0xF9, 0x04, 0x00, 0x2C, 0x01, 0x00, 0x00}},
        {"first transparent entry, delay 0",
         {{filledFrame(r, clear)}, {0}, 0},
         -1,
         {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        const Bytes s = streamOf(c.anim);
        std::size_t at = 13;
        // The extension takes 19 bytes: 16 fixed, the count with its low byte first, and a
        // terminator.
        if (c.loop >= 0) {
            EXPECT_EQ(slice(s, at, 16), loopExt) << c.what;
            EXPECT_EQ(slice(s, at + 16, 3), (Bytes{static_cast<std::uint8_t>(c.loop & 0xFF),
                                                   static_cast<std::uint8_t>(c.loop >> 8), 0x00}))
                << c.what;
            at += 19;
        }
        EXPECT_EQ(slice(s, at, c.control.size()), c.control) << c.what;
        // With an empty `control` the comparison above holds for any stream, so this check is what
        // shows that no control extension was written.
        EXPECT_EQ(s.at(at + c.control.size()), 0x2C) << c.what;
    }
}

TEST(StreamLayout, ImageDescriptorGivesOffsetBounds) {
    const gif::Rect screen{0, 0, 300, 260};
    // Left 258 and height 260 - 3 = 257 need both bytes of their fields: 02 01 and 01 01. The
    // width is 300 - 258 = 42.
    gif::Frame moved = filledFrame({258, 3, 300, 260}, palette);
    const Bytes s = streamOf({{filledFrame(screen, palette), moved}, {0, 0}, -1});
    // The screen is the first frame's maximum; the second descriptor follows the first
    // frame's image data.
    EXPECT_EQ(slice(s, 6, 4), (Bytes{0x2C, 0x01, 0x04, 0x01}));
    // Without extensions the first descriptor is at 13; past its 10 bytes and the 6 of its table
    // is the minimum code size, and the sub-blocks start one byte later.
    std::size_t at = 13 + 10 + 6;
    at = skipSubBlocks(s, at + 1);
    EXPECT_EQ(slice(s, at, 10), (Bytes{0x2C, 0x02, 0x01, 0x03, 0x00, 42, 0x00, 0x01, 0x01, 0x80}));
}

}  // namespace
