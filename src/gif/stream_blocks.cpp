#include "gif/stream_blocks.h"

#include <algorithm>
#include <array>

#include "gif/palette_scan.h"

namespace sinuette::gif {

namespace {

constexpr std::uint8_t extensionIntroducer = 0x21;
constexpr std::uint8_t applicationLabel = 0xFF;
constexpr std::uint8_t commentLabel = 0xFE;
constexpr std::uint8_t graphicControlLabel = 0xF9;
constexpr std::uint8_t imageSeparator = 0x2C;
constexpr std::uint8_t blockTerminator = 0x00;
constexpr std::uint8_t trailer = 0x3B;
constexpr std::size_t maxSubBlock = 255;

// A 16-bit field's bytes, least significant first, as every GIF field is.
std::uint8_t low(int v) { return static_cast<std::uint8_t>(v & 0xFF); }
std::uint8_t high(int v) { return static_cast<std::uint8_t>(v >> 8 & 0xFF); }

void putText(BufferedWriter& w, std::string_view text) {
    w.put(Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

int tableSizeField(std::size_t entries) {
    int s = 0;
    while (s < 7 && (std::size_t{2} << s) < entries)
        ++s;
    return s;
}

void putHeader(BufferedWriter& w) { putText(w, "GIF89a"); }

void putScreenDescriptor(BufferedWriter& w, const ScreenDescriptor& d) {
    // Without a global table: no flag, colour resolution 0, not sorted, size 0. With one: its
    // flag, 8 bits per primary colour in the source (colour resolution 7), not sorted, its size.
    const int s = d.globalTableSizeField;
    w.put(std::array<std::uint8_t, 7>{low(d.width), high(d.width), low(d.height), high(d.height),
                                      static_cast<std::uint8_t>(s < 0 ? 0x00 : 0x80 | 7 << 4 | s),
                                      static_cast<std::uint8_t>(d.backgroundIndex), d.pixelAspect});
}

void putColourTable(BufferedWriter& w, PaletteView palette, int sizeField) {
    const std::size_t entries = static_cast<std::size_t>(tableEntries(sizeField));
    // Made whole, then put at once, instead of a byte at a time each checked for room.
    std::array<std::uint8_t, 3 * 256 + tableSlack> table;
    colourTableBytes(palette, entries, table.data());
    w.put(Bytes(table.data(), 3 * entries));
}

void putLoopingExtension(BufferedWriter& w, int loopCount) {
    w.put(extensionIntroducer);
    w.put(applicationLabel);
    w.put(11);  // block size: the identifier and authentication code
    putText(w, "NETSCAPE2.0");
    w.put(3);  // sub-block size
    w.put(1);  // sub-block index: loop count
    w.putLittleEndian16(static_cast<std::uint16_t>(loopCount));
    w.put(blockTerminator);
}

void putCommentExtension(BufferedWriter& w, std::string_view text) {
    w.put(extensionIntroducer);
    w.put(commentLabel);
    while (!text.empty()) {
        const std::size_t n = std::min(text.size(), maxSubBlock);
        w.put(static_cast<std::uint8_t>(n));
        putText(w, text.substr(0, n));
        text.remove_prefix(n);
    }
    w.put(blockTerminator);
}

void putGraphicControlExtension(BufferedWriter& w, int disposal, int delay, int transparent) {
    w.put(std::array<std::uint8_t, 8>{
        extensionIntroducer, graphicControlLabel,
        4,  // block size
        static_cast<std::uint8_t>(disposal << 2 | (transparent >= 0 ? 1 : 0)), low(delay),
        high(delay), static_cast<std::uint8_t>(transparent >= 0 ? transparent : 0),
        blockTerminator});
}

void putImageDescriptor(BufferedWriter& w, const Rect& bounds, int localTableSizeField,
                        bool interlaced) {
    // The local colour table's flag and size field, the interlace flag; never sorted.
    const int s = localTableSizeField;
    w.put(std::array<std::uint8_t, 10>{
        imageSeparator, low(bounds.minX), high(bounds.minX), low(bounds.minY), high(bounds.minY),
        low(bounds.width()), high(bounds.width()), low(bounds.height()), high(bounds.height()),
        static_cast<std::uint8_t>((s < 0 ? 0 : 0x80 | s) | (interlaced ? 0x40 : 0))});
}

void putTrailer(BufferedWriter& w) { w.put(trailer); }

}  // namespace sinuette::gif
