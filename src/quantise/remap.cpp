// Remapping a picture to palette indices: without dither, with Floyd-Steinberg error diffusion
// (serpentine), or with an ordered (Bayer) dither; in an animation, pixels equal to the
// previous frame's keep the previous frame's indices.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include <sinuette/quantise.h>
#include "quantise/nearest.h"
#include "quantise/nearest_grid.h"
#include "quantise/parallel.h"
#include "quantise/validate.h"

namespace sinuette::gif {
namespace {

using quantise::NearestGrid;
using quantise::NearestSearch;
using quantise::Rgb8;
using quantise::Vec3;
using quantise::WorkingSpace;

// The 8 x 8 Bayer matrix: each threshold 0..63 once, neighbours as far apart as can be, so
// that any share of the cells switched on is spread evenly.
constexpr std::uint8_t bayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// The most of one pixel's error that Floyd-Steinberg diffuses, as a share of the palette's
// usual spacing (orderedSpread). Measured on ImageMagick's pictures at 16 and 64 colours, a
// half gained 0.5 to 2 dB of PSNR over no limit, mostly along edges.
constexpr float errorLimit = 0.5f;

// Error diffusion weighs lightness this many times above hue when it picks an entry (in the
// srgb space; see WorkingSpace): noise in lightness is what the eye sees most in a dither, and
// what SSIM measures. On ImageMagick's pictures, a plasma and a Hald table at 16 to 256
// colours, 1.8 raised luma SSIM (plasma at 16 colours: 0.68 to 0.74) for 0.2 to 0.5 dB of
// PSNR; 2 cost up to 0.8 dB, more than 0.3 dB below pngquant's on the plasma at 256.
constexpr double diffusionLightnessWeight = 1.8;

// Dithering follows the picture: where a pixel's luma steps from none of its eight neighbours
// by more than flatStep levels (of 255), the pixel is part of a smooth gradient, where bands
// show, and gets the whole dither; from busyStep levels on it is an edge or texture, which
// hides bands and where dither only adds noise, and gets none; between, a share falling
// evenly. It depends on the source around the pixel alone, so the ordered dither stays fixed
// where the picture does. Measured on the pictures above, error diffusion: luma SSIM up by as
// much as 0.08 (plasma, 16 colours), PSNR by as much as 1 dB (Hald table, 64); the ordered
// dither: SSIM up by 0.005 to 0.09, PSNR by 0.4 to 1 dB, the GIF 1.5 to 35 % smaller.
constexpr int flatStep = 1;
constexpr int busyStep = 4;

// A direct-mapped cache from an 8-bit colour to its nearest entry: pictures repeat colours, and
// a hit costs one load instead of a search.
class NearestCache {
  public:
    static constexpr std::size_t size = std::size_t{1} << 14;

    bool allocate() noexcept {
        keys_.reset(new (std::nothrow) std::uint32_t[size]);
        values_.reset(new (std::nothrow) std::uint8_t[size]);
        if (!keys_ || !values_) return false;
        std::fill(keys_.get(), keys_.get() + size, 0u);
        return true;
    }
    // The slot for the colour; holds its answer when its key matches.
    std::size_t slot(std::uint32_t key) const { return ((key * 0x9E3779B1u) >> 18) & (size - 1); }
    bool find(std::uint32_t key, std::size_t slot, std::uint8_t& value) const {
        if (keys_[slot] != key) return false;
        value = values_[slot];
        return true;
    }
    void store(std::uint32_t key, std::size_t slot, std::uint8_t value) {
        keys_[slot] = key;
        values_[slot] = value;
    }

  private:
    std::unique_ptr<std::uint32_t[]> keys_;
    std::unique_ptr<std::uint8_t[]> values_;
};

struct Mapping {
    WorkingSpace space;
    NearestSearch search;
    std::vector<std::uint8_t> indexOf;  // of each opaque entry searched, its palette index
    Vec3 low{};                         // the box of the opaque entries, which diffused
    Vec3 high{};                        // colours are kept inside
    float spread = 0;                   // the ordered dither's lightness range
    int transparentIndex = -1;
    int alphaThreshold = 0;

