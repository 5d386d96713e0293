// The frequency ratios the figure is measured at. A run draws freq anywhere in [0, 3), and both
// the rendering and the encoding depend on it, so every benchmark of the figure runs over this
// fixed sweep and the report quotes the median and the worst of it.
#pragma once

#include <array>

inline constexpr std::array<double, 18> sweepFreqs = {
    0.05, 0.25, 0.45, 0.65, 0.85,  1.05, 1.2345678901234567, 1.45, 1.65, 1.85, 2.05, 2.25,
    2.45, 2.65, 2.8,  2.9,  2.975, 2.99};
