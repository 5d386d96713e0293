// The first palette: the colours are split into k boxes, one split at a time, and each box
// gives its weighted mean.
//
// varianceSplit takes the box of largest weighted squared error about its mean and cuts it on
// the channel and at the place where the two halves' errors sum to the least: the greedy step
// of Wu's method, on the colours themselves (or fine slices of a large box) rather than on a
// coarse grid of the colour cube.
// medianCut takes the box of largest weight times squared extent and cuts its longest channel
// at the weighted median.
#include <algorithm>

#include "quantise/palette_builder.h"

namespace sinuette::gif::quantise {
namespace {

struct Box {
    std::size_t begin = 0;
    std::size_t end = 0;
    double weight = 0;
    double sum[3] = {0, 0, 0};
    double squares[3] = {0, 0, 0};
    float low[3] = {0, 0, 0};
    float high[3] = {0, 0, 0};

    double error() const {
        double e = 0;
        for (int c = 0; c < 3; ++c)
            e += squares[c] - sum[c] * sum[c] / weight;
        return e;
    }
    Vec3 mean() const {
        return {static_cast<float>(sum[0] / weight), static_cast<float>(sum[1] / weight),
                static_cast<float>(sum[2] / weight)};
    }
};

Box boxOf(const std::vector<WeightedColour>& colours, std::size_t begin, std::size_t end) {
    Box box;
    box.begin = begin;
    box.end = end;
    for (int c = 0; c < 3; ++c) {
        box.low[c] = colours[begin].p[c];
        box.high[c] = colours[begin].p[c];
    }
    for (std::size_t i = begin; i < end; ++i) {
        const WeightedColour& w = colours[i];
        box.weight += w.weight;
        for (int c = 0; c < 3; ++c) {
            box.sum[c] += w.weight * w.p[c];
            box.squares[c] += w.weight * w.p[c] * w.p[c];
            box.low[c] = std::min(box.low[c], w.p[c]);
            box.high[c] = std::max(box.high[c], w.p[c]);
        }
    }
    return box;
}

double priority(const Box& box, PaletteMethod method) {
    if (box.end - box.begin < 2) return -1;
    if (method == PaletteMethod::varianceSplit) return box.error();
    float extent = 0;
    for (int c = 0; c < 3; ++c)
        extent = std::max(extent, box.high[c] - box.low[c]);
    return box.weight * extent * extent;
}

// Where to cut a box sorted on one channel: the first index of the upper half.
std::size_t varianceCut(const std::vector<WeightedColour>& colours, const Box& box,
                        double& bestError) {
    double weight = 0;
    double sum[3] = {0, 0, 0};
    double squares[3] = {0, 0, 0};
    std::size_t best = box.begin + 1;
    bestError = -1;
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
        const WeightedColour& w = colours[i];
        weight += w.weight;
        for (int c = 0; c < 3; ++c) {
            sum[c] += w.weight * w.p[c];
            squares[c] += w.weight * w.p[c] * w.p[c];
        }
        const double rest = box.weight - weight;
        double error = 0;
        for (int c = 0; c < 3; ++c) {
            const double restSum = box.sum[c] - sum[c];
            error += squares[c] - sum[c] * sum[c] / weight + (box.squares[c] - squares[c]) -
                     restSum * restSum / rest;
        }
        if (bestError < 0 || error < bestError) {
            bestError = error;
            best = i + 1;
        }
    }
    return best;
}

std::size_t medianCut(const std::vector<WeightedColour>& colours, const Box& box) {
    double weight = 0;
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
        weight += colours[i].weight;
        if (2 * weight >= box.weight) return i + 1;
    }
    return box.end - 1;
}

// A box of more colours than this is cut at the boundary of one of `bins` equal slices of
// each channel's extent, found from the slices' sums in one pass over the box; a smaller one is
// sorted on each channel and cut exactly.
constexpr std::size_t exactBelow = 512;
constexpr int bins = 256;

struct Cut {
    int axis = -1;
    double error = -1;
    std::size_t at = 0;  // exact cuts: the first index of the upper half
    int bin = 0;         // binned cuts: the last slice of the lower half
};

int binOf(float v, float low, float scale) {
    return std::min(bins - 1, static_cast<int>((v - low) * scale));
}

void sortOn(std::vector<WeightedColour>& colours, const Box& box, int axis) {
    std::sort(
        colours.begin() + static_cast<std::ptrdiff_t>(box.begin),
        colours.begin() + static_cast<std::ptrdiff_t>(box.end),
        [axis](const WeightedColour& a, const WeightedColour& b) { return a.p[axis] < b.p[axis]; });
}

