// A ball bouncing across a 160 x 120 screen, written frame by frame to the file given on the
// command line by the streaming writer: one global colour table for every frame, and each frame
// only the rectangle the ball leaves and enters, drawn over what the frame before left.
//
//   bouncing_ball ball.gif
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <sinuette/gif.h>

namespace gif = sinuette::gif;

namespace {

constexpr int width = 160;
constexpr int height = 120;
constexpr int radius = 9;
constexpr int frames = 60;
constexpr std::uint8_t background = 0;
constexpr std::uint8_t ball = 1;

// White, red, and a blue floor line: the global colour table.
const std::array<gif::Color, 3> colours = {gif::rgb8(255, 255, 255), gif::rgb8(220, 30, 30),
                                           gif::rgb8(40, 60, 200)};

// Where the ball's centre is at frame i: across at a steady pace, bouncing on the floor.
void centreAt(int i, int& x, int& y) {
    x = radius + i * (width - 1 - 2 * radius) / (frames - 1);
    const int t = i % 20;  // 20 frames a bounce
    y = height - 1 - radius - (t * (20 - t)) * (height - 2 * radius - 10) / 100;
}

// The screen as the viewer shows it with the ball centred at (x, y).
void draw(std::vector<std::uint8_t>& screen, int x, int y) {
    std::fill(screen.begin(), screen.end(), background);
    for (int row = y - radius; row <= y + radius; ++row)
        for (int column = x - radius; column <= x + radius; ++column)
            if ((row - y) * (row - y) + (column - x) * (column - x) <= radius * radius)
                screen[static_cast<std::size_t>(row * width + column)] = ball;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bouncing_ball FILE.gif\n");
        return 2;
    }
    gif::FileSink file(argv[1]);
    gif::Writer writer(file.sink(), gif::Screen{.width = width,
                                                .height = height,
                                                .globalPalette = colours,
                                                .comment = "a ball, bouncing"});
    std::vector<std::uint8_t> screen(width * height);
    gif::Status st;
    int lastX = 0, lastY = 0;
    for (int i = 0; i < frames && st.ok(); ++i) {
        int x = 0, y = 0;
        centreAt(i, x, y);
        draw(screen, x, y);
        // The first frame covers the screen; each later one the rectangle around the ball's
        // last and new places, which holds every pixel that changed.
        gif::Rect changed{0, 0, width, height};
        if (i > 0)
            changed = {std::min(x, lastX) - radius, std::min(y, lastY) - radius,
                       std::max(x, lastX) + radius + 1, std::max(y, lastY) + radius + 1};
        gif::FrameView frame{
            .bounds = changed,
            .pixels = std::span(screen).subspan(
                static_cast<std::size_t>(changed.minY * width + changed.minX)),
            .stride = width,
            .palette = {},  // the global table
            .delay = 4,
            .disposal = gif::Disposal::doNotDispose,  // the next frame draws over this one
        };
        st = writer.add(frame);
        lastX = x;
        lastY = y;
    }
    if (st.ok()) st = writer.finish();
    if (const gif::Status closed = file.close(); st.ok()) st = closed;
    if (!st.ok()) {
        std::fprintf(stderr, "bouncing_ball: %s: %s\n", argv[1], gif::describe(st).c_str());
        return 1;
    }
    return 0;
}
