#include "quantise/nearest.h"

#include <algorithm>
#include <new>
#include <numeric>

namespace sinuette::gif::quantise {

bool NearestSearch::assign(const std::vector<Vec3>& entries) noexcept try {
    entries_ = entries;
    original_.resize(entries.size());
    std::iota(original_.begin(), original_.end(), 0);
    // Ties in the order of the entries; std::sort, unlike std::stable_sort, asks for no memory
    // of its own.
    std::sort(original_.begin(), original_.end(), [&](int a, int b) {
        return entries[a][0] < entries[b][0] || (entries[a][0] == entries[b][0] && a < b);
    });
    sorted_.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        sorted_[i] = entries[original_[i]];
    // Slightly less than the exact quarter, so that rounding cannot make the shortcut answer
    // an entry farther than another.
    quarterGap_.assign(entries.size(), 0.0f);
    for (std::size_t i = 0; i < sorted_.size(); ++i) {
        float gap = -1;
        for (std::size_t j = 0; j < sorted_.size(); ++j) {
            if (j == i) continue;
            const float d = distance2(sorted_[i], sorted_[j]);
            if (gap < 0 || d < gap) gap = d;
        }
        quarterGap_[i] = gap < 0 ? 0.0f : gap * 0.2499f;
    }
    return true;
} catch (const std::bad_alloc&) {
    return false;
}

}  // namespace sinuette::gif::quantise
