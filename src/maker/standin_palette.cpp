// A STAND-IN for the quantiser, until the library has one: the pictures' own colours when
// they fit in the palette, else a uniform grid of levels per channel, each pixel mapped to its
// nearest grid colour. It does not dither: every Dither is taken as none.
#include <algorithm>
#include <new>
#include <vector>

#include "maker/exact_colours.h"
#include "maker/palette_step.h"

namespace sinuette::maker {

struct PaletteStep::State {
    PaletteSettings settings;
    ExactColours exact;
    std::vector<gif::Color> colours;
    int transparent = -1;
    // The grid's levels per channel, when the colours did not fit.
    int levels[3] = {0, 0, 0};

    explicit State(const PaletteSettings& s) : settings(s), exact(s.colours, s.alphaThreshold) {}

    int transparentSlots() const {
        return exact.transparent() || settings.reserveTransparent ? 1 : 0;
    }

    // The index of an exact colour: a linear search, which the stand-in can afford.
    int exactIndex(std::uint32_t key) const {
        if (key == ExactColours::transparentKey) return transparent;
        const auto& opaque = exact.opaque();
        return static_cast<int>(std::find(opaque.begin(), opaque.end(), key) - opaque.begin());
    }

    int gridIndex(const std::uint8_t* rgba) const {
        if (transparent >= 0 && rgba[3] < settings.alphaThreshold) return transparent;
        int index = 0;
        for (int c = 0; c < 3; ++c) {
            const int level = (rgba[c] * (levels[c] - 1) + 127) / 255;
            index = index * levels[c] + level;
        }
        return index;
    }
};

PaletteStep::PaletteStep(const PaletteSettings& settings)
    : state_(new (std::nothrow) State(settings)) {}
PaletteStep::~PaletteStep() = default;

const char* PaletteStep::count(const Picture& frame) {
    if (!state_) return "memory exhausted";
    state_->exact.add(frame);
    return nullptr;
}

const char* PaletteStep::makePalette() {
    if (!state_) return "memory exhausted";
    State& s = *state_;
    const int room = s.settings.colours - s.transparentSlots();
    s.colours.clear();
    if (s.exact.fit() && static_cast<int>(s.exact.opaque().size()) <= room) {
        for (std::uint32_t key : s.exact.opaque())
            s.colours.push_back(gif::rgb8(key >> 16, (key >> 8) & 0xFF, key & 0xFF));
    } else {
        // Levels for green first, the channel the eye tells best, then red, then blue.
        int* l = s.levels;
        l[0] = l[1] = l[2] = 1;
        for (int c = 1;; c = (c + 2) % 3) {
            ++l[c];
            if (l[0] * l[1] * l[2] > room) {
                --l[c];
                break;
            }
        }
        for (int r = 0; r < l[0]; ++r)
            for (int g = 0; g < l[1]; ++g)
                for (int b = 0; b < l[2]; ++b) {
                    const auto level = [](int i, int n) {
                        return static_cast<std::uint8_t>(n > 1 ? i * 255 / (n - 1) : 0);
                    };
                    s.colours.push_back(gif::rgb8(level(r, l[0]), level(g, l[1]), level(b, l[2])));
                }
    }
    if (s.transparentSlots() != 0) {
        s.transparent = static_cast<int>(s.colours.size());
        s.colours.push_back(gif::rgba8(0, 0, 0, 0));
    }
    return nullptr;
}

gif::PaletteView PaletteStep::palette() const {
    return state_ ? gif::PaletteView(state_->colours) : gif::PaletteView();
}

int PaletteStep::transparentIndex() const { return state_ ? state_->transparent : -1; }

const char* PaletteStep::remap(const Picture& frame, const Picture*,
                               std::span<std::uint8_t> indices, Dither) {
    if (!state_) return "memory exhausted";
    const State& s = *state_;
    const bool grid = s.levels[0] != 0;
    // Each pixel's index depends on its colour alone, so unchanged pixels keep theirs.
    // Runs of one colour are looked up once.
    const std::uint8_t* p = frame.rgba.data();
    std::uint32_t lastKey = 0xFFFFFFFFu;
    int index = 0;
    for (std::size_t i = 0, n = frame.pixelCount(); i < n; ++i, p += 4) {
        if (grid) {
            index = s.gridIndex(p);
        } else if (const std::uint32_t key = s.exact.keyOf(p); key != lastKey) {
            index = s.exactIndex(key);
            lastKey = key;
        }
        indices[i] = static_cast<std::uint8_t>(index);
    }
    return nullptr;
}

}  // namespace sinuette::maker
