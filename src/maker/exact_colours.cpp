#include "maker/exact_colours.h"

#include <algorithm>
#include <cstddef>

namespace sinuette::maker {

namespace {

constexpr std::size_t slotCount = 1024;  // a power of two, four times the largest limit

std::size_t slotOf(std::uint32_t key) { return (key * 0x9E3779B1u) >> 22; }

}  // namespace

ExactColours::ExactColours(int limit, int alphaThreshold)
    : limit_(limit), alphaThreshold_(alphaThreshold), slots_(slotCount, 0) {
    // All the memory a count takes, had here: counting allocates nothing, on any thread.
    opaque_.reserve(static_cast<std::size_t>(limit));
}

void ExactColours::clear() {
    overflowed_ = false;
    transparent_ = false;
    opaque_.clear();
    std::fill(slots_.begin(), slots_.end(), 0);
}

bool ExactColours::insert(std::uint32_t key) {
    for (std::size_t i = slotOf(key);; i = (i + 1) & (slotCount - 1)) {
        if (slots_[i] == key + 1) return true;
        if (slots_[i] != 0) continue;
        const int counted = static_cast<int>(opaque_.size()) + (transparent_ ? 1 : 0);
        if (counted == limit_) return false;
        slots_[i] = key + 1;
        if (key == transparentKey) {
            transparent_ = true;
        } else {
            opaque_.push_back(key);
        }
        return true;
    }
}

void ExactColours::addRows(const Picture& picture, int firstRow, int endRow) {
    if (overflowed_ || endRow <= firstRow) return;
    // Pictures repeat a colour along a row far more often than not: only a change is looked up.
    std::uint32_t last = 0xFFFFFFFFu;
    const std::uint8_t* p =
        picture.rgba.data() + static_cast<std::size_t>(firstRow) * picture.stride();
    const std::size_t n =
        static_cast<std::size_t>(endRow - firstRow) * static_cast<std::size_t>(picture.width);
    for (std::size_t i = 0; i < n; ++i, p += 4) {
        const std::uint32_t key = keyOf(p);
        if (key == last) continue;
        last = key;
        if (!insert(key)) {
            overflowed_ = true;
            return;
        }
    }
}

void ExactColours::merge(const ExactColours& other) {
    if (overflowed_) return;
    if (other.transparent_ && !insert(transparentKey)) overflowed_ = true;
    for (std::size_t i = 0; i < other.opaque_.size() && !overflowed_; ++i) {
        if (!insert(other.opaque_[i])) overflowed_ = true;
    }
    if (other.overflowed_) overflowed_ = true;
}

}  // namespace sinuette::maker
