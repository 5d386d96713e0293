// Writes the figure of sinuette for one frequency ratio, given on the command line, to standard
// output: the way to draw a figure of the program again, such as docs/figure.gif
// (draw_figure 1.1981655 > figure.gif). It uses the writer's public API only and renders the
// curve plainly with std::sin; the program computes the same pixels faster.
//
// It must be built with -ffp-contract=off (examples/CMakeLists.txt does so): a fused
// multiply-add in t * freq + phase would move points of the figure.
#include <unistd.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>

#include <sinuette/gif.h>

namespace gif = sinuette::gif;

namespace {

// The figure: x = sin t and y = sin(t * freq + phase) for t from 0 in steps of 0.001 while
// below 10 pi (five periods of x), drawn black on a white square of 201 x 201 pixels, in 64
// frames 80 ms apart whose phase grows by 0.1, looped 64 times.
constexpr double tEnd = 31.41592653589793;  // the double nearest 10 pi
constexpr double tStep = 0.001;
constexpr int halfSize = 100;  // amplitude in pixels, and the centre's coordinate
constexpr int canvasSize = 2 * halfSize + 1;
constexpr int frameCount = 64;
constexpr int frameDelay = 8;  // hundredths of a second
constexpr double phaseStep = 0.1;
constexpr std::uint8_t blackindex = 1;
constexpr std::array<gif::Color, 2> palette = {gif::grey16(0xFFFF), gif::grey16(0x0000)};

// A sine's distance from the centre in pixels: trunc(v * 100 + 0.5), rounding toward zero.
std::int64_t offset(double v) { return static_cast<std::int64_t>(v * 100.0 + 0.5); }

std::optional<gif::Animation> figure(double freq) try {
    gif::Animation anim;
    anim.loopCount = frameCount;
    double phase = 0.0;
    for (int i = 0; i < frameCount; ++i) {
        std::optional<gif::Frame> img = gif::newFrame({0, 0, canvasSize, canvasSize}, palette);
        if (!img) return std::nullopt;
        for (double t = 0.0; t < tEnd; t += tStep) {
            const double x = std::sin(t);
            const double y = std::sin(t * freq + phase);
            img->setIndex(halfSize + offset(x), halfSize + offset(y), blackindex);
        }
        anim.frames.push_back(std::move(*img));
        anim.delays.push_back(frameDelay);
        phase += phaseStep;
    }
    return anim;
} catch (const std::bad_alloc&) {
    return std::nullopt;
}

// The whole argument as a decimal number in [0, 3), the range the program draws from.
std::optional<double> parseFreq(const char* text) {
    const char* const end = text + std::strlen(text);
    double freq = 0.0;
    const auto [stop, error] = std::from_chars(text, end, freq);
    if (error != std::errc{} || stop != end || !(freq >= 0.0 && freq < 3.0)) return std::nullopt;
    return freq;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<double> freq = argc == 2 ? parseFreq(argv[1]) : std::nullopt;
    if (!freq) {
        std::fprintf(stderr, "usage: draw_figure FREQ > figure.gif, FREQ in [0, 3)\n");
        return 2;
    }
    const std::optional<gif::Animation> anim = figure(*freq);
    if (!anim) {
        std::fprintf(stderr, "draw_figure: memory exhausted\n");
        return 1;
    }
    if (gif::Status st = gif::writeAnimation(gif::fdSink(STDOUT_FILENO), *anim); !st.ok()) {
        std::fprintf(stderr, "draw_figure: %s\n", gif::describe(st).c_str());
        return 1;
    }
    return 0;
}
