// The command line: what the user asked for, or the first thing wrong with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "maker/palette_step.h"
#include "maker/problem.h"

namespace sinuette::maker {

// A trade-off between how close the frames are to the pictures and how small the file is.
enum class Quality {
    high,    // Floyd-Steinberg dither, 256 colours
    medium,  // ordered dither, 256 colours
    low,     // ordered dither, 64 colours
};

// How long each frame shows: a frame rate, or a fixed delay.
struct FrameTiming {
    double fps = 10.0;  // used when delay is negative
    int delay = -1;     // hundredths of a second, 0..65535

    // Frame n's delay. At a frame rate whose period is not a whole number of hundredths,
    // delays alternate so that frame n starts at the time nearest n / fps (at 30 fps:
    // 3, 4, 3, 3, 4, 3, ...), and the animation keeps its pace over any length.
    int delayOf(int frame) const;
};

struct Options {
    std::vector<std::string> inputs;
    std::string output;  // "-" for standard output; empty when not given
    FrameTiming timing;
    int loopCount = 0;  // the looping extension's count, or gif::Screen::noLooping
    int colours = 0;    // 0: the quality's
    std::optional<Dither> dither;
    Quality quality = Quality::high;
    bool lossless = false;
    bool smallest = false;  // the writer's smallest compression: a smaller file, slower
    int threads = 0;        // 0: the processors this process may run on
    bool quiet = false;
    bool help = false;
    bool version = false;

    // The palette's settings and the dither, from the quality and the options that override
    // it.
    PaletteSettings paletteSettings() const;
    Dither ditherChosen() const;
    int threadsChosen() const;
};

struct ParsedOptions {
    Options options;
    Outcome problem;  // the first thing wrong with the command line
};

ParsedOptions parseOptions(int argc, const char* const* argv);

// The text of --help.
const char* usageText();

}  // namespace sinuette::maker
