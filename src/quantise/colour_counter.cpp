// Counting colours: an open-addressing hash table of cells, each the pixels of one colour (or,
// once the colours are too many, of one cell of colours with the low bits dropped), with their
// count and channel sums so that a merged cell keeps its exact mean.
//
// What the table holds depends on the pixels counted alone, never on their order: so pictures
// may be counted in parts, on threads, and merged, with the very palette of one count. Three
// things make it so. The sums are whole numbers. The low bits dropped are the fewest that
// leave at most maxCells cells of all the pixels (a count coarsens only once its own pixels
// prove the finer cells too many, and again until they fit). And the cells sit in the one order
// of "robin hood" linear probing with ties broken by key: along a run of filled slots, cells
// lie in order of their home slot, then of their key, whatever order they came in; the table's
// size follows from the cells' number and the bits dropped.
#include <new>
#include <utility>

#include <sinuette/quantise.h>
#include "quantise/validate.h"

namespace sinuette::gif {
namespace {

// Past this many distinct cells, each channel loses one more low bit: the table then holds at
// most twice as many slots of 40 bytes (2.5 MiB), whatever the number of pictures. The palette's
// passes take time in proportion to the cells: on a 1000 x 1000 plasma (720,000 colours) at
// 256 colours, 2^15 cells took 58 ms against 254 for 2^17, for 0.06 dB less PSNR dithered
// (0.1 without dither).
constexpr std::size_t maxCells = std::size_t{1} << 15;
constexpr std::size_t firstCapacity = 4096;

std::uint32_t keyOf(std::uint8_t r, std::uint8_t g, std::uint8_t b, int shift) {
    return 1u + ((static_cast<std::uint32_t>(r >> shift) << 16) |
                 (static_cast<std::uint32_t>(g >> shift) << 8) | (b >> shift));
}

// The key of the cell that holds key's once `drop` more low bits are dropped.
std::uint32_t coarser(std::uint32_t key, int drop) {
    const std::uint32_t bits = key - 1;
    return 1u + ((((bits >> 16) & 0xFF) >> drop) << 16 | (((bits >> 8) & 0xFF) >> drop) << 8 |
                 ((bits & 0xFF) >> drop));
}

std::size_t hashOf(std::uint32_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B1u) ^ (key >> 15)) & mask;
}

}  // namespace

ColourCounter::Cell* ColourCounter::find(std::uint32_t key, std::size_t& at,
                                         std::size_t& distance) noexcept {
    const std::size_t mask = cells_.size() - 1;
    at = hashOf(key, mask);
    for (distance = 0;; at = (at + 1) & mask, ++distance) {
        const Cell& c = cells_[at];
        if (c.key == key) return &cells_[at];
        if (c.key == 0) return nullptr;
        // A cell nearer its home than key would be here lies after every cell of key's home:
        // key is not in the table, and goes here.
        const std::size_t theirs = (at - hashOf(c.key, mask)) & mask;
        if (theirs < distance || (theirs == distance && c.key > key)) return nullptr;
    }
}

void ColourCounter::insert(Cell cell, std::size_t at, std::size_t distance) noexcept {
    const std::size_t mask = cells_.size() - 1;
    for (;; at = (at + 1) & mask, ++distance) {
        Cell& c = cells_[at];
        if (c.key == 0) {
            c = cell;
            return;
        }
        const std::size_t theirs = (at - hashOf(c.key, mask)) & mask;
        if (theirs < distance || (theirs == distance && c.key > cell.key)) {
            // The cell carried takes this slot; the one that was here moves on.
            std::swap(c, cell);
            distance = theirs;
        }
    }
}

bool ColourCounter::put(const Cell& cell) noexcept {
    std::size_t at = 0;
    std::size_t distance = 0;
    if (Cell* c = find(cell.key, at, distance)) {
        c->count += cell.count;
        for (int k = 0; k < 3; ++k)
            c->sum[k] += cell.sum[k];
        return false;
    }
    insert(cell, at, distance);
    return true;
}

bool ColourCounter::rehash(std::size_t capacity, int shift) noexcept {
    std::vector<Cell> old;
    try {
        old.swap(cells_);
        cells_.assign(capacity, Cell{});
    } catch (const std::bad_alloc&) {
        cells_.swap(old);
        return false;
    }
    const int drop = shift - shift_;
    shift_ = shift;
    used_ = 0;
    for (Cell cell : old) {
        if (cell.key == 0) continue;
        cell.key = coarser(cell.key, drop);
        if (put(cell)) ++used_;
    }
    return true;
}

bool ColourCounter::settle() noexcept {
    // Coarser until the cells fit, however many rounds that takes (colours whose low bits are
    // all zero lose none to a round).
    while (used_ > maxCells) {
        if (!rehash(2 * maxCells, shift_ + 1)) return false;
    }
    if (2 * used_ > cells_.size()) return rehash(2 * cells_.size(), shift_);
    return true;
}

QuantiseFailure ColourCounter::add(RgbaView picture) noexcept {
    if (failed_) return QuantiseFailure::memory;
    if (alphaThreshold_ < 0 || alphaThreshold_ > 256) return QuantiseFailure::alphaThreshold;
    if (const QuantiseFailure f = quantise::checkPicture(picture); f != QuantiseFailure::none) {
        return f;
    }
    if (cells_.empty() && !rehash(firstCapacity, 0)) {
        failed_ = true;
        return QuantiseFailure::memory;
    }
    // Pictures repeat a colour along a row more often than not: the cell of the last pixel
    // counted serves the next one of the same key without a look-up, until a cell is added
    // (which may move others).
    std::uint32_t lastKey = 0;
    Cell* last = nullptr;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
        for (int x = 0; x < picture.width; ++x, p += 4) {
            if (p[3] < alphaThreshold_) {
                ++transparent_;
                continue;
            }
            ++opaque_;
            const std::uint32_t key = keyOf(p[0], p[1], p[2], shift_);
            std::size_t at = 0;
            std::size_t distance = 0;
            Cell* cell = key == lastKey ? last : find(key, at, distance);
            if (cell == nullptr) {
                insert(Cell{key, 1, {p[0], p[1], p[2]}}, at, distance);
                ++used_;
                lastKey = 0;
                if (!settle()) {
                    failed_ = true;
                    return QuantiseFailure::memory;
                }
                continue;
            }
            lastKey = key;
            last = cell;
            ++cell->count;
            cell->sum[0] += p[0];
            cell->sum[1] += p[1];
            cell->sum[2] += p[2];
        }
    }
    return QuantiseFailure::none;
}

QuantiseFailure ColourCounter::merge(const ColourCounter& other) noexcept {
    if (failed_ || other.failed_) {
        failed_ = true;
        return QuantiseFailure::memory;
    }
    if (other.cells_.empty()) return QuantiseFailure::none;
    // The other count's coarser cells prove this one's too many.
    if ((cells_.empty() && !rehash(firstCapacity, 0)) ||
        (other.shift_ > shift_ && !rehash(2 * maxCells, other.shift_))) {
        failed_ = true;
        return QuantiseFailure::memory;
    }
    for (Cell cell : other.cells_) {
        if (cell.key == 0) continue;
        cell.key = coarser(cell.key, shift_ - other.shift_);
        if (!put(cell)) continue;
        ++used_;
        if (!settle()) {
            failed_ = true;
            return QuantiseFailure::memory;
        }
    }
    opaque_ += other.opaque_;
    transparent_ += other.transparent_;
    return QuantiseFailure::none;
}

}  // namespace sinuette::gif
