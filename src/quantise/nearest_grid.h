// A faster way to the answer NearestSearch gives, for the many searches of one remap: the
// palette's box of colours is cut into a grid of cells, and a cell gets the list of the
// entries that can be nearest to some point of it, ordered by how near the cell they come. A
// search then measures the list's entries until the next can only be farther than the best
// found: on a photograph's 256-entry palette, a few instead of the few dozen a walk along
// lightness takes. A cell's list is made once a few searches have walked in it (a list costs a
// measure of every entry, worth it only where it serves many). The answer is the walk's own:
// the nearest entry, of equally near ones the first in the sorted order. Colours outside the
// grid, and cells met once the lists' memory is full, are left to the walk.
#pragma once

#include <cstdint>
#include <memory>

#include "quantise/nearest.h"

namespace sinuette::gif::quantise {

class NearestGrid {
  public:
    static constexpr int side = 32;  // cells along each axis
    static constexpr int cells = side * side * side;
    // The most entries all lists hold together: 16 entries for each of 32768 cells.
    static constexpr std::size_t poolSize = std::size_t{cells} * 16;

    // Memory for the lists; false when there is none. The grid is one thread's. Without it,
    // every search walks.
    bool allocate() noexcept;
    // Places the grid over the search's entries (which must have been assigned) and forgets
    // every list.
    void assign(const NearestSearch& search);

    // As search.nearest(q, guess).
    int nearest(const Vec3& q, int& guess);

  private:
    bool build(int cell);

    const NearestSearch* search_ = nullptr;
    Vec3 origin_{};
    Vec3 scale_{};                           // cells per unit along each axis
    Vec3 cellSize_{};                        // units per cell
    std::unique_ptr<std::int32_t[]> start_;  // of each cell, its list's start in the pool; -1:
                                             // not built; -2: no room
    std::unique_ptr<std::uint16_t[]> length_;
    std::unique_ptr<std::uint8_t[]> searches_;  // of each cell not built, searches walked
    std::unique_ptr<std::uint8_t[]> position_;  // the lists: sorted positions of entries
    std::unique_ptr<float[]> lower_;            // and a lower bound on their squared distance
    std::size_t used_ = 0;
};

}  // namespace sinuette::gif::quantise
