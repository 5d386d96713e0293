// The nearest palette entry to a colour of the working space, by squared distance.
//
// The entries are kept sorted on channel 0 (lightness in Oklab). A search starts from a guess
// (the answer for the previous pixel, usually right in a picture), then walks outwards from
// the query's place in that order, in both directions, until the channel-0 gap alone is no
// smaller than the best distance found: no entry beyond can be nearer. For the 256 entries of
// a photograph's palette this looks at a few dozen instead of all of them, and none when the
// query lies near enough to the guess.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "quantise/colour_space.h"

namespace sinuette::gif::quantise {

class NearestSearch {
  public:
    // Fails (false) only for lack of memory.
    bool assign(const std::vector<Vec3>& entries) noexcept;

    int size() const { return static_cast<int>(sorted_.size()); }

    // The index (into the entries given to assign) of an entry nearest to q; guess is a
    // position in the sorted order, updated to the answer's, for the next search to start at.
    // Of entries equally near, the first in the sorted order is the answer whatever the guess,
    // so that parts of a picture searched apart, each from guesses of its own, map alike.
    int nearest(const Vec3& q, int& guess) const {
        const int n = static_cast<int>(sorted_.size());
        int best = guess;
        float bestDistance = distance2(q, sorted_[best]);
        // Within half the gap from the guess to its nearest other entry, no other entry can be
        // nearer (by the triangle inequality): in smooth areas, and in later k-means passes,
        // most searches end here. Strictly within: a repeated entry (gap 0) is left to the
        // walk, which breaks the tie.
        if (bestDistance < quarterGap_[best]) return original_[best];
        // The first entry whose channel 0 is not below the query's.
        int lo = 0;
        int hi = n;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (sorted_[mid][0] < q[0]) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        for (int i = lo; i < n; ++i) {
            const float d0 = sorted_[i][0] - q[0];
            if (d0 * d0 > bestDistance) break;
            const float d = distance2(q, sorted_[i]);
            if (d < bestDistance || (d == bestDistance && i < best)) {
                bestDistance = d;
                best = i;
            }
        }
        for (int i = lo - 1; i >= 0; --i) {
            const float d0 = q[0] - sorted_[i][0];
            if (d0 * d0 > bestDistance) break;
            const float d = distance2(q, sorted_[i]);
            if (d < bestDistance || (d == bestDistance && i < best)) {
                bestDistance = d;
                best = i;
            }
        }
        guess = best;
        return original_[best];
    }

    // As nearest, and `others` receives the distance (not squared) from q to the second
    // nearest entry, a lower bound on its distance to every entry but the nearest; the walk
    // goes on until the channel-0 gap passes the second nearest.
    int nearest(const Vec3& q, int& guess, float& others) const {
        const int n = static_cast<int>(sorted_.size());
        int best = guess;
        float bestDistance = distance2(q, sorted_[best]);
        float second = std::numeric_limits<float>::infinity();
        if (bestDistance <= quarterGap_[best]) {
            const float beyond = 2 * std::sqrt(quarterGap_[best]) - std::sqrt(bestDistance);
            others = beyond > 0 ? beyond : 0;
            return original_[best];
        }
        int lo = 0;
        int hi = n;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (sorted_[mid][0] < q[0]) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        const auto consider = [&](int i) {
            if (i == best) return;
            const float d = distance2(q, sorted_[i]);
            if (d < bestDistance) {
                second = bestDistance;
                bestDistance = d;
                best = i;
            } else if (d < second) {
                second = d;
            }
        };
        for (int i = lo; i < n; ++i) {
            const float d0 = sorted_[i][0] - q[0];
            if (d0 * d0 >= second) break;
            consider(i);
        }
        for (int i = lo - 1; i >= 0; --i) {
            const float d0 = q[0] - sorted_[i][0];
            if (d0 * d0 >= second) break;
            consider(i);
        }
        guess = best;
        others = std::sqrt(second);
        return original_[best];
    }

    // The squared distance from q to the entry at the given original index.
    float distanceTo(const Vec3& q, int index) const { return distance2(q, entries_[index]); }
    const Vec3& entry(int index) const { return entries_[index]; }
    // The entries in the sorted order, and their indices in the caller's.
    const std::vector<Vec3>& sorted() const { return sorted_; }
    int originalAt(int position) const { return original_[position]; }
    // Whether q is so near the entry at the sorted position that no other can be as near.
    bool surelyNearest(const Vec3& q, int position, float& distance) const {
        distance = distance2(q, sorted_[position]);
        return distance < quarterGap_[position];
    }

  private:
    std::vector<Vec3> entries_;      // in the caller's order
    std::vector<Vec3> sorted_;       // sorted on channel 0
    std::vector<int> original_;      // of each sorted entry, its index in entries_
    std::vector<float> quarterGap_;  // of each sorted entry, its squared distance to the
                                     // nearest other entry over 4
};

}  // namespace sinuette::gif::quantise
