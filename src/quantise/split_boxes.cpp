// The first palette: the colours are split into k boxes, one split at a time, and each box
// gives its weighted mean.
//
// varianceSplit takes the box of largest weighted squared error about its mean and cuts it
// across the direction and at the place where the two halves' errors sum to the least: the
// greedy step of Wu's method, on the colours themselves (or fine slices of a large box) rather
// than on a coarse grid of the colour cube.
// medianCut takes the box of largest weight times squared extent and cuts its longest channel
// at the weighted median.
#include <algorithm>

#include "quantise/palette_builder.h"
#include "quantise/parallel.h"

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

// A box of more colours than this is cut at the boundary of one of `bins` equal slices of its
// extent along each direction, found from the slices' sums in one pass over the box; a smaller
// one is sorted along each direction and cut exactly. (512 instead of 64 cost the small
// plasma at 256 colours half as much time again, for the same PSNR to 0.01 dB.)
constexpr std::size_t exactBelow = 64;
constexpr int bins = 256;
// A box of at least this many colours has its directions sliced on threads of their own.
constexpr std::size_t threadedBox = 4096;

struct Cut {
    int direction = -1;
    double error = -1;
    std::size_t at = 0;  // exact cuts: the first index of the upper half
    int bin = 0;         // binned cuts: the last slice of the lower half
};

float along(const WeightedColour& w, const Vec3& d) {
    return w.p[0] * d[0] + w.p[1] * d[1] + w.p[2] * d[2];
}

int binOf(float v, float low, float scale) {
    return std::min(bins - 1, static_cast<int>((v - low) * scale));
}

void sortAlong(std::vector<WeightedColour>& colours, const Box& box, const Vec3& d) {
    std::sort(colours.begin() + static_cast<std::ptrdiff_t>(box.begin),
              colours.begin() + static_cast<std::ptrdiff_t>(box.end),
              [&d](const WeightedColour& a, const WeightedColour& b) {
                  return along(a, d) < along(b, d);
              });
}

// The lowest-error cut of a box across any of the directions; the box is then split in place
// (sorted along the chosen direction for an exact cut, partitioned for a sliced one).
std::size_t bestCut(std::vector<WeightedColour>& colours, const Box& box,
                    const std::vector<Vec3>& directions, std::vector<double>& slices, int threads) {
    const int count = static_cast<int>(directions.size());
    Cut best;
    if (box.end - box.begin < exactBelow) {
        for (int d = 0; d < count; ++d) {
            sortAlong(colours, box, directions[d]);
            double error = 0;
            const std::size_t at = varianceCut(colours, box, error);
            if (best.error < 0 || error < best.error) best = Cut{d, error, at, 0};
        }
        if (best.direction != count - 1) sortAlong(colours, box, directions[best.direction]);
        return best.at;
    }
    // Per direction and slice: weight, then sums and sums of squares of the three channels.
    // Each direction's slices are summed over the box in its order, on a thread of its own
    // where the box is large: the sums are the same on any number of threads.
    constexpr int fields = 7;
    slices.assign(static_cast<std::size_t>(count * bins * fields), 0.0);
    std::vector<float> low(directions.size());
    std::vector<float> scale(directions.size());
    const auto slice = [&](int d, int) {
        float lo = along(colours[box.begin], directions[d]);
        float hi = lo;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            const float v = along(colours[i], directions[d]);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        low[d] = lo;
        scale[d] = hi > lo ? bins / (hi - lo) : 0;
        double* const first = &slices[static_cast<std::size_t>(d * bins * fields)];
        for (std::size_t i = box.begin; i < box.end; ++i) {
            const WeightedColour& w = colours[i];
            double* s = first + binOf(along(w, directions[d]), lo, scale[d]) * fields;
            s[0] += w.weight;
            for (int c = 0; c < 3; ++c) {
                s[1 + c] += w.weight * w.p[c];
                s[4 + c] += w.weight * w.p[c] * w.p[c];
            }
        }
    };
    forEachPart(box.end - box.begin >= threadedBox ? threads : 1, count, slice);
    for (int d = 0; d < count; ++d) {
        if (scale[d] == 0) continue;
        double acc[fields] = {0, 0, 0, 0, 0, 0, 0};
        for (int b = 0; b + 1 < bins; ++b) {
            const double* s = &slices[static_cast<std::size_t>((d * bins + b) * fields)];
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
            if (best.error < 0 || error < best.error) best = Cut{d, error, 0, b};
        }
    }
    if (best.direction < 0) {  // every colour in one slice of every direction: cut exactly
        sortAlong(colours, box, directions[0]);
        double error = 0;
        return varianceCut(colours, box, error);
    }
    const int d = best.direction;
    const auto lower = std::partition(
        colours.begin() + static_cast<std::ptrdiff_t>(box.begin),
        colours.begin() + static_cast<std::ptrdiff_t>(box.end), [&](const WeightedColour& w) {
            return binOf(along(w, directions[d]), low[d], scale[d]) <= best.bin;
        });
    return static_cast<std::size_t>(lower - colours.begin());
}

}  // namespace

std::vector<Vec3> splitBoxes(std::vector<WeightedColour>& colours, int k, PaletteMethod method,
                             const std::vector<Vec3>& directions, int threads) {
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
            cut = bestCut(colours, box, directions, slices, threads);
        } else {
            int axis = 0;
            for (int c = 1; c < 3; ++c) {
                if (box.high[c] - box.low[c] > box.high[axis] - box.low[axis]) axis = c;
            }
            Vec3 d{0, 0, 0};
            d[axis] = 1;
            sortAlong(colours, box, d);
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
