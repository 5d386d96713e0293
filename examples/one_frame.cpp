// One 64 x 48 frame over a palette of three colours, written to standard output as a GIF.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>

#include <sinuette/gif.h>

namespace gif = sinuette::gif;

int main() {
    // White, red, and a transparent entry (alpha 0).
    const std::array<gif::Color, 3> colours = {gif::grey16(0xFFFF), gif::Color{0xFFFF, 0, 0},
                                               gif::Color{0, 0, 0, 0}};
    std::optional<gif::Frame> img = gif::newFrame({0, 0, 64, 48}, colours);  // every index 0
    if (!img) {
        std::fprintf(stderr, "one_frame: memory exhausted\n");
        return 1;
    }
    img->setIndex(10, 20, 1);                    // column 10, row 20: red
    const gif::Animation anim{{*img}, {25}, 0};  // one frame, shown 250 ms
    if (gif::Status st = gif::writeAnimation(gif::fdSink(STDOUT_FILENO), anim); !st.ok()) {
        std::fprintf(stderr, "one_frame: %s\n", gif::describe(st).c_str());
        return 1;
    }
    return 0;
}
