#include "optimise/string_fill.h"

#include <new>

namespace sinuette::gif {

namespace {

constexpr int maxCodes = 4095;  // the encoder clears its table when the count reaches it

std::size_t slotOf(std::uint32_t key) { return (key * 0x9E3779B1u) >> 18; }

}  // namespace

bool StringFill::allocate() {
    table_.reset(new (std::nothrow) Slot[slots]);
    return table_ != nullptr;
}

void StringFill::reset() {
    // Generation 0 is never used, so a slot never written is never found; after 4095
    // generations the table is cleared for real.
    if (++generation_ == 0xFFF) {
        for (int i = 0; i < slots; ++i)
            table_[i] = Slot{};
        generation_ = 1;
    }
}

int StringFill::find(int prefix, int index) const {
    const std::uint32_t key = generation_ << 20 | static_cast<std::uint32_t>(prefix) << 8 |
                              static_cast<std::uint32_t>(index);
    for (std::size_t s = slotOf(key);; s = (s + 1) & (slots - 1)) {
        const Slot& slot = table_[s];
        if (slot.key == key) return slot.code;
        if (slot.key >> 20 != generation_) return -1;
    }
}

void StringFill::insert(int prefix, int index, int code) {
    const std::uint32_t key = generation_ << 20 | static_cast<std::uint32_t>(prefix) << 8 |
                              static_cast<std::uint32_t>(index);
    std::size_t s = slotOf(key);
    while (table_[s].key >> 20 == generation_)
        s = (s + 1) & (slots - 1);
    table_[s] = Slot{key, static_cast<std::uint16_t>(code)};
}

bool StringFill::fill(const Picture& pic, const Shown* base, int width, Rect rect, int transparent,
                      int minCodeSize, std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(width);
    const auto t = static_cast<std::uint8_t>(transparent);
    const int first = (1 << minCodeSize) + 2;  // after the clear and end codes
    reset();
    int next = first;
    int string = -1;  // the code of the string matched so far
    bool usedTransparent = false;
    for (int y = rect.minY; y < rect.maxY; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * w;
        for (int x = rect.minX; x < rect.maxX; ++x) {
            const std::size_t i = row + static_cast<std::size_t>(x);
            const Shown s = pic.shown[i];
            const std::uint8_t drawn = pic.indices[i];
            // Either index may serve a pixel whose colour stays; the transparent one first,
            // since runs of it are what an unchanged area becomes.
            const bool either = s != nothingShown && s == base[i];
            std::uint8_t v = s == nothingShown ? t : drawn;
            if (either) v = t;
            if (string >= 0) {
                int code = find(string, v);
                if (code < 0 && either) {
                    code = find(string, drawn);
                    if (code >= 0) v = drawn;
                }
                if (code >= 0) {
                    string = code;
                } else {
                    insert(string, v, next);
                    if (++next == maxCodes) {
                        reset();
                        next = first;
                    }
                    string = v;
                }
            } else {
                string = v;
            }
            usedTransparent |= v == t;
            *out++ = v;
        }
    }
    return usedTransparent;
}

}  // namespace sinuette::gif