// The lowest-error cut of a box, over the three channels; the box is left sorted on the
// chosen channel for exact cuts, and is then split in place.
std::size_t bestCut(std::vector<WeightedColour>& colours, const Box& box,
                    std::vector<double>& slices) {
    Cut best;
    if (box.end - box.begin < exactBelow) {
        for (int axis = 0; axis < 3; ++axis) {
            sortOn(colours, box, axis);
            double error = 0;
            const std::size_t at = varianceCut(colours, box, error);
            if (best.error < 0 || error < best.error) best = Cut{axis, error, at, 0};
        }
        if (best.axis != 2) sortOn(colours, box, best.axis);
        return best.at;
    }
    // Per channel and slice: weight, then sums and sums of squares of the three channels.
    constexpr int fields = 7;
    slices.assign(static_cast<std::size_t>(3 * bins * fields), 0.0);
    float scale[3];
    for (int axis = 0; axis < 3; ++axis) {
        const float extent = box.high[axis] - box.low[axis];
        scale[axis] = extent > 0 ? bins / extent : 0;
    }
    for (std::size_t i = box.begin; i < box.end; ++i) {
        const WeightedColour& w = colours[i];
        for (int axis = 0; axis < 3; ++axis) {
            double* s = &slices[static_cast<std::size_t>(
                (axis * bins + binOf(w.p[axis], box.low[axis], scale[axis])) * fields)];
            s[0] += w.weight;
            for (int c = 0; c < 3; ++c) {
                s[1 + c] += w.weight * w.p[c];
                s[4 + c] += w.weight * w.p[c] * w.p[c];
            }
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        if (scale[axis] == 0) continue;
        double acc[fields] = {0, 0, 0, 0, 0, 0, 0};
        for (int b = 0; b + 1 < bins; ++b) {
            const double* s = &slices[static_cast<std::size_t>((axis * bins + b) * fields)];
            for (int f = 0; f < fields; ++f)
                acc[f] += s[f];
            const double rest = box.weight - acc[0];
            if (acc[0] <= 0 || rest <= 0) continue;
            double error = 0;
            for (int c = 0; c < 3; ++c) {
                const double restSum = box.sum[c] - acc[1 + c];
                error += acc[4 + c] - acc[1 + c] * acc[1 + c] / acc[0] +
                         (box.squares[c] - acc[4 + c]) - restSum * restSum / rest;
            }
            if (best.error < 0 || error < best.error) best = Cut{axis, error, 0, b};
        }
    }
    if (best.axis < 0) {  // every colour in one slice of every channel: cut exactly
        sortOn(colours, box, 0);
        double error = 0;
        return varianceCut(colours, box, error);
    }
    const int axis = best.axis;
    const auto lower = std::partition(
        colours.begin() + static_cast<std::ptrdiff_t>(box.begin),
        colours.begin() + static_cast<std::ptrdiff_t>(box.end), [&](const WeightedColour& w) {
            return binOf(w.p[axis], box.low[axis], scale[axis]) <= best.bin;
        });
    return static_cast<std::size_t>(lower - colours.begin());
}

}  // namespace

std::vector<Vec3> splitBoxes(std::vector<WeightedColour>& colours, int k, PaletteMethod method) {
    std::vector<Box> boxes;
    boxes.reserve(static_cast<std::size_t>(k));
    boxes.push_back(boxOf(colours, 0, colours.size()));
    std::vector<double> slices;
    while (static_cast<int>(boxes.size()) < k) {
        std::size_t pick = 0;
        double top = -1;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const double p = priority(boxes[i], method);
            if (p > top) {
                top = p;
                pick = i;
            }
        }
        if (top < 0) break;  // every box holds one colour
        const Box box = boxes[pick];
        std::size_t cut = 0;
        if (method == PaletteMethod::varianceSplit) {
            cut = bestCut(colours, box, slices);
        } else {
            int axis = 0;
            for (int c = 1; c < 3; ++c) {
                if (box.high[c] - box.low[c] > box.high[axis] - box.low[axis]) axis = c;
            }
            sortOn(colours, box, axis);
            cut = medianCut(colours, box);
        }
        boxes[pick] = boxOf(colours, box.begin, cut);
        boxes.push_back(boxOf(colours, cut, box.end));
    }
    std::vector<Vec3> means;
    means.reserve(boxes.size());
    for (const Box& box : boxes)
        means.push_back(box.mean());
    return means;
}

}  // namespace sinuette::gif::quantise
