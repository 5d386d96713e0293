// From counted colours to a palette, and the one-call forms for a picture and an animation.
#include <new>

#include <sinuette/quantise.h>
#include "quantise/nearest.h"
#include "quantise/palette_builder.h"

namespace sinuette::gif {
namespace {

// Made for a remap without dither (QuantiseOptions::remapDither), in srgb: a palette of lightness
// weighted plainRemapWeight, and one of triedRemapWeight started from it, kept when its plain
// error is at most triedTolerance above. Measured on ImageMagick's rose, wizard and logo, a
// plasma and a Hald table at 256, 64 and 16 colours against ffmpeg, ImageMagick, Pillow and
// pngquant: 1.1 raises luma SSIM on every row at no PSNR that the peers' rank shows (the Hald
// table at 64 colours stays level with ImageMagick's octree); 1.5 wins SSIM against Pillow and
// pngquant on the plasma and the logo, and costs the Hald table 0.3 dB, which the tolerance
// keeps out.
constexpr double plainRemapWeight = 1.1;
constexpr double triedRemapWeight = 1.5;
constexpr double triedTolerance = 0.05;
// Made for error diffusion, whose noise then falls on hue more than on lightness: on the same
// pictures, 1.8 left one row below Pillow's luma SSIM (the Hald table at 16 colours; 1.6 left
// two, 1.9 two), at most 0.13 dB below pngquant's PSNR.
constexpr double diffusedRemapWeight = 1.8;

Color opaque(quantise::Rgb8 c) {
    return Color{static_cast<std::uint16_t>(c.r * 257), static_cast<std::uint16_t>(c.g * 257),
                 static_cast<std::uint16_t>(c.b * 257), 0xFFFF};
}

// The palette of k entries for the counted cells (the colour counter's, each with a key, a
// count and channel sums), refined in the space of the given lightness weight: from box cuts,
// or from start's entries when given.
template <class Cells>
std::vector<quantise::Rgb8> refined(const Cells& cells, const QuantiseOptions& options, int k,
                                    double weight, const std::vector<quantise::Rgb8>* start) {
    const quantise::WorkingSpace space(options.space, weight);
    std::vector<quantise::WeightedColour> colours;
    colours.reserve(cells.size());
    for (const auto& cell : cells) {
        if (cell.key == 0) continue;
        const double n = static_cast<double>(cell.count);
        colours.push_back({space.fromRgb(cell.sum[0] / n, cell.sum[1] / n, cell.sum[2] / n), n});
    }
    double error = 0;
    if (start != nullptr) {
        std::vector<quantise::Vec3> seeds;
        seeds.reserve(start->size());
        for (const quantise::Rgb8 c : *start)
            seeds.push_back(space.fromRgb8(c));
        return quantise::refine(colours, seeds, options.refinePasses, space, error,
                                options.threads);
    }
    // Boxes cut across the space's axes, and, where the space offers more directions,
    // across those too; the refinement starts from the seeds of lower error. Neither set
    // won on every picture measured (in srgb, the cube's axes gained 0.12 dB on the Hald
    // table at 64 colours, the turned ones 0.19 dB at 256).
    const std::vector<quantise::Vec3> directions = space.cutDirections();
    const std::vector<quantise::Vec3> axes(directions.begin(), directions.begin() + 3);
    std::vector<quantise::Vec3> seeds =
        quantise::splitBoxes(colours, k, options.method, axes, options.threads);
    if (options.method == PaletteMethod::varianceSplit && directions.size() > 3) {
        std::vector<quantise::Vec3> other =
            quantise::splitBoxes(colours, k, options.method, directions, options.threads);
        double otherError = 0;
        quantise::refine(colours, seeds, 0, space, error, options.threads);
        quantise::refine(colours, other, 0, space, otherError, options.threads);
        if (otherError < error) seeds.swap(other);
    }
    return quantise::refine(colours, seeds, options.refinePasses, space, error, options.threads);
}

// The plain R, G, B squared error of the counted cells, each at the entry nearest to it in the
// srgb space of the given lightness weight, as a remap without dither would pick.
template <class Cells>
double plainError(const Cells& cells, const std::vector<quantise::Rgb8>& entries, double weight) {
    const quantise::WorkingSpace space(ColourSpace::srgb, weight);
    std::vector<quantise::Vec3> points;
    points.reserve(entries.size());
    for (const quantise::Rgb8 c : entries)
        points.push_back(space.fromRgb8(c));
    quantise::NearestSearch search;
    if (!search.assign(points)) throw std::bad_alloc();
    double total = 0;
    int guess = 0;
    for (const auto& cell : cells) {
        if (cell.key == 0) continue;
        const double n = static_cast<double>(cell.count);
        const double mean[3] = {cell.sum[0] / n, cell.sum[1] / n, cell.sum[2] / n};
        const quantise::Rgb8 e = entries[static_cast<std::size_t>(
            search.nearest(space.fromRgb(mean[0], mean[1], mean[2]), guess))];
        const double d[3] = {mean[0] - e.r, mean[1] - e.g, mean[2] - e.b};
        total += n * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    return total;
}

}  // namespace

PaletteResult ColourCounter::palette(const QuantiseOptions& options) const noexcept try {
    PaletteResult result;
    if (options.colours < 2 || options.colours > 256) {
        result.failure = QuantiseFailure::colourCount;
        return result;
    }
    if (alphaThreshold_ < 0 || alphaThreshold_ > 256) {
        result.failure = QuantiseFailure::alphaThreshold;
        return result;
    }
    if (failed_) {
        result.failure = QuantiseFailure::memory;
        return result;
    }
    if (pixels() == 0) {
        result.failure = QuantiseFailure::noColours;
        return result;
    }
    QuantisedPalette& palette = result.palette;
    palette.alphaThreshold = alphaThreshold_;
    palette.space = options.space;
    const bool transparent = transparent_ > 0 || options.reserveTransparent;
    const int k = options.colours - (transparent ? 1 : 0);

    std::vector<quantise::Rgb8> exact;
    if (shift_ == 0) {
        exact.reserve(used_);
        for (const Cell& cell : cells_) {
            if (cell.key == 0) continue;
            const std::uint32_t bits = cell.key - 1;
            exact.push_back({static_cast<std::uint8_t>(bits >> 16),
                             static_cast<std::uint8_t>(bits >> 8),
                             static_cast<std::uint8_t>(bits)});
        }
    }
    double weight = quantise::lightnessWeight(options.lightnessWeight);
    std::vector<quantise::Rgb8> chosen;
    if (shift_ == 0 && static_cast<int>(exact.size()) <= k) {
        chosen = exact;
    } else if (used_ > 0) {
        const bool srgb = options.space == ColourSpace::srgb;
        const bool plain = srgb && options.remapDither == Dither::none;
        if (plain) weight = plainRemapWeight;
        if (srgb && options.remapDither == Dither::floydSteinberg) weight = diffusedRemapWeight;
        chosen = refined(cells_, options, k, weight, nullptr);
        if (plain) {
            // A palette of lightness weighted more, started from the first: kept when it
            // costs little of the plain error, which PSNR measures (a picture whose colours
            // fill the cube evenly, such as a Hald table, pays more and keeps the first).
            std::vector<quantise::Rgb8> other =
                refined(cells_, options, k, triedRemapWeight, &chosen);
            if (plainError(cells_, other, triedRemapWeight) <=
                (1 + triedTolerance) * plainError(cells_, chosen, weight)) {
                chosen.swap(other);
                weight = triedRemapWeight;
            }
        }
    }
    palette.lightnessWeight = weight;
    palette.colors.reserve(chosen.size() + 1);
    for (const quantise::Rgb8 c : chosen)
        palette.colors.push_back(opaque(c));
    if (transparent) {
        palette.transparentIndex = static_cast<int>(palette.colors.size());
        palette.colors.push_back(Color{0, 0, 0, 0});
    }
    return result;
} catch (const std::bad_alloc&) {
    return PaletteResult{QuantiseFailure::memory, {}};
}

PaletteResult makePalette(RgbaView picture, const QuantiseOptions& options,
                          int alphaThreshold) noexcept {
    return makePalette(std::span<const RgbaView>(&picture, 1), options, alphaThreshold, 1);
}

PaletteResult makePalette(std::span<const RgbaView> frames, const QuantiseOptions& options,
                          int alphaThreshold, int frameStep) noexcept {
    ColourCounter counter(alphaThreshold);
    if (frameStep < 1) frameStep = 1;
    for (std::size_t i = 0; i < frames.size(); i += static_cast<std::size_t>(frameStep)) {
        if (const QuantiseFailure f = counter.add(frames[i]); f != QuantiseFailure::none) {
            return PaletteResult{f, {}};
        }
    }
    return counter.palette(options);
}

}  // namespace sinuette::gif
