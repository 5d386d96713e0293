// The quantiser and the remap, judged by plain versions written here from the definitions:
// Oklab from its published matrices, the error of a palette as the sum over pixels of the
// squared distance to the nearest entry found by trying every entry, and the optimal palette
// of a tiny picture by trying every partition of its colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sinuette/quantise.h>

#include "quantise/nearest.h"
#include "quantise/nearest_grid.h"
#include "quantise/palette_builder.h"

namespace gif = sinuette::gif;
using gif::ColourSpace;
using gif::Dither;
using gif::QuantiseFailure;

namespace {

using Rgb = std::array<std::uint8_t, 3>;
using Point = std::array<double, 3>;

// --- The judge: colours in the working space, and errors by exhaustive search ---------------

double linear(double c) {
    c /= 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Point toSpace(Rgb c, ColourSpace space) {
    if (space == ColourSpace::srgb) return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
    const double r = linear(c[0]), g = linear(c[1]), b = linear(c[2]);
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

// A point of the srgb space with lightness weighted w times: its part along luma's direction
// (0.299, 0.587, 0.114), stretched.
Point lightnessWeighted(Point p, double w) {
    const double norm = std::sqrt(0.299 * 0.299 + 0.587 * 0.587 + 0.114 * 0.114);
    const Point l = {0.299 / norm, 0.587 / norm, 0.114 / norm};
    const double along = p[0] * l[0] + p[1] * l[1] + p[2] * l[2];
    for (int c = 0; c < 3; ++c)
        p[c] += (w - 1) * along * l[c];
    return p;
}

double distance2(const Point& p, const Point& q) {
    double d = 0;
    for (int c = 0; c < 3; ++c)
        d += (p[c] - q[c]) * (p[c] - q[c]);
    return d;
}

Rgb rgbOf(const gif::Color& c) {
    return {static_cast<std::uint8_t>(c.r >> 8), static_cast<std::uint8_t>(c.g >> 8),
            static_cast<std::uint8_t>(c.b >> 8)};
}

// A picture the tests own, with the view the library reads.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    Picture(int w, int h) : width(w), height(h), rgba(4 * static_cast<std::size_t>(w) * h, 255) {}
    gif::RgbaView view() const { return {rgba.data(), width, height, 4 * std::size_t(width)}; }
    std::uint8_t* at(int x, int y) { return &rgba[4 * (static_cast<std::size_t>(y) * width + x)]; }
    const std::uint8_t* at(int x, int y) const {
        return &rgba[4 * (static_cast<std::size_t>(y) * width + x)];
    }
    void set(int x, int y, Rgb c, std::uint8_t a = 255) {
        std::uint8_t* p = at(x, y);
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = a;
    }
    Rgb rgb(int x, int y) const { return {at(x, y)[0], at(x, y)[1], at(x, y)[2]}; }
};

// The opaque entries of a palette in the working space.
std::vector<Point> entriesOf(const gif::QuantisedPalette& palette, ColourSpace space) {
    std::vector<Point> entries;
    for (const gif::Color& c : palette.colors) {
        if (c.a != 0) entries.push_back(toSpace(rgbOf(c), space));
    }
    return entries;
}

double nearestDistance(const Point& p, const std::vector<Point>& entries) {
    double best = std::numeric_limits<double>::infinity();
    for (const Point& e : entries)
        best = std::min(best, distance2(p, e));
    return best;
}

// The sum over pixels of the squared distance to the nearest entry.
double paletteError(const Picture& picture, const gif::QuantisedPalette& palette,
                    ColourSpace space) {
    const std::vector<Point> entries = entriesOf(palette, space);
    double error = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            error += nearestDistance(toSpace(picture.rgb(x, y), space), entries);
        }
    }
    return error;
}

Rgb randomRgb(std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    return {static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
            static_cast<std::uint8_t>(byte(rng))};
}

// A picture of `clusters` blobs of colour, each pixel a random spread around its blob's
// centre: the shape of a photograph's colours, with as many distinct ones as pixels.
Picture clustered(int w, int h, int clusters, int spread, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<Rgb> centres;
    for (int i = 0; i < clusters; ++i)
        centres.push_back(randomRgb(rng));
    std::uniform_int_distribution<int> pick(0, clusters - 1);
    std::uniform_int_distribution<int> off(-spread, spread);
    Picture p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const Rgb& c = centres[static_cast<std::size_t>(pick(rng))];
            Rgb v;
            for (int k = 0; k < 3; ++k)
                v[k] = static_cast<std::uint8_t>(std::clamp(c[k] + off(rng), 0, 255));
            p.set(x, y, v);
        }
    }
    return p;
}

// A smooth two-way gradient, where dithering has something to do.
Picture gradient(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            p.set(x, y,
                  {static_cast<std::uint8_t>(x * 255 / (w - 1)),
                   static_cast<std::uint8_t>(y * 255 / (h - 1)),
                   static_cast<std::uint8_t>((x + y) * 127 / (w + h - 2))});
        }
    }
    return p;
}

// A gentle gradient: no pixel's luma steps more than a level from its neighbours', so error
// diffusion passes on the whole of every error.
Picture gentle(int w, int h) {
    Picture p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            p.set(x, y,
                  {static_cast<std::uint8_t>(40 + x), static_cast<std::uint8_t>(60 + y),
                   static_cast<std::uint8_t>(100 + (x + y) / 2)});
        }
    }
    return p;
}

gif::QuantisedPalette paletteOf(const Picture& p, int colours, ColourSpace space, int passes = 10,
                                gif::PaletteMethod method = gif::PaletteMethod::varianceSplit) {
    gif::QuantiseOptions options;
    options.colours = colours;
    options.space = space;
    options.refinePasses = passes;
    options.method = method;
    const gif::PaletteResult result = gif::makePalette(p.view(), options);
    EXPECT_TRUE(result.ok()) << gif::reason(result.failure);
    return result.palette;
}

