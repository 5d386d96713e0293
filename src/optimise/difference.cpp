#include "optimise/difference.h"

#include <algorithm>
#include <cstring>

namespace sinuette::gif {

namespace {

void include(Rect& r, int minX, int maxX, int y) {
    if (r.empty()) {
        r = Rect{minX, y, maxX, y + 1};
        return;
    }
    r.minX = std::min(r.minX, minX);
    r.maxX = std::max(r.maxX, maxX);
    r.minY = std::min(r.minY, y);
    r.maxY = y + 1;
}

}  // namespace

Rect unite(Rect a, Rect b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return Rect{std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX),
                std::max(a.maxY, b.maxY)};
}

Difference difference(const Shown* picture, const Shown* base, int width, int height) {
    Difference d;
    const auto w = static_cast<std::size_t>(width);
    for (int y = 0; y < height; ++y) {
        const Shown* p = picture + static_cast<std::size_t>(y) * w;
        const Shown* b = base + static_cast<std::size_t>(y) * w;
        if (std::memcmp(p, b, w * sizeof(Shown)) == 0) continue;
        int first = 0;
        while (p[first] == b[first])
            ++first;
        int last = width - 1;
        while (p[last] == b[last])
            --last;
        include(d.changed, first, last + 1, y);
        // A pixel can only be cleared where it changed. Counted without a branch, so that the
        // compiler does many pixels at a time; the cleared ones are looked for only in a row
        // that has some.
        std::size_t changed = 0;
        unsigned clears = 0;
        for (int x = first; x <= last; ++x) {
            changed += p[x] != b[x];
            clears |= static_cast<unsigned>(p[x] == nothingShown) & (b[x] != nothingShown);
        }
        d.count += changed;
        if (clears != 0) {
            int clearFirst = first;
            while (p[clearFirst] != nothingShown || b[clearFirst] == nothingShown)
                ++clearFirst;
            int clearLast = last;
            while (p[clearLast] != nothingShown || b[clearLast] == nothingShown)
                --clearLast;
            include(d.cleared, clearFirst, clearLast + 1, y);
        }
    }
    return d;
}

}  // namespace sinuette::gif