    Mapping(ColourSpace s, double lightnessWeight) : space(s, lightnessWeight) {}
};

// The palette's usual spacing, the ordered dither's lightness range: the median, over the entries,
// of the distance to the nearest other entry; a colour between two entries so far apart is then
// dithered between them, and one on an entry mostly stays there.
float orderedSpread(const std::vector<Vec3>& entries) {
    std::vector<float> nearest;
    nearest.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        float best = -1;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            const float d = quantise::distance2(entries[i], entries[j]);
            // A repeated entry is no neighbour: were half the entries repeats, the spacing
            // would be 0 and nothing would be dithered.
            if (d > 0 && (best < 0 || d < best)) best = d;
        }
        if (best > 0) nearest.push_back(best);
    }
    if (nearest.empty()) return 0;
    std::nth_element(nearest.begin(),
                     nearest.begin() + static_cast<std::ptrdiff_t>(nearest.size() / 2),
                     nearest.end());
    return std::sqrt(nearest[nearest.size() / 2]);
}

QuantiseFailure prepare(const QuantisedPalette& palette, Mapping& m) {
    if (palette.colors.size() > 256) return QuantiseFailure::paletteTooLarge;
    if (palette.alphaThreshold < 0 || palette.alphaThreshold > 256) {
        return QuantiseFailure::alphaThreshold;
    }
    std::vector<Vec3> entries;
    entries.reserve(palette.colors.size());
    for (std::size_t i = 0; i < palette.colors.size(); ++i) {
        const Color& c = palette.colors[i];
        if (c.a == 0) {
            if (m.transparentIndex < 0) m.transparentIndex = static_cast<int>(i);
            continue;
        }
        entries.push_back(m.space.fromRgb8({static_cast<std::uint8_t>(c.r >> 8),
                                            static_cast<std::uint8_t>(c.g >> 8),
                                            static_cast<std::uint8_t>(c.b >> 8)}));
        m.indexOf.push_back(static_cast<std::uint8_t>(i));
    }
    if (entries.empty()) return QuantiseFailure::emptyPalette;  // see onlyTransparent
    m.alphaThreshold = m.transparentIndex >= 0 ? palette.alphaThreshold : 0;
    m.low = entries[0];
    m.high = entries[0];
    for (const Vec3& e : entries) {
        for (int c = 0; c < 3; ++c) {
            m.low[c] = std::min(m.low[c], e[c]);
            m.high[c] = std::max(m.high[c], e[c]);
        }
    }
    m.spread = orderedSpread(entries);
    if (!m.search.assign(entries)) return QuantiseFailure::memory;
    return QuantiseFailure::none;
}

QuantiseFailure checkPrevious(const RgbaView& picture, const PreviousFrame& previous) {
    const RgbaView& p = previous.source;
    if (p.width != picture.width || p.height != picture.height) {
        return QuantiseFailure::previousMismatch;
    }
    if (quantise::checkPicture(p) != QuantiseFailure::none)
        return QuantiseFailure::previousMismatch;
    if (previous.indices == nullptr ||
        previous.indexStride < static_cast<std::size_t>(picture.width)) {
        return QuantiseFailure::previousMismatch;
    }
    return QuantiseFailure::none;
}

// One row's worth of what a pixel is: unchanged from the previous frame, transparent, or a
// colour to map. Unchanged and transparent pixels take no part in error diffusion.
struct RowContext {
    const std::uint8_t* source;
    const std::uint8_t* previousSource;  // null without a previous frame
    const std::uint8_t* previousIndices;
    std::uint8_t* out;
};

// Whether a pixel is unchanged from the previous frame's: the same four bytes, or transparent
// in both (whatever colour a transparent pixel carries, it shows nothing).
bool same(const std::uint8_t* p, const std::uint8_t* q, int alphaThreshold) {
    return std::memcmp(p, q, 4) == 0 || (p[3] < alphaThreshold && q[3] < alphaThreshold);
}

void growChanged(Rect& changed, bool& any, int x, int y) {
    if (!any) {
        changed = Rect{x, y, x + 1, y + 1};
        any = true;
        return;
    }
    changed.minX = std::min(changed.minX, x);
    changed.maxX = std::max(changed.maxX, x + 1);
    changed.minY = std::min(changed.minY, y);
    changed.maxY = std::max(changed.maxY, y + 1);
}

