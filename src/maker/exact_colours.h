// The distinct colours of an animation, up to a limit: whether its pictures can be written
// with their own colours, and which they are.
#pragma once

#include <cstdint>
#include <vector>

#include "maker/picture.h"

namespace sinuette::maker {

// Pixels whose alpha is below the threshold count as one transparent colour, whatever their
// red, green and blue; every other pixel counts by its red, green and blue alone (a GIF's
// colours are opaque).
class ExactColours {
  public:
    // limit: the most colours a palette may hold (2..256), the transparent one included.
    ExactColours(int limit, int alphaThreshold);

    // Forgets every colour counted, keeping the memory.
    void clear();
    // Counts the colours of one picture; once there are more than the limit, counting stops.
    void add(const Picture& picture) { addRows(picture, 0, picture.height); }
    // The same for rows firstRow .. endRow - 1 of it: a picture's rows added in order, in
    // pieces, count as the picture added whole.
    void addRows(const Picture& picture, int firstRow, int endRow);
    // Counts the colours another count met (of the same limit and threshold), as if its
    // pictures were added here: pictures counted apart, on threads, are merged in their order.
    void merge(const ExactColours& other);

    // Every colour counted so far fits in a palette of the limit's size.
    bool fit() const { return !overflowed_; }
    bool transparent() const { return transparent_; }
    // The opaque colours counted, as 0xRRGGBB, in the order they were met; only whole while
    // they fit.
    const std::vector<std::uint32_t>& opaque() const { return opaque_; }

    // The colour a pixel counts as: 0xRRGGBB, or transparentKey.
    static constexpr std::uint32_t transparentKey = 0xFF000000u;
    std::uint32_t keyOf(const std::uint8_t* rgba) const {
        if (rgba[3] < alphaThreshold_) return transparentKey;
        return std::uint32_t{rgba[0]} << 16 | std::uint32_t{rgba[1]} << 8 | rgba[2];
    }

  private:
    bool insert(std::uint32_t key);  // false once over the limit

    int limit_;
    int alphaThreshold_;
    bool overflowed_ = false;
    bool transparent_ = false;
    std::vector<std::uint32_t> opaque_;
    // Open addressing over keys + 1 (0 marks an empty slot), four times the limit in size.
    std::vector<std::uint32_t> slots_;
};

}  // namespace sinuette::maker
