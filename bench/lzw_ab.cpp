// The A/B harness: times two variants of the writer in turns, in one process, on every class
// of picture, and prints each variant's median time and the spread of the rounds.
//
//   lzw_ab [--a=MODULE] [--b=MODULE] [--off=PATH,...] [--a-off=PATH,...] [--rounds=N]
//          [--filter=TEXT|TEXT...] [--tsv]
//
// A variant is a module (ab_module.cpp: the whole writer, built from some tree at some link
// shift; by default this build's at shift 0) and the fast paths switched off in it: B has those
// of --off, A those of --a-off. PATH is one of the switches of gif::LzwPaths (twoIndex,
// smallTable, nearEntries, runChains, placesChecked). Two modules of one tree at two shifts show
// what placement alone does; two trees' modules, what a change of code does; with neither
// modules nor paths given, B is A, and the run shows the harness's own noise.
//
// Each round encodes every set once with A and once with B, the first of them changing from
// round to round, so that both meet the machine's load alike; a turn is a whole set, each
// animation written by writeAnimation into memory, as a program writing it would. The outputs
// of A and B must be the same bytes. --tsv prints one line per set, for scripts/ab.sh.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <sinuette/gif.h>
#include "figure/sinuette.h"
#include "pictures.h"
#include "real_pictures.h"
#include "sweep.h"

namespace {

// The entry of a loaded module: writes anim into out with the paths of `off` switched off; 0
// when written, 1 when the writer failed, 2 when `off` names no path of that build.
using WriteFn = int (*)(const gif::Animation& anim, std::vector<std::uint8_t>& out,
                        const char* off);

struct Variant {
    WriteFn write = nullptr;
    std::string off;
};

WriteFn load(const std::string& path) {
    // Its own copy of everything it links, its calls bound within it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!handle) {
        std::fprintf(stderr, "lzw_ab: %s\n", dlerror());
        return nullptr;
    }
    return reinterpret_cast<WriteFn>(dlsym(handle, "sinuette_ab_write"));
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
    for (double freq : sweepFreqs)
        if (auto a = sinuette::renderAnimation(freq)) figures.push_back(std::move(*a));
    for (std::size_t i = 0; i < figures.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "figure/%.4g", sweepFreqs[i]);
        add(work, name, {&figures[i]});
    }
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

// Seconds for one turn of w by v, its bytes in out.
double turn(const Work& w, const Variant& v, std::vector<std::uint8_t>& out) {
    const auto start = std::chrono::steady_clock::now();
    for (int p = 0; p < w.passes; ++p)
        for (const gif::Animation* a : w.anims)
            if (const int failed = v.write(*a, out, v.off.c_str()); failed != 0)
                std::fprintf(stderr, "%s: %s\n", w.name.c_str(),
                             failed == 2 ? "no such path" : "failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool matches(const std::string& name, const std::string& filter) {
    if (filter.empty()) return true;
    std::size_t at = 0;
    while (at <= filter.size()) {
        const std::size_t bar = std::min(filter.find('|', at), filter.size());
        if (name.find(filter.substr(at, bar - at)) != std::string::npos) return true;
        at = bar + 1;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::string moduleA = SINUETTE_AB_MODULE, moduleB;
    Variant a, b;
    int rounds = 11;
    std::string filter;
    bool tsv = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* key) -> const char* {
            const std::size_t n = std::strlen(key);
            return arg.compare(0, n, key) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--a=")) {
            moduleA = v;
        } else if (const char* v = value("--b=")) {
            moduleB = v;
        } else if (const char* v = value("--off=")) {
            b.off = v;
        } else if (const char* v = value("--a-off=")) {
            a.off = v;
        } else if (const char* v = value("--rounds=")) {
            rounds = std::max(3, std::atoi(v));
        } else if (const char* v = value("--filter=")) {
            filter = v;
        } else if (arg == "--tsv") {
            tsv = true;
        } else {
            std::fprintf(stderr,
                         "usage: lzw_ab [--a=MODULE] [--b=MODULE] [--off=PATH,...] "
                         "[--a-off=PATH,...] [--rounds=N] [--filter=TEXT] [--tsv]\n");
            return 2;
        }
    }
    a.write = load(moduleA);
    b.write = load(moduleB.empty() ? moduleA : moduleB);
    if (!a.write || !b.write) return 2;

    const std::vector<Work> work = allWork(SINUETTE_REAL_PICTURES_DIR);
    if (!tsv)
        std::printf("%-34s %9s %9s %9s %7s %15s\n", "set", "pixels", "A ns/px", "B ns/px", "B/A",
                    "B/A IQR");
    std::vector<std::uint8_t> outA, outB;
    for (const Work& w : work) {
        if (!matches(w.name, filter)) continue;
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