// Rows are remapped in bands of this many, each band on whichever thread takes it, the same
// bands however many threads there are.
constexpr int bandRows = 64;
// Error diffusion has no band: each band's error is first run over this many rows above it,
// whose indices are not written, so that it starts with about the error the rows above would
// pass it and no seam shows where bands meet. The bands depend on the picture alone, so the
// indices are the same on any number of threads.
constexpr int warmUpRows = 8;
// The least share of a picture worth a thread of its own. On a busy machine (a load of 40 on
// 15 processors), 60 frames of ffmpeg's testsrc2 (320 x 240) each remapped on 4 threads took
// three times as long as on one.
constexpr std::size_t minPixelsPerThread = std::size_t{1} << 16;
// The least picture whose searches go through a grid of their own: on a 320 x 240 frame of
// ffmpeg's testsrc2, making its lists cost more than they saved (1.8 ms against 1.4 without
// dither).
constexpr std::size_t minPixelsForGrid = std::size_t{1} << 18;

class Remapper {
  public:
    Remapper(const Mapping& m, const RgbaView& picture, std::uint8_t* out, std::size_t outStride,
             const PreviousFrame* previous)
        : m_(m), picture_(picture), out_(out), outStride_(outStride), previous_(previous) {}

    RowContext row(int y) const {
        RowContext r{picture_.pixels + static_cast<std::size_t>(y) * picture_.stride, nullptr,
                     nullptr, out_ + static_cast<std::size_t>(y) * outStride_};
        if (previous_ != nullptr) {
            r.previousSource =
                previous_->source.pixels + static_cast<std::size_t>(y) * previous_->source.stride;
            r.previousIndices =
                previous_->indices + static_cast<std::size_t>(y) * previous_->indexStride;
        }
        return r;
    }

    // Whether a pixel needs no search: it is unchanged from the previous frame or transparent.
    bool needsNoSearch(const RowContext& r, int x) const {
        const std::uint8_t* p = r.source + 4 * static_cast<std::size_t>(x);
        if (r.previousSource != nullptr &&
            same(p, r.previousSource + 4 * static_cast<std::size_t>(x), m_.alphaThreshold)) {
            return true;
        }
        return p[3] < m_.alphaThreshold;
    }

    // Settles a pixel that needs no search: true when it kept the previous index or is
    // transparent. A changed pixel is added to the changed rectangle.
    bool settled(const RowContext& r, int x, int y) {
        const std::uint8_t* p = r.source + 4 * static_cast<std::size_t>(x);
        if (r.previousSource != nullptr &&
            same(p, r.previousSource + 4 * static_cast<std::size_t>(x), m_.alphaThreshold)) {
            r.out[x] = r.previousIndices[x];
            return true;
        }
        growChanged(changed_, anyChanged_, x, y);
        if (p[3] < m_.alphaThreshold) {
            r.out[x] = static_cast<std::uint8_t>(m_.transparentIndex);
            return true;
        }
        return false;
    }

    // Adds another band's changed pixels to this one's.
    void merge(const Remapper& other) {
        if (!other.anyChanged_) return;
        growChanged(changed_, anyChanged_, other.changed_.minX, other.changed_.minY);
        growChanged(changed_, anyChanged_, other.changed_.maxX - 1, other.changed_.maxY - 1);
    }

    Rect changed() const { return anyChanged_ ? changed_ : Rect{}; }

    const Mapping& m_;
    const RgbaView& picture_;
    std::uint8_t* out_;
    std::size_t outStride_;
    const PreviousFrame* previous_;
    Rect changed_;
    bool anyChanged_ = false;
};

// The row functions keep what they read in every pixel in locals of their own: the indices they
// write are bytes, which may alias anything the compiler cannot see is apart, and it would
// load each of them again after every index written.
void remapPlainRows(Remapper& rm, const Mapping& m, NearestGrid& grid, NearestCache& cache,
                    int yBegin, int yEnd) {
    const int width = rm.picture_.width;
    const std::uint8_t* indexOf = m.indexOf.data();
    int guess = 0;
    for (int y = yBegin; y < yEnd; ++y) {
        const RowContext r = rm.row(y);
        for (int x = 0; x < width; ++x) {
            if (rm.settled(r, x, y)) continue;
            const std::uint8_t* p = r.source + 4 * static_cast<std::size_t>(x);
            const std::uint32_t key = 1u + (static_cast<std::uint32_t>(p[0]) << 16 |
                                            static_cast<std::uint32_t>(p[1]) << 8 | p[2]);
            const std::size_t slot = cache.slot(key);
            std::uint8_t index;
            if (!cache.find(key, slot, index)) {
                index = indexOf[grid.nearest(m.space.fromRgb8({p[0], p[1], p[2]}), guess)];
                cache.store(key, slot, index);
            }
            r.out[x] = index;
        }
    }
}