gif::IndexedPicture remapped(const Picture& p, const gif::QuantisedPalette& palette, Dither dither,
                             const gif::PreviousFrame* previous = nullptr) {
    gif::RemapOptions options;
    options.dither = dither;
    gif::IndexedPicture out = gif::remap(p.view(), palette, options, previous);
    EXPECT_TRUE(out.ok()) << gif::reason(out.failure);
    return out;
}

constexpr ColourSpace spaces[] = {ColourSpace::oklab, ColourSpace::srgb};
constexpr Dither dithers[] = {Dither::none, Dither::floydSteinberg, Dither::ordered};

// --- The working space ----------------------------------------------------------------------

// With lightness weighted w times, a squared distance is the plain one (channels over 255) plus
// w^2 - 1 times the square of the difference's part along luma's direction (0.299, 0.587,
// 0.114); colours go there and back exactly; w = 1 is the plain space.
TEST(QuantiseSpace, WeightedLightnessAddsToThePlainDistance) {
    std::mt19937 rng(5);
    const double norm = std::sqrt(0.299 * 0.299 + 0.587 * 0.587 + 0.114 * 0.114);
    for (const double w : {1.0, 1.8, 3.0}) {
        const gif::quantise::WorkingSpace space(ColourSpace::srgb, w);
        for (int i = 0; i < 2000; ++i) {
            const Rgb a = randomRgb(rng);
            const Rgb b = i % 4 == 0 ? Rgb{a[0], a[0], a[0]} : randomRgb(rng);
            const Point pa = toSpace(a, ColourSpace::srgb);
            const Point pb = toSpace(b, ColourSpace::srgb);
            const double along =
                (0.299 * (pa[0] - pb[0]) + 0.587 * (pa[1] - pb[1]) + 0.114 * (pa[2] - pb[2])) /
                norm;
            const double expected = distance2(pa, pb) + (w * w - 1) * along * along;
            const gif::quantise::Vec3 qa = space.fromRgb8({a[0], a[1], a[2]});
            const gif::quantise::Vec3 qb = space.fromRgb8({b[0], b[1], b[2]});
            ASSERT_NEAR(gif::quantise::distance2(qa, qb), expected, 1e-5 * (1 + expected));
            const gif::quantise::Vec3 viaMean = space.fromRgb(a[0], a[1], a[2]);
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(viaMean[c], qa[c], 1e-6);
            ASSERT_TRUE(space.toRgb8(qa) == (gif::quantise::Rgb8{a[0], a[1], a[2]}));
        }
    }
}

// A lightness weight outside 1..4 (not a number included) counts as the nearest of those, for
// the palette and for the remap.
TEST(QuantiseSpace, LightnessWeightsOutsideTheRangeCountAsItsEnds) {
    const Picture p = clustered(48, 40, 12, 50, 9);
    const auto made = [&](double weight) {
        gif::QuantiseOptions options;
        options.colours = 10;
        options.lightnessWeight = weight;
        const gif::PaletteResult result = gif::makePalette(p.view(), options);
        EXPECT_TRUE(result.ok());
        std::vector<Rgb> colours;
        for (const gif::Color& c : result.palette.colors)
            colours.push_back(rgbOf(c));
        return std::pair{colours, remapped(p, result.palette, Dither::none).indices};
    };
    const auto plain = made(1);
    const auto heaviest = made(4);
    EXPECT_NE(plain, heaviest) << "the weight changes the palette";
    EXPECT_EQ(made(0.5), plain);
    EXPECT_EQ(made(-3), plain);
    EXPECT_EQ(made(std::nan("")), plain);
    EXPECT_EQ(made(40), heaviest);
    EXPECT_EQ(made(std::numeric_limits<double>::infinity()), heaviest);
}

// --- Palettes -------------------------------------------------------------------------------

// With no more distinct colours than entries, the palette is those colours, and remapping
// without dither or with error diffusion (which then has no error) gives the picture back.
TEST(QuantisePalette, FewColoursAreKeptExactly) {
    for (const int distinct : {1, 2, 5, 16, 200, 256}) {
        for (const ColourSpace space : spaces) {
            std::mt19937 rng(distinct);
            std::set<Rgb> wanted;
            while (static_cast<int>(wanted.size()) < distinct)
                wanted.insert(randomRgb(rng));
            const std::vector<Rgb> colours(wanted.begin(), wanted.end());
            Picture p(37, 23);
            std::uniform_int_distribution<std::size_t> pick(0, colours.size() - 1);
            for (std::size_t i = 0; i < colours.size(); ++i)
                p.set(int(i % 37), int(i / 37), colours[i]);
            for (int i = distinct; i < 37 * 23; ++i)
                p.set(i % 37, i / 37, colours[pick(rng)]);

            const gif::QuantisedPalette palette = paletteOf(p, std::max(2, distinct), space);
            std::set<Rgb> got;
            for (const gif::Color& c : palette.colors) {
                EXPECT_EQ(c.a, 0xFFFF);
                EXPECT_EQ(c.r & 0xFF, c.r >> 8) << "8-bit values stored as 16-bit ones";
                got.insert(rgbOf(c));
            }
            EXPECT_EQ(got, wanted) << distinct << " colours";
            EXPECT_EQ(palette.transparentIndex, -1);
            for (const Dither dither : {Dither::none, Dither::floydSteinberg}) {
                const gif::IndexedPicture out = remapped(p, palette, dither);
                for (int i = 0; i < 37 * 23; ++i) {
                    ASSERT_EQ(rgbOf(palette.colors[out.indices[i]]), p.rgb(i % 37, i / 37))
                        << distinct << " colours, pixel " << i;
                }
            }
        }
    }
}

