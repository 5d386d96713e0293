// What the writer makes of a frame before it writes any byte of it: every check that can be
// made without encoding, and the fields of its blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/buffered_writer.h"
#include "gif/lzw.h"
#include "sinuette/status.h"
#include "sinuette/writer.h"

namespace sinuette::gif {

// The screen as frames are checked against it: its size, and what a frame without a palette of
// its own takes from the global colour table. The table's colours go out with the stream's
// start and are not kept, so that the caller's palette need not outlive the writer's making.
struct ScreenPlan {
    int width = 0;
    int height = 0;
    std::size_t globalCount = 0;  // 0: no global colour table
    int globalSizeField = -1;     // the global table's size field, or -1 without one
    int globalTransparent = -1;   // the first global entry of alpha 0, or -1
};

// Checks a screen; fills plan when it can be written.
Failure planScreen(const Screen& screen, ScreenPlan& plan);

// Puts the header, the logical screen descriptor, the global colour table, the looping
// extension when loopCount is not negative, and the screen's comment: the screen planned as
// plan.
void putStreamStart(BufferedWriter& w, const Screen& screen, const ScreenPlan& plan);

struct FramePlan {
    IndexRaster raster;
    int minCodeSize = 2;      // of the image data, 2..8
    int indexLimit = 2;       // the colour table's entries: every index must be below
    int localSizeField = -1;  // of the local colour table; -1: the frame uses the global one
    int transparent = -1;     // the transparent index, or -1
    bool controlExtension = false;
    bool interlaced = false;
    Compression compression = Compression::standard;  // the writer's, for the image data
};

// The checks of a frame, in the order their failures are reported: its palette, its bounds
// against the field range and the screen, its pixels, its delay, disposal and transparency,
// and the pixels' size. The indices themselves are checked by the encoder, or by
// indicesBelow (gif/lzw.h). Fills plan when none fails.
Failure planFrame(const FrameView& frame, const ScreenPlan& screen, FramePlan& plan);

// The blocks ahead of the image data: the comment, the graphic control extension, the image
// descriptor and the local colour table.
void putFrameStart(BufferedWriter& w, const FrameView& frame, const FramePlan& plan);

// How many bytes putFrameStart puts for the frame.
std::size_t frameStartSize(const FrameView& frame, const FramePlan& plan);

// The most bytes the image data block of a raster of n indices can take: one 12-bit code for
// each index, a clear code whenever the table fills, the clear and end codes, the sub-blocks'
// counts, the minimum code size and the terminator.
std::size_t imageDataBound(std::size_t n);

// The raster's rows in interlaced order, copied into rows (width * height bytes).
void interlaceRows(const IndexRaster& r, std::uint8_t* rows);

}  // namespace sinuette::gif
