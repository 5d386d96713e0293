// From RGBA pictures to a palette and indices: the maker's one step of colour work, behind
// this interface so that the method can change without the pipeline noticing.
//
// The pipeline counts every frame (the first pass), asks for the palette once, then remaps
// the frames in order (the second pass): one palette serves the whole animation, as the GIF's
// global colour table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "maker/picture.h"
#include "sinuette/frame.h"

namespace sinuette::maker {

enum class Dither {
    none,            // each pixel its nearest colour: flat areas stay flat, gradients band
    ordered,         // a fixed threshold pattern: keeps runs, does not move between frames
    floydSteinberg,  // error diffusion: the finest gradients, the most noise to compress
};

struct PaletteSettings {
    int colours = 256;         // 2..256, a transparent entry included
    int alphaThreshold = 128;  // pixels of lower alpha become the transparent entry
    // Keep a transparent entry even if no pixel is transparent, for a frame optimiser to mark
    // unchanged pixels with.
    bool reserveTransparent = false;
    // Differences along lightness count this many times one across it, in the palette's
    // k-means passes (1 or more): a palette for error diffusion gains SSIM at weights above 1.
    double lightnessWeight = 1;
    // The palette is for a remap without dither: it is then made so, weighing lightness where
    // that costs little of the plain error, and lightnessWeight is not read.
    bool forPlainRemap = false;
    // Threads for the palette's passes and for the remapping (each the same on any number).
    int paletteThreads = 1;
    int remapThreads = 1;
};

class PaletteStep {
  public:
    explicit PaletteStep(const PaletteSettings& settings);
    ~PaletteStep();
    PaletteStep(const PaletteStep&) = delete;
    PaletteStep& operator=(const PaletteStep&) = delete;

    // The first pass, shared among `parts` counts that may run on threads at once, each one
    // thread's at a time (1 before any call). Returns nullptr, or why it failed.
    const char* setCountParts(int parts);
    // Counts the colours of one frame into count `part`. Returns nullptr, or why it failed.
    const char* count(const Picture& frame, int part) {
        return countRows(frame, 0, frame.height, part);
    }
    // The same for rows firstRow .. endRow - 1 of the frame: a frame counted in pieces counts
    // as the frame counted whole.
    const char* countRows(const Picture& frame, int firstRow, int endRow, int part);
    // Between the passes: makes the palette of every frame counted, in any part: the same
    // palette however the frames were shared among the parts.
    const char* makePalette();

    // The threads each later remap may use (as PaletteSettings::remapThreads).
    void setRemapThreads(int threads);

    // The palette made, and its transparent entry (-1 for none).
    gif::PaletteView palette() const;
    int transparentIndex() const;

    // The second pass: one index per pixel of frame, rows frame.width apart, into indices.
    // Given the previous frame's picture and the indices it was given, a pixel equal to the
    // previous picture's keeps its index, so that what did not change in the pictures does
    // not change in the GIF. previousIndices is only read, and may be the memory of indices.
    const char* remap(const Picture& frame, const Picture* previous,
                      std::span<const std::uint8_t> previousIndices,
                      std::span<std::uint8_t> indices, Dither dither);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sinuette::maker