// A pixel's luma times 256 (weights 77, 150, 29 of 256).
inline int luma256(const std::uint8_t* p) { return 77 * p[0] + 150 * p[1] + 29 * p[2]; }

// The share of the dither a pixel gets (of the strength asked for): of its error that error
// diffusion passes on, of the ordered dither's spread; from the largest luma step between the
// pixel and its eight neighbours in the source (see flatStep).
float ditherShare(const RgbaView& picture, const std::uint8_t* p, int x, int y) {
    // A neighbour beyond the picture's edge stands in as the pixel itself (no step). Most
    // pixels of a busy picture are settled by their row neighbours alone.
    const int here = luma256(p);
    const std::ptrdiff_t left = x > 0 ? -4 : 0;
    const std::ptrdiff_t right = x + 1 < picture.width ? 4 : 0;
    const auto stepTo = [&](std::ptrdiff_t offset) { return std::abs(luma256(p + offset) - here); };
    int step = std::max(stepTo(left), stepTo(right));
    if (step >= busyStep * 256) return 0;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(picture.stride);
    for (const std::ptrdiff_t row : {y > 0 ? -stride : 0, y + 1 < picture.height ? stride : 0}) {
        if (row == 0) continue;
        step = std::max({step, stepTo(row + left), stepTo(row), stepTo(row + right)});
    }
    if (step <= flatStep * 256) return 1;
    if (step >= busyStep * 256) return 0;
    return static_cast<float>(busyStep * 256 - step) / ((busyStep - flatStep) * 256);
}

void remapOrderedRows(Remapper& rm, const Mapping& m, NearestGrid& grid, float strength, int yBegin,
                      int yEnd) {
    const int width = rm.picture_.width;
    const std::uint8_t* indexOf = m.indexOf.data();
    const float spread = m.spread * strength;
    int guess = 0;
    for (int y = yBegin; y < yEnd; ++y) {
        const RowContext r = rm.row(y);
        for (int x = 0; x < width; ++x) {
            if (rm.settled(r, x, y)) continue;
            const std::uint8_t* p = r.source + 4 * static_cast<std::size_t>(x);
            Vec3 v = m.space.fromRgb8({p[0], p[1], p[2]});
            const float threshold = (bayer[y & 7][x & 7] + 0.5f) / 64.0f - 0.5f;
            v[0] += threshold * spread * ditherShare(rm.picture_, p, x, y);  // lightness
            r.out[x] = indexOf[grid.nearest(v, guess)];
        }
    }
}

// The error rows of one thread's Floyd-Steinberg: this row's and the next's.
struct ErrorRows {
    std::vector<Vec3> here;
    std::vector<Vec3> below;
};

