/// \file
/// From RGBA pictures to palettes and palette indices: colour quantisation (one palette for a
/// picture or for a whole animation) and remapping with or without dithering.
///
/// A caller counts the colours of one picture or of the frames of an animation (all of them or a
/// sample) in a ColourCounter, asks it for a palette of 2 to 256 entries, then remaps each
/// picture to indices into that palette. Distances between colours are measured on the 8-bit
/// sRGB channels (already gamma-encoded, so nearly even in lightness, and what PSNR measures),
/// optionally with lightness weighted above hue, or, as an option, in Oklab (from linearised
/// sRGB, where equal distances look about equally different). Nothing here throws: every failure, a
/// failed allocation included, is a QuantiseFailure value. The functions keep no state between
/// calls: calls on different outputs may run on different threads at once (a ColourCounter is one
/// caller's at a time). docs/quantise.md gives the method and the measurements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <sinuette/frame.h>

namespace sinuette::gif {

/// A picture of 8-bit RGBA pixels (bytes r, g, b, a per pixel, rows from the top) that the
/// caller owns; it must live for the duration of the call it is passed to.
struct RgbaView {
    const std::uint8_t* pixels = nullptr;  ///< the first row's first pixel
    int width = 0;                         ///< pixels a row, 1..65535
    int height = 0;                        ///< rows, 1..65535
    std::size_t stride = 0;  ///< bytes from the start of one row to the next, at least 4 * width
};

/// Every way quantising or remapping can fail, each with its reason().
enum class QuantiseFailure {
    none,              ///< success
    pictureSize,       ///< width or height not in 1..65535
    noPixels,          ///< pixels is null
    strideTooShort,    ///< stride below 4 * width
    colourCount,       ///< a colour count outside 2..256
    alphaThreshold,    ///< an alpha threshold outside 0..256
    noColours,         ///< a palette asked of a counter that counted no pixel
    emptyPalette,      ///< remapping to a palette without an opaque entry
    paletteTooLarge,   ///< remapping to a palette of more than 256 entries
    indicesTooShort,   ///< the output indices (or their stride) too short for the picture
    previousMismatch,  ///< the previous frame's picture or indices do not match this picture
    memory,            ///< memory for the work could not be had
};

/// What a failure means, such as "colour count outside 2..256"; never allocates.
const char* reason(QuantiseFailure failure);

/// The space in which colour distances are measured and means are taken.
enum class ColourSpace {
    /// The 8-bit channels as they are (the default): what PSNR measures, and where this
    /// quantiser came out ahead of ffmpeg, ImageMagick and Pillow on every picture measured
    /// (one tie).
    srgb,
    /// Perceptual: lightness and two opponent axes, from linearised sRGB. The lowest mean Oklab
    /// error of the tools measured on every picture, at 0.24 to 2.7 dB less PSNR.
    oklab,
};

/// How the first palette is cut from the colours, before the k-means passes refine it.
enum class PaletteMethod {
    varianceSplit,  ///< split the box of largest squared error where the split lowers it most
    medianCut,      ///< split the most populous long box at its median (the classic)
};

/// How a picture's colours are spread over the palette's when they are not in it.
enum class Dither {
    none,  ///< each pixel the nearest entry: flat areas stay flat, bands show
    /// Error diffusion, serpentine: the finest, but noise moves where input does. It passes
    /// errors on in smooth gradients, where bands would show, and not across edges and
    /// texture, which hide them; in srgb it picks entries weighing lightness 1.8 times above
    /// hue, so that its noise is more in hue than in lightness.
    floydSteinberg,
    /// An 8 x 8 Bayer threshold on lightness, in smooth gradients only (as error diffusion):
    /// fixed per position where the picture is, keeps runs.
    ordered,
};

/// How a palette is made.
struct QuantiseOptions {
    int colours = 256;  ///< entries of the palette, 2..256, a transparent entry included
    /// Passes of k-means after the first palette: each moves every entry to the mean of the
    /// colours nearest to it. The result is the best palette met, never worse than the first.
    int refinePasses = 10;
    PaletteMethod method = PaletteMethod::varianceSplit;  ///< how the first palette is cut
    ColourSpace space = ColourSpace::srgb;                ///< where distances are measured
    /// In the srgb space, how many times a difference along luma (0.299 R + 0.587 G + 0.114 B)
    /// counts above one across it, for the palette and for a remap without error diffusion
    /// (which always weighs lightness; see RemapOptions::dither). 1, the default, measures
    /// plain R, G, B, what PSNR measures; above it, entries spread over more lightnesses, what
    /// the eye and luma SSIM see most, at some PSNR (docs/quantise.md gives figures). Values
    /// below 1 count as 1, above 4 as 4; ignored in oklab.
    double lightnessWeight = 1;
    /// The dither the palette will be remapped with, when known (in srgb): the palette is then
    /// made for it and lightnessWeight is not read. For Dither::none, two palettes are made,
    /// lightness weighted 1.1 and 1.5 times, and the second is kept when its plain R, G, B error
    /// is at most 5 % above the first's (luma SSIM gains where PSNR loses little; 1.2 to 1.8
    /// times the palette's time); for Dither::floydSteinberg the weight is 1.8. Unset, the
    /// default, or Dither::ordered: lightnessWeight as given. The palette's lightnessWeight
    /// tells the weight chosen. docs/quantise.md gives figures.
    std::optional<Dither> remapDither;
    /// Keep a transparent entry even if no counted pixel is transparent, so that a frame
    /// optimiser has an index to make unchanged pixels transparent with.
    bool reserveTransparent = false;
    /// Threads the palette's box cuts and k-means passes may run on, the calling one included
    /// (1..64; more count as 64, fewer as 1). The palette is the same on any number.
    int threads = 1;
};

/// A palette made by quantisation, owned. Its colours are 8-bit values in Color's 16-bit
/// channels (each value times 257, so the writer's high byte is the value). The transparent
/// entry, if any, has alpha 0 and is the last; pixels whose alpha is below alphaThreshold are
/// remapped to it. A palette made by hand works too: entries of alpha 0 are transparent (the
/// first of them is used), every other entry is opaque.
struct QuantisedPalette {
    std::vector<Color> colors;              ///< the entries, 1..256
    int transparentIndex = -1;              ///< -1: no transparent entry
    int alphaThreshold = 0;                 ///< 0..256; 0: no pixel is transparent
    ColourSpace space = ColourSpace::srgb;  ///< the space remapping measures distances in
    double lightnessWeight = 1;  ///< in srgb, as QuantiseOptions::lightnessWeight, for a remap