// The best palette of a tiny picture, found by trying every assignment of its colours to k
// groups (each group's entry at its weighted mean): the k-means result reaches it, give or take
// the rounding of entries to 8 bits; in oklab, srgb, and srgb with lightness weighted twice.
TEST(QuantisePalette, TinyPicturesReachTheExhaustiveOptimum) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        const int distinct = 4 + static_cast<int>(seed % 4);  // 4..7
        const int k = 2 + static_cast<int>(seed % 2);
        const ColourSpace space = seed % 3 == 0 ? ColourSpace::oklab : ColourSpace::srgb;
        const double weight = seed % 3 == 2 ? 2 : 1;
        const auto point = [&](Rgb c) {
            return weight == 1 ? toSpace(c, space) : lightnessWeighted(toSpace(c, space), weight);
        };
        std::vector<Rgb> colours;
        std::vector<int> weights;
        Picture p(distinct * 3, 1);
        int x = 0;
        for (int i = 0; i < distinct; ++i) {
            colours.push_back(randomRgb(rng));
            weights.push_back(1 + static_cast<int>(rng() % 3));
            for (int n = 0; n < weights.back(); ++n)
                p.set(x++, 0, colours.back());
        }
        Picture tiny(x, 1);
        std::copy(p.rgba.begin(), p.rgba.begin() + 4 * x, tiny.rgba.begin());

        std::vector<Point> points;
        for (const Rgb& c : colours)
            points.push_back(point(c));
        double optimum = std::numeric_limits<double>::infinity();
        int assignments = 1;
        for (int i = 0; i < distinct; ++i)
            assignments *= k;
        for (int a = 0; a < assignments; ++a) {
            std::vector<Point> sum(k, Point{0, 0, 0});
            std::vector<double> weight(k, 0);
            std::vector<int> group(distinct);
            for (int i = 0, code = a; i < distinct; ++i, code /= k) {
                group[i] = code % k;
                weight[group[i]] += weights[i];
                for (int c = 0; c < 3; ++c)
                    sum[group[i]][c] += weights[i] * points[i][c];
            }
            double error = 0;
            for (int i = 0; i < distinct; ++i) {
                Point mean;
                for (int c = 0; c < 3; ++c)
                    mean[c] = sum[group[i]][c] / weight[group[i]];
                error += weights[i] * distance2(points[i], mean);
            }
            optimum = std::min(optimum, error);
        }
        gif::QuantiseOptions options;
        options.colours = k;
        options.space = space;
        options.lightnessWeight = weight;
        const gif::PaletteResult made = gif::makePalette(tiny.view(), options);
        ASSERT_TRUE(made.ok());
        std::vector<Point> entries;
        for (const gif::Color& c : made.palette.colors)
            entries.push_back(point(rgbOf(c)));
        double error = 0;
        for (int i = 0; i < x; ++i)
            error += nearestDistance(point(tiny.rgb(i, 0)), entries);
        // An entry rounded to 8 bits moves by at most half a step on each channel, about 0.004
        // in either space (times the weight along lightness): this bounds what the rounding may
        // add per pixel.
        const double step = 0.004 * weight;
        const double rounding = x * (2 * step * std::sqrt(optimum / x) + 3 * step * step);
        EXPECT_LE(error, optimum + rounding) << "seed " << seed;
        EXPECT_GE(error, optimum - 1e-9) << "the judge: no palette beats the optimum";
    }
}

// The k-means passes only ever keep a better palette than the boxes gave, whichever way the
// boxes were cut.
// The k-means passes against every entry measured: the error refine reports for the palette it
// keeps is that of each colour at its nearest entry of that palette, as an exhaustive search
// finds it, on one thread or several (the colours' parts searched apart).
TEST(QuantisePalette, RefinedErrorIsThatOfEachColourAtItsNearestEntry) {
    const gif::quantise::WorkingSpace space(ColourSpace::oklab);
    std::mt19937 rng(3);
    const auto randomColour = [&rng] {
        return gif::quantise::Rgb8{static_cast<std::uint8_t>(rng() % 256),
                                   static_cast<std::uint8_t>(rng() % 256),
                                   static_cast<std::uint8_t>(rng() % 256)};
    };
    std::vector<gif::quantise::WeightedColour> colours;
    for (int i = 0; i < 6000; ++i)
        colours.push_back({space.fromRgb8(randomColour()), static_cast<double>(1 + rng() % 5)});
    std::vector<gif::quantise::Vec3> seeds;
    for (int i = 0; i < 40; ++i)
        seeds.push_back(space.fromRgb8(randomColour()));
    const auto check = [&space](const std::vector<gif::quantise::WeightedColour>& colours,
                                const std::vector<gif::quantise::Vec3>& seeds, int threads) {
        double error = 0;
        const std::vector<gif::quantise::Rgb8> palette =
            gif::quantise::refine(colours, seeds, 12, space, error, threads);
        double expected = 0;
        for (const gif::quantise::WeightedColour& c : colours) {
            float nearest = std::numeric_limits<float>::infinity();
            for (const gif::quantise::Rgb8 e : palette)
                nearest = std::min(nearest, gif::quantise::distance2(c.p, space.fromRgb8(e)));
            expected += c.weight * nearest;
        }
        EXPECT_DOUBLE_EQ(error, expected) << threads << " threads";
    };
    for (const int threads : {1, 4})
        check(colours, seeds, threads);
    // Greys: a seed at white moves far, to the light grey it alone has, while the one at the
    // dark grey hardly moves; the grey between, nearer the dark one at first, is then nearer
    // the moved one, which a colour's bound must shrink by that move to see. Near-black
    // colours, each many times over with a seed on it, that no seed leaves, make the colours
    // and entries too many for the passes after k-means, which would hide its answer.
    const auto entry = [&space](int r, int g, int b) {
        return space.fromRgb8(gif::quantise::Rgb8{static_cast<std::uint8_t>(r),
                                                  static_cast<std::uint8_t>(g),
                                                  static_cast<std::uint8_t>(b)});
    };
    std::vector<gif::quantise::WeightedColour> greys = {
        {entry(60, 60, 60), 100}, {entry(140, 140, 140), 1}, {entry(190, 190, 190), 20}};
    std::vector<gif::quantise::Vec3> greySeeds = {entry(60, 60, 60), entry(255, 255, 255)};
    for (int i = 0; i < 38; ++i) {
        const gif::quantise::Vec3 dark = entry(i % 4 * 6, i / 4 % 4 * 6, i / 16 * 6);
        greySeeds.push_back(dark);
        for (int copy = 0; copy < 800; ++copy)
            greys.push_back({dark, 1});
    }
    for (const int threads : {1, 4})
        check(greys, greySeeds, threads);
}

