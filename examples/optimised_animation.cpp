// A ball bouncing over nothing beside a clock hand that turns, written to standard output
// through the optimising writer: each picture is given whole, and the writer writes only what
// changed, clears where the ball was (where it is transparent), and writes the pictures where
// nothing moves as one frame, their delays added.
//
//   optimised_animation > ball.gif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <sinuette/optimise.h>

namespace gif = sinuette::gif;

namespace {

constexpr int width = 120;
constexpr int height = 80;
constexpr std::uint8_t nothing = 0;
constexpr std::uint8_t ball = 1;
constexpr std::uint8_t hand = 2;
constexpr std::uint8_t dial = 3;

// The picture at step t: the ball on its arc, resting after each bounce for 10 steps, and the
// hand at its angle, which moves every 8th step: where neither moves, a picture repeats the
// one before.
void draw(int t, std::vector<std::uint8_t>& p) {
    std::fill(p.begin(), p.end(), nothing);
    const int s = std::min(t % 50, 40);
    const double bx = 10 + s * 2.0;
    const double by = 70 - 55 * std::fabs(std::sin(s * 3.14159265 / 40));
    const double angle = (t / 8) * 3.14159265 / 6;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double dx = x - 100.0;
            const double dy = y - 20.0;
            std::uint8_t& v = p[static_cast<std::size_t>(y * width + x)];
            if (dx * dx + dy * dy < 15 * 15) v = dial;
            // Within a pixel of the hand's segment, from the dial's centre outwards.
            const double along = dx * std::cos(angle) + dy * std::sin(angle);
            const double across = -dx * std::sin(angle) + dy * std::cos(angle);
            if (along >= 0 && along < 13 && std::fabs(across) < 1.0) v = hand;
            if ((x - bx) * (x - bx) + (y - by) * (y - by) < 36) v = ball;
        }
    }
}

}  // namespace

int main() {
    // Entry 0 shows nothing (alpha 0): the ball leaves no trail only if its old place is
    // cleared, which the writer does with disposal method restoreBackground.
    const std::array<gif::Color, 4> colours = {gif::Color{0, 0, 0, 0}, gif::rgb8(220, 60, 40),
                                               gif::rgb8(20, 20, 20), gif::rgb8(230, 230, 210)};
    gif::Screen screen;
    screen.width = width;
    screen.height = height;
    gif::OptimisingWriter writer(gif::fdSink(STDOUT_FILENO), screen);
    std::vector<std::uint8_t> picture(width * height);
    for (int t = 0; t < 80; ++t) {
        draw(t, picture);
        gif::FrameView frame;
        frame.bounds = {0, 0, width, height};
        frame.pixels = picture;
        frame.stride = width;
        frame.palette = colours;
        frame.delay = 4;
        // The writer reads the picture now; it may be drawn over for the next one.
        if (gif::Status st = writer.add(frame); !st.ok()) {
            std::fprintf(stderr, "optimised_animation: %s\n", gif::describe(st).c_str());
            return 1;
        }
    }
    if (gif::Status st = writer.finish(); !st.ok()) {
        std::fprintf(stderr, "optimised_animation: %s\n", gif::describe(st).c_str());
        return 1;
    }
    std::fprintf(stderr, "optimised_animation: %d pictures in %d frames\n", writer.framesAdded(),
                 writer.framesWritten());
    return 0;
}
