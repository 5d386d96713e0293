/*
 * Picks a palette entry that can stand for transparency in a frame, and writes the frame's indices
 * with it. Both steps scan the rectangle and compare what the picture shows with the base, at y *
 * width + x of the full picture, while the output is packed to the rectangle. The -1 that the
 * first gives when no entry is free makes the second draw the pixels that stay.
 */
#include "optimise/candidate.h"

#include <array>

namespace sinuette::gif {

int freeIndex(const Picture& pic, const Shown* base, int width, Rect rect, std::size_t* choices) {
    std::array<bool, 256> used{};
    std::array<std::uint32_t, 256> staying{};
    bool nothing = false;
    std::size_t either = 0;
    const auto w = static_cast<std::size_t>(width);
    for (int y = rect.minY; y < rect.maxY; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        for (int x = rect.minX; x < rect.maxX; ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            const std::uint8_t v = pic.indices[i];
            // Only changed pixels block an index. If they use 0 and 2 of four entries, and five
            // staying pixels have 1 and nine have 3, the result is 3.
            if (pic.shown[i] != base[i]) {
                used[v] = true;
            } else {
                ++staying[v];
                nothing |= pic.shown[i] == nothingShown;
                either += pic.shown[i] != nothingShown;
            }
        }
    }
    if (choices) *choices = either;
    // Pixels that show nothing need the picture's own transparent index.
    if (nothing) return pic.transparent;
    // Else the unused index most pixels that stay already have: they are then the same
    // whether drawn or not, which leaves the fills fewer different indices.
    int best = -1;
    for (int i = 0; i < pic.table.entries; ++i) {
        const auto at = static_cast<std::size_t>(i);
        // The strict comparison gives ties to the lowest index.
        if (!used[at] && (best < 0 || staying[at] > staying[static_cast<std::size_t>(best)]))
            best = i;
    }
    return best;
}

bool fillFrame(const Picture& pic, const Shown* base, int width, Rect rect, int transparent,
               Fill fill, std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(width);
    // Without a transparent index, 0 is only a filler, which the test of transparent below keeps
    // from counting as one.
    const auto t = static_cast<std::uint8_t>(transparent < 0 ? 0 : transparent);
    if (transparent < 0) fill = Fill::draw;
    bool usedTransparent = false;
    for (int y = rect.minY; y < rect.maxY; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        for (int x = rect.minX; x < rect.maxX; ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            const Shown s = pic.shown[i];
            std::uint8_t v = pic.indices[i];
            if (s == nothingShown) {
                v = t;
            } else if (s == base[i]) {
                if (fill == Fill::clear) v = t;
            }
            // Compares the index written, so a staying pixel drawn with an index equal to t counts
            // too, even under Fill::draw.
            usedTransparent |= transparent >= 0 && v == t;
            *out++ = v;
        }
    }
    return usedTransparent;
}

}  // namespace sinuette::gif