TEST(QuantisePalette, RefinedIsNeverWorseThanTheFirstPalette) {
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        const Picture p = clustered(48, 40, 3 + int(seed) * 5, 8 + int(seed) * 6, seed);
        for (const ColourSpace space : spaces) {
            for (const int colours : {2, 7, 16, 64}) {
                for (const auto method :
                     {gif::PaletteMethod::varianceSplit, gif::PaletteMethod::medianCut}) {
                    const double first =
                        paletteError(p, paletteOf(p, colours, space, 0, method), space);
                    const double refined =
                        paletteError(p, paletteOf(p, colours, space, 10, method), space);
                    EXPECT_LE(refined, first * (1 + 1e-6))
                        << "seed " << seed << ", " << colours << " colours";
                }
            }
        }
    }
}

// A palette asked for a remap without dither is one of two: the palette of lightness weight
// 1.1 itself, or one of weight 1.5 whose plain R, G, B error, each pixel at the entry a remap
// picks (the nearest in the palette's own weighted space, found here by trying every entry),
// is at most 5 % above that one's. The pictures (a gradient, colours spread evenly through the
// cube as in a Hald table, clusters) keep each of the two somewhere. In oklab the choice does
// not arise; for error diffusion the weight is 1.8.
TEST(QuantisePalette, APaletteForAPlainRemapCostsLittleOfThePlainError) {
    Picture cube(64, 64);  // 16 levels a channel, each colour once
    for (int i = 0; i < 64 * 64; ++i) {
        cube.set(i % 64, i / 64,
                 {static_cast<std::uint8_t>((i & 15) * 17),
                  static_cast<std::uint8_t>((i >> 4 & 15) * 17),
                  static_cast<std::uint8_t>((i >> 8) * 17)});
    }
    const auto made = [](const Picture& p, int colours, ColourSpace space, double weight,
                         std::optional<Dither> remapDither) {
        gif::QuantiseOptions options;
        options.colours = colours;
        options.space = space;
        options.lightnessWeight = weight;
        options.remapDither = remapDither;
        const gif::PaletteResult result = gif::makePalette(p.view(), options);
        EXPECT_TRUE(result.ok()) << gif::reason(result.failure);
        return result.palette;
    };
    const auto plainError = [](const Picture& p, const gif::QuantisedPalette& palette) {
        double error = 0;
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                const Point q = toSpace(p.rgb(x, y), ColourSpace::srgb);
                const Point w = lightnessWeighted(q, palette.lightnessWeight);
                double best = std::numeric_limits<double>::infinity();
                double plain = 0;
                for (const gif::Color& c : palette.colors) {
                    const Point e = toSpace(rgbOf(c), ColourSpace::srgb);
                    const double d = distance2(w, lightnessWeighted(e, palette.lightnessWeight));
                    if (d < best) {
                        best = d;
                        plain = distance2(q, e);
                    }
                }
                error += plain;
            }
        }
        return error;
    };
    const auto colours = [](const gif::QuantisedPalette& palette) {
        std::vector<Rgb> c;
        for (const gif::Color& e : palette.colors)
            c.push_back(rgbOf(e));
        return c;
    };
    bool keptFirst = false;
    bool keptSecond = false;
    const Picture pictures[] = {gradient(64, 48), cube, clustered(48, 40, 12, 30, 5)};
    for (std::size_t i = 0; i < std::size(pictures); ++i) {
        const Picture& p = pictures[i];
        for (const int n : {16, 64}) {
            SCOPED_TRACE("picture " + std::to_string(i) + ", " + std::to_string(n) + " colours");
            const gif::QuantisedPalette first = made(p, n, ColourSpace::srgb, 1.1, std::nullopt);
            const gif::QuantisedPalette chosen = made(p, n, ColourSpace::srgb, 3, Dither::none);
            if (chosen.lightnessWeight == 1.1) {
                EXPECT_EQ(colours(chosen), colours(first));
                keptFirst = true;
            } else {
                EXPECT_EQ(chosen.lightnessWeight, 1.5);
                EXPECT_LE(plainError(p, chosen), 1.05 * plainError(p, first) * (1 + 1e-9));
                keptSecond = true;
            }
            const gif::QuantisedPalette diffused =
                made(p, n, ColourSpace::srgb, 1, Dither::floydSteinberg);
            EXPECT_EQ(diffused.lightnessWeight, 1.8);
            EXPECT_EQ(colours(diffused), colours(made(p, n, ColourSpace::srgb, 1.8, std::nullopt)));
            EXPECT_EQ(colours(made(p, n, ColourSpace::oklab, 1, Dither::none)),
                      colours(made(p, n, ColourSpace::oklab, 1, std::nullopt)));
        }
    }
    EXPECT_TRUE(keptFirst) << "no picture kept the first palette";
    EXPECT_TRUE(keptSecond) << "no picture kept the second palette";
}

// Colours of one animation counted over its frames: the palette serves all of them, and a
// frame step skips frames.
TEST(QuantisePalette, AnimationPaletteCoversEveryCountedFrame) {
    std::vector<Picture> frames;
    std::set<Rgb> all;
    std::set<Rgb> sampled;
    for (int f = 0; f < 3; ++f) {
        Picture p(10, 8);
        for (int i = 0; i < 80; ++i) {
            const Rgb c{static_cast<std::uint8_t>(f * 80 + i), static_cast<std::uint8_t>(i),
                        static_cast<std::uint8_t>(255 - f)};
            p.set(i % 10, i / 10, c);
            all.insert(c);
            if (f != 1) sampled.insert(c);
        }
        frames.push_back(p);
    }
    const std::vector<gif::RgbaView> views{frames[0].view(), frames[1].view(), frames[2].view()};
    for (const int step : {1, 2}) {
        const gif::PaletteResult r = gif::makePalette(views, {}, 0, step);
        ASSERT_TRUE(r.ok());
        std::set<Rgb> got;
        for (const gif::Color& c : r.palette.colors)
            got.insert(rgbOf(c));
        EXPECT_EQ(got, step == 1 ? all : sampled);
    }
}

