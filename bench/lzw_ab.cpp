// The A/B harness: times two variants of the encoder in turns, in one process, on every class
// of picture, and prints each variant's median time and the spread of the rounds.
//
//   lzw_ab [--off=PATH,...] [--a-off=PATH,...] [--rounds=N] [--filter=TEXT] [--tsv]
//
// Variant A has every fast path on but those of --a-off; B has those of --off off too. PATH is
// one of the switches of gif::LzwPaths (twoIndex, smallTable, nearEntries, runChains,
// placesChecked). With no --off, B is A: the run then shows the harness's own noise. Each round
// encodes every set once with A and once with B, the first of them changing from round to
// round; a turn is a whole set, each animation written by writeAnimation into memory, as a
// program writing it would. The outputs of A and B must be the same bytes. --tsv prints one
// line per set for scripts/ab.sh, which runs this at several link shifts (ab_shift.cpp): where
// the code lands in the instruction cache moves the times too, and the shifts show by how much.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <sinuette/gif.h>
#include "figure/sinuette.h"
#include "gif/lzw_encoder.h"
#include "pictures.h"
#include "real_pictures.h"
#include "sweep.h"

namespace {

using gif::LzwPaths;

bool setPath(LzwPaths& p, const std::string& name) {
    if (name == "twoIndex") return p.twoIndex = false, true;
    if (name == "smallTable") return p.smallTable = false, true;
    if (name == "nearEntries") return p.nearEntries = false, true;
    if (name == "runChains") return p.runChains = false, true;
    if (name == "placesChecked") return p.placesChecked = false, true;
    return false;
}

bool parsePaths(LzwPaths& p, const std::string& list) {
    std::size_t at = 0;
    while (at <= list.size() && !list.empty()) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (!setPath(p, list.substr(at, comma - at))) {
            std::fprintf(stderr, "lzw_ab: no path named '%s'\n",
                         list.substr(at, comma - at).c_str());
            return false;
        }
        at = comma + 1;
    }
    return true;
}

// A set of animations to encode in one turn, repeated so that a turn lasts a millisecond or
// more.
struct Work {
    std::string name;
    std::vector<const gif::Animation*> anims;
    std::size_t pixels = 0;  // in one pass over anims
    int passes = 1;
};

std::size_t pixelsOf(const gif::Animation& a) {
    std::size_t n = 0;
    for (const gif::Frame& f : a.frames)
        n += static_cast<std::size_t>(f.bounds.width()) * f.bounds.height();
    return n;
}

void add(std::vector<Work>& work, std::string name, std::vector<const gif::Animation*> anims) {
    Work w{std::move(name), std::move(anims)};
    for (const gif::Animation* a : w.anims)
        w.pixels += pixelsOf(*a);
    if (w.pixels == 0) return;
    // Some 2 M pixels a turn, at least one pass.
    w.passes = static_cast<int>(std::max<std::size_t>(1, 2'000'000 / w.pixels));
    work.push_back(std::move(w));
}

std::vector<Work> allWork(const std::string& dir) {
    std::vector<Work> work;
    static std::vector<gif::Animation> figures;
    for (double freq : {0.05, 1.45, 2.9, 2.99})
        if (auto a = sinuette::renderAnimation(freq)) figures.push_back(std::move(*a));
    const double freqs[] = {0.05, 1.45, 2.9, 2.99};
    for (std::size_t i = 0; i < figures.size(); ++i)
        add(work, "figure/" + std::to_string(freqs[i]).substr(0, 4), {&figures[i]});
    for (PictureKind kind : pictureKinds)
        for (int side : {201, 1000})
            add(work, std::string(nameOf(kind)) + "/" + std::to_string(side),
                {&picture(kind, side).anim});
    for (const PictureSet& s : realPictures(dir)) {
        std::vector<const gif::Animation*> anims;
        for (const gif::Animation& a : s.anims)
            anims.push_back(&a);
        add(work, "real/" + s.name, anims);
    }
    for (const PictureSet& s : smallPictures(dir)) {
        std::vector<const gif::Animation*> anims;
        for (const gif::Animation& a : s.anims)
            anims.push_back(&a);
        add(work, s.name, anims);
    }
    return work;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(std::lround(q * static_cast<double>(v.size() - 1)))];
}

