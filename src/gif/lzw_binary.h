// GIF's LZW for images whose indices are all 0 or 1, whatever their minimum code size: the same
// codes as the general encoder, found several indices at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "gif/code_stream.h"

namespace sinuette::gif {

struct IndexRaster;

// With two indices the string table is a binary tree: each string has at most two extensions.
// The encoder looks it up by steps of `jumpBits` indices: for every string and every possible
// next jumpBits indices, the longest string the table holds that they extend it to, and by how
// many indices. A string then costs one lookup per jumpBits indices instead of one per index.
//
// The tables hold rows for codes up to the highest a frame can reach: a frame of n indices
// assigns fewer than n codes, so a small one takes a few KiB, not the 292 KiB of all 4096 codes,
// and on a fresh heap touches a page or two instead of mapping a block of its own.
class TwoIndexTables {
  public:
    static constexpr int maxCodes = 4096;
    static constexpr int jumpBits = 5;
    static constexpr unsigned jumpsPerCode = 1u << jumpBits;

    // How many codes' rows a frame of `pixels` indices at minimum code size m (2..8) can use.
    static unsigned codesFor(int m, std::size_t pixels);
    // Makes room for the rows of codes below `codes` (at most maxCodes). Returns false, keeping
    // what was there, when the memory cannot be had.
    bool reserve(unsigned codes);

    // The entry for (code, next indices), at code * jumpsPerCode plus those indices, holds the
    // string reached in its low 12 bits and the number of indices it took, 0..jumpBits, above
    // them. The next indices are read as a number whose highest bit is the first of them: the
    // indices that begin with the same few are then neighbours.
    std::uint16_t* jumps = nullptr;
    // By code, for every code assigned: the codes of the strings it extends, and its string's
    // last jumpBits indices, the last lowest: they say which entries a new code changes.
    std::uint64_t* lineages = nullptr;
    std::uint8_t* histories = nullptr;

  private:
    // In one block: the lineages, then the jumps, then the histories.
    std::unique_ptr<std::byte[]> block_;
    unsigned codes_ = 0;
};

// Writes the code stream of the indices, every one of which is 0 or 1, for minimum code size m
// (2..8): a clear code first, greedy matching, a clear code and a fresh table when the count
// reaches 4095, the end-of-information code last; then ends the code stream. The codes are
// gathered in batch (room for at least 256) and packed into the code stream as it fills.
void encodeTwoIndices(int m, const IndexRaster& indices, CodeStream& codes, TwoIndexTables& tables,
                      std::span<std::uint16_t> batch);

}  // namespace sinuette::gif