// Beyond 2^15 distinct colours the counter merges neighbouring colours into cells that keep
// their exact mean: two clusters of 2^17 colours each, far apart, give their two means as a
// 2-entry palette (in srgb, where the best entry for a cluster is its mean).
TEST(QuantisePalette, MergedCellsKeepTheirMean) {
    Picture p(512, 512);
    double sums[2][3] = {};
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const int i = y * 512 + x;
            const int cluster = i & 1;
            const int v = i >> 1;  // 2^17 values: 6 bits + 6 bits + 5 bits
            const Rgb c{static_cast<std::uint8_t>((cluster ? 180 : 10) + (v & 63)),
                        static_cast<std::uint8_t>((cluster ? 150 : 20) + ((v >> 6) & 63)),
                        static_cast<std::uint8_t>((cluster ? 200 : 30) + ((v >> 12) & 31))};
            p.set(x, y, c);
            for (int k = 0; k < 3; ++k)
                sums[cluster][k] += c[k];
        }
    }
    const gif::QuantisedPalette palette = paletteOf(p, 2, ColourSpace::srgb);
    ASSERT_EQ(palette.colors.size(), 2u);
    std::vector<Rgb> got{rgbOf(palette.colors[0]), rgbOf(palette.colors[1])};
    std::sort(got.begin(), got.end());
    for (int cluster = 0; cluster < 2; ++cluster) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[cluster][k], sums[cluster][k] / (512 * 256), 0.51)
                << "cluster " << cluster << ", channel " << k;
        }
    }
}

// --- Remapping ------------------------------------------------------------------------------

// Without dither each pixel gets an entry at the least distance, against trying every entry,
// for palettes made here and by hand (one with lightness weighted), on pictures with more
// colours than the remap's cache.
TEST(QuantiseRemap, PlainRemapPicksTheNearestEntry) {
    const Picture p = clustered(160, 120, 40, 40, 3);
    std::mt19937 rng(11);
    gif::QuantisedPalette byHand;
    for (int i = 0; i < 7; ++i) {
        const Rgb c = randomRgb(rng);
        byHand.colors.push_back(gif::Color{std::uint16_t(c[0] * 257), std::uint16_t(c[1] * 257),
                                           std::uint16_t(c[2] * 257), 0xFFFF});
    }
    byHand.colors.push_back(byHand.colors[3]);  // a repeated entry: either is right
    for (const ColourSpace space : spaces) {
        byHand.space = space;
        gif::QuantisedPalette weighted = byHand;  // lightness weighted (ignored in oklab)
        weighted.lightnessWeight = 2.5;
        for (const gif::QuantisedPalette& palette :
             {paletteOf(p, 16, space), paletteOf(p, 256, space), byHand, weighted}) {
            const auto point = [&](Rgb c) {
                return space == ColourSpace::srgb
                           ? lightnessWeighted(toSpace(c, space), palette.lightnessWeight)
                           : toSpace(c, space);
            };
            std::vector<Point> entries;
            for (const gif::Color& c : palette.colors)
                entries.push_back(point(rgbOf(c)));
            const gif::IndexedPicture out = remapped(p, palette, Dither::none);
            for (int y = 0; y < p.height; ++y) {
                for (int x = 0; x < p.width; ++x) {
                    const Point q = point(p.rgb(x, y));
                    const std::uint8_t index = out.indices[y * p.width + x];
                    ASSERT_LT(index, palette.colors.size());
                    const double got = distance2(q, point(rgbOf(palette.colors[index])));
                    ASSERT_LE(got, nearestDistance(q, entries) + 1e-6) << "pixel " << x << "," << y;
                }
            }
        }
    }
}

// The grid of cells against every entry measured: for points all over the palette's box and
// around it, on a lattice where many are equally near two entries or more (and with repeated
// entries), each search asked often enough for its cell to get its list answers as the
// exhaustive search does, the nearest entry and of equally near ones the first in the sorted
// order.
TEST(QuantiseRemap, TheNearestGridAnswersAsAnExhaustiveSearch) {
    std::mt19937 rng(7);
    const auto lattice = [&rng](int steps, float low, float high) {
        return low + (high - low) * static_cast<float>(rng() % (steps + 1)) / steps;
    };
    std::vector<gif::quantise::Vec3> entries;
    for (int i = 0; i < 100; ++i)
        entries.push_back({lattice(4, 0, 1), lattice(4, 0, 1), lattice(4, 0, 1)});
    for (int i = 0; i < 20; ++i)
        entries.push_back(entries[rng() % entries.size()]);
    gif::quantise::NearestSearch search;
    ASSERT_TRUE(search.assign(entries));
    gif::quantise::NearestGrid grid;
    ASSERT_TRUE(grid.allocate());
    grid.assign(search);
    const std::vector<gif::quantise::Vec3>& sorted = search.sorted();
    int guess = 0;
    for (int query = 0; query < 3000; ++query) {
        const gif::quantise::Vec3 q = {lattice(24, -0.25f, 1.25f), lattice(24, -0.25f, 1.25f),
                                       lattice(24, -0.25f, 1.25f)};
        std::size_t best = 0;
        for (std::size_t i = 1; i < sorted.size(); ++i)
            if (gif::quantise::distance2(q, sorted[i]) < gif::quantise::distance2(q, sorted[best]))
                best = i;
        const int expected = search.originalAt(static_cast<int>(best));
        for (int ask = 0; ask < 12; ++ask) {
            guess = static_cast<int>(rng() % sorted.size());
            ASSERT_EQ(grid.nearest(q, guess), expected)
                << "(" << q[0] << ", " << q[1] << ", " << q[2] << "), asked " << ask + 1;
        }
    }
}

