// One 64 x 48 frame over a palette of three colours, written to standard output as a GIF.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <sinuette/gif.h>

namespace gif = sinuette::gif;

int main() {
    // White, red, and a transparent entry (alpha 0): the frame's own colour table.
    const std::array<gif::Color, 3> colours = {gif::rgb8(255, 255, 255), gif::rgb8(255, 0, 0),
                                               gif::rgba8(0, 0, 0, 0)};
    std::vector<std::uint8_t> pixels(64 * 48, 0);  // row by row, each an index into colours
    pixels[20 * 64 + 10] = 1;                      // column 10, row 20: red

    gif::Writer writer(gif::fdSink(STDOUT_FILENO),
                       gif::Screen{.width = 64, .height = 48, .loopCount = gif::Screen::noLooping});
    gif::Status st = writer.add(gif::FrameView{.bounds = {0, 0, 64, 48},
                                               .pixels = pixels,
                                               .stride = 64,
                                               .palette = colours,
                                               .delay = 25});  // shown 250 ms
    if (st.ok()) st = writer.finish();
    if (!st.ok()) {
        std::fprintf(stderr, "one_frame: %s\n", gif::describe(st).c_str());
        return 1;
    }
    return 0;
}
