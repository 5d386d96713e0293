// The working space of the quantiser: colours as three floats in which squared Euclidean
// distance is the error that palettes minimise and remapping compares.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <sinuette/quantise.h>

namespace sinuette::gif::quantise {

using Vec3 = std::array<float, 3>;

struct Rgb8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb8&) const = default;
};

inline float distance2(const Vec3& p, const Vec3& q) {
    const float d0 = p[0] - q[0];
    const float d1 = p[1] - q[1];
    const float d2 = p[2] - q[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// Conversions between 8-bit sRGB and the working space. Oklab comes from linear light, so the
// sRGB transfer curve is undone first (a table of 256 entries); the srgb space is the 8-bit
// values over 255, turned to put grey first. Channel 0 is thus lightness in either space,
// which the nearest-colour search sorts on.
//
// The srgb space may weigh lightness above hue: with a lightnessWeight w above 1, the channels
// are turned to put luma's direction first (Y = 0.299 R + 0.587 G + 0.114 B, what the eye and
// SSIM see most) and stretched w times along it, so that a squared distance is the plain one
// plus (w^2 - 1) times the squared difference along that direction.
// A lightness weight as QuantiseOptions and QuantisedPalette give it: 1 to 4, anything else
// (not a number included) the nearest of those.
inline double lightnessWeight(double asked) { return asked > 1 ? (asked < 4 ? asked : 4) : 1; }

class WorkingSpace {
  public:
    explicit WorkingSpace(ColourSpace space, double lightnessWeight = 1);

    ColourSpace kind() const { return space_; }
    Vec3 fromRgb8(Rgb8 c) const {
        if (space_ == ColourSpace::srgb) {
            if (!weighted_) return rotated(unit_[c.r], unit_[c.g], unit_[c.b]);
            const Vec3& r = column_[0][c.r];
            const Vec3& g = column_[1][c.g];
            const Vec3& b = column_[2][c.b];
            return {r[0] + g[0] + b[0], r[1] + g[1] + b[1], r[2] + g[2] + b[2]};
        }
        return fromLinear(linear_[c.r], linear_[c.g], linear_[c.b], c);
    }
    // From channel values on the 0..255 scale that need not be whole (the mean of a cell).
    Vec3 fromRgb(double r, double g, double b) const;
    // The nearest 8-bit colour, each channel rounded and clamped.
    Rgb8 toRgb8(const Vec3& v) const;
    // The unit directions a box of colours is tried being cut across: the space's axes, and in
    // srgb the red, green and blue ones too (the colour cube's own, which on evenly spread
    // colours such as a Hald table make better cuts than the turned axes).
    std::vector<Vec3> cutDirections() const;

    // The srgb space: the channels on 0..1 turned so that the first axis is grey (r = g = b).
    // A rotation keeps every distance, and lightness is what the nearest-entry search sorts on
    // best (sorted on red, a k-means pass on a photograph took twice as long).
    static Vec3 rotated(double r, double g, double b) {
        return {static_cast<float>((r + g + b) * grey), static_cast<float>((r - g) * redGreen),
                static_cast<float>((r + g - 2 * b) * yellowBlue)};
    }
    static constexpr double grey = 0.57735026918962576;        // 1 / sqrt(3)
    static constexpr double redGreen = 0.70710678118654752;    // 1 / sqrt(2)
    static constexpr double yellowBlue = 0.40824829046386302;  // 1 / sqrt(6)

  private:
    Vec3 fromLinear(float r, float g, float b, Rgb8 c) const;
    Vec3 fromUnit(double r, double g, double b) const;

    ColourSpace space_;
    bool weighted_ = false;  // srgb with lightness weighted: through the matrices below
    std::array<float, 256> linear_{};
    std::array<double, 256> unit_{};  // each 8-bit value over 255, for the srgb space
    double forward_[3][3]{};          // weighted srgb: from the channels over 255
    double inverse_[3][3]{};          // and back
    // Weighted srgb: of each channel (red, green, blue) and 8-bit value, its share of the
    // working colour, the column of forward_ times the value over 255.
    std::array<std::array<Vec3, 256>, 3> column_{};
};

}  // namespace sinuette::gif::quantise
