// GIF's variable-length-code LZW: indices in, codes out, with the encoder choices fixed: a clear
// code first, greedy matching, codes widened when the count reaches 2^width, a clear code and
// a fresh table when the count reaches 4095.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "gif/code_stream.h"

namespace sinuette::gif {

class LzwEncoder {
  public:
    // m is the minimum code size, 2..8; every index given must be below 2^m. The string table
    // is allocated here; ready() says whether it could be.
    LzwEncoder(int m, CodeStream& codes);

    bool ready() const { return next_ != nullptr; }

    // Starts the code stream with a clear code. Called once, on a ready encoder, before add.
    void begin();

    // Appends indices to the input; the codes do not depend on how the input is cut.
    void add(std::span<const std::uint8_t> indices);

    // Emits the pending string and the end-of-information code, and ends the code stream.
    void finish();

  private:
    static constexpr int maxCodes = 4096;

    // The string matched so far: its code, where it lies on the run chains, and its last
    // index.
    struct Match {
        unsigned code;
        unsigned chain;
        unsigned position;
        std::uint8_t last;
    };

    bool countEmission();
    void restart();
    void assign(unsigned code, const Match& string, std::uint8_t index);
    void startChain(unsigned code);
    void appendToChain(unsigned chain, unsigned code);
    Match followRun(Match match, const std::uint8_t*& at, const std::uint8_t* end) const;

    const int m_;
    const unsigned clearCode_;
    const unsigned endCode_;
    CodeStream& codes_;
    int width_ = 0;
    unsigned count_ = 0;    // the highest code assigned so far
    Match match_{};         // the string matched so far
    bool started_ = false;  // whether any index has been read

    // The string table: the entry for (code, index) is the code of that string extended by
    // that index, or 0 when it has none. Code 0 stands for a single index and is never the
    // code of an extension, so 0 is free to mean "none". For m up to 3 the table is kept by
    // columns, one per index, so that an image using few of its indices touches only their
    // columns, and cleared whole at every reset; for larger m by rows, one per code, cleared
    // as each code is assigned.
    std::size_t slot(unsigned code, unsigned index) const {
        return std::size_t{index} << indexShift_ | std::size_t{code} << codeShift_;
    }
    const bool columnMajor_;
    const int indexShift_;
    const int codeShift_;
    std::unique_ptr<std::uint16_t[]> next_;

    // Run chains, which let a run of one index be matched in one step instead of one lookup
    // per index. The run chain from a code links it to the extension of its string by its
    // own last index, and that to its own such extension, and so on. Every code lies on
    // exactly one chain: an extension by the string's last index joins the chain of the
    // string, which must have ended there (else the extension would exist already), and any
    // other code starts a chain of its own. So a string extended by an index other than its
    // last, or a single index, is the first code of its chain: that is where every run is
    // followed from, and the chains are known by their first codes. A chain is stored as an
    // array of codes in pool_, moved to the pool's end at twice its capacity when it fills, so
    // the code k steps along a chain is one load away.
    struct Chain {
        std::uint16_t start;
        std::uint16_t length;
    };
    std::array<Chain, maxCodes> chains_;              // by the chain's first code
    std::array<std::uint16_t, maxCodes> capacities_;  // room in pool_ for each chain
    // A chain of final length L has used capacities 4, 8, ... up to less than 2L, at most 4L
    // in all, and fewer than 4096 codes exist at once: 4 * 4096 entries always suffice.
    std::array<std::uint16_t, 4 * maxCodes> pool_;
    std::size_t poolUsed_ = 0;
};

}  // namespace sinuette::gif
