// The palette step on the library's quantiser: one palette for every frame counted, and each
// frame remapped with the frame before it, so that unchanged pixels keep their indices.
#include <new>
#include <vector>

#include "maker/palette_step.h"
#include "sinuette/quantise.h"

namespace sinuette::maker {

namespace {

// The view borrows the picture's pixels, so it holds only until rgba is resized or destroyed.
gif::RgbaView viewOf(const Picture& p) {
    return gif::RgbaView{p.rgba.data(), p.width, p.height, p.stride()};
}

gif::Dither libraryDither(Dither d) {
    switch (d) {
        case Dither::none: return gif::Dither::none;
        case Dither::ordered: return gif::Dither::ordered;
        case Dither::floydSteinberg: return gif::Dither::floydSteinberg;
    }
    // A value that no case names becomes no dithering.
    return gif::Dither::none;
}

}  // namespace

// Part 0 counts straight into counter and part n into parts[n - 1], so one part needs no extra
// counter. makePalette brings them together.
struct PaletteStep::State {
    PaletteSettings settings;
    gif::ColourCounter counter;
    std::vector<gif::ColourCounter> parts;  // the first pass's counts, merged into counter
    gif::QuantisedPalette palette;

    explicit State(const PaletteSettings& s) : settings(s), counter(s.alphaThreshold) {}
};

// A failed allocation leaves state_ null instead of throwing; the methods test for that, and those
// that return a reason give the memory one.
PaletteStep::PaletteStep(const PaletteSettings& settings)
    : state_(new (std::nothrow) State(settings)) {}
PaletteStep::~PaletteStep() = default;

// parts includes the one that counter serves, so 8 parts make 7 extra counters, and it must be at
// least 1. They take the same alpha threshold as counter, and replace any made before.
const char* PaletteStep::setCountParts(int parts) {
    if (!state_) return gif::reason(gif::QuantiseFailure::memory);
    try {
        state_->parts.assign(static_cast<std::size_t>(parts - 1),
                             gif::ColourCounter(state_->settings.alphaThreshold));
    } catch (const std::bad_alloc&) {
        return gif::reason(gif::QuantiseFailure::memory);
    }
    return nullptr;
}

// Nothing here locks, so threads counting at the same time must each use a part of their own,
// below the number given to setCountParts. Rows 16 to 48 become a view that starts 16 strides in
// and is 32 rows high; an empty range succeeds and counts nothing.
const char* PaletteStep::countRows(const Picture& frame, int firstRow, int endRow, int part) {
    if (!state_) return gif::reason(gif::QuantiseFailure::memory);
    if (endRow <= firstRow) return nullptr;
    gif::ColourCounter& counter =
        part == 0 ? state_->counter : state_->parts[static_cast<std::size_t>(part - 1)];
    gif::RgbaView rows = viewOf(frame);
    rows.pixels += static_cast<std::size_t>(firstRow) * rows.stride;
    rows.height = endRow - firstRow;
    const gif::QuantiseFailure f = counter.add(rows);
    return f == gif::QuantiseFailure::none ? nullptr : gif::reason(f);
}

const char* PaletteStep::makePalette() {
    if (!state_) return gif::reason(gif::QuantiseFailure::memory);
    for (const gif::ColourCounter& part : state_->parts) {
        const gif::QuantiseFailure f = state_->counter.merge(part);
        if (f != gif::QuantiseFailure::none) return gif::reason(f);
    }
    // Dropped once merged, so that another call does not add the same counts twice. Counting into
    // a part above 0 then needs setCountParts again.
    state_->parts.clear();
    gif::QuantiseOptions options;
    options.colours = state_->settings.colours;
    options.reserveTransparent = state_->settings.reserveTransparent;
    options.lightnessWeight = state_->settings.lightnessWeight;
    if (state_->settings.forPlainRemap) options.remapDither = gif::Dither::none;
    options.threads = state_->settings.paletteThreads;
    gif::PaletteResult made = state_->counter.palette(options);
    if (!made.ok()) return gif::reason(made.failure);
    // Replaced only on success: a failure above leaves the earlier palette as it was.
    state_->palette = std::move(made.palette);
    return nullptr;
}

void PaletteStep::setRemapThreads(int threads) {
    if (state_) state_->settings.remapThreads = threads;
}

gif::PaletteView PaletteStep::palette() const {
    return state_ ? state_->palette.view() : gif::PaletteView();
}

int PaletteStep::transparentIndex() const { return state_ ? state_->palette.transparentIndex : -1; }

const char* PaletteStep::remap(const Picture& frame, const Picture* previous,
                               std::span<const std::uint8_t> previousIndices,
                               std::span<std::uint8_t> indices, Dither dither) {
    if (!state_) return gif::reason(gif::QuantiseFailure::memory);
    gif::RemapOptions options;
    options.dither = libraryDither(dither);
    options.threads = state_->settings.remapThreads;
    // Indices are packed, one byte a pixel with no padding between rows, in both this frame's and
    // the previous frame's.
    const std::size_t stride = static_cast<std::size_t>(frame.width);
    // Declared outside the condition because remap is given its address. Without a previous
    // picture it stays unused and previousIndices is not read.
    gif::PreviousFrame before;
    if (previous) before = gif::PreviousFrame{viewOf(*previous), previousIndices.data(), stride};
    const gif::RemapResult r = gif::remap(viewOf(frame), state_->palette, indices, stride, options,
                                          previous ? &before : nullptr);
    return r.ok() ? nullptr : gif::reason(r.failure);
}

}  // namespace sinuette::maker