// On a flat grey between black and white, error diffusion and the ordered dither mix the two
// in about the grey's share; the ordered pattern repeats every 8 pixels each way, so a flat
// area gives the same runs on every frame.
TEST(QuantiseRemap, DitherMixesEntriesInTheSourcesShare) {
    Picture p(64, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x)
            p.set(x, y, {96, 96, 96});
    }
    // Black and white, and the same with black repeated (a palette may hold repeats): the
    // repeats are no neighbours, the spacing stays black to white.
    gif::QuantisedPalette bw;
    gif::QuantisedPalette repeats;
    bw.colors = {gif::grey16(0), gif::grey16(0xFFFF)};
    repeats.colors = {gif::grey16(0), gif::grey16(0), gif::grey16(0), gif::grey16(0xFFFF)};
    for (const auto& [space, palette] :
         {std::pair{ColourSpace::srgb, &bw}, std::pair{ColourSpace::oklab, &bw},
          std::pair{ColourSpace::srgb, &repeats}, std::pair{ColourSpace::oklab, &repeats}}) {
        palette->space = space;
        const double share =
            space == ColourSpace::srgb ? 96 / 255.0 : toSpace({96, 96, 96}, space)[0];
        for (const Dither dither : dithers) {
            gif::RemapOptions options;
            options.dither = dither;
            options.strength = 1;
            const gif::IndexedPicture out = gif::remap(p.view(), *palette, options);
            ASSERT_TRUE(out.ok());
            const auto whiteIndex = static_cast<std::uint8_t>(palette->colors.size() - 1);
            const double white = static_cast<double>(std::count(out.indices.begin(),
                                                                out.indices.end(), whiteIndex)) /
                                 4096.0;
            if (dither == Dither::none) {
                EXPECT_EQ(white, share < 0.5 ? 0.0 : 1.0);
                continue;
            }
            EXPECT_NEAR(white, share, 0.03)
                << "dither " << int(dither) << ", " << palette->colors.size() << " entries";
            if (dither == Dither::ordered) {
                // By colour: of repeated entries, either may be the one picked.
                const std::vector<gif::Color>& entries = palette->colors;
                const auto grey = [&](int i) { return entries[out.indices[i]].r; };
                for (int i = 0; i < 64 * 56; ++i) {
                    ASSERT_EQ(grey(i), grey(i + 8 * 64));
                    if (i % 64 < 56) {
                        ASSERT_EQ(grey(i), grey(i + 8));
                    }
                }
            }
        }
    }
}

// Error diffusion follows the picture. Two greys, 120 and 160, the palette holding the second
// and, around the first, two colours of its lightness (one nearer it than the other) and one a
// little nearer it by R, G, B but lighter. Without dither every pixel of the first grey gets
// the nearest entry by R, G, B. With error diffusion: in a checkerboard of the two (every pixel
// 40 levels from its neighbours: texture) each gets the entry of the nearest lightness, all the
// same one, no error passed on (and the ordered dither leaves each pixel at its nearest); in
// a flat field of the first grey, the error is passed on and the two entries of its lightness
// mix.
TEST(QuantiseRemap, ErrorDiffusionKeepsLightnessAndSparesTexture) {
    const Rgb dark = {120, 120, 120};
    const Rgb light = {160, 160, 160};
    // Luma 0.299 R + 0.587 G + 0.114 B: (30, -15, -1) moves it by 0.05 of a level, (0, 33, 0)
    // by 19 levels, at a smaller distance (1089 against 1126).
    const Rgb sameLightness = {150, 105, 119};
    const Rgb otherSide = {84, 138, 121};  // -1.2 times the same step: farther
    const Rgb lighter = {120, 153, 120};
    gif::QuantisedPalette palette;
    for (const Rgb& c : {light, sameLightness, otherSide, lighter}) {
        palette.colors.push_back(gif::rgb8(c[0], c[1], c[2]));
    }
    const auto luma = [](Rgb c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; };
    ASSERT_LT(std::abs(luma(sameLightness) - luma(dark)), 0.1);
    ASSERT_LT(std::abs(luma(otherSide) - luma(dark)), 0.1);
    ASSERT_LT(
        distance2(toSpace(lighter, ColourSpace::srgb), toSpace(dark, ColourSpace::srgb)),
        distance2(toSpace(sameLightness, ColourSpace::srgb), toSpace(dark, ColourSpace::srgb)));
    Picture checker(32, 32);
    Picture flat(32, 32);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            checker.set(x, y, (x + y) % 2 == 0 ? dark : light);
            flat.set(x, y, dark);
        }
    }
    const auto colourAt = [&](const gif::IndexedPicture& out, int i) {
        return rgbOf(palette.colors[out.indices[i]]);
    };
    const gif::IndexedPicture plain = remapped(checker, palette, Dither::none);
    const gif::IndexedPicture textured = remapped(checker, palette, Dither::floydSteinberg);
    EXPECT_EQ(remapped(checker, palette, Dither::ordered).indices, plain.indices)
        << "the ordered dither spares texture too";
    for (int i = 0; i < 32 * 32; ++i) {
        const bool isDark = (i % 32 + i / 32) % 2 == 0;
        ASSERT_EQ(colourAt(plain, i), isDark ? lighter : light) << "pixel " << i;
        ASSERT_EQ(colourAt(textured, i), isDark ? sameLightness : light) << "pixel " << i;
    }
    const gif::IndexedPicture diffused = remapped(flat, palette, Dither::floydSteinberg);
    int other = 0;
    for (int i = 0; i < 32 * 32; ++i) {
        const Rgb c = colourAt(diffused, i);
        ASSERT_TRUE(c == sameLightness || c == otherSide) << "pixel " << i;
        other += c == otherSide;
    }
    // The grey lies 1 : 1.2 of the way between them; the error limit keeps the mix from
    // being exact.
    EXPECT_GT(other, 32 * 32 / 4);
    EXPECT_LT(other, 32 * 32 / 2);
}

