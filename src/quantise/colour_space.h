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
    Vec3 fromRgb8(Rgb8 c) const { return fromLinear(linear_[c.r], linear_[c.g], linear_[c.b], c); }
    // From channel values on the 0..255 scale that need not be whole (the mean of a cell).
    Vec3 fromRgb(double r, double g, double b) const;
    // The nearest 8-bit colour, each channel rounded and clamped.
    Rgb8 toRgb8(const Vec3& v) const;
    // The unit directions a box of colours is tried being cut across: the space's axes, and in
    // srgb the red, green and blue ones too (the colour cube's own, which on evenly spread
    // colours such as a Hald table make better cuts than the turned axes).
    std::vector<Vec3> cutDirections() const;

  private:
    Vec3 fromLinear(float r, float g, float b, Rgb8 c) const;

    ColourSpace space_;
    std::array<float, 256> linear_{};
};

}  // namespace sinuette::gif::quantise
