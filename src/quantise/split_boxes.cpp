// The first palette: the colours are split into k boxes, one split at a time, and each box
// gives its weighted mean.
//
// varianceSplit takes the box of largest weighted squared error about its mean, sorts it on the
// channel of largest variance, and cuts it where the two halves' errors sum to the least: the
// greedy step of Wu's method, here on the colours themselves rather than on a coarse grid.
// (Trying all three channels and keeping the best cut was measured: 0.05 dB better on the
// plasma at 256 colours, for 2.5 times the time.)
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
    double variance(int c) const {
        const double mean = sum[c] / weight;
        return squares[c] / weight - mean * mean;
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
std::size_t varianceCut(const std::vector<WeightedColour>& colours, const Box& box) {
    double weight = 0;
    double sum[3] = {0, 0, 0};
    double squares[3] = {0, 0, 0};
    std::size_t best = box.begin + 1;
    double bestError = -1;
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

}  // namespace

std::vector<Vec3> splitBoxes(std::vector<WeightedColour>& colours, int k, PaletteMethod method) {
    std::vector<Box> boxes;
    boxes.reserve(static_cast<std::size_t>(k));
    boxes.push_back(boxOf(colours, 0, colours.size()));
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
        const auto sortOn = [&](int axis) {
            std::sort(colours.begin() + static_cast<std::ptrdiff_t>(box.begin),
                      colours.begin() + static_cast<std::ptrdiff_t>(box.end),
                      [axis](const WeightedColour& a, const WeightedColour& b) {
                          return a.p[axis] < b.p[axis];
                      });
        };
        int axis = 0;
        for (int c = 1; c < 3; ++c) {
            const bool wider = method == PaletteMethod::varianceSplit
                                   ? box.variance(c) > box.variance(axis)
                                   : box.high[c] - box.low[c] > box.high[axis] - box.low[axis];
            if (wider) axis = c;
        }
        sortOn(axis);
        const std::size_t cut = method == PaletteMethod::varianceSplit ? varianceCut(colours, box)
                                                                       : medianCut(colours, box);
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