    PaletteView view() const { return colors; }  ///< the entries, for a FrameView or a Screen
};

/// A palette, or why there is none.
struct PaletteResult {
    QuantiseFailure failure = QuantiseFailure::none;  ///< none: palette holds the palette
    QuantisedPalette palette;                         ///< empty on a failure

    bool ok() const { return failure == QuantiseFailure::none; }  ///< whether there is one
};

/// The colours of one picture or of many, with the number of pixels of each. Pixels whose alpha
/// is below the threshold count as transparent, whatever their colour. When the distinct colours
/// become too many (over 2^15), nearby colours are merged into cells that keep their mean, so the
/// memory stays bounded for any number of frames. The counts, and the palette made of them,
/// depend on the pixels counted alone: not on their order, nor on the threads or the counters
/// (merged) that counted them.
class ColourCounter {
  public:
    /// alphaThreshold in 0..256; outside it, every add fails with QuantiseFailure::alphaThreshold.
    explicit ColourCounter(int alphaThreshold = 0) noexcept : alphaThreshold_(alphaThreshold) {}

    /// Counts every pixel of the picture. A picture refused for its size, stride or pixels
    /// counts nothing; after running out of memory the counts are not whole, and this and every
    /// later call report QuantiseFailure::memory.
    QuantiseFailure add(RgbaView picture) noexcept;
    /// Adds every pixel the other counter counted, as if its pictures were added here; memory
    /// failure of either is this one's.
    QuantiseFailure merge(const ColourCounter& other) noexcept;

    /// A palette of at most options.colours entries: fewer when fewer distinct colours were
    /// counted, then exactly those colours.
    PaletteResult palette(const QuantiseOptions& options = {}) const noexcept;

    /// The pixels counted so far, transparent ones included.
    std::uint64_t pixels() const noexcept { return opaque_ + transparent_; }

