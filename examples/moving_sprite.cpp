// A sprite with a transparent background moving over a transparent screen, written to standard
// output: each frame is the sprite's own rectangle, and restoreBackground clears it once shown,
// so the sprite leaves no trail behind it.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sinuette/gif.h>

namespace gif = sinuette::gif;

namespace {

constexpr int width = 120;
constexpr int height = 40;
constexpr int side = 16;
constexpr int frames = 24;
constexpr std::uint8_t clear = 0;

// The transparent entry (alpha 0), then the sprite's two colours.
const std::array<gif::Color, 3> colours = {gif::rgba8(0, 0, 0, 0), gif::rgb8(250, 200, 0),
                                           gif::rgb8(30, 30, 30)};

// A yellow diamond with a dark rim on the transparent entry.
std::vector<std::uint8_t> sprite() {
    std::vector<std::uint8_t> px(side * side, clear);
    for (int row = 0; row < side; ++row)
        for (int column = 0; column < side; ++column) {
            const int d = std::abs(2 * row - (side - 1)) + std::abs(2 * column - (side - 1));
            if (d <= side - 1)
                px[static_cast<std::size_t>(row * side + column)] = d >= side - 4 ? 2 : 1;
        }
    return px;
}

}  // namespace

int main() {
    if (::isatty(STDOUT_FILENO)) {
        std::fprintf(stderr,
                     "moving_sprite: standard output is a terminal; redirect it to a file\n");
        return 2;
    }
    const std::vector<std::uint8_t> pixels = sprite();
    gif::Writer writer(gif::fdSink(STDOUT_FILENO),
                       gif::Screen{.width = width, .height = height, .globalPalette = colours});
    gif::Status st;
    for (int i = 0; i < frames && st.ok(); ++i) {
        const int x = i * (width - side) / (frames - 1);
        const int y = (height - side) / 2;
        st = writer.add(gif::FrameView{.bounds = {x, y, x + side, y + side},
                                       .pixels = pixels,
                                       .stride = side,
                                       .delay = 5,
                                       .disposal = gif::Disposal::restoreBackground});
    }
    if (st.ok()) st = writer.finish();
    if (!st.ok()) {
        std::fprintf(stderr, "moving_sprite: %s\n", gif::describe(st).c_str());
        return 1;
    }
    return 0;
}
