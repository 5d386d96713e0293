// From counted colours to a palette, and the one-call forms for a picture and an animation.
#include <new>

#include <sinuette/quantise.h>
#include "quantise/palette_builder.h"

namespace sinuette::gif {
namespace {

Color opaque(quantise::Rgb8 c) {
    return Color{static_cast<std::uint16_t>(c.r * 257), static_cast<std::uint16_t>(c.g * 257),
                 static_cast<std::uint16_t>(c.b * 257), 0xFFFF};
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

    std::vector<quantise::WeightedColour> colours;
    std::vector<quantise::Rgb8> exact;
    colours.reserve(used_);
    const double weight = quantise::lightnessWeight(options.lightnessWeight);
    palette.lightnessWeight = weight;
    const quantise::WorkingSpace space(options.space, weight);
    for (const Cell& cell : cells_) {
        if (cell.key == 0) continue;
        const double n = static_cast<double>(cell.count);
        colours.push_back({space.fromRgb(cell.sum[0] / n, cell.sum[1] / n, cell.sum[2] / n), n});
        if (shift_ == 0) {
            const std::uint32_t bits = cell.key - 1;
            exact.push_back({static_cast<std::uint8_t>(bits >> 16),
                             static_cast<std::uint8_t>(bits >> 8),
                             static_cast<std::uint8_t>(bits)});
        }
    }
    std::vector<quantise::Rgb8> chosen;
    if (shift_ == 0 && static_cast<int>(exact.size()) <= k) {
        chosen = exact;
    } else if (!colours.empty()) {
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
            double error = 0;
            double otherError = 0;
            quantise::refine(colours, seeds, 0, space, error, options.threads);
            quantise::refine(colours, other, 0, space, otherError, options.threads);
            if (otherError < error) seeds.swap(other);
        }
        double error = 0;
        chosen =
            quantise::refine(colours, seeds, options.refinePasses, space, error, options.threads);
    }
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