// Floyd-Steinberg: of each pixel's error, 7/16 goes to the next pixel of the row, 3/16, 5/16
// and 1/16 to the three below it (behind, under, ahead), times the pixel's share (ditherShare).
// Rows alternate direction so that the error does not pile up towards one side. Diffused
// colours are kept within the palette's box, where the error of a colour no entry can reach
// would otherwise grow without end. Rows from yWarm to yBegin only carry the error; indices are
// written from yBegin to yEnd.
void remapDiffusedRows(Remapper& rm, const Mapping& m, NearestGrid& grid, float strength,
                       ErrorRows& rows, int yWarm, int yBegin, int yEnd) {
    const int w = rm.picture_.width;
    const std::uint8_t* indexOf = m.indexOf.data();
    const Vec3 low = m.low;
    const Vec3 high = m.high;
    const float limit = m.spread * errorLimit;
    Vec3* here = rows.here.data();
    Vec3* below = rows.below.data();
    const std::size_t slots = rows.here.size();
    std::fill(here, here + slots, Vec3{});
    std::fill(below, below + slots, Vec3{});
    int guess = 0;
    for (int y = yWarm; y < yEnd; ++y) {
        const RowContext r = rm.row(y);
        const bool warming = y < yBegin;
        const bool forward = (y & 1) == 0;
        const int step = forward ? 1 : -1;
        for (int i = 0; i < w; ++i) {
            const int x = forward ? i : w - 1 - i;
            // Error slots are offset by one so that x - 1 and x + 1 always exist.
            const std::size_t at = static_cast<std::size_t>(x) + 1;
            if (warming ? rm.needsNoSearch(r, x) : rm.settled(r, x, y)) {
                here[at] = Vec3{};
                continue;
            }
            const std::uint8_t* p = r.source + 4 * static_cast<std::size_t>(x);
            Vec3 v = m.space.fromRgb8({p[0], p[1], p[2]});
            for (int c = 0; c < 3; ++c) {
                v[c] = std::clamp(v[c] + here[at][c], low[c], high[c]);
            }
            here[at] = Vec3{};
            const int e = grid.nearest(v, guess);
            if (!warming) r.out[x] = indexOf[e];
            const float share = strength * ditherShare(rm.picture_, p, x, y);
            if (share == 0) continue;
            const Vec3& chosen = m.search.entry(e);
            // An error beyond the palette's usual spacing is an edge or a colour the palette
            // lacks, not a gradient between entries: diffusing all of it only paints noise.
            Vec3 error{v[0] - chosen[0], v[1] - chosen[1], v[2] - chosen[2]};
            const float size2 = error[0] * error[0] + error[1] * error[1] + error[2] * error[2];
            const float scale = size2 > limit * limit ? share * limit / std::sqrt(size2) : share;
            for (int c = 0; c < 3; ++c) {
                const float error_c = error[c] * scale;
                here[at + step][c] += error_c * (7.0f / 16);
                below[at - step][c] += error_c * (3.0f / 16);
                below[at][c] += error_c * (5.0f / 16);
                below[at + step][c] += error_c * (1.0f / 16);
            }
        }
        std::swap(here, below);
        std::fill(below, below + slots, Vec3{});
    }
}

// Remaps every band, each on one of up to `threads` threads, and merges the bands' changed
// rectangles in order. The memory each thread needs is had before any index is written, so a
// failure leaves the indices as they were.
QuantiseFailure remapBands(Remapper& whole, const Mapping& m, const RemapOptions& options,
                           float strength) {
    const int height = whole.picture_.height;
    const int bands = (height + bandRows - 1) / bandRows;
    // A thread started costs about as much as remapping some ten thousand pixels, and more on
    // a busy machine, where it may wait for a processor: each takes a share of at least
    // minPixelsPerThread, so a small frame stays on the calling thread.
    const std::size_t pixels =
        static_cast<std::size_t>(whole.picture_.width) * static_cast<std::size_t>(height);
    const int worthwhile = static_cast<int>(std::min<std::size_t>(
        pixels / minPixelsPerThread + 1, static_cast<std::size_t>(quantise::maxThreads)));
    const int threads = quantise::threadsFor(std::min(options.threads, worthwhile), bands);
    std::vector<Remapper> parts;
    std::vector<NearestCache> caches;
    std::vector<ErrorRows> rows;
    std::vector<NearestGrid> grids;
    try {
        grids.resize(static_cast<std::size_t>(threads));
        for (NearestGrid& grid : grids) {
            if (pixels >= minPixelsForGrid && !grid.allocate()) return QuantiseFailure::memory;
            grid.assign(m.search);
        }
        parts.reserve(static_cast<std::size_t>(bands));
        for (int band = 0; band < bands; ++band)
            parts.push_back(whole);
        if (options.dither == Dither::none) {
            caches.resize(static_cast<std::size_t>(threads));
            for (NearestCache& cache : caches) {
                if (!cache.allocate()) return QuantiseFailure::memory;
            }
        } else if (options.dither == Dither::floydSteinberg) {
            rows.resize(static_cast<std::size_t>(threads));
            const std::size_t slots = static_cast<std::size_t>(whole.picture_.width) + 2;
            for (ErrorRows& r : rows) {
                r.here.resize(slots);
                r.below.resize(slots);
            }
        }
    } catch (const std::bad_alloc&) {
        return QuantiseFailure::memory;
    }
    quantise::forEachPart(threads, bands, [&](int band, int worker) {
        Remapper& rm = parts[static_cast<std::size_t>(band)];
        NearestGrid& grid = grids[static_cast<std::size_t>(worker)];
        const int yBegin = band * bandRows;
        const int yEnd = std::min(height, yBegin + bandRows);
        switch (options.dither) {
            case Dither::none:
                remapPlainRows(rm, m, grid, caches[static_cast<std::size_t>(worker)], yBegin, yEnd);
                break;
            case Dither::ordered: remapOrderedRows(rm, m, grid, strength, yBegin, yEnd); break;
            case Dither::floydSteinberg:
                remapDiffusedRows(rm, m, grid, strength, rows[static_cast<std::size_t>(worker)],
                                  std::max(0, yBegin - warmUpRows), yBegin, yEnd);
                break;
        }
    });
    for (const Remapper& part : parts)
        whole.merge(part);
    return QuantiseFailure::none;
}