// Seconds for one turn of w under paths, its bytes in out.
double turn(const Work& w, const LzwPaths& paths, std::vector<std::uint8_t>& out) {
    gif::lzwPaths = paths;
    const gif::ByteSink sink = [&out](gif::Bytes b) {
        out.insert(out.end(), b.begin(), b.end());
        return gif::Status{};
    };
    const auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < w.passes; ++p)
        for (const gif::Animation* a : w.anims) {
            out.clear();
            if (!gif::writeAnimation(sink, *a).ok())
                std::fprintf(stderr, "%s: failed\n", w.name.c_str());
        }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gif::lzwPaths = LzwPaths{};
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    LzwPaths a, b;
    int rounds = 11;
    std::string filter;
    bool tsv = false;
    std::string offB;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* key) -> const char* {
            const std::size_t n = std::strlen(key);
            return arg.compare(0, n, key) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--off=")) {
            offB = v;
        } else if (const char* v = value("--a-off=")) {
            if (!parsePaths(a, v)) return 2;
        } else if (const char* v = value("--rounds=")) {
            rounds = std::max(3, std::atoi(v));
        } else if (const char* v = value("--filter=")) {
            filter = v;
        } else if (arg == "--tsv") {
            tsv = true;
        } else {
            std::fprintf(stderr,
                         "usage: lzw_ab [--off=PATH,...] [--a-off=PATH,...] "
                         "[--rounds=N] [--filter=TEXT] [--tsv]\n");
            return 2;
        }
    }
    b = a;
    if (!parsePaths(b, offB)) return 2;

    const std::vector<Work> work = allWork(SINUETTE_REAL_PICTURES_DIR);
    if (!tsv)
        std::printf("%-34s %9s %9s %9s %7s %15s\n", "set", "pixels", "A ns/px", "B ns/px", "B/A",
                    "B/A IQR");
    std::vector<std::uint8_t> outA, outB;
    for (const Work& w : work) {
        if (!filter.empty() && w.name.find(filter) == std::string::npos) continue;
        // One turn each first, unmeasured: the tables and the caches as later turns find them;
        // and the bytes compared.
        turn(w, a, outA);
        turn(w, b, outB);
        if (outA != outB) {
            std::fprintf(stderr, "%s: A and B wrote different bytes\n", w.name.c_str());
            return 1;
        }
        std::vector<double> ta, tb, ratio;
        for (int r = 0; r < rounds; ++r) {
            double sa, sb;
            if (r % 2 == 0) {
                sa = turn(w, a, outA);
                sb = turn(w, b, outB);
            } else {
                sb = turn(w, b, outB);
                sa = turn(w, a, outA);
            }
            const double px = static_cast<double>(w.pixels) * w.passes;
            ta.push_back(sa * 1e9 / px);
            tb.push_back(sb * 1e9 / px);
            ratio.push_back(sb / sa);
        }
        if (tsv) {
            std::printf("%s\t%zu\t%.4f\t%.4f\t%.4f\t%.4f\t%.4f\n", w.name.c_str(), w.pixels,
                        median(ta), median(tb), median(ratio), quantile(ratio, 0.25),
                        quantile(ratio, 0.75));
        } else {
            std::printf("%-34s %9zu %9.3f %9.3f %7.3f %7.3f-%.3f\n", w.name.c_str(), w.pixels,
                        median(ta), median(tb), median(ratio), quantile(ratio, 0.25),
                        quantile(ratio, 0.75));
        }
        std::fflush(stdout);
    }
    return 0;
}
