#include "quantise/nearest_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace sinuette::gif::quantise {
namespace {

// Bounds are widened by these shares so that float rounding never makes a list leave out an
// entry that a point of its cell has nearest, nor a search stop before it.
constexpr float boundMargin = 1e-4f;

// The searches that walk in a cell before it gets its list. On 60 frames of ffmpeg's testsrc2,
// a list at once for every cell met cost more than all the searches it saved.
constexpr std::uint8_t walksFirst = 8;

}  // namespace

bool NearestGrid::allocate() noexcept {
    start_.reset(new (std::nothrow) std::int32_t[cells]);
    length_.reset(new (std::nothrow) std::uint16_t[cells]);
    searches_.reset(new (std::nothrow) std::uint8_t[cells]);
    position_.reset(new (std::nothrow) std::uint8_t[poolSize]);
    lower_.reset(new (std::nothrow) float[poolSize]);
    return start_ && length_ && searches_ && position_ && lower_;
}

void NearestGrid::assign(const NearestSearch& search) {
    search_ = &search;
    if (!start_) return;
    const std::vector<Vec3>& entries = search.sorted();
    Vec3 low = entries[0];
    Vec3 high = entries[0];
    for (const Vec3& e : entries) {
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], e[c]);
            high[c] = std::max(high[c], e[c]);
        }
    }
    // The entries' box and a quarter of its extent around it, where most colours searched
    // lie (error diffusion keeps its colours within the entries' box).
    for (int c = 0; c < 3; ++c) {
        const float extent = std::max(high[c] - low[c], 1e-3f);
        origin_[c] = low[c] - extent / 4;
        cellSize_[c] = extent * 1.5f / side;
        scale_[c] = 1.0f / cellSize_[c];
    }
    std::fill(start_.get(), start_.get() + cells, -1);
    std::fill(searches_.get(), searches_.get() + cells, std::uint8_t{0});
    used_ = 0;
}

bool NearestGrid::build(int cell) {
    const std::vector<Vec3>& entries = search_->sorted();
    const int n = static_cast<int>(entries.size());
    const int at[3] = {cell / (side * side), (cell / side) % side, cell % side};
    Vec3 low;
    Vec3 high;
    for (int c = 0; c < 3; ++c) {
        const float pad = cellSize_[c] * boundMargin;
        low[c] = origin_[c] + static_cast<float>(at[c]) * cellSize_[c] - pad;
        high[c] = origin_[c] + static_cast<float>(at[c] + 1) * cellSize_[c] + pad;
    }
    // For each entry the least and the most squared distance from a point of the cell. An
    // entry whose least is beyond the smallest most is farther than that one everywhere.
    std::array<float, 256> least;
    float nearestFarthest = -1;
    for (int i = 0; i < n; ++i) {
        float in = 0;
        float out = 0;
        for (int c = 0; c < 3; ++c) {
            const float e = entries[i][c];
            const float below = low[c] - e;
            const float above = e - high[c];
            const float gap = std::max({below, above, 0.0f});
            const float far = std::max(std::abs(e - low[c]), std::abs(e - high[c]));
            in += gap * gap;
            out += far * far;
        }
        least[i] = in;
        if (nearestFarthest < 0 || out < nearestFarthest) nearestFarthest = out;
    }
    const float limit = nearestFarthest * (1 + boundMargin);
    std::array<std::uint8_t, 256> list;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        if (least[i] <= limit) list[count++] = static_cast<std::uint8_t>(i);
    }
    if (used_ + static_cast<std::size_t>(count) > poolSize) {
        start_[cell] = -2;
        return false;
    }
    std::sort(list.begin(), list.begin() + count, [&](std::uint8_t a, std::uint8_t b) {
        return least[a] < least[b] || (least[a] == least[b] && a < b);
    });
    start_[cell] = static_cast<std::int32_t>(used_);
    length_[cell] = static_cast<std::uint16_t>(count);
    for (int k = 0; k < count; ++k) {
        position_[used_ + k] = list[k];
        lower_[used_ + k] = least[list[k]] * (1 - boundMargin);
    }
    used_ += static_cast<std::size_t>(count);
    return true;
}

int NearestGrid::nearest(const Vec3& q, int& guess) {
    float distance;
    if (search_->surelyNearest(q, guess, distance)) return search_->originalAt(guess);
    if (!start_) return search_->nearest(q, guess);
    int cell = 0;
    for (int c = 0; c < 3; ++c) {
        const float f = (q[c] - origin_[c]) * scale_[c];
        if (!(f >= 0 && f < side)) return search_->nearest(q, guess);
        cell = cell * side + static_cast<int>(f);
    }
    if (start_[cell] < 0) {
        if (start_[cell] == -2 || searches_[cell]++ < walksFirst || !build(cell)) {
            return search_->nearest(q, guess);
        }
    }
    const std::vector<Vec3>& entries = search_->sorted();
    const std::size_t begin = static_cast<std::size_t>(start_[cell]);
    const std::size_t end = begin + length_[cell];
    int best = position_[begin];
    float bestDistance = distance2(q, entries[best]);
    for (std::size_t k = begin + 1; k < end; ++k) {
        if (lower_[k] > bestDistance) break;
        const int i = position_[k];
        const float d = distance2(q, entries[i]);
        if (d < bestDistance || (d == bestDistance && i < best)) {
            bestDistance = d;
            best = i;
        }
    }
    guess = best;
    return search_->originalAt(best);
}

}  // namespace sinuette::gif::quantise
