// What a viewer shows of an animation, for the optimising writer's tests: the source pictures
// as the frames given describe them, and the pictures an optimised stream shows once giflib
// has decoded it and a plain compositor has drawn each frame with its disposal method.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sinuette/frame.h>
#include <sinuette/writer.h>

namespace gif = sinuette::gif;

// A pixel as a viewer shows it: 0 for nothing, else 0xFF in the top byte over 8-bit red,
// green and blue.
using Picture = std::vector<std::uint32_t>;

struct Shown {
    Picture picture;
    long delay = 0;  // hundredths of a second
    bool operator==(const Shown&) const = default;
};

// A frame as a test gives it: its rows in the order stored (interlaced where it says so).
struct SourceFrame {
    std::vector<std::uint8_t> indices;  // width * height
    std::vector<gif::Color> palette;    // empty for the screen's global table
    gif::Transparency transparency = gif::Transparency::fromAlpha();
    int delay = 0;
    bool interlaced = false;
    std::string comment;
};

struct Source {
    int width = 0;
    int height = 0;
    std::vector<gif::Color> global;
    std::vector<SourceFrame> frames;

    gif::Screen screen() const;
    gif::FrameView view(std::size_t i) const;
};

// The picture frame i stands for: the colour of each index from the frame's table (padded with
// black), nothing for its transparent index.
Picture sourcePicture(const Source& s, std::size_t i);

// Consecutive equal pictures as one, with their delays added: what a viewer's time line is.
std::vector<Shown> timeline(std::vector<Shown> shown);

// The source's time line.
std::vector<Shown> sourceTimeline(const Source& s);

// The stream decoded by giflib and composited from a cleared screen: each frame's opaque
// pixels over the screen, then its disposal (restoreBackground clears the frame's rectangle to
// nothing, restorePrevious puts back what it covered). Empty, with the reason in error, when
// giflib refuses the stream or an index lies beyond its colour table.
struct DecodedFrameInfo {
    gif::Rect rect;
    int disposal = 0;
    int transparent = -1;
    int delay = 0;
    bool localTable = false;
};
struct Viewed {
    std::vector<Shown> shown;  // one per frame, before the time line merges them
    std::vector<DecodedFrameInfo> frames;
    bool globalTable = false;
    std::vector<std::uint32_t> globalColours;
};
// keepsLastDisposal: as a viewer that takes a frame whose disposal field is 0, or that has no
// graphic control extension, to have the last disposal method read before it (Pillow 9 does).
std::optional<Viewed> view(std::span<const std::uint8_t> stream, std::string* error,
                           bool keepsLastDisposal = false);

// The rows of a picture height rows high, width apart, in interlaced order.
std::vector<std::uint8_t> interlace(const std::vector<std::uint8_t>& rows, int width, int height);

// The rows of a picture in interlaced order put back in order.
std::vector<std::uint8_t> deinterlace(const std::vector<std::uint8_t>& rows, int width, int height);

// The stream's frames as giflib decodes them, each with its rectangle, its indices row by row,
// its transparent index (-1 none) and the entries of the colour table it uses. Empty, with the
// reason in error, when giflib refuses the stream.
struct RawFrame {
    gif::Rect rect;
    std::vector<std::uint8_t> indices;
    int transparent = -1;
    int tableEntries = 0;
    bool control = false;  // it has a graphic control extension
    int disposal = 0;
};
std::optional<std::vector<RawFrame>> rawFrames(std::span<const std::uint8_t> stream,
                                               std::string* error);

// The stream's frames as giflib decodes them (rectangle, indices, colour table, delay, disposal,
// transparent index, comment) written again by a gif::Writer in the given compression on a
// screen of the stream's size and global table, looping forever: the bytes a Writer gives for
// those frames. Empty, with the reason in error, when giflib refuses the stream or the Writer
// a frame.
std::optional<std::vector<std::uint8_t>> rewritten(
    std::span<const std::uint8_t> stream, std::string* error,
    gif::Compression compression = gif::Compression::standard);
