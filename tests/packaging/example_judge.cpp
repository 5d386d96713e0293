// Reads what an example wrote with giflib and says whether it is what that example must write:
//
//   example_judge one_frame FILE             the README's example
//   example_judge figure FILE [REFERENCE]    a figure; with REFERENCE, the same pixels as it
//
// Prints what differs first and exits 1, or exits 0. The packaging tests run it on the
// examples built against an installed sinuette, which has no decoder of its own.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "giflib_judge.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool readFile(const char* path, Bytes& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && in.is_open();
}

std::optional<DecodedGif> decodeFile(const char* path, std::string& why) {
    Bytes bytes;
    if (!readFile(path, bytes)) {
        why = std::string("cannot read ") + path;
        return std::nullopt;
    }
    std::string error;
    auto gif = decodeWithGiflib(bytes, &error);
    if (!gif) why = std::string(path) + ": giflib: " + error;
    return gif;
}

// One frame of 64 x 48 shown 250 ms, no looping extension, white with one red pixel at
// column 10, row 20, over a table of white, red and the transparent entry 2 (padded to 4).
std::string judgeOneFrame(const DecodedGif& g) {
    if (g.width != 64 || g.height != 48) return "screen is not 64 x 48";
    if (g.hasGlobalTable) return "a global colour table";
    if (g.loopCount != -1) return "a looping extension on one frame";
    if (g.frames.size() != 1) return std::to_string(g.frames.size()) + " frames, not 1";
    const DecodedFrame& f = g.frames[0];
    if (f.bounds.minX != 0 || f.bounds.minY != 0 || f.bounds.maxX != 64 || f.bounds.maxY != 48)
        return "frame bounds are not those of the screen";
    if (!f.hasControl || f.delay != 25) return "delay is not 25";
    if (f.transparent != 2) return "transparent index is not 2";
    if (f.colourTable != Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0})
        return "colour table is not white, red, black, black";
    for (int row = 0; row < 48; ++row)
        for (int column = 0; column < 64; ++column) {
            const int want = column == 10 && row == 20 ? 1 : 0;
            if (f.indices[static_cast<std::size_t>(row * 64 + column)] != want)
                return "pixel " + std::to_string(column) + "," + std::to_string(row) + " is not " +
                       std::to_string(want);
        }
    return "";
}

// The figure's stream, whatever its freq: 64 frames of 201 x 201 over white and black, 80 ms
// each, looped 64 times; row 0 and column 0 white, every other column crossed by the curve;
// frame i's first point at column 100, row 100 + trunc(100 sin(phase) + 0.5).
std::string judgeFigure(const DecodedGif& g) {
    if (g.width != 201 || g.height != 201) return "screen is not 201 x 201";
    if (g.loopCount != 64) return "loop count is not 64";
    if (g.frames.size() != 64) return std::to_string(g.frames.size()) + " frames, not 64";
    double phase = 0.0;
    for (std::size_t i = 0; i < g.frames.size(); ++i, phase += 0.1) {
        const DecodedFrame& f = g.frames[i];
        const std::string at = "frame " + std::to_string(i) + ": ";
        if (f.bounds.minX != 0 || f.bounds.minY != 0 || f.bounds.maxX != 201 ||
            f.bounds.maxY != 201)
            return at + "bounds are not those of the screen";
        if (!f.hasControl || f.delay != 8 || f.transparent != -1) return at + "not 80 ms, opaque";
        if (f.colourTable != Bytes{0xFF, 0xFF, 0xFF, 0, 0, 0}) return at + "not white and black";
        auto pixel = [&f](int column, int row) {
            return f.indices[static_cast<std::size_t>(row * 201 + column)];
        };
        for (int k = 0; k < 201; ++k)
            if (pixel(k, 0) != 0 || pixel(0, k) != 0) return at + "row 0 or column 0 not white";
        for (int column = 1; column < 201; ++column) {
            int black = 0;
            for (int row = 0; row < 201; ++row) {
                if (pixel(column, row) > 1) return at + "an index other than 0 and 1";
                black += pixel(column, row);
            }
            if (black == 0) return at + "column " + std::to_string(column) + " not crossed";
        }
        const int row = 100 + static_cast<int>(std::sin(phase) * 100.0 + 0.5);
        if (pixel(100, row) != 1) return at + "no point at t = 0";
    }
    return "";
}

std::string samePixels(const DecodedGif& g, const DecodedGif& reference) {
    if (g.frames.size() != reference.frames.size()) return "not as many frames as the reference";
    for (std::size_t i = 0; i < g.frames.size(); ++i)
        if (g.frames[i].indices != reference.frames[i].indices)
            return "frame " + std::to_string(i) + " differs from the reference";
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc >= 3 ? argv[1] : "";
    if (!((what == "one_frame" && argc == 3) || (what == "figure" && (argc == 3 || argc == 4)))) {
        std::fprintf(stderr, "usage: example_judge one_frame FILE | figure FILE [REFERENCE]\n");
        return 2;
    }
    std::string why;
    const std::optional<DecodedGif> g = decodeFile(argv[2], why);
    if (g) why = what == "one_frame" ? judgeOneFrame(*g) : judgeFigure(*g);
    if (g && why.empty() && argc == 4) {
        const std::optional<DecodedGif> reference = decodeFile(argv[3], why);
        if (reference) why = samePixels(*g, *reference);
    }
    if (!why.empty()) {
        std::fprintf(stderr, "example_judge %s %s: %s\n", argv[1], argv[2], why.c_str());
        return 1;
    }
    return 0;
}
