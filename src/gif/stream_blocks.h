// The blocks of a GIF89a stream, one function each, in the order a stream holds them. They put
// bytes and check nothing: the writer has checked every value before.
#pragma once

#include <cstdint>
#include <string_view>

#include "gif/buffered_writer.h"
#include "sinuette/frame.h"

namespace sinuette::gif {

// The colour table size field s of a table for this many entries: the smallest s in 0..7 with
// 2^(s+1) >= entries. The table then has 2^(s+1) entries.
int tableSizeField(std::size_t entries);
inline int tableEntries(int sizeField) { return 2 << sizeField; }

void putHeader(BufferedWriter& w);

// The logical screen descriptor: size, the global colour table's flag, colour resolution and
// size field, the background index and the pixel aspect ratio.
struct ScreenDescriptor {
    int width = 0;
    int height = 0;
    int globalTableSizeField = -1;  // -1: no global colour table
    int backgroundIndex = 0;
    std::uint8_t pixelAspect = 0;
};
void putScreenDescriptor(BufferedWriter& w, const ScreenDescriptor& d);

// 2^(s+1) entries of red, green, blue, each the high byte of its 16-bit channel; the entries
// beyond the palette are black.
void putColourTable(BufferedWriter& w, PaletteView palette, int sizeField);

// The NETSCAPE2.0 application extension: how many times viewers play the animation again.
void putLoopingExtension(BufferedWriter& w, int loopCount);

// A comment extension: the text in sub-blocks of at most 255 bytes.
void putCommentExtension(BufferedWriter& w, std::string_view text);

// The disposal method, the delay before the next frame and the transparent index (-1: none).
void putGraphicControlExtension(BufferedWriter& w, int disposal, int delay, int transparent);

// The image descriptor: position, size, and the local colour table's flag and size field
// (-1: none, the frame uses the global table), and whether the rows are interlaced.
void putImageDescriptor(BufferedWriter& w, const Rect& bounds, int localTableSizeField,
                        bool interlaced);

void putTrailer(BufferedWriter& w);

}  // namespace sinuette::gif