bool allTransparent(const RgbaView& picture, int alphaThreshold) {
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
        for (int x = 0; x < picture.width; ++x) {
            if (p[4 * x + 3] >= alphaThreshold) return false;
        }
    }
    return true;
}

Rect changedRect(const RgbaView& picture, const RgbaView& previous, int alphaThreshold) {
    Rect changed;
    bool any = false;
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* p = picture.pixels + static_cast<std::size_t>(y) * picture.stride;
        const std::uint8_t* q = previous.pixels + static_cast<std::size_t>(y) * previous.stride;
        for (int x = 0; x < picture.width; ++x) {
            if (!same(p + 4 * x, q + 4 * x, alphaThreshold)) growChanged(changed, any, x, y);
        }
    }
    return any ? changed : Rect{};
}

}  // namespace

RemapResult remap(RgbaView picture, const QuantisedPalette& palette,
                  std::span<std::uint8_t> indices, std::size_t indexStride,
                  const RemapOptions& options, const PreviousFrame* previous) noexcept try {
    RemapResult result;
    if (const QuantiseFailure f = quantise::checkPicture(picture); f != QuantiseFailure::none) {
        result.failure = f;
        return result;
    }
    const std::size_t width = static_cast<std::size_t>(picture.width);
    if (indexStride < width ||
        indices.size() < indexStride * static_cast<std::size_t>(picture.height - 1) + width) {
        result.failure = QuantiseFailure::indicesTooShort;
        return result;
    }
    if (previous != nullptr) {
        if (const QuantiseFailure f = checkPrevious(picture, *previous);
            f != QuantiseFailure::none) {
            result.failure = f;
            return result;
        }
    }
    Mapping m(palette.space, options.dither == Dither::floydSteinberg
                                 ? diffusionLightnessWeight
                                 : quantise::lightnessWeight(palette.lightnessWeight));
    if (const QuantiseFailure f = prepare(palette, m); f != QuantiseFailure::none) {
        if (f == QuantiseFailure::emptyPalette && m.transparentIndex >= 0 &&
            allTransparent(picture, palette.alphaThreshold)) {
            // A palette of the transparent entry alone serves a picture that is all below
            // the threshold, such as the palette made of it.
            for (int y = 0; y < picture.height; ++y) {
                std::memset(indices.data() + static_cast<std::size_t>(y) * indexStride,
                            m.transparentIndex, width);
            }
            result.changed = previous == nullptr
                                 ? Rect{0, 0, picture.width, picture.height}
                                 : changedRect(picture, previous->source, palette.alphaThreshold);
            return result;
        }
        result.failure = f;
        return result;
    }
    Remapper rm(m, picture, indices.data(), indexStride, previous);
    const float strength = std::clamp(options.strength, 0.0f, 1.0f);
    result.failure = remapBands(rm, m, options, strength);
    if (result.ok()) result.changed = rm.changed();
    return result;
} catch (const std::bad_alloc&) {
    return RemapResult{QuantiseFailure::memory, {}};
}

IndexedPicture remap(RgbaView picture, const QuantisedPalette& palette, const RemapOptions& options,
                     const PreviousFrame* previous) noexcept {
    IndexedPicture result;
    if (const QuantiseFailure f = quantise::checkPicture(picture); f != QuantiseFailure::none) {
        result.failure = f;
        return result;
    }
    try {
        result.indices.assign(
            static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height), 0);
    } catch (const std::bad_alloc&) {
        result.failure = QuantiseFailure::memory;
        return result;
    }
    const RemapResult r = remap(picture, palette, result.indices,
                                static_cast<std::size_t>(picture.width), options, previous);
    result.failure = r.failure;
    result.changed = r.changed;
    if (r.ok()) {
        result.width = picture.width;
        result.height = picture.height;
    } else {
        result.indices.clear();
    }
    return result;
}

}  // namespace sinuette::gif
