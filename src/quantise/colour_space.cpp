#include "quantise/colour_space.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace sinuette::gif::quantise {
namespace {

// The sRGB transfer function and its inverse, on 0..1.
double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double fromLinearLight(double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// The cube root of x in 0..1 and a little beyond (what linear light mixes to), to about 1e-12:
// a first guess from the exponent bits (a third of the exponent), then two Halley steps, each
// of which triples the correct digits. std::cbrt took half of a dithered remap's time.
double cubeRoot(double x) {
    if (x <= 0) return 0;
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    double y = std::bit_cast<double>(bits / 3 + 0x2A9F7893782DA1CEull);
    for (int step = 0; step < 2; ++step) {
        const double y3 = y * y * y;
        y *= (y3 + 2 * x) / (2 * y3 + x);
    }
    return y;
}

// Oklab from linear sRGB: to the cone-like responses l, m, s, their cube roots, then to
// lightness and the two opponent axes (the published matrices).
Vec3 oklab(double r, double g, double b) {
    const double l = cubeRoot(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = cubeRoot(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = cubeRoot(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {static_cast<float>(0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s),
            static_cast<float>(1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s),
            static_cast<float>(0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s)};
}

std::uint8_t round8(double c) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(c * 255.0), 0L, 255L));
}

}  // namespace

WorkingSpace::WorkingSpace(ColourSpace space, double lightnessWeight)
    : space_(space), weighted_(space == ColourSpace::srgb && lightnessWeight != 1) {
    for (int c = 0; c < 256; ++c) {
        linear_[c] = static_cast<float>(toLinear(c / 255.0));
        unit_[c] = c / 255.0;
    }
    if (!weighted_) return;
    // An orthonormal basis: luma's direction, red minus green made square to it, and the cross
    // product of the two. The rows of `axes` turn; the first is then stretched.
    double axes[3][3] = {{0.299, 0.587, 0.114}, {1, -1, 0}, {0, 0, 0}};
    const auto normalise = [](double* v) {
        const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int i = 0; i < 3; ++i)
            v[i] /= n;
    };
    normalise(axes[0]);
    const double along = axes[1][0] * axes[0][0] + axes[1][1] * axes[0][1];
    for (int i = 0; i < 3; ++i)
        axes[1][i] -= along * axes[0][i];
    normalise(axes[1]);
    axes[2][0] = axes[0][1] * axes[1][2] - axes[0][2] * axes[1][1];
    axes[2][1] = axes[0][2] * axes[1][0] - axes[0][0] * axes[1][2];
    axes[2][2] = axes[0][0] * axes[1][1] - axes[0][1] * axes[1][0];
    for (int i = 0; i < 3; ++i) {
        const double stretch = i == 0 ? lightnessWeight : 1;
        for (int j = 0; j < 3; ++j) {
            forward_[i][j] = axes[i][j] * stretch;
            inverse_[j][i] = axes[i][j] / stretch;  // an orthonormal turn's inverse: its transpose
        }
    }
    for (int channel = 0; channel < 3; ++channel) {
        for (int c = 0; c < 256; ++c) {
            for (int i = 0; i < 3; ++i)
                column_[channel][c][i] = static_cast<float>(forward_[i][channel] * unit_[c]);
        }
    }
}

Vec3 WorkingSpace::fromUnit(double r, double g, double b) const {
    if (!weighted_) return rotated(r, g, b);
    const auto& f = forward_;
    return {static_cast<float>(f[0][0] * r + f[0][1] * g + f[0][2] * b),
            static_cast<float>(f[1][0] * r + f[1][1] * g + f[1][2] * b),
            static_cast<float>(f[2][0] * r + f[2][1] * g + f[2][2] * b)};
}

Vec3 WorkingSpace::fromLinear(float r, float g, float b, Rgb8 c) const {
    if (space_ == ColourSpace::srgb) return fromUnit(c.r / 255.0, c.g / 255.0, c.b / 255.0);
    return oklab(r, g, b);
}

Vec3 WorkingSpace::fromRgb(double r, double g, double b) const {
    if (space_ == ColourSpace::srgb) return fromUnit(r / 255.0, g / 255.0, b / 255.0);
    return oklab(toLinear(r / 255.0), toLinear(g / 255.0), toLinear(b / 255.0));
}

Rgb8 WorkingSpace::toRgb8(const Vec3& v) const {
    if (weighted_) {
        const auto& m = inverse_;
        return {round8(m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2]),
                round8(m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2]),
                round8(m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2])};
    }
    if (space_ == ColourSpace::srgb) {
        // The rotation's inverse is its transpose.
        return {round8(v[0] * grey + v[1] * redGreen + v[2] * yellowBlue),
                round8(v[0] * grey - v[1] * redGreen + v[2] * yellowBlue),
                round8(v[0] * grey - 2 * v[2] * yellowBlue)};
    }
    const double l = v[0] + 0.3963377774 * v[1] + 0.2158037573 * v[2];
    const double m = v[0] - 0.1055613458 * v[1] - 0.0638541728 * v[2];
    const double s = v[0] - 0.0894841775 * v[1] - 1.2914855480 * v[2];
    const double l3 = l * l * l;
    const double m3 = m * m * m;
    const double s3 = s * s * s;
    const double r = 4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3;
    const double g = -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3;
    const double b = -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3;
    auto encode = [](double c) { return round8(fromLinearLight(std::clamp(c, 0.0, 1.0))); };
    return {encode(r), encode(g), encode(b)};
}

std::vector<Vec3> WorkingSpace::cutDirections() const {
    std::vector<Vec3> directions{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (space_ == ColourSpace::srgb) {
        if (!weighted_) {
            directions.push_back(rotated(1, 0, 0));
            directions.push_back(rotated(0, 1, 0));
            directions.push_back(rotated(0, 0, 1));
            return directions;
        }
        for (const Vec3& channel : {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}) {
            const Vec3 d = fromUnit(channel[0], channel[1], channel[2]);
            const float n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            directions.push_back({d[0] / n, d[1] / n, d[2] / n});
        }
    }
    return directions;
}

}  // namespace sinuette::gif::quantise
