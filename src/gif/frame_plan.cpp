/*
 * Checks a GIF screen and its frames, turns them into plans, and puts the blocks that come ahead
 * of the image data. The plan from planScreen feeds both putStreamStart and planFrame, whose own
 * plan then drives putFrameStart and frameStartSize. The put functions repeat none of the checks,
 * so they need a plan that came back with Failure::none, and the same screen or frame it was made
 * from.
 */
#include "gif/frame_plan.h"

#include <algorithm>
#include <cstring>

#include "gif/palette_scan.h"
#include "gif/stream_blocks.h"

namespace sinuette::gif {

namespace {

constexpr int maxField = 0xFFFF;  // the largest value of a 16-bit field
constexpr std::size_t maxColours = 256;

bool inFieldRange(int v) { return v >= 0 && v <= maxField; }

}  // namespace

Failure planScreen(const Screen& screen, ScreenPlan& plan) {
    if (screen.width < 1 || screen.width > maxField || screen.height < 1 ||
        screen.height > maxField)
        return Failure::screenRange;
    if (screen.globalPalette.size() > maxColours) return Failure::paletteTooLarge;
    const bool global = !screen.globalPalette.empty();
    const int s = global ? tableSizeField(screen.globalPalette.size()) : -1;
    // Without a global table the only background index allowed is 0. With one, the limit is the
    // padded table: five colours make a table of eight, so index 6 passes.
    const int entries = global ? tableEntries(s) : 1;
    if (screen.backgroundIndex < 0 || screen.backgroundIndex >= entries)
        return Failure::backgroundIndex;
    if (screen.loopCount > maxField) return Failure::loopCount;
    plan.width = screen.width;
    plan.height = screen.height;
    plan.globalCount = screen.globalPalette.size();
    plan.globalSizeField = s;
    plan.globalTransparent = firstTransparent(screen.globalPalette);
    return Failure::none;
}

void putStreamStart(BufferedWriter& w, const Screen& screen, const ScreenPlan& plan) {
    const int s = plan.globalSizeField;
    putHeader(w);
    putScreenDescriptor(w, ScreenDescriptor{plan.width, plan.height, s, screen.backgroundIndex,
                                            screen.pixelAspect});
    if (s >= 0) putColourTable(w, screen.globalPalette, s);
    if (screen.loopCount >= 0) putLoopingExtension(w, screen.loopCount);
    if (!screen.comment.empty()) putCommentExtension(w, screen.comment);
}

Failure planFrame(const FrameView& frame, const ScreenPlan& screen, FramePlan& plan) {
    const Rect& b = frame.bounds;
    const bool local = !frame.palette.empty();
    if (!local && screen.globalCount == 0) return Failure::emptyPalette;
    if (frame.palette.size() > maxColours) return Failure::paletteTooLarge;
    if (!inFieldRange(b.minX) || !inFieldRange(b.minY) || !inFieldRange(b.maxX) ||
        !inFieldRange(b.maxY))
        return Failure::boundsRange;
    // The minima are at least 0 by now, so only the far edges need comparing. Empty bounds skip
    // this check and are refused as emptyFrame, wherever they lie.
    if (!b.empty() && (b.maxX > screen.width || b.maxY > screen.height))
        return Failure::boundsOffScreen;
    // A frame of no pixel has an image descriptor of width or height 0, which decoders take
    // for a broken stream.
    if (b.empty()) return Failure::emptyFrame;
    if (!inFieldRange(frame.delay)) return Failure::delayRange;
    // As unsigned, a negative value is huge and fails the same comparison.
    if (static_cast<unsigned>(frame.disposal) > 3) return Failure::disposalRange;

    const int s = local ? tableSizeField(frame.palette.size()) : screen.globalSizeField;
    // From here plan is being overwritten with two checks still to come, so after a failure its
    // fields are a mix of old and new.
    plan.indexLimit = tableEntries(s);
    // Two colours have s = 0 but still take code size 2, the least GIF allows; five have s = 2 and
    // take 3.
    plan.minCodeSize = std::max(2, s + 1);
    plan.localSizeField = local ? s : -1;
    if (frame.transparency.isFromAlpha()) {
        plan.transparent = local ? firstTransparent(frame.palette) : screen.globalTransparent;
    } else if (frame.transparency.isNone()) {
        plan.transparent = -1;
    } else {
        plan.transparent = frame.transparency.givenIndex();
        if (plan.transparent >= plan.indexLimit) return Failure::transparentIndex;
    }
    // compression is not set here: plan keeps the value it came with.
    plan.interlaced = frame.interlaced;
    plan.controlExtension =
        frame.delay > 0 || plan.transparent >= 0 || frame.disposal != Disposal::unspecified;

    plan.raster = IndexRaster{frame.pixels, static_cast<std::size_t>(b.width()),
                              static_cast<std::size_t>(b.height()), frame.stride};
    if (!rowsFit(plan.raster)) return Failure::raster;
    return Failure::none;
}

void putFrameStart(BufferedWriter& w, const FrameView& frame, const FramePlan& plan) {
    if (!frame.comment.empty()) putCommentExtension(w, frame.comment);
    if (plan.controlExtension)
        putGraphicControlExtension(w, static_cast<int>(frame.disposal), frame.delay,
                                   plan.transparent);
    putImageDescriptor(w, frame.bounds, plan.localSizeField, frame.interlaced);
    if (plan.localSizeField >= 0) putColourTable(w, frame.palette, plan.localSizeField);
}

std::size_t frameStartSize(const FrameView& frame, const FramePlan& plan) {
    const std::size_t text = frame.comment.size();
    // A comment costs its introducer, label and terminator, and a count byte for each sub-block of
    // up to 255 bytes: 300 bytes of text take 3 + 300 + 2 = 305.
    const std::size_t comment = text == 0 ? 0 : 3 + text + (text + 254) / 255;
    const std::size_t table = plan.localSizeField < 0
                                  ? 0
                                  : 3 * static_cast<std::size_t>(tableEntries(plan.localSizeField));
    return comment + (plan.controlExtension ? 8 : 0) + 10 + table;
}

std::size_t imageDataBound(std::size_t n) {
    // A clear code comes at the latest once 4095 - 258 codes have been assigned, one per
    // code emitted.
    const std::size_t codes = n + n / 3837 + 3;
    // Both divisions round up. For n = 10000 there are 10005 codes, 15008 bytes and 59 sub-block
    // counts, 15069 bytes in all.
    const std::size_t bytes = (codes * 12 + 7) / 8;
    return bytes + (bytes + 254) / 255 + 2;
}

void interlaceRows(const IndexRaster& r, std::uint8_t* rows) {
    // The four passes: every 8th row from row 0, every 8th from 4, every 4th from 2, every
    // 2nd from 1.
    constexpr std::size_t first[] = {0, 4, 2, 1};
    constexpr std::size_t step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        // Ten rows come out as 0, 8, 4, 2, 6, 1, 3, 5, 7, 9; a pass that starts beyond a short
        // image copies nothing.
        for (std::size_t row = first[pass]; row < r.height; row += step[pass]) {
            // The source advances by stride but the copy by width, so the result is packed and its
            // stride is its width.
            std::memcpy(rows, r.pixels.data() + row * r.stride, r.width);
            rows += r.width;
        }
    }
}

}  // namespace sinuette::gif
