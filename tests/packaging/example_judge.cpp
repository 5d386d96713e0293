// Reads what an example wrote with giflib and says whether it is what that example must write:
//
//   example_judge one_frame FILE             the README's example
//   example_judge figure FILE [REFERENCE]    a figure; with REFERENCE, the same pixels as it
//   example_judge bouncing_ball FILE         the ball, in partial frames on a global table
//   example_judge moving_sprite FILE         the sprite over a transparent screen
//   example_judge any FILE                   any GIF that giflib reads whole, with a frame
//
// Prints what differs first and exits 1, or exits 0. The packaging tests run it on the
// examples built against an installed sinuette, which has no decoder of its own.
#include <algorithm>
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

// What a viewer shows after each frame: the frames drawn in turn over a screen that starts
// transparent, each frame's transparent pixels leaving what was there, and each frame's
// disposal method applied before the next one is drawn. A pixel is its colour's red, green and
// blue, or -1 for transparent.
std::vector<std::vector<long>> composite(const DecodedGif& g) {
    std::vector<long> screen(static_cast<std::size_t>(g.width * g.height), -1);
    std::vector<std::vector<long>> shown;
    for (const DecodedFrame& f : g.frames) {
        const std::vector<long> before = screen;
        const Bytes& table = f.colourTable.empty() ? g.globalTable : f.colourTable;
        const int w = f.bounds.width();
        for (int row = 0; row < f.bounds.height(); ++row)
            for (int column = 0; column < w; ++column) {
                const int index = f.indices[static_cast<std::size_t>(row * w + column)];
                if (index == f.transparent) continue;
                const auto at = static_cast<std::size_t>(3 * index);
                screen[static_cast<std::size_t>((f.bounds.minY + row) * g.width + f.bounds.minX +
                                                column)] =
                    at + 2 < table.size() ? table[at] << 16 | table[at + 1] << 8 | table[at + 2]
                                          : -2;  // an index beyond the table
            }
        shown.push_back(screen);
        if (f.disposal == 2 || f.disposal == 3) {
            for (int row = f.bounds.minY; row < f.bounds.maxY; ++row)
                for (int column = f.bounds.minX; column < f.bounds.maxX; ++column) {
                    const auto at = static_cast<std::size_t>(row * g.width + column);
                    screen[at] = f.disposal == 2 ? -1 : before[at];
                }
        }
    }
    return shown;
}

// 60 frames on 160 x 120 over a global table of white, red and blue; the first frame covers the
// screen, the others are smaller; each shows one red disc of radius 9 (253 pixels) on white.
std::string judgeBouncingBall(const DecodedGif& g) {
    if (g.width != 160 || g.height != 120) return "screen is not 160 x 120";
    if (g.globalTable != Bytes{255, 255, 255, 220, 30, 30, 40, 60, 200, 0, 0, 0})
        return "global table is not white, red, blue";
    if (g.frames.size() != 60) return std::to_string(g.frames.size()) + " frames, not 60";
    if (g.frames[0].bounds.width() != 160 || g.frames[0].bounds.height() != 120)
        return "the first frame does not cover the screen";
    if (g.frames[0].comments != std::vector<std::string>{"a ball, bouncing"}) return "comment";
    const auto shown = composite(g);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string at = "frame " + std::to_string(i) + ": ";
        if (!g.frames[i].colourTable.empty()) return at + "a local colour table";
        if (i > 0 && g.frames[i].bounds.width() * g.frames[i].bounds.height() > 40 * 40)
            return at + "more than the rectangle the ball moved in";
        long red = 0, sumX = 0, sumY = 0;
        for (int p = 0; p < 160 * 120; ++p) {
            const long c = shown[i][static_cast<std::size_t>(p)];
            if (c != 0xFFFFFF && c != 0xDC1E1E) return at + "a pixel neither white nor red";
            if (c == 0xDC1E1E) ++red, sumX += p % 160, sumY += p / 160;
        }
        if (red != 253) return at + std::to_string(red) + " red pixels, not one ball's 253";
        for (int p = 0; p < 160 * 120; ++p) {
            if (shown[i][static_cast<std::size_t>(p)] != 0xDC1E1E) continue;
            const long dx = (p % 160) * red - sumX, dy = (p / 160) * red - sumY;
            if (dx * dx + dy * dy > 81 * red * red) return at + "the red pixels are not one disc";
        }
    }
    return "";
}

// 24 frames of one 16 x 16 diamond moving over a transparent 120 x 40 screen: after each frame
// the screen shows that one sprite and nothing of the frames before.
std::string judgeMovingSprite(const DecodedGif& g) {
    if (g.width != 120 || g.height != 40) return "screen is not 120 x 40";
    if (g.frames.size() != 24) return std::to_string(g.frames.size()) + " frames, not 24";
    const auto shown = composite(g);
    long area = -1;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string at = "frame " + std::to_string(i) + ": ";
        if (g.frames[i].disposal != 2) return at + "disposal is not restoreBackground";
        long opaque = 0;
        int minX = 120, maxX = -1;
        for (int p = 0; p < 120 * 40; ++p) {
            if (shown[i][static_cast<std::size_t>(p)] == -1) continue;
            ++opaque;
            minX = std::min(minX, p % 120);
            maxX = std::max(maxX, p % 120);
        }
        if (area < 0) area = opaque;
        if (opaque != area || opaque == 0)
            return at + "a trail: " + std::to_string(opaque) + " opaque pixels, not the sprite's " +
                   std::to_string(area);
        if (maxX - minX >= 16) return at + "opaque pixels beyond one sprite";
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
    const bool oneFile =
        what == "one_frame" || what == "bouncing_ball" || what == "moving_sprite" || what == "any";
    if (!((oneFile && argc == 3) || (what == "figure" && (argc == 3 || argc == 4)))) {
        std::fprintf(stderr,
                     "usage: example_judge one_frame|bouncing_ball|moving_sprite|any FILE | "
                     "figure FILE [REFERENCE]\n");
        return 2;
    }
    std::string why;
    const std::optional<DecodedGif> g = decodeFile(argv[2], why);
    if (g) {
        why = what == "one_frame"       ? judgeOneFrame(*g)
              : what == "bouncing_ball" ? judgeBouncingBall(*g)
              : what == "moving_sprite" ? judgeMovingSprite(*g)
              : what == "any"           ? (g->frames.empty() ? "no frame" : "")
                                        : judgeFigure(*g);
    }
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
