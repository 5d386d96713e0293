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
class WorkingSpace {
  public:
    explicit WorkingSpace(ColourSpace space);

    ColourSpace kind() const { return space_; }
    Vec3 fromRgb8(Rgb8 c) const {
        if (space_ == ColourSpace::srgb) return rotated(unit_[c.r], unit_[c.g], unit_[c.b]);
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

    ColourSpace space_;
    std::array<float, 256> linear_{};
    std::array<double, 256> unit_{};  // each 8-bit value over 255, for the srgb space
};

}  // namespace sinuette::gif::quantise
