// Counting colours: an open-addressing hash table of cells, each the pixels of one colour (or,
// once the colours are too many, of one cell of colours with the low bits dropped), with their
// count and channel sums so that a merged cell keeps its exact mean.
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

std::size_t hashOf(std::uint32_t key, std::size_t mask) {
    return static_cast<std::size_t>((key * 0x9E3779B1u) ^ (key >> 15)) & mask;
}

}  // namespace

ColourCounter::Cell& ColourCounter::slot(std::uint32_t key) noexcept {
    const std::size_t mask = cells_.size() - 1;
    std::size_t i = hashOf(key, mask);
    while (cells_[i].key != 0 && cells_[i].key != key)
        i = (i + 1) & mask;
    return cells_[i];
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
    for (const Cell& cell : old) {
        if (cell.key == 0) continue;
        const std::uint32_t bits = cell.key - 1;
        const std::uint32_t key =
            1u + ((((bits >> 16) & 0xFF) >> drop) << 16 | (((bits >> 8) & 0xFF) >> drop) << 8 |
                  ((bits & 0xFF) >> drop));
        Cell& to = slot(key);
        if (to.key == 0) {
            to.key = key;
            ++used_;
        }
        to.count += cell.count;
        for (int c = 0; c < 3; ++c)
            to.sum[c] += cell.sum[c];
    }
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
    // counted serves the next one of the same key without a look-up, until the table changes.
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
            Cell* cell = key == lastKey ? last : &slot(key);
            lastKey = key;
            last = cell;
            if (cell->key == 0) {
                cell->key = key;
                ++used_;
                if (used_ > maxCells || 2 * used_ > cells_.size()) {
                    // The slot is filled before the table changes, so the pixel moves with it.
                    cell->count = 1;
                    cell->sum[0] = p[0];
                    cell->sum[1] = p[1];
                    cell->sum[2] = p[2];
                    const bool coarser = used_ > maxCells;
                    lastKey = 0;  // the cells move
                    if (!rehash(coarser ? cells_.size() : 2 * cells_.size(),
                                shift_ + (coarser ? 1 : 0))) {
                        failed_ = true;
                        return QuantiseFailure::memory;
                    }
                    continue;
                }
            }
            ++cell->count;
            cell->sum[0] += p[0];
            cell->sum[1] += p[1];
            cell->sum[2] += p[2];
        }
    }
    return QuantiseFailure::none;
}

}  // namespace sinuette::gif
