// The figure rendered plainly, straight from its rules with std::sin everywhere: the judge of
// the fast rendering.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// Samples the curve (sin t, sin(t * freq + phase)) into 64 frames of 201 x 201 indices, row by
// row, 1 on the curve and 0 elsewhere.
inline std::vector<std::vector<std::uint8_t>> plainFigure(double freq) {
    std::vector<std::vector<std::uint8_t>> frames;
    double phase = 0.0;
    for (int i = 0; i < 64; ++i) {
        std::vector<std::uint8_t> img(201 * 201, 0);
        for (double t = 0.0; t < 31.41592653589793; t += 0.001) {
            const double x = std::sin(t);
            const double product = t * freq;
            const double y = std::sin(product + phase);
            const double sx = x * 100.0;
            const double sy = y * 100.0;
            // The cast truncates toward zero: -100 becomes -99.5, then -99, so column 1, while 100
            // gives column 200. Row 0 and column 0 therefore stay 0.
            const std::int64_t column = 100 + static_cast<std::int64_t>(sx + 0.5);
            const std::int64_t row = 100 + static_cast<std::int64_t>(sy + 0.5);
            if (column >= 0 && column < 201 && row >= 0 && row < 201)
                img[static_cast<std::size_t>(row * 201 + column)] = 1;
        }
        frames.push_back(std::move(img));
        // A running sum: i * 0.1 rounds differently for some i and could move a point to a
        // neighbouring pixel.
        phase += 0.1;
    }
    return frames;
}