// Error diffusion over rows remapped in bands of 64 (on any number of threads): each band goes
// on from the error of the rows above it. On an even grey, a band that started its diffusion
// afresh would repeat the first band row for row; each band's rows differ from the first's,
// and the grey's share holds across every band.
TEST(QuantiseRemap, ErrorDiffusionGoesOnAcrossBandsOfRows) {
    const int w = 48, h = 192;
    Picture p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            p.set(x, y, {87, 87, 87});
    }
    gif::QuantisedPalette bw;
    bw.colors = {gif::grey16(0), gif::grey16(0xFFFF)};
    for (const int threads : {1, 3}) {
        gif::RemapOptions options;
        options.dither = Dither::floydSteinberg;
        options.strength = 1;
        options.threads = threads;
        const gif::IndexedPicture out = gif::remap(p.view(), bw, options);
        ASSERT_TRUE(out.ok());
        const auto band = [&](int b) {
            return std::vector<std::uint8_t>(out.indices.begin() + b * 64 * w,
                                             out.indices.begin() + (b + 1) * 64 * w);
        };
        for (int b = 1; b < h / 64; ++b) {
            EXPECT_NE(band(b), band(0)) << "band " << b << ", " << threads << " threads";
            const std::vector<std::uint8_t> rows = band(b);
            const double white = static_cast<double>(std::count(rows.begin(), rows.end(), 1)) /
                                 static_cast<double>(rows.size());
            EXPECT_NEAR(white, 87 / 255.0, 0.03) << "band " << b;
        }
    }
}

// Frame 2 is frame 1 with a rectangle and two lone pixels changed. Remapped with frame 1 as
// the previous frame, every unchanged pixel keeps its index, under every dither, also when the
// remap writes over frame 1's indices in place; the changed rectangle bounds the changes; a
// third frame equal to the second changes nothing.
TEST(QuantiseRemap, UnchangedPixelsKeepTheirIndices) {
    const Picture first = gentle(61, 47);
    Picture second = first;
    for (int y = 10; y < 20; ++y) {
        for (int x = 30; x < 45; ++x)
            second.set(x, y, {200, 40, static_cast<std::uint8_t>(x * 5)});
    }
    second.set(3, 40, {0, 0, 0});
    second.set(50, 5, {255, 255, 255});
    const gif::Rect expected{3, 5, 51, 41};
    for (const ColourSpace space : spaces) {
        const gif::QuantisedPalette palette = paletteOf(first, 12, space);
        for (const Dither dither : dithers) {
            const gif::IndexedPicture one = remapped(first, palette, dither);
            EXPECT_EQ(one.changed.width(), 61);
            EXPECT_EQ(one.changed.height(), 47);
            const gif::PreviousFrame previous{first.view(), one.indices.data(), 61};
            const gif::IndexedPicture two = remapped(second, palette, dither, &previous);
            EXPECT_EQ(
                std::tie(two.changed.minX, two.changed.minY, two.changed.maxX, two.changed.maxY),
                std::tie(expected.minX, expected.minY, expected.maxX, expected.maxY));
            int moved = 0;
            for (int i = 0; i < 61 * 47; ++i) {
                if (std::memcmp(first.at(i % 61, i / 61), second.at(i % 61, i / 61), 4) == 0) {
                    ASSERT_EQ(two.indices[i], one.indices[i])
                        << "dither " << int(dither) << ", pixel " << i;
                } else {
                    moved += two.indices[i] != one.indices[i];
                }
            }
            EXPECT_GT(moved, 0) << "the changed pixels were remapped";

            std::vector<std::uint8_t> inPlace = one.indices;
            const gif::PreviousFrame sameMemory{first.view(), inPlace.data(), 61};
            gif::RemapOptions options;
            options.dither = dither;
            const gif::RemapResult r =
                gif::remap(second.view(), palette, inPlace, 61, options, &sameMemory);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(inPlace, two.indices);

            const gif::PreviousFrame after{second.view(), two.indices.data(), 61};
            const gif::IndexedPicture three = remapped(second, palette, dither, &after);
            EXPECT_TRUE(three.changed.empty());
            EXPECT_EQ(three.indices, two.indices);
        }
    }
    // Without the previous frame, error diffusion over the changed part moves indices below
    // it: what the previous frame is there to prevent.
    const gif::QuantisedPalette palette = paletteOf(first, 12, ColourSpace::oklab);
    const gif::IndexedPicture one = remapped(first, palette, Dither::floydSteinberg);
    const gif::IndexedPicture alone = remapped(second, palette, Dither::floydSteinberg);
    int differing = 0;
    for (int i = 41 * 61; i < 61 * 47; ++i)
        differing += alone.indices[i] != one.indices[i];
    EXPECT_GT(differing, 0);
}

// Alpha below the threshold makes a pixel transparent: the palette has an entry of alpha 0
// for it exactly when such a pixel was counted or one was asked for, the colour count
// includes it, and remapping gives it to those pixels only; against the previous frame, a
// transparent pixel whose colour bytes changed counts as unchanged.
TEST(QuantiseRemap, AlphaBelowTheThresholdIsTransparent) {
    const std::uint8_t alphas[] = {0, 1, 127, 128, 255};
    Picture p(5, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            p.set(x, y, {static_cast<std::uint8_t>(y * 60), static_cast<std::uint8_t>(x * 50), 9},
                  alphas[x]);
        }
    }
    struct Case {
        int threshold;
        bool reserve;
        int colours;
    };
    for (const Case c :
         {Case{0, false, 256}, Case{0, true, 256}, Case{1, false, 256}, Case{128, false, 256},
          Case{256, false, 256}, Case{128, false, 2}, Case{256, false, 2}}) {
        gif::QuantiseOptions options;
        options.colours = c.colours;
        options.reserveTransparent = c.reserve;
        const gif::PaletteResult r = gif::makePalette(p.view(), options, c.threshold);
        ASSERT_TRUE(r.ok()) << gif::reason(r.failure);
        const gif::QuantisedPalette& palette = r.palette;
        const bool anyBelow = c.threshold > 0;  // alpha 0 is there
        const bool wantTransparent = anyBelow || c.reserve;
        ASSERT_LE(palette.colors.size(), static_cast<std::size_t>(c.colours));
        int transparentEntries = 0;
        for (const gif::Color& colour : palette.colors)
            transparentEntries += colour.a == 0;
        EXPECT_EQ(transparentEntries, wantTransparent ? 1 : 0) << "threshold " << c.threshold;
        if (wantTransparent) {
            ASSERT_GE(palette.transparentIndex, 0);
            EXPECT_EQ(palette.colors[palette.transparentIndex].a, 0);
        } else {
            EXPECT_EQ(palette.transparentIndex, -1);
        }
        for (const Dither dither : dithers) {
            const gif::IndexedPicture out = remapped(p, palette, dither);
            for (int i = 0; i < 20; ++i) {
                const bool below = alphas[i % 5] < c.threshold;
                EXPECT_EQ(out.indices[i] == palette.transparentIndex, below)
                    << "threshold " << c.threshold << ", alpha " << int(alphas[i % 5]);
            }
            // A transparent pixel that only changes colour is unchanged: it shows nothing.
            if (c.threshold == 0) continue;
            Picture recoloured = p;
            for (int i = 0; i < 20; ++i) {
                if (alphas[i % 5] < c.threshold) recoloured.at(i % 5, i / 5)[1] ^= 0x55;
            }
            const gif::PreviousFrame previous{p.view(), out.indices.data(), 5};
            const gif::IndexedPicture again = remapped(recoloured, palette, dither, &previous);
            EXPECT_TRUE(again.changed.empty()) << "threshold " << c.threshold;
            EXPECT_EQ(again.indices, out.indices);
        }
    }
}

