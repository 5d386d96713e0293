/// \file
/// The optimising writer: an animation of whole pictures written as the smallest GIF89a stream
/// it finds that shows exactly those pictures.
///
/// \code
/// gif::Screen screen{.width = 64, .height = 48};
/// gif::OptimisingWriter writer(gif::fdSink(STDOUT_FILENO), screen);
/// for (...) {
///     // The whole picture the viewer is to see, for its delay.
///     gif::FrameView frame{.bounds = {0, 0, 64, 48}, .pixels = indices, .stride = 64,
///                          .palette = colours, .delay = 4};
///     if (gif::Status st = writer.add(frame); !st.ok()) ...  // see Status::frame
/// }
/// gif::Status st = writer.finish();
/// \endcode
/// Each frame written is the part of its picture that differs from what the viewer shows at
/// that point, cropped to the smallest rectangle holding it; within the rectangle, pixels that
/// show the same colour as before may be written as the transparent index, where that makes
/// the frame's image data shorter (both are encoded, and the shorter kept); the disposal method
/// of each frame is the one, among those that still show exactly the next picture, that makes
/// it and the frame after it shortest, as measured by encoding them; consecutive equal pictures
/// become one frame with the sum of their delays; and frames whose colour table equals the
/// global one use it. Pictures are compared by the colours a viewer shows, so frames may have
/// palettes of their own.
#pragma once

#include "sinuette/language.h"

#include <memory>

#include "sinuette/frame.h"
#include "sinuette/sink.h"
#include "sinuette/status.h"
#include "sinuette/writer.h"

namespace sinuette::gif {

/// What an OptimisingWriter may do to make the stream smaller; each on by default.
struct OptimiseOptions {
    /// Pixels that show the same colour as before may be written as the transparent index
    /// where that shortens a frame (off: every pixel of a frame's rectangle is drawn).
    bool transparency = true;
    /// Each frame's disposal method is chosen among leaving it in place (unspecified),
    /// restoreBackground and restorePrevious (off: frames stay in place, and restoreBackground
    /// is used only where a picture must show nothing where the one before showed a colour).
    bool disposal = true;
    /// Consecutive equal pictures become one frame with the sum of their delays, as long as
    /// the sum fits the delay field (65535); a picture with a comment starts a frame of its own.
    bool mergeEqualFrames = true;
    /// Where the screen has no global colour table, the first picture's palette becomes it, and
    /// every later frame whose colour table is the same uses it instead of a local one.
    bool globalFromFirstFrame = true;
    /// With transparency, a frame is also tried with the unchanged pixels that lie in a short
    /// gap between changed pixels of a row drawn rather than transparent where either does: a
    /// fill and an encoding more for such a frame, made less often on an animation where it
    /// keeps losing (off: faster, and on some animations, as moving patterns, larger).
    bool drawShortGaps = true;
    /// How many threads may fill and encode a frame's candidates side by side (the most that
    /// helps is one for each: 3). The stream is the same on any number; 1 works on the calling
    /// thread alone. A thread that cannot be started leaves the work to fewer. Used in the
    /// smallest compression; in the standard one the candidates are measured in turn on the
    /// calling thread, each only as far as it can still be the shortest.
    int threads = 1;
    /// How each candidate frame's image data is encoded (WriterOptions::compression): the
    /// candidates are measured, and the one chosen written, in that compression, so that with
    /// smallest the choices are made on its bytes. Compression::standard gives the bytes that
    /// the optimiser has always given; smallest makes each candidate no longer than standard
    /// makes it, at 3 to 15 times the optimiser's time, and with the smallest encoder's tables
    /// kept by each thread that measures (three string tables of 2 MiB at 256 colours, 512 KiB
    /// at 64, and 5 bytes a pixel of the largest frame).
    Compression compression = Compression::standard;
};

/// Writes a GIF89a stream of whole pictures, through a Writer of its own.
///
/// Each frame given to add is a whole picture: its bounds are the screen's (other bounds are
/// refused, as Failure::boundsOffScreen), a pixel whose index is the frame's transparent one
/// (Transparency, as in Writer::add) shows nothing, and every other pixel the colour of its
/// index. Before the first picture the screen shows nothing, and a viewer clears it again each
/// time the animation loops. The frame's disposal and interlaced fields are not used: the
/// disposal is chosen here, and frames are written without interlacing (an interlaced frame
/// given is read in its interlaced order). A frame's comment goes out with the frame that
/// starts with its picture.
///
/// A picture is written once the next one is known, or at finish, since the disposal method of
/// a frame depends on the frame after it. So the writer holds the screen's canvas, the picture
/// waiting to be written and the one being added: memory grows with the screen's size, never
/// with the number of frames. Neither the pixels nor the palette of a frame need live after add.
///
/// Refusals are the Writer's, checked when a frame is added (Status::frame its number, the
/// count of add calls before it); a refused frame changes nothing, and the caller may add the
/// next one or finish. When writing a picture that add accepted fails (a failed write, or
/// memory for its encoding) the failure is returned by the call that wrote it, the next add or
/// finish, with the number of the picture's first frame: a failed write stops the writer, as
/// it stops a Writer; a picture refused for memory is left out, and the stream stays whole.
class OptimisingWriter {
  public:
    /// Checks the screen and puts the stream's start in the buffer, as a Writer does.
    OptimisingWriter(ByteSink out, const Screen& screen, const OptimiseOptions& options = {});
    ~OptimisingWriter();  ///< writes nothing more: the last picture and the trailer are lost
    OptimisingWriter(OptimisingWriter&&) noexcept;  ///< takes over the stream
    OptimisingWriter& operator=(
        OptimisingWriter&&) noexcept;  ///< drops this stream, takes the other
    OptimisingWriter(const OptimisingWriter&) = delete;
    OptimisingWriter& operator=(const OptimisingWriter&) = delete;

    /// Takes the next picture, or refuses it and changes nothing; may write the one before it.
    Status add(const FrameView& frame);
    /// Writes the last picture and the trailer, and flushes. Later calls return
    /// Failure::finished, or the failure that stopped the writer.
    Status finish();

    /// The failure that stopped the writer (a refused screen, a failed write, finish), or
    /// success while pictures can be added.
    Status status() const;
    int framesAdded() const;    ///< add calls so far, refused frames included
    int framesWritten() const;  ///< frames of the stream written so far

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sinuette::gif
