// Choosing palette entries for a set of weighted colours of the working space: a first palette
// by splitting boxes of colours, then k-means passes that keep the best palette met.
#pragma once

#include <vector>

#include "quantise/colour_space.h"

namespace sinuette::gif::quantise {

struct WeightedColour {
    Vec3 p;
    double weight = 0;
};

// Up to k means of boxes that partition the colours (fewer only when there are fewer colours
// than k), varianceSplit cutting across any of the unit directions given, on up to `threads`
// threads (the same boxes on any number). Reorders colours.
std::vector<Vec3> splitBoxes(std::vector<WeightedColour>& colours, int k, PaletteMethod method,
                             const std::vector<Vec3>& directions, int threads = 1);

// The 8-bit palette of lowest weighted squared error among the first (the rounded seeds) and
// those of up to `passes` k-means passes after it; error receives that error. The searches
// run on up to `threads` threads; the palette is the same on any number.
std::vector<Rgb8> refine(const std::vector<WeightedColour>& colours, const std::vector<Vec3>& seeds,
                         int passes, const WorkingSpace& space, double& error, int threads = 1);

}  // namespace sinuette::gif::quantise
