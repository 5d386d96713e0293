// k-means (Lloyd) passes over the colours: each colour goes to its nearest entry, then each
// entry moves to the weighted mean of its colours, rounded to 8 bits per channel since that is
// what a GIF colour table holds. Rounding can make a pass slightly worse, so the best palette
// met is kept; the first one measured is the seeds', so the result is never worse than them.
// Where the colours are few, Hartigan's passes follow, and where they are fewer still, more
// starts from other seeds.
#include <array>
#include <limits>
#include <new>
#include <random>

#include "quantise/nearest.h"
#include "quantise/palette_builder.h"
#include "quantise/parallel.h"

namespace sinuette::gif::quantise {
namespace {

// Passes stop once one lowers the error by less than this share of it.
constexpr double settled = 1e-5;

// Hartigan's passes are run where the colours times the entries are at most this many.
constexpr std::size_t hartiganBudget = std::size_t{1} << 20;
// Sweeps of Hartigan's passes at most: on the Hald table at 16 colours, 20 gave 0.06 dB less
// than 50 in 60 % of the time.
constexpr int maxSweeps = 20;
// And restarted from other seeds where they are at most this many, this many times.
constexpr std::size_t restartBudget = std::size_t{1} << 12;
constexpr int restarts = 16;

// The colours of one part of a k-means pass's search, which runs on one thread.
constexpr std::size_t coloursPerPart = 2048;

double errorOf(const std::vector<WeightedColour>& colours, const std::vector<Rgb8>& palette,
               const WorkingSpace& space) {
    std::vector<Vec3> entries(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i)
        entries[i] = space.fromRgb8(palette[i]);
    NearestSearch search;
    if (!search.assign(entries)) throw std::bad_alloc();
    double total = 0;
    int guess = 0;
    for (const WeightedColour& c : colours) {
        total += c.weight * search.distanceTo(c.p, search.nearest(c.p, guess));
    }
    return total;
}

// Hartigan's method from the palette's partition: one colour at a time moves to the group where
// the total error, with both groups' means moved, drops the most. Lloyd's passes move a colour
// to the nearest mean only, which leaves a colour between two groups where it is, and stop at
// partitions that one such move improves; on tiny pictures that missed the best palette.
std::vector<Rgb8> hartigan(const std::vector<WeightedColour>& colours,
                           const std::vector<Rgb8>& palette, const WorkingSpace& space) {
    const std::size_t k = palette.size();
    std::vector<Vec3> entries(k);
    for (std::size_t i = 0; i < k; ++i)
        entries[i] = space.fromRgb8(palette[i]);
    NearestSearch search;
    if (!search.assign(entries)) throw std::bad_alloc();
    std::vector<int> group(colours.size());
    std::vector<double> weight(k, 0.0);
    std::vector<std::array<double, 3>> mean(k, {0, 0, 0});
    int guess = 0;
    for (std::size_t j = 0; j < colours.size(); ++j) {
        const int i = search.nearest(colours[j].p, guess);
        group[j] = i;
        weight[i] += colours[j].weight;
        for (int c = 0; c < 3; ++c)
            mean[i][c] += colours[j].weight * colours[j].p[c];
    }
    for (std::size_t i = 0; i < k; ++i) {
        for (int c = 0; c < 3; ++c)
            mean[i][c] = weight[i] > 0 ? mean[i][c] / weight[i] : 0;
    }
    const auto d2 = [](const Vec3& p, const std::array<double, 3>& m) {
        double d = 0;
        for (int c = 0; c < 3; ++c)
            d += (p[c] - m[c]) * (p[c] - m[c]);
        return d;
    };
    for (int sweep = 0; sweep < maxSweeps; ++sweep) {
        bool moved = false;
        for (std::size_t j = 0; j < colours.size(); ++j) {
            const WeightedColour& c = colours[j];
            const std::size_t from = static_cast<std::size_t>(group[j]);
            if (weight[from] <= c.weight) continue;  // a group is never emptied
            const double saved =
                weight[from] * c.weight / (weight[from] - c.weight) * d2(c.p, mean[from]);
            std::size_t to = from;
            double cheapest = saved * (1 - 1e-12);
            for (std::size_t i = 0; i < k; ++i) {
                if (i == from || weight[i] == 0) continue;
                const double cost =
                    weight[i] * c.weight / (weight[i] + c.weight) * d2(c.p, mean[i]);
                if (cost < cheapest) {
                    cheapest = cost;
                    to = i;
                }
            }
            if (to == from) continue;
            for (int ch = 0; ch < 3; ++ch) {
                mean[from][ch] = (weight[from] * mean[from][ch] - c.weight * c.p[ch]) /
                                 (weight[from] - c.weight);
                mean[to][ch] =
                    (weight[to] * mean[to][ch] + c.weight * c.p[ch]) / (weight[to] + c.weight);
            }
            weight[from] -= c.weight;
            weight[to] += c.weight;
            group[j] = static_cast<int>(to);
            moved = true;
        }
        if (!moved) break;
    }
    std::vector<Rgb8> result = palette;
    for (std::size_t i = 0; i < k; ++i) {
        if (weight[i] > 0) {
            result[i] =
                space.toRgb8({static_cast<float>(mean[i][0]), static_cast<float>(mean[i][1]),
                              static_cast<float>(mean[i][2])});
        }
    }
    return result;
}

}  // namespace

std::vector<Rgb8> refine(const std::vector<WeightedColour>& colours, const std::vector<Vec3>& seeds,
                         int passes, const WorkingSpace& space, double& error, int threads) {
    const std::size_t k = seeds.size();
    std::vector<Rgb8> palette(k);
    for (std::size_t i = 0; i < k; ++i)
        palette[i] = space.toRgb8(seeds[i]);
    std::vector<Rgb8> best = palette;
    error = std::numeric_limits<double>::infinity();

    std::vector<Vec3> entries(k);
    std::vector<int> guesses(colours.size(), 0);
    std::vector<int> assigned(colours.size(), -1);    // each colour's entry in the last pass
    std::vector<float> bounds(colours.size(), 0.0f);  // and a bound on the distance to others
    std::vector<float> distances(colours.size());     // and the squared distance to its entry
    const int parts = static_cast<int>((colours.size() + coloursPerPart - 1) / coloursPerPart);
    std::vector<Vec3> lastEntries(k);
    std::vector<double> sums(4 * k);
    NearestSearch search;
    double previous = std::numeric_limits<double>::infinity();
    for (int pass = 0;; ++pass) {
        for (std::size_t i = 0; i < k; ++i)
            entries[i] = space.fromRgb8(palette[i]);
        if (!search.assign(entries)) throw std::bad_alloc();
        std::fill(sums.begin(), sums.end(), 0.0);
        double total = 0;
        double worst = -1;
        std::size_t worstColour = 0;
        // How far the entries moved since the last pass: a colour's bound on its distance to
        // every other entry shrinks by at most the most any other moved.
        float moved = 0;
        float movedSecond = 0;
        int movedMost = -1;
        for (std::size_t i = 0; pass > 0 && i < k; ++i) {
            const float d = std::sqrt(distance2(entries[i], lastEntries[i]));
            if (d > moved) {
                movedSecond = moved;
                moved = d;
                movedMost = static_cast<int>(i);
            } else if (d > movedSecond) {
                movedSecond = d;
            }
        }
        lastEntries = entries;
        // Each colour's nearest entry, a part of the colours on each thread: what a colour
        // gets depends on its own state alone, so the parts may run in any order.
        const auto assign = [&](int part, int) {
            const std::size_t end = std::min(colours.size(), (part + 1) * coloursPerPart);
            for (std::size_t j = part * coloursPerPart; j < end; ++j) {
                const WeightedColour& c = colours[j];
                int i = assigned[j];
                float d2 = 0;
                if (i >= 0) {
                    bounds[j] -= i == movedMost ? movedSecond : moved;
                    d2 = search.distanceTo(c.p, i);
                }
                // Hamerly's test: when the colour is no farther from its entry than the bound
                // on all the others, it stays without a search.
                if (i < 0 || d2 > bounds[j] * bounds[j]) {
                    i = search.nearest(c.p, guesses[j], bounds[j]);
                    assigned[j] = i;
                    d2 = search.distanceTo(c.p, i);
                }
                distances[j] = d2;
            }
        };
        forEachPart(threads, parts, assign);
        // The sums in the colours' order, on this thread, the same on any number of threads.
        for (std::size_t j = 0; j < colours.size(); ++j) {
            const WeightedColour& c = colours[j];
            const int i = assigned[j];
            const double e = c.weight * distances[j];
            total += e;
            if (e > worst) {
                worst = e;
                worstColour = j;
            }
            double* s = &sums[4 * static_cast<std::size_t>(i)];
            s[0] += c.weight;
            s[1] += c.weight * c.p[0];
            s[2] += c.weight * c.p[1];
            s[3] += c.weight * c.p[2];
        }
        if (total < error) {
            error = total;
            best = palette;
        }
        bool empty = false;
        for (std::size_t i = 0; i < k; ++i)
            empty = empty || sums[4 * i] == 0;
        if (pass == passes || (!empty && previous - total <= settled * total)) break;
        previous = total;
        bool reseeded = false;
        for (std::size_t i = 0; i < k; ++i) {
            const double* s = &sums[4 * i];
            if (s[0] == 0) {
                // An entry nobody is nearest to serves the colour worst served instead.
                if (!reseeded) palette[i] = space.toRgb8(colours[worstColour].p);
                reseeded = true;
                continue;
            }
            palette[i] =
                space.toRgb8({static_cast<float>(s[1] / s[0]), static_cast<float>(s[2] / s[0]),
                              static_cast<float>(s[3] / s[0])});
        }
    }
    if (passes > 0 && colours.size() * k <= hartiganBudget) {
        const std::vector<Rgb8> moved = hartigan(colours, best, space);
        const double e = errorOf(colours, moved, space);
        if (e < error) {
            error = e;
            best = moved;
        }
    }
    if (passes > 0 && colours.size() * k <= restartBudget) {
        // Few enough colours to start again from other seeds, drawn as k-means++ draws them
        // (each next seed a colour picked with odds its weight times its squared distance to
        // the nearest seed so far), from a fixed seed so that the palette is reproducible.
        std::mt19937 random(0x5eed);
        std::vector<Rgb8> start(k);
        std::vector<double> nearest(colours.size());
        for (int restart = 0; restart < restarts; ++restart) {
            for (std::size_t i = 0; i < k; ++i) {
                double total = 0;
                for (std::size_t j = 0; j < colours.size(); ++j) {
                    double d = colours[j].weight;
                    if (i > 0) {
                        const double to = distance2(colours[j].p, space.fromRgb8(start[i - 1]));
                        nearest[j] = i == 1 ? to : std::min(nearest[j], to);
                        d *= nearest[j];
                    }
                    total += d;
                }
                double pick = std::uniform_real_distribution<double>(0, total)(random);
                std::size_t chosen = colours.size() - 1;
                for (std::size_t j = 0; j < colours.size(); ++j) {
                    pick -= colours[j].weight * (i > 0 ? nearest[j] : 1.0);
                    if (pick <= 0) {
                        chosen = j;
                        break;
                    }
                }
                start[i] = space.toRgb8(colours[chosen].p);
            }
            const std::vector<Rgb8> moved = hartigan(colours, start, space);
            const double e = errorOf(colours, moved, space);
            if (e < error) {
                error = e;
                best = moved;
            }
        }
    }
    return best;
}

}  // namespace sinuette::gif::quantise