  private:
    struct Cell {
        std::uint32_t key = 0;  ///< 1 + the cell's colour bits; 0 marks an empty slot
        std::uint64_t count = 0;
        std::uint64_t sum[3] = {0, 0, 0};  ///< of each channel over the cell's pixels
    };
    bool rehash(std::size_t capacity, int shift) noexcept;
    bool settle() noexcept;  ///< coarser or larger once the cells are too many
    /// key's cell, or null, with where it would go (the slot and its distance from home)
    Cell* find(std::uint32_t key, std::size_t& at, std::size_t& distance) noexcept;
    void insert(Cell cell, std::size_t at, std::size_t distance) noexcept;  ///< a new key
    bool put(const Cell& cell) noexcept;  ///< adds cell where its key goes; true if a new one

    int alphaThreshold_ = 0;
    bool failed_ = false;  ///< an add ran out of memory: the counts are not whole
    int shift_ = 0;        ///< low bits of each channel dropped from a cell's key
    std::vector<Cell> cells_;
    std::size_t used_ = 0;
    std::uint64_t opaque_ = 0;
    std::uint64_t transparent_ = 0;
};

/// One palette for one picture.
PaletteResult makePalette(RgbaView picture, const QuantiseOptions& options = {},
                          int alphaThreshold = 0) noexcept;

/// One palette for an animation, from every frameStep-th frame (1, or below: all of them).
PaletteResult makePalette(std::span<const RgbaView> frames, const QuantiseOptions& options = {},
                          int alphaThreshold = 0, int frameStep = 1) noexcept;

/// How a picture is remapped.
struct RemapOptions {
    Dither dither = Dither::floydSteinberg;  ///< none, error diffusion or ordered
    /// Share of each pixel's error diffused, or of the ordered dither's spread, 0..1. Below 1
    /// the output is less noisy and nearer the source by PSNR; 0.8 measured best.
    float strength = 0.8f;
    /// Threads the picture may be remapped on, the calling one included (1..64; more count as
    /// 64, fewer as 1), each for 65536 pixels at least. The rows are cut into bands of 64, each
    /// remapped apart, and the indices are the same on any number of threads (error diffusion
    /// carries each band's error from the 8 rows above it, unwritten, so no seam shows where
    /// bands meet).
    int threads = 1;
};

/// The previous frame of an animation, remapped with the same palette: a pixel whose RGBA bytes
/// equal the previous source's (or that is transparent in both, whatever its colour) keeps the
/// previous index, so unchanged pixels never change in
/// the output (no dithering noise crawls over them) and a frame optimiser can find them by
/// comparing indices, and make them transparent. indices may be the very memory remap writes
/// to, with the same stride: then only the changed pixels are written.
struct PreviousFrame {
    RgbaView source;                        ///< the previous frame's picture, as remapped
    const std::uint8_t* indices = nullptr;  ///< its indices, as remap wrote them
    std::size_t indexStride = 0;            ///< bytes from one row of indices to the next
};

/// How a remap into the caller's memory went.
struct RemapResult {
    QuantiseFailure failure = QuantiseFailure::none;  ///< none: the indices are written
    /// The pixels whose source differs from the previous frame's (all of them without one), in
    /// the picture's coordinates; empty when nothing changed.
    Rect changed;

    bool ok() const { return failure == QuantiseFailure::none; }  ///< whether it was written
};

/// Writes one palette index per pixel of picture into indices, rows indexStride bytes apart
/// (the last row needs only width bytes). Fully transparent input (alpha below the palette's
/// threshold) gets the transparent entry; every other pixel an opaque entry, its alpha ignored.
RemapResult remap(RgbaView picture, const QuantisedPalette& palette,
                  std::span<std::uint8_t> indices, std::size_t indexStride,
                  const RemapOptions& options = {},
                  const PreviousFrame* previous = nullptr) noexcept;

/// The indices of a remapped picture, owned, rows width bytes apart.
struct IndexedPicture {
    QuantiseFailure failure = QuantiseFailure::none;  ///< none: indices holds the picture
    std::vector<std::uint8_t> indices;                ///< width * height, row by row
    int width = 0;                                    ///< as the picture's
    int height = 0;                                   ///< as the picture's
    Rect changed;  ///< the pixels that changed against the previous frame, as in RemapResult

    bool ok() const { return failure == QuantiseFailure::none; }  ///< whether there are indices
};

/// The same, into memory of its own.
IndexedPicture remap(RgbaView picture, const QuantisedPalette& palette,
                     const RemapOptions& options = {},
                     const PreviousFrame* previous = nullptr) noexcept;

}  // namespace sinuette::gif
