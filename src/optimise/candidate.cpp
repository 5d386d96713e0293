#include "optimise/candidate.h"

#include <array>

namespace sinuette::gif {

int freeIndex(const Picture& pic, const Shown* base, int width, Rect rect) {
    if (pic.transparent >= 0) return pic.transparent;
    std::array<bool, 256> used{};
    const auto w = static_cast<std::size_t>(width);
    for (int y = rect.minY; y < rect.maxY; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        for (int x = rect.minX; x < rect.maxX; ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            if (pic.shown[i] != base[i]) used[pic.indices[i]] = true;
        }
    }
    for (int i = pic.table.count; i < pic.table.entries; ++i)
        if (!used[static_cast<std::size_t>(i)]) return i;
    for (int i = 0; i < pic.table.count; ++i)
        if (!used[static_cast<std::size_t>(i)]) return i;
    return -1;
}

bool fillFrame(const Picture& pic, const Shown* base, int width, Rect rect, int transparent,
               Fill fill, std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(width);
    const auto t = static_cast<std::uint8_t>(transparent < 0 ? 0 : transparent);
    if (transparent < 0) fill = Fill::draw;
    bool usedTransparent = false;
    int before = transparent;  // the index written before, in the order LZW reads them
    for (int y = rect.minY; y < rect.maxY; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        for (int x = rect.minX; x < rect.maxX; ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            const Shown s = pic.shown[i];
            std::uint8_t v = pic.indices[i];
            if (s == nothingShown) {
                v = t;
            } else if (s == base[i]) {
                if (fill == Fill::clear) {
                    v = t;
                } else if (fill == Fill::extend) {
                    const bool sameRun =
                        before != transparent && pic.shownOf[static_cast<std::size_t>(before)] == s;
                    v = sameRun ? static_cast<std::uint8_t>(before) : t;
                }
            }
            usedTransparent |= transparent >= 0 && v == t;
            before = v;
            *out++ = v;
        }
    }
    return usedTransparent;
}

}  // namespace sinuette::gif