// --- Failures -------------------------------------------------------------------------------

TEST(QuantiseFailures, EachRefusalIsANamedValue) {
    const Picture p(4, 3);
    const gif::QuantisedPalette palette = paletteOf(gradient(8, 8), 4, ColourSpace::oklab);
    std::vector<std::uint8_t> out(16);  // room for the picture at a stride of 5
    const auto view = [&](int w, int h, std::size_t stride, bool pixels = true) {
        return gif::RgbaView{pixels ? p.rgba.data() : nullptr, w, h, stride};
    };
    struct PictureCase {
        gif::RgbaView picture;
        QuantiseFailure expected;
    };
    for (const PictureCase c : {PictureCase{view(0, 3, 16), QuantiseFailure::pictureSize},
                                PictureCase{view(4, -1, 16), QuantiseFailure::pictureSize},
                                PictureCase{view(65536, 1, 1 << 20), QuantiseFailure::pictureSize},
                                PictureCase{view(4, 3, 16, false), QuantiseFailure::noPixels},
                                PictureCase{view(4, 3, 15), QuantiseFailure::strideTooShort}}) {
        EXPECT_EQ(gif::makePalette(c.picture).failure, c.expected);
        gif::ColourCounter counter;
        EXPECT_EQ(counter.add(c.picture), c.expected);
        EXPECT_EQ(counter.pixels(), 0u);
        EXPECT_EQ(gif::remap(c.picture, palette, out, 4).failure, c.expected);
        EXPECT_EQ(gif::remap(c.picture, palette).failure, c.expected);
    }
    for (const int colours : {-1, 0, 1, 257}) {
        gif::QuantiseOptions options;
        options.colours = colours;
        EXPECT_EQ(gif::makePalette(p.view(), options).failure, QuantiseFailure::colourCount);
    }
    for (const int threshold : {-1, 257}) {
        EXPECT_EQ(gif::makePalette(p.view(), {}, threshold).failure,
                  QuantiseFailure::alphaThreshold);
        gif::QuantisedPalette bad = palette;
        bad.alphaThreshold = threshold;
        EXPECT_EQ(gif::remap(p.view(), bad).failure, QuantiseFailure::alphaThreshold);
    }
    EXPECT_EQ(gif::ColourCounter().palette().failure, QuantiseFailure::noColours);
    EXPECT_EQ(gif::makePalette(std::span<const gif::RgbaView>()).failure,
              QuantiseFailure::noColours);

    gif::QuantisedPalette onlyTransparent;
    onlyTransparent.colors = {gif::Color{0, 0, 0, 0}};
    EXPECT_EQ(gif::remap(p.view(), onlyTransparent).failure, QuantiseFailure::emptyPalette);
    onlyTransparent.alphaThreshold = 256;  // now every pixel is transparent: nothing is missing
    EXPECT_TRUE(gif::remap(p.view(), onlyTransparent).ok());
    EXPECT_EQ(gif::remap(p.view(), gif::QuantisedPalette{}).failure, QuantiseFailure::emptyPalette);
    gif::QuantisedPalette tooLarge;
    tooLarge.colors.assign(257, gif::grey16(0));
    EXPECT_EQ(gif::remap(p.view(), tooLarge).failure, QuantiseFailure::paletteTooLarge);

    // The last row needs only the width; anything less, or a stride below the width, is short.
    EXPECT_TRUE(gif::remap(p.view(), palette, std::span(out).first(2 * 5 + 4), 5).ok());
    EXPECT_EQ(gif::remap(p.view(), palette, std::span(out).first(2 * 5 + 3), 5).failure,
              QuantiseFailure::indicesTooShort);
    EXPECT_EQ(gif::remap(p.view(), palette, out, 3).failure, QuantiseFailure::indicesTooShort);

    const Picture other(3, 4);
    const gif::PreviousFrame wrongSize{other.view(), out.data(), 4};
    const gif::PreviousFrame noIndices{p.view(), nullptr, 4};
    const gif::PreviousFrame shortStride{p.view(), out.data(), 3};
    for (const gif::PreviousFrame* previous : {&wrongSize, &noIndices, &shortStride}) {
        EXPECT_EQ(gif::remap(p.view(), palette, {}, previous).failure,
                  QuantiseFailure::previousMismatch);
    }

    std::set<std::string> reasons;
    for (int f = 0; f <= static_cast<int>(QuantiseFailure::memory); ++f) {
        reasons.insert(gif::reason(static_cast<QuantiseFailure>(f)));
    }
    EXPECT_EQ(reasons.size(), static_cast<std::size_t>(QuantiseFailure::memory) + 1)
        << "every failure has a reason of its own";
}

}  // namespace
