/// \file
/// The streaming writer: a GIF89a stream written a frame at a time, holding no more than the
/// frames its threads have in flight.
///
/// \code
/// gif::Writer writer(gif::fdSink(STDOUT_FILENO), gif::Screen{.width = 64, .height = 48});
/// for (...) {
///     gif::FrameView frame{.bounds = {0, 0, 64, 48}, .pixels = indices, .stride = 64,
///                          .palette = colours, .delay = 4};
///     if (gif::Status st = writer.add(frame); !st.ok()) ...  // this frame is left out
/// }
/// gif::Status st = writer.finish();  // the trailer; the stream is now whole
/// \endcode
#pragma once

#include "sinuette/language.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "sinuette/frame.h"
#include "sinuette/sink.h"
#include "sinuette/status.h"

namespace sinuette::gif {

struct Animation;
struct WriteOptions;

/// The logical screen: the area every frame is drawn on, its global colour table, and what the
/// stream says once for all frames. Read when the writer is made; nothing of it need live on.
struct Screen {
    int width = 0;   ///< 1..65535
    int height = 0;  ///< 1..65535
    /// The global colour table, for frames without a palette of their own; empty for none.
    /// At most 256 colours; the table is padded to a power of two with black.
    PaletteView globalPalette{};
    /// The global table's entry a viewer may fill the screen with, and restore to for disposal
    /// method restoreBackground (most viewers show transparency there instead). 0 without a
    /// global table.
    int backgroundIndex = 0;
    /// The looping extension's count: 0 plays forever, n plays n more times after the first;
    /// noLooping writes no looping extension, and viewers then play the animation once.
    int loopCount = 0;
    static constexpr int noLooping = -1;  ///< loopCount for a stream without looping extension
    /// The pixel aspect ratio field: 0 for square pixels (not given), else (w/h * 64) - 15.
    std::uint8_t pixelAspect = 0;
    /// A comment extension written after the screen's blocks; empty for none.
    std::string_view comment{};
};

/// What a viewer does with a frame's area once its delay is over, before it draws the next
/// frame: the disposal method of the graphic control extension.
enum class Disposal : std::uint8_t {
    unspecified = 0,        ///< no disposal specified: viewers leave the frame in place
    doNotDispose = 1,       ///< the frame stays, and the next one is drawn over it
    restoreBackground = 2,  ///< the frame's area is cleared (to transparent, in most viewers)
    restorePrevious = 3,    ///< the frame's area goes back to what it showed before the frame
};

/// Which entry of a frame's colour table is transparent.
class Transparency {
  public:
    /// The first entry of the palette whose alpha is 0, if there is one (the default).
    static constexpr Transparency fromAlpha() { return Transparency(-1); }
    /// No entry is transparent, whatever the alphas.
    static constexpr Transparency none() { return Transparency(-2); }
    /// The given entry, 0..255, within the colour table.
    static constexpr Transparency index(std::uint8_t i) { return Transparency(i); }

    constexpr bool isFromAlpha() const { return value_ == -1; }  ///< made by fromAlpha()
    constexpr bool isNone() const { return value_ == -2; }       ///< made by none()
    /// The index made by index(), or -1.
    constexpr int givenIndex() const { return value_ >= 0 ? value_ : -1; }

