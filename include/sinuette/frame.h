/// \file
/// Colours, palettes and frames: the paletted rasters an animation is made of.
#pragma once

#include "sinuette/language.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <ranges>
#include <span>
#include <type_traits>
#include <vector>

#include "sinuette/status.h"

namespace sinuette::gif {

/// A colour with 16-bit channels. A GIF colour table keeps 8 bits per channel, so the writer
/// stores the high byte of each. An alpha of 0 marks the palette's transparent entry; any other
/// alpha is opaque. For colours of 8 bits a channel, as most pictures have them, use rgb8 or
/// rgba8: Color{255, 0, 0} is a red of 255/65535, which the writer stores as black.
struct Color {
    std::uint16_t r = 0;       ///< red, 0..65535
    std::uint16_t g = 0;       ///< green, 0..65535
    std::uint16_t b = 0;       ///< blue, 0..65535
    std::uint16_t a = 0xFFFF;  ///< alpha: 0 is transparent, any other value opaque
};

/// An opaque grey of the given 16-bit level.
constexpr Color grey16(std::uint16_t y) { return Color{y, y, y, 0xFFFF}; }

/// A colour from 8-bit channels: each is widened to 16 bits (v * 257), so that its high byte,
/// the one a colour table keeps, is v again. An alpha of 0 is transparent.
constexpr Color rgba8(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    constexpr auto widen = [](std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); };
    return Color{widen(r), widen(g), widen(b), widen(a)};
}
/// An opaque colour from 8-bit channels, as rgba8 with an alpha of 255.
constexpr Color rgb8(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return rgba8(r, g, b, 255); }

/// A palette is a list of 1 to 256 colours that a frame's indices refer to; frames hold a view
/// of one, so that many frames can share it. The colours stay the caller's: a view is made from
/// a container that outlives it (a std::array, a std::vector, a C array or a span), never from a
/// temporary one, which would be gone by the time the view is read: that does not compile.
class PaletteView : public std::span<const Color> {
    using Span = std::span<const Color>;

  public:
    constexpr PaletteView() noexcept = default;
    /// From a span of colours, which stays the caller's.
    constexpr PaletteView(Span colours) noexcept : Span(colours) {}

    // clang-format 14 runs a requires-clause into the declaration after it.
    // clang-format off
    /// From a container that lives on (an lvalue), or from another view (a borrowed range).
    template <class R>
        requires(!std::is_same_v<std::remove_cvref_t<R>, PaletteView> &&
                 !std::is_same_v<std::remove_cvref_t<R>, Span> &&
                 std::is_convertible_v<R, Span> &&
                 (std::is_lvalue_reference_v<R> || std::ranges::borrowed_range<R>))
    constexpr PaletteView(R&& colours) noexcept : Span(colours) {}

    /// A temporary container would be destroyed at the end of the statement, leaving the view
    /// dangling: keep the colours in a variable that outlives the frames that use them.
    template <class R>
        requires(!std::is_lvalue_reference_v<R> && !std::ranges::borrowed_range<R> &&
                 std::is_convertible_v<R, Span>)
    PaletteView(R&& colours) = delete;
    // clang-format on
};

/// An axis-aligned rectangle of pixels. The minimum is inclusive, the maximum exclusive; a
/// rectangle whose maximum does not exceed its minimum on either axis holds no pixel. Width and
/// height are computed without overflow for any coordinates: a span wider than the largest int
/// counts as the largest int.
struct Rect {
    int minX = 0;  ///< the leftmost column
    int minY = 0;  ///< the top row
    int maxX = 0;  ///< the column just right of the rectangle
    int maxY = 0;  ///< the row just below the rectangle

    /// Columns in the rectangle, 0 when it holds none.
    int width() const { return extent(minX, maxX); }
    /// Rows in the rectangle, 0 when it holds none.
    int height() const { return extent(minY, maxY); }
    /// Whether the rectangle holds no pixel.
    bool empty() const { return width() == 0 || height() == 0; }

    /// max - min, or 0 when max does not exceed min, at most the largest int.
    static int extent(int min, int max) {
        const std::int64_t d = std::int64_t{max} - min;
        constexpr std::int64_t largest = std::numeric_limits<int>::max();
        return d <= 0 ? 0 : static_cast<int>(d < largest ? d : largest);
    }
};

/// A paletted raster: one frame of an animation.
struct Frame {
    Rect bounds;                       ///< where the frame lies on the screen, and its size
    std::size_t stride = 0;            ///< bytes from the start of one row to the next
    std::vector<std::uint8_t> pixels;  ///< palette indices, row by row from the top row
    PaletteView palette;               ///< the colours the indices refer to; not owned

    /// Stores index at (column, row) when the point lies inside the bounds; a point outside
    /// is skipped.
    void setIndex(std::int64_t column, std::int64_t row, std::uint8_t index) {
        if (column < bounds.minX || column >= bounds.maxX || row < bounds.minY ||
            row >= bounds.maxY) {
            return;
        }
        pixels[static_cast<std::size_t>(row - bounds.minY) * stride +
               static_cast<std::size_t>(column - bounds.minX)] = index;
    }
};

/// A frame over rect whose rows are exactly its width apart, every pixel holding index 0; empty
/// when a coordinate of rect lies outside 0..65535 (a GIF image descriptor cannot hold it) or
/// when the memory for its pixels cannot be had.
std::optional<Frame> newFrame(Rect rect, PaletteView palette);

/// The same, saying why there is no frame: Failure::boundsRange or Failure::memory.
std::optional<Frame> newFrame(Rect rect, PaletteView palette, Failure& failure);

}  // namespace sinuette::gif