  private:
    constexpr explicit Transparency(int value) : value_(value) {}
    int value_;
};

/// One frame of the stream, as a view of the caller's pixels: the writer copies nothing of
/// them. Each pixel is an index into the frame's colour table.
struct FrameView {
    /// Where the frame lies on the screen, and its size: minX and minY are its left and top.
    /// Within the screen, and not empty.
    Rect bounds{};
    /// bounds.height() rows of bounds.width() indices, each row stride bytes after the one before
    /// it, from pixels[0]. The span must hold the last row's width, at least.
    std::span<const std::uint8_t> pixels{};
    std::size_t stride = 0;  ///< bytes from the start of one row to the next
    /// The local colour table, 1..256 colours, read during add; empty to use the screen's
    /// global table.
    PaletteView palette{};
    int delay = 0;  ///< hundredths of a second before the next frame, 0..65535
    Disposal disposal = Disposal::unspecified;  ///< what the viewer does after the delay
    Transparency transparency = Transparency::fromAlpha();  ///< the transparent entry, if any
    /// The rows are stored in GIF's interlaced order (every 8th row from 0, every 8th from 4,
    /// every 4th from 2, every 2nd from 1), so that a viewer can show a coarse picture early.
    bool interlaced = false;
    /// A comment extension written just before the frame's blocks; empty for none.
    std::string_view comment{};
};

/// A view of an owning Frame, with the given delay and every other field at its default.
FrameView viewOf(const Frame& img, int delay = 0);

/// How hard a Writer works at making each frame's image data small.
enum class Compression : std::uint8_t {
    /// GIF's LZW as encoders have always done it: the longest match at each step, and a clear
    /// code as soon as the table fills. Fast, and the same bytes as writeAnimation makes.
    standard,
    /// Several encodings of each frame tried, and the shortest written: besides the standard
    /// one, flexible parsing (a shorter string than the longest match, where the match after it
    /// then reaches farther), and clear codes where a fresh table pays, before the table fills
    /// or long after (a full table kept on). Every decoder reads the codes as it reads any; no
    /// frame is longer than standard makes it, most are 1 to 10 % shorter, and encoding takes
    /// 10 to 120 times as long (up to 0.4 s a megapixel).
    smallest,
};

/// How a Writer goes about its work.
struct WriterOptions {
    /// How many threads may encode frames at once: each frame's image data is an LZW stream of
    /// its own, so several can be compressed side by side. 1 encodes on the calling thread
    /// alone. With more, the bytes, the sink's calls and the refusals are exactly those of one
    /// thread: frames are written in order, by the calling thread, each whole before the next.
    /// Frames that gain nothing from a thread are encoded on the calling thread: those below
    /// 8 K pixels, and those the frames before them say encode in less than 100 us (few
    /// colours, long runs), where waking a worker and waiting for it costs more than it
    /// saves. More than maxThreads count as maxThreads.
    int threads = 1;
    static constexpr int maxThreads = 64;  ///< the most threads that are used
    /// How each frame's image data is encoded; the same bytes on any number of threads.
    Compression compression = Compression::standard;
};

/// Writes one GIF89a stream to a byte sink: the header, the logical screen descriptor, the
/// global colour table, the looping extension and the screen's comment when it is made, each
/// frame's blocks as it is added, the trailer at finish.
///
/// Bytes reach the sink through a 4,096-byte buffer, flushed after every frame and after the
/// trailer: the stream's start goes out with the first frame.
///
/// Every call returns success or the failure met. A refused frame (outside the screen, without
/// a palette where there is no global table, an index beyond its colour table, no memory for
/// its encoding, ...) is refused before any byte of it reaches the sink, with Status::frame its
/// number (the count of add calls before it); the writer stays usable, and the caller may add
/// the next frame or finish. A failed write, or a screen the writer refused, stops the writer:
/// every later call returns that failure and writes nothing. A call after finish returns
/// Failure::finished. A writer destroyed before finish writes nothing more: the stream then
/// lacks its trailer (most viewers show it all the same).
///
/// With threads (WriterOptions::threads > 1), add may return before the frame is encoded: the
/// frame's pixels, not its palette or comment, must stay alive and unchanged until the writer
/// has written it, that is until framesWritten() exceeds its number: at the latest once
/// maxFramesInFlight() more frames have been added with success, or finish or the destructor
/// has returned.
/// A frame refused for want of memory while a thread encodes it (after add returned success)
/// is reported, with its number, by the call that writes it: a later add, or finish.
///
/// The sink must not throw: an exception from it is caught and reported as Failure::sinkThrew,
/// and stops the writer as a failed write does.
class Writer {
  public:
    /// Checks the screen and puts the stream's start in the buffer; status() says whether the
    /// writer can go on.
    Writer(ByteSink out, const Screen& screen, const WriterOptions& options = {});
    ~Writer();                             ///< waits for its threads; writes nothing more
    Writer(Writer&&) noexcept;             ///< takes over the stream
    Writer& operator=(Writer&&) noexcept;  ///< drops this stream, takes over the other
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    /// Writes one frame, or refuses it and writes nothing of it.
    Status add(const FrameView& frame);
    /// Writes the frames still in flight and the trailer, and flushes. Later calls return
    /// Failure::finished, or the failure that stopped the writer.
    Status finish();

    /// The failure that stopped the writer (a refused screen, a failed write, finish), or
    /// success while frames can be added.
    Status status() const;
    int framesAdded() const;    ///< add calls so far, refused frames included
    int framesWritten() const;  ///< frames the writer is done with: written, or refused
    /// With threads, how many frames may be added and not yet written at once; 0 on one thread.
    int maxFramesInFlight() const;

    struct State;  ///< the writer's own: behind a pointer, so that a Writer moves cheaply

  private:
    // A writer on the calling thread alone, which links nothing of the threads' work.
    struct OneThread {};
    Writer(ByteSink out, const Screen& screen, OneThread);
    friend Status writeAnimation(const ByteSink& out, const Animation& anim);

    std::unique_ptr<State> state_;
    /// writeAnimation stops at a frame refused in its turn, where a streaming caller goes on.
    friend Status writeAnimation(const ByteSink& out, const Animation& anim,
                                 const WriteOptions& options);
};

}  // namespace sinuette::gif
